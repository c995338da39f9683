#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/capture/trace_selection.h"

// The options that shape a bus capture, for a command with --trace-out:
// --trace-events (which kinds of event) and --trace-format (text, vcd or
// jsonl, whatever the file's name).
class TraceOptions {
public:
    void add_to(CLI::App& command, CLI::Option* trace_out);
    // What was given. Throws ToolError (exit 2) for a kind or format that is not one.
    TraceSelection selection() const;

private:
    std::string events_;
    std::string format_;
};
