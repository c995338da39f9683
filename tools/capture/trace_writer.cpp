#include "tools/capture/trace_writer.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "tools/capture/json_lines_trace_writer.h"
#include "tools/capture/text_trace_writer.h"
#include "tools/capture/vcd_trace_writer.h"

namespace {

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::unique_ptr<TraceWriter> TraceWriter::for_file(const std::filesystem::path& path, std::ostream& out) {
    const std::string extension = lower_case(path.extension().string());
    if (extension == ".vcd") return std::make_unique<VcdTraceWriter>(out);
    if (extension == ".jsonl") return std::make_unique<JsonLinesTraceWriter>(out);
    return std::make_unique<TextTraceWriter>(out);
}
