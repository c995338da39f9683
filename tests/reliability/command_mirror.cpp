/*
 * Reconstructs each command on a SCSI bus from register accesses alone. Each observe call must
 * come in access order: phase_ keeps the phase from the previous status reading, and current_
 * collects bytes until a data-register read in the status phase hands the finished command back.
 */
#include "reliability/command_mirror.h"

#include "scsi/scsi_bus.h"

bool CommandMirror::is_defined_status(std::uint8_t status) {
    // Example: 0x30 masked with 0xEF gives 0x20, so bus free with the interrupt bit set is
    // accepted.
    switch (status & kPhaseBits) {
    case kBusFree:
    case kCommand:
    case kDataIn:
    case kDataOut:
    case kStatus:
    case kMessageIn:
        // Bits 3 and 2 are never set; bit 4 is the interrupt flag.
        return true;
    default:
        return false;
    }
}

std::optional<CommandMirror::Command> CommandMirror::observe(bool write, std::uint8_t offset,
                                                             std::uint8_t value,
                                                             std::uint8_t status_after) {
    // The phase before the access decides where a byte belongs; the status after it only sets the
    // phase for the next call.
    const std::uint8_t before = phase_;
    phase_ = status_after & kPhaseBits;
    if (before == kBusFree && phase_ == kCommand) {
        current_ = {};  // a selection: a new command begins
        return std::nullopt;
    }
    if (offset != ScsiBus::kRegisterData) {
        return std::nullopt;
    }
    if (write && before == kCommand) {
        current_.cdb.push_back(value);
    } else if (write && before == kDataOut) {
        current_.data_out.push_back(value);
    } else if (!write && before == kDataIn) {
        current_.data_in.push_back(value);
    } else if (!write && before == kStatus) {
        current_.status = value;
        // A copy goes out; current_ keeps its bytes until the next selection clears them.
        return current_;
    }
    return std::nullopt;
}
