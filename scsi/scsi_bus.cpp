#include "scsi/scsi_bus.h"

#include <utility>

#include "scsi/cdb_fields.h"
#include "scsi/scsi_values.h"

namespace {

constexpr std::uint8_t kNoRegisterValue = 0xFF;
constexpr std::uint8_t kIrqEnable = 0xFF;

// Status register per phase, from the bus signals each phase drives. The
// interrupt bit is ORed in separately.
constexpr std::uint8_t kFree = ScsiBus::kStatusAlwaysSet;
constexpr std::uint8_t kBusy = kFree | ScsiBus::kSignalBusy;
constexpr std::uint8_t kCd = ScsiBus::kSignalControlData;
constexpr std::uint8_t kIo = ScsiBus::kSignalInputOutput;
constexpr std::array<std::uint8_t, 7> kStatusByPhase{
    kFree,                                       // BUS_FREE
    kBusy,                                       // SELECTION
    kBusy | kCd,                                 // COMMAND
    kBusy | kIo,                                 // DATA_IN
    kBusy,                                       // DATA_OUT
    kBusy | kCd | kIo,                           // STATUS
    kBusy | kCd | kIo | ScsiBus::kSignalMessage  // MESSAGE_IN
};
constexpr std::uint8_t kStatusOfUnknownPhase = kFree;

// A CDB must reach past the field it is read from; shorter ones get the
// fallback lengths of decode_transfer.
constexpr std::size_t kBlocks10End = 9;
constexpr std::uint64_t kTranslateReplyLength = 4;
constexpr std::uint64_t kReadCapacityReplyLength = 8;

// Allocation or parameter list length in byte 4; 0 when the CDB lacks it.
std::uint64_t length_byte(std::span<const std::uint8_t> cdb) {
    return cdb::has_length_byte(cdb) ? cdb[cdb::kLengthByte] : 0;
}

// Byte count of a 6-byte read or write; a CDB too short for the count
// moves one block.
std::uint64_t bytes_of_blocks6(std::span<const std::uint8_t> cdb) {
    return cdb::has_length_byte(cdb) ? std::uint64_t{cdb::blocks6(cdb)} * scsi::kBlockSize
                                     : scsi::kBlockSize;
}

// Byte count of a 10-byte read or write; a count of 0 moves nothing.
std::uint64_t bytes_of_blocks10(std::span<const std::uint8_t> cdb) {
    return cdb.size() >= kBlocks10End ? std::uint64_t{cdb::blocks10(cdb)} * scsi::kBlockSize : 0;
}

ScsiTransfer in(std::uint64_t length) { return {TransferDirection::IN, length}; }
ScsiTransfer out(std::uint64_t length) { return {TransferDirection::OUT, length}; }

// Trace events carry 32-bit byte counts.
std::uint32_t count32(std::uint64_t count) { return static_cast<std::uint32_t>(count); }

}  // namespace

ScsiBus::ScsiBus() = default;

std::uint8_t ScsiBus::read_register(std::uint8_t offset) {
    // The bulk of every transfer: a data byte before the last one, read
    // while no register trace wants it; it changes nothing but the position.
    if (offset == kRegisterData && phase_ == ScsiPhase::DATA_IN && data_pos_ + 1 < data_.size() &&
        (event_queue_ == nullptr || !trace_registers_)) [[likely]] {
        return data_[data_pos_++];
    }
    return read_register_in_full(offset);
}

// Kept out of line so that the data-byte path above needs no stack frame.
[[gnu::noinline]] std::uint8_t ScsiBus::read_register_in_full(std::uint8_t offset) {
    std::uint8_t value = kNoRegisterValue;
    if (offset == kRegisterData) {
        value = read_data();
    } else if (offset == kRegisterStatus) {
        value = status_register();
    }
    // Tested here as well so the untraced path costs no call.
    if (event_queue_ != nullptr) {
        emit_register_access("READ", offset, value);
    }
    return value;
}

void ScsiBus::write_register(std::uint8_t offset, std::uint8_t value) {
    // The bulk of every data-out transfer: a data byte before the last one,
    // written while no register trace wants it; it only stores the byte.
    if (offset == kRegisterData && phase_ == ScsiPhase::DATA_OUT && data_pos_ + 1 < data_.size() &&
        (event_queue_ == nullptr || !trace_registers_)) [[likely]] {
        data_latch_ = value;
        data_or_status_written_ = true;
        data_[data_pos_++] = value;
        return;
    }
    write_register_in_full(offset, value);
}

// Kept out of line so that the data-byte path above needs no stack frame.
[[gnu::noinline]] void ScsiBus::write_register_in_full(std::uint8_t offset, std::uint8_t value) {
    if (event_queue_ != nullptr) {
        emit_register_access("WRITE", offset, value);
    }
    switch (offset) {
    case kRegisterData:
        data_or_status_written_ = true;
        write_data(value);
        break;
    case kRegisterStatus:
        data_or_status_written_ = true;
        break;
    case kRegisterSelect:
        data_or_status_written_ = false;
        write_select(value);
        break;
    case kRegisterIrq:
        write_irq_control(value);
        break;
    default:
        break;
    }
}

std::uint8_t ScsiBus::status_register() const {
    const auto index = static_cast<std::size_t>(phase_);
    std::uint8_t value = index < kStatusByPhase.size() ? kStatusByPhase[index] : kStatusOfUnknownPhase;
    if (irq_pending_) {
        value |= kStatusInterrupt;
    }
    return value;
}

void ScsiBus::set_target(std::uint8_t id, ScsiTarget* target) {
    if (id < kTargetCount) {
        targets_[id] = target;
    }
}

ScsiTarget* ScsiBus::target(std::uint8_t id) const {
    return id < kTargetCount ? targets_[id] : nullptr;
}

ScsiTransfer ScsiBus::decode_transfer(std::span<const std::uint8_t> cdb) {
    if (cdb.empty()) {
        return {};
    }
    namespace op = scsi::opcode;
    switch (cdb[0]) {
    case op::kRequestSense:
    case op::kInquiry:
    case op::kModeSense6:
        return in(length_byte(cdb));
    case op::kModeSelect6:
        return out(length_byte(cdb));
    case op::kRead6:
        return in(bytes_of_blocks6(cdb));
    case op::kWrite6:
        return out(bytes_of_blocks6(cdb));
    case op::kTranslate:
        return in(kTranslateReplyLength);
    case op::kReadCapacity:
        return in(kReadCapacityReplyLength);
    case op::kRead10:
        return in(bytes_of_blocks10(cdb));
    case op::kWrite10:
    case op::kWriteAndVerify:
        return out(bytes_of_blocks10(cdb));
    case op::kReadFCode:
        return in(scsi::kBlockSize);
    case op::kWriteFCode:
        return out(scsi::kBlockSize);
    default:
        return {};
    }
}

std::uint8_t ScsiBus::read_data() {
    switch (phase_) {
    case ScsiPhase::DATA_IN:
        return read_data_in();
    case ScsiPhase::STATUS:
        enter_message_in();
        return status_byte_;
    case ScsiPhase::MESSAGE_IN:
        enter_bus_free();
        return message_byte_;
    case ScsiPhase::BUS_FREE:
    case ScsiPhase::SELECTION:
        return data_latch_;
    default:
        return kNoRegisterValue;
    }
}

std::uint8_t ScsiBus::read_data_in() {
    if (data_pos_ >= data_.size()) {
        return kNoRegisterValue;
    }
    const std::uint8_t value = data_[data_pos_++];
    if (data_pos_ == data_.size()) {
        const std::uint32_t length = count32(data_.size());
        emit_data_transfer("IN", length, length, true);
        enter_status(status_byte_, message_byte_);
    }
    return value;
}

void ScsiBus::write_data(std::uint8_t value) {
    data_latch_ = value;
    switch (phase_) {
    case ScsiPhase::COMMAND:
        receive_cdb_byte(value);
        break;
    case ScsiPhase::BUS_FREE:
        if (data_or_status_written_) {
            selection_mask_ = value;
        }
        break;
    case ScsiPhase::SELECTION:
        if (!data_or_status_written_) {
            enter_command();
        }
        break;
    case ScsiPhase::DATA_OUT:
        receive_data_out_byte(value);
        break;
    default:
        break;
    }
}

void ScsiBus::receive_data_out_byte(std::uint8_t value) {
    if (data_pos_ >= data_.size()) {
        return;
    }
    data_[data_pos_++] = value;
    if (data_pos_ == data_.size()) {
        const std::uint32_t length = count32(data_.size());
        emit_data_transfer("OUT", length, length, true);
        dispatch_command();
    }
}

void ScsiBus::write_select(std::uint8_t /*value*/) {
    if (phase_ == ScsiPhase::BUS_FREE) {
        enter_selection();
        if (phase_ == ScsiPhase::SELECTION) {
            enter_command();
        }
    } else if (phase_ == ScsiPhase::SELECTION) {
        enter_command();
    }
}

void ScsiBus::write_irq_control(std::uint8_t value) {
    irq_enabled_ = value == kIrqEnable;
    irq_pending_ = irq_enabled_;
}

void ScsiBus::receive_cdb_byte(std::uint8_t value) {
    if (cdb_received_ == 0) {
        cdb_length_ = cdb::command_length(value);
    }
    if (cdb_received_ < kCdbCapacity) {
        cdb_[cdb_received_] = value;
    }
    ++cdb_received_;
    if (cdb_received_ == cdb_length_) {
        run_command();
    }
}

void ScsiBus::run_command() {
    const std::span<const std::uint8_t> cdb = received_cdb();
    emit_command(selected_id_, cdb);
    const ScsiTransfer transfer = decode_transfer(cdb);
    // A data-out command with nothing to send runs at once, like one
    // without a data phase, rather than waiting for bytes that never come.
    if (transfer.direction == TransferDirection::OUT && transfer.length > 0) {
        enter_data_out(transfer.length);
        return;
    }
    ScsiCommandResult result = selected_target().execute(cdb, {});
    if (transfer.direction == TransferDirection::IN) {
        status_byte_ = result.status;
        message_byte_ = result.message;
        if (result.status == scsi::kStatusGood && !result.data_in.empty()) {
            enter_data_in(std::move(result.data_in));
            return;
        }
    }
    enter_status(result.status, result.message);
}

void ScsiBus::dispatch_command() {
    const ScsiCommandResult result = selected_target().execute(received_cdb(), data_);
    enter_status(result.status, result.message);
}

std::span<const std::uint8_t> ScsiBus::received_cdb() const {
    return std::span<const std::uint8_t>(cdb_).first(cdb_length_);
}

// Selection vouched for the slot; it stays filled until the bus is free.
ScsiTarget& ScsiBus::selected_target() const { return *targets_[selected_id_]; }

void ScsiBus::enter_selection() {
    for (std::uint8_t id = 0; id < kTargetCount; ++id) {
        const bool named = ((selection_mask_ >> id) & 1) != 0;
        if (!named || targets_[id] == nullptr || !targets_[id]->is_present()) {
            continue;
        }
        phase_ = ScsiPhase::SELECTION;
        selected_id_ = id;
        emit_selection(id, true);
        if (activity_callback_) {
            activity_callback_(id, true);
        }
        active_id_ = id;
        return;
    }
    emit_selection(kNoTarget, false);
}

void ScsiBus::enter_command() {
    emit_phase_change(phase_name(phase_), phase_name(ScsiPhase::COMMAND));
    phase_ = ScsiPhase::COMMAND;
    cdb_.fill(0);
    cdb_length_ = 0;
    cdb_received_ = 0;
}

void ScsiBus::enter_data_in(ScsiDataBytes bytes) {
    emit_phase_change(phase_name(phase_), phase_name(ScsiPhase::DATA_IN));
    emit_data_transfer("IN", count32(bytes.size()), 0, false);
    phase_ = ScsiPhase::DATA_IN;
    data_ = std::move(bytes);
    data_pos_ = 0;
}

void ScsiBus::enter_data_out(std::uint64_t length) {
    emit_phase_change(phase_name(phase_), phase_name(ScsiPhase::DATA_OUT));
    emit_data_transfer("OUT", count32(length), 0, false);
    phase_ = ScsiPhase::DATA_OUT;
    data_.assign(length, 0);
    data_pos_ = 0;
}

void ScsiBus::enter_status(std::uint8_t status, std::uint8_t message) {
    emit_phase_change(phase_name(phase_), phase_name(ScsiPhase::STATUS));
    emit_status(selected_id_, status, message);
    status_byte_ = status;
    phase_ = ScsiPhase::STATUS;
    message_byte_ = message;
    if (irq_enabled_) {
        irq_pending_ = true;
    }
}

void ScsiBus::enter_message_in() {
    emit_phase_change(phase_name(phase_), phase_name(ScsiPhase::MESSAGE_IN));
    phase_ = ScsiPhase::MESSAGE_IN;
}

void ScsiBus::enter_bus_free() {
    const ScsiPhase left = std::exchange(phase_, ScsiPhase::BUS_FREE);
    emit_phase_change(phase_name(left), phase_name(ScsiPhase::BUS_FREE));
    if (activity_callback_ && active_id_ != kNoTarget) {
        activity_callback_(active_id_, false);
    }
    selected_id_ = kNoTarget;
    active_id_ = kNoTarget;
    data_or_status_written_ = false;
    cdb_length_ = 0;
    cdb_received_ = 0;
    data_pos_ = 0;
    // Released, not just emptied: a transfer's buffer can be 16 MiB, and the
    // next command brings a buffer of its own.
    data_ = ScsiDataBytes();
}
