#include "tools/capture/vcd_trace_writer.h"

#include <charconv>
#include <string_view>

#include "scsi/scsi_bus.h"

namespace {

constexpr std::array<std::string_view, 15> kSignalNames{
    "BSY", "SEL", "C/D", "I/O", "MSG", "REQ", "ACK", "DB0",
    "DB1", "DB2", "DB3", "DB4", "DB5", "DB6", "DB7",
};

// Moments within a tick. A byte's handshake: the byte goes on the data bus,
// the target raises REQ, the computer answers with ACK, REQ falls, ACK falls.
// A selection: the computer raises SEL, the target answers with BSY, SEL falls.
constexpr std::uint64_t kDataDriven = 0;
constexpr std::uint64_t kRequestRaised = 2;
constexpr std::uint64_t kSelectRaised = 2;
constexpr std::uint64_t kAcknowledgeRaised = 4;
constexpr std::uint64_t kBusyAnswered = 4;
constexpr std::uint64_t kRequestDropped = 6;
constexpr std::uint64_t kSelectDropped = 6;
constexpr std::uint64_t kAcknowledgeDropped = 8;
constexpr std::uint64_t kPhaseSettled = 9;
static_assert(kPhaseSettled < VcdTraceWriter::kTickLength);

constexpr std::uint8_t kPhaseCount = 7;

constexpr std::size_t kWriteSize = 64 * 1024;

// Identifier codes are printable characters from '!' on.
char identifier(std::size_t signal) { return static_cast<char>('!' + signal); }

std::optional<ScsiPhase> phase_named(std::string_view name) {
    for (std::uint8_t value = 0; value < kPhaseCount; ++value) {
        const auto phase = static_cast<ScsiPhase>(value);
        if (ScsiBus::phase_name(phase) == name) return phase;
    }
    return std::nullopt;
}

// Phases in which the target sends a byte for each data-register read.
bool target_sends(ScsiPhase phase) {
    return phase == ScsiPhase::DATA_IN || phase == ScsiPhase::STATUS || phase == ScsiPhase::MESSAGE_IN;
}

// Phases in which the target takes a byte from each data-register write.
bool target_takes(ScsiPhase phase) { return phase == ScsiPhase::COMMAND || phase == ScsiPhase::DATA_OUT; }

}  // namespace

VcdTraceWriter::VcdTraceWriter(std::ostream& out) : out_(out) {
    out_ << "$version scsi-disc bus capture $end\n"
         << "$comment one tick of " << kTickLength
         << " ns per register access; the bus itself has no timing $end\n"
         << "$timescale 1 ns $end\n"
         << "$scope module scsi $end\n";
    for (std::size_t signal = 0; signal < kSignalCount; ++signal) {
        out_ << "$var wire 1 " << identifier(signal) << ' ' << kSignalNames[signal] << " $end\n";
    }
    out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (std::size_t signal = 0; signal < kSignalCount; ++signal) out_ << '0' << identifier(signal) << '\n';
    out_ << "$end\n";
}

void VcdTraceWriter::write(const ScsiEvent& event) {
    std::visit([this](const auto& alternative) { on(alternative); }, event);
}

void VcdTraceWriter::finish(std::uint64_t events, std::uint64_t dropped) {
    for (const ScsiPhase phase : after_read_) enter_phase(phase);
    after_read_.clear();
    flush();
    write_lines();
    out_ << "$comment " << events << " events traced, " << dropped << " dropped $end\n"
         << '#' << tick_start_ + kTickLength << '\n';
}

void VcdTraceWriter::on(const ScsiRegisterAccessEvent& event) {
    tick_start_ += kTickLength;
    const bool write = event.direction == "WRITE";
    if (event.offset == ScsiBus::kRegisterData) {
        if (write ? target_takes(phase_) : target_sends(phase_)) {
            handshake(event.value);
        } else if (write && phase_ == ScsiPhase::BUS_FREE) {
            // The selection mask the computer puts on the bus.
            drive_data(tick_start_ + kDataDriven, event.value);
        }
    } else if (event.offset == ScsiBus::kRegisterSelect && write && phase_ == ScsiPhase::BUS_FREE) {
        set(tick_start_ + kSelectRaised, kSel, true);
    }
    for (const ScsiPhase phase : after_read_) enter_phase(phase);
    after_read_.clear();
}

void VcdTraceWriter::on(const ScsiSelectionEvent& event) {
    if (event.success) {
        set(tick_start_ + kBusyAnswered, kBsy, true);
        phase_ = ScsiPhase::SELECTION;
    } else {
        // Nobody answered: the computer gives the bus up again.
        drive_data(tick_start_ + kSelectDropped, 0);
    }
    set(tick_start_ + kSelectDropped, kSel, false);
}

void VcdTraceWriter::on(const ScsiPhaseChangeEvent& event) {
    const std::optional<ScsiPhase> from = phase_named(event.from);
    const std::optional<ScsiPhase> to = phase_named(event.to);
    if (!to) return;
    // Only a data-register read moves the bus on from these phases.
    if (from && target_sends(*from)) {
        after_read_.push_back(*to);
    } else {
        enter_phase(*to);
    }
}

void VcdTraceWriter::handshake(std::uint8_t value) {
    drive_data(tick_start_ + kDataDriven, value);
    set(tick_start_ + kRequestRaised, kReq, true);
    set(tick_start_ + kAcknowledgeRaised, kAck, true);
    set(tick_start_ + kRequestDropped, kReq, false);
    set(tick_start_ + kAcknowledgeDropped, kAck, false);
}

void VcdTraceWriter::enter_phase(ScsiPhase phase) {
    const std::uint64_t at = tick_start_ + kPhaseSettled;
    phase_ = phase;
    set(at, kBsy, phase != ScsiPhase::BUS_FREE);
    set(at, kCd, phase == ScsiPhase::COMMAND || phase == ScsiPhase::STATUS || phase == ScsiPhase::MESSAGE_IN);
    set(at, kIo, target_sends(phase));
    set(at, kMsg, phase == ScsiPhase::MESSAGE_IN);
    // At bus free nobody drives the data bus any more.
    if (phase == ScsiPhase::BUS_FREE) drive_data(at, 0);
}

void VcdTraceWriter::drive_data(std::uint64_t at, std::uint8_t value) {
    for (std::size_t bit = 0; bit < 8; ++bit) {
        set(at, static_cast<Signal>(kDb0 + bit), ((value >> bit) & 1) != 0);
    }
}

void VcdTraceWriter::set(std::uint64_t at, Signal signal, bool value) {
    if (at > pending_time_) {
        flush();
        pending_time_ = at;
    }
    pending_[signal] = value;
}

// The lines are put together first and written in large pieces: a capture
// holds millions of them.
void VcdTraceWriter::flush() {
    bool time_written = false;
    for (std::size_t signal = 0; signal < kSignalCount; ++signal) {
        const std::optional<bool> value = pending_[signal];
        pending_[signal].reset();
        if (!value || *value == written_[signal]) continue;
        if (!time_written) {
            time_written = true;
            std::array<char, 24> time{};
            const auto end = std::to_chars(time.data(), time.data() + time.size(), pending_time_).ptr;
            lines_ += '#';
            lines_.append(time.data(), end);
            lines_ += '\n';
        }
        lines_ += *value ? '1' : '0';
        lines_ += identifier(signal);
        lines_ += '\n';
        written_[signal] = *value;
    }
    if (lines_.size() >= kWriteSize) write_lines();
}

void VcdTraceWriter::write_lines() {
    out_.write(lines_.data(), static_cast<std::streamsize>(lines_.size()));
    lines_.clear();
}
