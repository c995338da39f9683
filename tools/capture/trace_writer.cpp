/*
 * Builds the writer for the format that the selection and the file's name choose.
 */
#include "tools/capture/trace_writer.h"

#include "tools/capture/json_lines_trace_writer.h"
#include "tools/capture/text_trace_writer.h"
#include "tools/capture/vcd_trace_writer.h"

std::unique_ptr<TraceWriter> TraceWriter::for_file(const std::filesystem::path& path, std::ostream& out,
                                                   const TraceSelection& selection) {
    switch (selection.format_for(path)) {
    case TraceSelection::Format::kVcd: return std::make_unique<VcdTraceWriter>(out);
    // Only this writer keeps the selection: it is handed every event and leaves out the unselected
    // ones itself.
    case TraceSelection::Format::kJsonLines: return std::make_unique<JsonLinesTraceWriter>(out, selection);
    default: return std::make_unique<TextTraceWriter>(out);
    }
}
