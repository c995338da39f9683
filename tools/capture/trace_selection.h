#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "scsi/scsi_event.h"

// What a capture writes: which kinds of trace event, and in which format.
// The kinds are named as JSON Lines names them; the format follows the file's
// name unless one is given.
class TraceSelection {
public:
    enum class Format { kByName, kText, kVcd, kJsonLines };

    // The kinds by the index of their alternative in ScsiEvent.
    static constexpr std::array<std::string_view, std::variant_size_v<ScsiEvent>> kKinds = {
        "phase_change", "selection", "command", "data_transfer", "status", "register_access"};
    static constexpr std::size_t kRegisterAccess = 5;
    // The name that writes the capture to standard output.
    static constexpr std::string_view kStandardOutput = "-";

    // Every kind, the format by the file's name.
    TraceSelection() { kinds_.set(); }

    // A comma-separated list of kinds: those named without a sign are the only
    // ones written (all when none is), and one with a leading '-' is left out.
    // Throws std::invalid_argument naming a kind that is not one.
    static TraceSelection of_events(std::string_view list);
    // "text", "vcd" or "jsonl"; throws std::invalid_argument for another.
    static Format format_named(std::string_view name);
    // All the kinds, comma-separated, for messages and help.
    static std::string kind_list();

    bool includes(std::size_t kind) const { return kinds_.test(kind); }
    bool includes(const ScsiEvent& event) const { return includes(event.index()); }
    bool includes_all() const { return kinds_.all(); }

    // Whether the bus must trace register accesses for this capture: when
    // they are written, or JSON Lines takes the data bytes from them.
    bool needs_register_accesses(const std::filesystem::path& path) const {
        return includes(kRegisterAccess) || format_for(path) == Format::kJsonLines;
    }

    void set_format(Format format) { format_ = format; }
    // The given format, else by the name: .vcd a waveform, .jsonl, .json and
    // .ndjson JSON Lines, anything else (standard output too) text lines.
    Format format_for(const std::filesystem::path& path) const;

private:
    std::bitset<std::variant_size_v<ScsiEvent>> kinds_;
    Format format_ = Format::kByName;
};
