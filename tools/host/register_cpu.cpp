/*
 * Drives a SCSI command through the adapter's registers as a CPU would. It writes the target's ID
 * bit to DATA, writes SELECT, and checks STATUS for BSY. It then writes each CDB byte to DATA and
 * loops on STATUS, reading or writing one DATA byte per pass according to the phase bits until BSY
 * drops. Every access goes through read or write, which call the observer afterwards, so trace
 * output follows each access.
 */
#include "tools/host/register_cpu.h"

#include <array>
#include <stdexcept>

#include "host/acorn_scsi_host_adapter.h"
#include "scsi/scsi_bus.h"
#include "scsi/scsi_values.h"

namespace {

constexpr std::uint8_t kControlData = ScsiBus::kStatusControlData;
constexpr std::uint8_t kInputOutput = ScsiBus::kStatusInputOutput;
constexpr std::uint8_t kBusy = ScsiBus::kStatusBusy;
constexpr std::uint8_t kMessage = ScsiBus::kStatusMessage;
// C/D, I/O and MSG together give the phase, and BSY is tested on its own.
constexpr std::uint8_t kPhaseSignals = kControlData | kInputOutput | kMessage;

constexpr std::uint8_t kDataIn = kInputOutput;
// Data-out has all three phase signals clear. The other combinations, including the one with only
// C/D set, fall to the default case.
constexpr std::uint8_t kDataOut = 0;
constexpr std::uint8_t kStatusPhase = kControlData | kInputOutput;
constexpr std::uint8_t kMessageIn = kControlData | kInputOutput | kMessage;

// This length goes into byte 4 of the REQUEST SENSE CDB, and every other field of that CDB is
// zero.
constexpr std::uint8_t kSenseLength = 18;

// Every access moves the bus on, so a command ends within its longest data
// phase plus a few steps; past that the bus is not answering as a disc does.
constexpr std::uint64_t kStepLimit = 2 * (scsi::kMaxTransferBytes + 65536) + 64;

}  // namespace

std::uint8_t RegisterCpu::read(std::uint8_t offset) {
    const std::uint8_t value = adapter_.read_register(offset);
    if (observer_) observer_();
    return value;
}

void RegisterCpu::write(std::uint8_t offset, std::uint8_t value) {
    adapter_.write_register(offset, value);
    if (observer_) observer_();
}

RegisterCpu::Outcome RegisterCpu::run(std::uint8_t scsi_id, std::span<const std::uint8_t> cdb,
                                      std::span<const std::uint8_t> data_out) {
    Outcome outcome;
    // SCSI ID 3 puts 0x08 on the data lines. An ID of 8 or more shifts past the byte and is cut to
    // 0.
    write(ScsiBus::kRegisterData, static_cast<std::uint8_t>(1u << scsi_id));
    write(ScsiBus::kRegisterSelect, 0);
    // No BSY after selection returns an outcome with selected false and no CDB written.
    if ((read(ScsiBus::kRegisterStatus) & kBusy) == 0) return outcome;
    outcome.selected = true;
    // The CDB is written without checking the phase, and a CDB that is too short shows up in the
    // loop as a phase still asking for command bytes.
    for (std::uint8_t byte : cdb) write(ScsiBus::kRegisterData, byte);
    follow_phases(outcome, data_out);
    return outcome;
}

void RegisterCpu::follow_phases(Outcome& outcome, std::span<const std::uint8_t> data_out) {
    // Each pass makes one STATUS read and at most one DATA access, so the limit ends the run even
    // if BSY never drops.
    for (std::uint64_t step = 0; step < kStepLimit; ++step) {
        const std::uint8_t status = read(ScsiBus::kRegisterStatus);
        if ((status & kBusy) == 0) return;
        switch (status & kPhaseSignals) {
            case kDataIn: outcome.data_in.push_back(read(ScsiBus::kRegisterData)); break;
            case kDataOut: {
                // data_out_sent counts every byte the target took, including padding. A 512-byte
                // data-out phase with 100 bytes given sends those 100 bytes, then 412 zeros, and
                // ends at 512.
                const std::uint64_t at = outcome.data_out_sent++;
                write(ScsiBus::kRegisterData, at < data_out.size() ? data_out[at] : 0);
                break;
            }
            // A repeated status or message phase overwrites the byte read earlier, so only the
            // last one is kept.
            case kStatusPhase: outcome.status = read(ScsiBus::kRegisterData); break;
            case kMessageIn: outcome.message = read(ScsiBus::kRegisterData); break;
            default: throw std::runtime_error("the bus still expects command bytes: the CDB is too short");
        }
    }
    throw std::runtime_error("the bus did not go free within the longest possible command");
}

std::vector<std::uint8_t> RegisterCpu::request_sense(std::uint8_t scsi_id) {
    const std::array<std::uint8_t, 6> cdb{scsi::opcode::kRequestSense, 0, 0, 0, kSenseLength, 0};
    return run(scsi_id, cdb).data_in;
}
