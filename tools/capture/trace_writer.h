#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>

#include "scsi/scsi_event.h"
#include "tools/capture/trace_selection.h"

// Writes the bus's trace events to a stream in one file format, in the order
// the bus made them, and ends the file with how many there were and how many
// the queue lost.
class TraceWriter {
public:
    virtual ~TraceWriter() = default;

    // Whether the writer is handed the events left out of the selection too
    // (it then leaves them out itself); otherwise it gets only those selected.
    virtual bool sees_all_events() const { return false; }
    virtual void write(const ScsiEvent& event) = 0;
    virtual void finish(std::uint64_t events, std::uint64_t dropped) = 0;

    // The writer for a file of this name and that selection: .vcd a waveform
    // (Value Change Dump), .jsonl, .json or .ndjson JSON Lines, anything else
    // the trace's text lines, unless the selection names the format.
    static std::unique_ptr<TraceWriter> for_file(const std::filesystem::path& path, std::ostream& out,
                                                 const TraceSelection& selection = {});
};
