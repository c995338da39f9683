// The bus's trace operations and the names its events carry.

#include <algorithm>
#include <array>
#include <string>

#include "scsi/cdb_fields.h"
#include "scsi/scsi_bus.h"
#include "scsi/scsi_event_format.h"
#include "scsi/scsi_event_queue.h"
#include "scsi/scsi_values.h"

namespace {

// Returned by both phase_name and status_name when a value has no entry, so an out-of-range phase
// and an unlisted status print the same word.
constexpr std::string_view kUnknown = "UNKNOWN";

// Indexed by the numeric value of ScsiPhase, so the order must follow the enum: DATA_OUT is 4 and
// maps to "DATA_OUT".
constexpr std::array<std::string_view, 7> kPhaseNames{
    "BUS_FREE", "SELECTION", "COMMAND", "DATA_IN", "DATA_OUT", "STATUS", "MESSAGE_IN",
};

// Indexed by register offset, so offsets 0 to 3 get a name.
constexpr std::array<std::string_view, 4> kRegisterNames{"DATA", "STATUS", "SELECT", "IRQ"};
// Any offset of 4 or more is shown as this mark.
constexpr std::string_view kUnmappedRegister = "?";

struct NamedCode {
    std::uint8_t code;
    std::string_view name;
};

// Only these opcodes get a readable name in the trace; any other code is printed as hexadecimal by
// command_name.
constexpr std::array<NamedCode, 20> kCommandNames{{
    {scsi::opcode::kTestUnitReady, "TEST UNIT READY"},
    {scsi::opcode::kRezeroUnit, "REZERO UNIT"},
    {scsi::opcode::kRequestSense, "REQUEST SENSE"},
    {scsi::opcode::kFormatUnit, "FORMAT UNIT"},
    {scsi::opcode::kRead6, "READ(6)"},
    {scsi::opcode::kWrite6, "WRITE(6)"},
    {scsi::opcode::kSeek, "SEEK"},
    {scsi::opcode::kTranslate, "TRANSLATE"},
    {scsi::opcode::kInquiry, "INQUIRY"},
    {scsi::opcode::kModeSelect6, "MODE SELECT(6)"},
    {scsi::opcode::kModeSense6, "MODE SENSE(6)"},
    {scsi::opcode::kStartStopUnit, "START/STOP UNIT"},
    {scsi::opcode::kSendDiagnostic, "SEND DIAGNOSTIC"},
    {scsi::opcode::kReadCapacity, "READ CAPACITY"},
    {scsi::opcode::kRead10, "READ(10)"},
    {scsi::opcode::kWrite10, "WRITE(10)"},
    {scsi::opcode::kWriteAndVerify, "WRITE AND VERIFY"},
    {scsi::opcode::kVerify10, "VERIFY(10)"},
    {scsi::opcode::kReadFCode, "READ F-CODE"},
    {scsi::opcode::kWriteFCode, "WRITE F-CODE"},
}};

constexpr std::array<NamedCode, 3> kStatusNames{{
    {scsi::kStatusGood, "GOOD"},
    {scsi::kStatusCheckCondition, "CHECK CONDITION"},
    {scsi::kStatusBusy, "BUSY"},
}};

// Linear search that returns the first entry with a matching code, or nullptr when none matches.
template <std::size_t N>
const NamedCode* find_name(const std::array<NamedCode, N>& table,
                                     std::uint8_t code) {
    const auto* found = std::find_if(table.begin(), table.end(),
                                     [code](const auto& entry) { return entry.code == code; });
    // The pointer is into a static table, so the string_view it names stays valid for the whole
    // program.
    return found == table.end() ? nullptr : found;
}

std::string_view register_name(std::uint8_t offset) {
    return offset < kRegisterNames.size() ? kRegisterNames[offset] : kUnmappedRegister;
}

constexpr std::size_t kCdb6Length = 6;
constexpr std::size_t kCdb10Length = 10;

struct BlockRange {
    std::uint32_t lba = 0;
    std::uint32_t blocks = 0;
};

// The blocks a read or write command addresses; zeros for anything else.
BlockRange block_range(std::span<const std::uint8_t> cdb) {
    if (cdb.empty()) {
        return {};
    }
    namespace op = scsi::opcode;
    const std::uint8_t opcode = cdb[0];
    // A READ(6) or WRITE(6) CDB shorter than six bytes falls through and gets zeros rather than
    // reading past its end. For example, 08 00 00 10 01 00 gives lba 16 and blocks 1.
    if (cdb.size() >= kCdb6Length && (opcode == op::kRead6 || opcode == op::kWrite6)) {
        return {cdb::lba21(cdb), cdb::blocks6(cdb)};
    }
    // VERIFY(10) is left out, so its event carries zeros even though it names a block range.
    const bool is_10_byte_transfer =
        opcode == op::kRead10 || opcode == op::kWrite10 || opcode == op::kWriteAndVerify;
    if (cdb.size() >= kCdb10Length && is_10_byte_transfer) {
        return {cdb::lba32(cdb), cdb::blocks10(cdb)};
    }
    return {};
}

}  // namespace

std::string_view ScsiBus::phase_name(ScsiPhase phase) {
    // For example, ScsiPhase::STATUS is 5, which gives "STATUS"; any value past 6 gives UNKNOWN.
    const auto index = static_cast<std::size_t>(phase);
    return index < kPhaseNames.size() ? kPhaseNames[index] : kUnknown;
}

std::string ScsiBus::command_name(std::uint8_t opcode) {
    if (const auto* entry = find_name(kCommandNames, opcode)) {
        return std::string(entry->name);
    }
    // An unlisted opcode such as 0x55 becomes "UNKNOWN(0x55)", with upper-case digits from
    // hex_byte_text.
    return "UNKNOWN(0x" + hex_byte_text(opcode) + ")";
}

std::string_view ScsiBus::status_name(std::uint8_t status) {
    const auto* entry = find_name(kStatusNames, status);
    return entry == nullptr ? kUnknown : entry->name;
}

// Each operation builds its event in full before the queue's lock is taken.

void ScsiBus::emit_phase_change(std::string_view from, std::string_view to) {
    // Without a queue, tracing costs only this test.
    if (event_queue_ == nullptr) {
        return;
    }
    event_queue_->push(ScsiPhaseChangeEvent{.from = std::string(from), .to = std::string(to)});
}

void ScsiBus::emit_selection(std::uint8_t id, bool success) {
    if (event_queue_ == nullptr) {
        return;
    }
    event_queue_->push(ScsiSelectionEvent{.target_id = id, .success = success});
}

void ScsiBus::emit_command(std::uint8_t id, std::span<const std::uint8_t> cdb) {
    if (event_queue_ == nullptr) {
        return;
    }
    // An empty CDB is reported as opcode 0x00, and so is named TEST UNIT READY.
    const std::uint8_t opcode = cdb.empty() ? scsi::opcode::kTestUnitReady : cdb[0];
    // Zeros here for any command other than a full-length read or write; the formatter then leaves
    // out the lba and blocks fields.
    const BlockRange range = block_range(cdb);
    // The CDB bytes and the name are copied into the event, so the caller's span can be reused as
    // soon as this returns.
    event_queue_->push(ScsiCommandEvent{
        .target_id = id,
        .opcode = opcode,
        .name = command_name(opcode),
        .cdb = std::vector<std::uint8_t>(cdb.begin(), cdb.end()),
        .lba = range.lba,
        .blocks = range.blocks,
    });
}

void ScsiBus::emit_data_transfer(std::string_view direction, std::uint32_t length,
                                 std::uint32_t transferred, bool complete) {
    if (event_queue_ == nullptr) {
        return;
    }
    event_queue_->push(ScsiDataTransferEvent{
        .direction = std::string(direction),
        .length = length,
        .transferred = transferred,
        .complete = complete,
    });
}

void ScsiBus::emit_status(std::uint8_t id, std::uint8_t status, std::uint8_t message) {
    if (event_queue_ == nullptr) {
        return;
    }
    event_queue_->push(ScsiStatusEvent{
        .target_id = id,
        .status = status,
        .name = std::string(status_name(status)),
        .message = message,
    });
}

void ScsiBus::emit_register_access(std::string_view direction, std::uint8_t offset,
                                   std::uint8_t value) {
    // Register accesses are traced only when trace_registers_ is set, on top of a queue being
    // present.
    if (event_queue_ == nullptr || !trace_registers_) {
        return;
    }
    // The event records phase_ as it stands at the moment of the access.
    event_queue_->push(ScsiRegisterAccessEvent{
        .direction = std::string(direction),
        .offset = offset,
        .register_name = std::string(register_name(offset)),
        .value = value,
        .phase = std::string(phase_name(phase_)),
    });
}
