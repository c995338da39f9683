#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/acorn_scsi_host_adapter.h"

// Plays the emulated computer's driver: only register reads and writes on the
// adapter, offsets 0 (DATA), 1 (STATUS) and 2 (SELECT).
class AdapterDriver {
public:
    static constexpr std::uint8_t kData = 0;
    static constexpr std::uint8_t kStatus = 1;
    static constexpr std::uint8_t kSelect = 2;
    static constexpr std::uint8_t kPhaseBits = 0xE3;  // all but the interrupt bit
    static constexpr std::uint8_t kDataIn = 0x62;
    static constexpr std::uint8_t kDataOut = 0x22;

    explicit AdapterDriver(AcornScsiHostAdapter& adapter) : adapter_(adapter) {}

    // Selects the target and sends the CDB; the command is then in progress.
    void start(std::uint8_t scsi_id, std::span<const std::uint8_t> cdb) {
        adapter_.write_register(kData, static_cast<std::uint8_t>(1u << scsi_id));
        adapter_.write_register(kSelect, 0);
        for (const std::uint8_t byte : cdb) {
            adapter_.write_register(kData, byte);
        }
    }
    // Moves the data phase's bytes (data out from `out`), stopping before STATUS.
    std::vector<std::uint8_t> transfer(std::span<const std::uint8_t> out = {}) {
        std::vector<std::uint8_t> in;
        while (phase() == kDataIn) {
            in.push_back(adapter_.read_register(kData));
        }
        for (std::size_t i = 0; phase() == kDataOut && i < out.size(); ++i) {
            adapter_.write_register(kData, out[i]);
        }
        return in;
    }
    // Reads the status byte and then the message byte, which frees the bus.
    std::uint8_t finish() {
        const std::uint8_t status = adapter_.read_register(kData);
        adapter_.read_register(kData);
        return status;
    }
    std::uint8_t phase() { return adapter_.read_register(kStatus) & kPhaseBits; }

private:
    AcornScsiHostAdapter& adapter_;
};
