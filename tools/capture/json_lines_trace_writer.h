#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/capture/trace_selection.h"
#include "tools/capture/trace_writer.h"

// One JSON object a line for each event of the kinds selected: its sequence
// number (counting every event the bus made, from 0), its kind and every
// field of the event under the field's own name. The event that completes a
// data phase (a data_transfer with complete true) also carries the phase's
// bytes as one hex string, "data", gathered from the data-register accesses,
// so a capture without register events still holds every byte that crossed
// the bus. The last line is {"kind":"end","events":N,"dropped":D}.
class JsonLinesTraceWriter : public TraceWriter {
public:
    explicit JsonLinesTraceWriter(std::ostream& out, TraceSelection selection = {})
        : out_(out), selection_(selection) {}

    // Takes every event, selected or not: the register accesses bring the bytes.
    bool sees_all_events() const override { return true; }
    void write(const ScsiEvent& event) override;
    void finish(std::uint64_t events, std::uint64_t dropped) override;

private:
    void take(std::uint64_t sequence, const ScsiEvent& event);
    void gather(const ScsiRegisterAccessEvent& access);
    void start_or_end(const ScsiDataTransferEvent& transfer, std::uint64_t sequence);
    void release_held();
    bool phase_bytes_complete() const;
    void write_line(std::uint64_t sequence, const ScsiEvent& event, bool with_data);
    void write_lines();

    std::ostream& out_;
    TraceSelection selection_;
    std::uint64_t sequence_ = 0;
    // Lines not yet handed to the stream.
    std::string lines_;
    // The data phase under way: its direction ("" when none), length and the
    // hex of the bytes so far.
    std::string direction_;
    std::uint64_t length_ = 0;
    std::uint64_t gathered_ = 0;
    std::string data_hex_;
    // The end of a DATA IN phase comes before the access that reads its last
    // byte; it waits here, with what follows it, until that byte is in.
    std::vector<std::pair<std::uint64_t, ScsiEvent>> held_;
};
