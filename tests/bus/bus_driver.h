#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "scsi/scsi_bus.h"
#include "scsi/scsi_values.h"

// Drives a bus the way the emulated computer's driver does: only through
// register reads and writes, watching the phase in the status register.
class BusDriver {
public:
    static constexpr std::uint8_t kPhaseBits = 0xE3;  // everything but the interrupt bit
    static constexpr std::uint8_t kDataInStatus = 0x62;
    static constexpr std::uint8_t kDataOutStatus = 0x22;

    struct Exchange {
        std::vector<std::uint8_t> data_in;
        std::uint8_t status = 0xFF;
        std::uint8_t message = 0xFF;
    };

    explicit BusDriver(ScsiBus& bus) : bus_(bus) {}

    void select(std::uint8_t mask) {
        bus_.write_register(ScsiBus::kRegisterData, mask);
        bus_.write_register(ScsiBus::kRegisterSelect, 0);
    }
    void send(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t byte : bytes) {
            bus_.write_register(ScsiBus::kRegisterData, byte);
        }
    }
    std::uint8_t status() { return bus_.read_register(ScsiBus::kRegisterStatus); }
    std::uint8_t phase_bits() { return status() & kPhaseBits; }
    std::uint8_t read_data() { return bus_.read_register(ScsiBus::kRegisterData); }

    // After the CDB: moves data while the bus asks for it (data out is sent
    // from `data_out`, zeros past its end), then reads status and message.
    Exchange complete(std::span<const std::uint8_t> data_out = {}) {
        Exchange exchange;
        while (phase_bits() == kDataInStatus && exchange.data_in.size() < scsi::kMaxTransferBytes) {
            exchange.data_in.push_back(read_data());
        }
        for (std::size_t sent = 0; phase_bits() == kDataOutStatus && sent < scsi::kMaxTransferBytes;
             ++sent) {
            bus_.write_register(ScsiBus::kRegisterData, sent < data_out.size() ? data_out[sent] : 0);
        }
        exchange.status = read_data();
        exchange.message = read_data();
        return exchange;
    }

    // Select, send the CDB and complete the command.
    Exchange command(std::uint8_t mask, std::span<const std::uint8_t> cdb,
                     std::span<const std::uint8_t> data_out = {}) {
        select(mask);
        send(cdb);
        return complete(data_out);
    }

private:
    ScsiBus& bus_;
};
