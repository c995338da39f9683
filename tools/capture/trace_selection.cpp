/*
 * Parses the user's list of event kinds into a bitset indexed like ScsiEvent's alternatives,
 * parses a format name, and picks the format from a file's extension when none was given.
 */
#include "tools/capture/trace_selection.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::size_t kind_index(std::string_view name) {
    const auto& kinds = TraceSelection::kKinds;
    const auto found = std::find(kinds.begin(), kinds.end(), name);
    if (found == kinds.end()) {
        throw std::invalid_argument("unknown trace event kind '" + std::string(name) + "'; the kinds are " +
                                    TraceSelection::kind_list());
    }
    return static_cast<std::size_t>(found - kinds.begin());
}

}  // namespace

TraceSelection TraceSelection::of_events(std::string_view list) {
    TraceSelection selection;
    decltype(kinds_) named;
    decltype(kinds_) left_out;
    while (!list.empty()) {
        // The last word has no comma: npos is clamped to the list's length, and the prefix removal
        // to what is left.
        const std::size_t comma = std::min(list.find(','), list.size());
        std::string_view word = list.substr(0, comma);
        list.remove_prefix(std::min(comma + 1, list.size()));
        // Empty words, from ",," or a trailing comma, are skipped.
        if (word.empty()) continue;
        if (word.front() == '-') {
            left_out.set(kind_index(word.substr(1)));
        } else {
            named.set(kind_index(word));
        }
    }
    // "-register_access" names none, so every kind but that one stays; "command,status,-status"
    // leaves only command.
    if (named.any()) selection.kinds_ = named;
    selection.kinds_ &= ~left_out;
    return selection;
}

TraceSelection::Format TraceSelection::format_named(std::string_view name) {
    if (name == "text") return Format::kText;
    if (name == "vcd") return Format::kVcd;
    if (name == "jsonl") return Format::kJsonLines;
    throw std::invalid_argument("unknown trace format '" + std::string(name) + "'; the formats are text, vcd, jsonl");
}

std::string TraceSelection::kind_list() {
    std::string list;
    for (const std::string_view kind : kKinds) {
        if (!list.empty()) list += ", ";
        list += kind;
    }
    return list;
}

TraceSelection::Format TraceSelection::format_for(const std::filesystem::path& path) const {
    if (format_ != Format::kByName) return format_;
    // Lower-cased, so ".JSONL" counts as JSON Lines; "-" has no extension and gives text.
    const std::string extension = lower_case(path.extension().string());
    if (extension == ".vcd") return Format::kVcd;
    if (extension == ".jsonl" || extension == ".json" || extension == ".ndjson") return Format::kJsonLines;
    return Format::kText;
}
