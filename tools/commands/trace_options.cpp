/*
 * Adds the two capture-shaping options to a command and turns what was typed into a
 * TraceSelection. Both options need the given --trace-out option, so CLI11 refuses either one when
 * it is given alone. selection() reads events_ and format_, so it is only meaningful after the
 * command line is parsed.
 */
#include "tools/commands/trace_options.h"

#include <stdexcept>

#include "tools/tool_error.h"

void TraceOptions::add_to(CLI::App& command, CLI::Option* trace_out) {
    command
        .add_option("--trace-events", events_,
                    "Write only these kinds of event to the --trace-out file, comma-separated (" +
                        TraceSelection::kind_list() +
                        "); a kind with a leading '-' is left out of all the others, as in "
                        "--trace-events=-register_access. Default: all")
        ->type_name("KINDS")
        ->needs(trace_out);
    command
        .add_option("--trace-format", format_,
                    "Format of the --trace-out file whatever its name: text, vcd or jsonl (by name: .vcd a "
                    "waveform, .jsonl, .json and .ndjson JSON Lines, anything else text; - is standard output)")
        ->type_name("FORMAT")
        ->needs(trace_out);
}

TraceSelection TraceOptions::selection() const {
    try {
        TraceSelection selection = TraceSelection::of_events(events_);
        // An empty format_ means --trace-format was not given, so the selection keeps the format
        // that of_events left it with.
        if (!format_.empty()) selection.set_format(TraceSelection::format_named(format_));
        return selection;
    } catch (const std::invalid_argument& error) {
        // A kind or format that is not a known one becomes a usage error rather than a failure.
        throw ToolError::usage(error.what());
    }
}
