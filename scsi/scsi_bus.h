#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scsi/scsi_phase.h"
#include "scsi/scsi_target.h"
#include "scsi/scsi_transfer.h"

struct ScsiEventQueue;

// The SCSI bus behind the host adapter's four registers (DATA, STATUS,
// SELECT, IRQ at offsets 0 to 3). It plays the target side of the protocol
// one register access at a time; every step completes inside the access.
class ScsiBus {
public:
    using ActivityCallback = std::function<void(std::uint8_t id, bool active)>;

    static constexpr std::uint8_t kNoTarget = 0xFF;
    static constexpr std::size_t kTargetCount = 8;
    static constexpr std::size_t kCdbCapacity = 12;

    static constexpr std::uint8_t kRegisterData = 0;
    static constexpr std::uint8_t kRegisterStatus = 1;
    static constexpr std::uint8_t kRegisterSelect = 2;
    static constexpr std::uint8_t kRegisterIrq = 3;

    // STATUS register bits, for those who read the phase from it: four of
    // the bus's signals, a bit that is always set and the interrupt flag.
    static constexpr std::uint8_t kSignalControlData = 0x80;  // C/D
    static constexpr std::uint8_t kSignalInputOutput = 0x40;  // I/O
    static constexpr std::uint8_t kStatusAlwaysSet = 0x20;
    static constexpr std::uint8_t kStatusInterrupt = 0x10;
    static constexpr std::uint8_t kSignalBusy = 0x02;     // BSY
    static constexpr std::uint8_t kSignalMessage = 0x01;  // MSG

    ScsiBus();

    std::uint8_t read_register(std::uint8_t offset);
    void write_register(std::uint8_t offset, std::uint8_t value);
    std::uint8_t status_register() const;

    void set_target(std::uint8_t id, ScsiTarget* target);
    ScsiTarget* target(std::uint8_t id) const;

    static ScsiTransfer decode_transfer(std::span<const std::uint8_t> cdb);

    // The owner's hooks: trace queue (not owned; null switches tracing off),
    // register-access tracing, and the activity callback.
    void set_event_queue(ScsiEventQueue* queue) { event_queue_ = queue; }
    ScsiEventQueue* event_queue() const { return event_queue_; }
    void set_trace_registers(bool on) { trace_registers_ = on; }
    bool trace_registers() const { return trace_registers_; }
    void set_activity_callback(ActivityCallback callback) {
        activity_callback_ = std::move(callback);
    }

    ScsiPhase phase() const { return phase_; }
    std::uint8_t selected_id() const { return selected_id_; }
    bool irq_pending() const { return irq_pending_; }

    // The names trace events carry: "UNKNOWN" for a phase outside 0..6 or an
    // unlisted status, "UNKNOWN(0xNN)" for an unlisted opcode.
    static std::string_view phase_name(ScsiPhase phase);
    static std::string command_name(std::uint8_t opcode);
    static std::string_view status_name(std::uint8_t status);

private:
    std::uint8_t read_register_in_full(std::uint8_t offset);
    void write_register_in_full(std::uint8_t offset, std::uint8_t value);
    std::uint8_t read_data();
    void write_data(std::uint8_t value);
    void write_select(std::uint8_t value);
    void write_irq_control(std::uint8_t value);
    void receive_cdb_byte(std::uint8_t value);
    void run_command();
    std::uint8_t read_data_in();
    void receive_data_out_byte(std::uint8_t value);
    std::span<const std::uint8_t> received_cdb() const;
    ScsiTarget& selected_target() const;
    void dispatch_command();
    void enter_selection();
    void enter_command();
    void enter_data_in(ScsiDataBytes bytes);
    void enter_data_out(std::uint64_t length);
    void enter_status(std::uint8_t status, std::uint8_t message);
    void enter_message_in();
    void enter_bus_free();

    void emit_phase_change(std::string_view from, std::string_view to);
    void emit_selection(std::uint8_t id, bool success);
    void emit_command(std::uint8_t id, std::span<const std::uint8_t> cdb);
    void emit_data_transfer(std::string_view direction, std::uint32_t length,
                            std::uint32_t transferred, bool complete);
    void emit_status(std::uint8_t id, std::uint8_t status, std::uint8_t message);
    void emit_register_access(std::string_view direction, std::uint8_t offset,
                              std::uint8_t value);

    ScsiPhase phase_ = ScsiPhase::BUS_FREE;
    std::array<ScsiTarget*, kTargetCount> targets_{};
    std::uint8_t selected_id_ = kNoTarget;
    bool data_or_status_written_ = false;
    std::uint8_t selection_mask_ = 0;
    std::uint8_t data_latch_ = 0;
    std::array<std::uint8_t, kCdbCapacity> cdb_{};
    std::uint64_t cdb_length_ = 0;
    std::uint64_t cdb_received_ = 0;
    ScsiDataBytes data_;
    std::uint64_t data_pos_ = 0;
    std::uint8_t status_byte_ = 0;
    std::uint8_t message_byte_ = 0;
    bool irq_enabled_ = false;
    bool irq_pending_ = false;
    ScsiEventQueue* event_queue_ = nullptr;
    bool trace_registers_ = false;
    ActivityCallback activity_callback_;
    std::uint8_t active_id_ = kNoTarget;
};
