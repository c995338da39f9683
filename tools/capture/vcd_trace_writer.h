#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "scsi/scsi_phase.h"
#include "tools/capture/trace_writer.h"

// The bus as the signals a logic analyser would show, in Value Change Dump
// form: BSY, SEL, C/D, I/O, MSG, REQ, ACK and the data bus DB0 to DB7, each a
// one-bit wire (some readers drop files that declare vectors).
//
// The bus has no timing of its own, so time counts register accesses: each
// one is a tick of kTickLength nanoseconds. A byte that crosses the bus in
// that access (a CDB, data, status or message byte) gets a full REQ/ACK
// handshake inside the tick, the byte on DB0-DB7 before REQ rises and until
// the next byte. The phase signals change at the end of the tick that caused
// the change. The picture needs the register-access events: without them the
// capture shows only the phases.
class VcdTraceWriter : public TraceWriter {
public:
    static constexpr std::uint64_t kTickLength = 10;

    // Writes the header and the signals' starting values (bus free).
    explicit VcdTraceWriter(std::ostream& out);

    void write(const ScsiEvent& event) override;
    void finish(std::uint64_t events, std::uint64_t dropped) override;

private:
    enum Signal : std::size_t { kBsy, kSel, kCd, kIo, kMsg, kReq, kAck, kDb0, kSignalCount = kDb0 + 8 };

    void on(const ScsiRegisterAccessEvent& event);
    void on(const ScsiSelectionEvent& event);
    void on(const ScsiPhaseChangeEvent& event);
    template <typename Event>
    void on(const Event&) {}

    void handshake(std::uint8_t value);
    void enter_phase(ScsiPhase phase);
    void drive_data(std::uint64_t at, std::uint8_t value);

    // Value changes of one moment are gathered and written together when
    // time moves on, so a signal set twice at one moment shows its last value.
    void set(std::uint64_t at, Signal signal, bool value);
    void flush();
    void write_lines();

    std::ostream& out_;
    std::array<bool, kSignalCount> written_{};
    std::array<std::optional<bool>, kSignalCount> pending_{};
    std::uint64_t pending_time_ = 0;
    std::uint64_t tick_start_ = 0;
    ScsiPhase phase_ = ScsiPhase::BUS_FREE;
    // Phase changes a data-register read caused; the bus reports them before
    // the read itself, but they follow the byte the read took.
    std::vector<ScsiPhase> after_read_;
    // Lines not yet handed to the stream.
    std::string lines_;
};
