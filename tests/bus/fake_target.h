#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "scsi/scsi_target.h"

// A target that answers every command with a set result (or one computed
// from the CDB) and records what the bus handed it.
class FakeTarget : public ScsiTarget {
public:
    struct Call {
        std::vector<std::uint8_t> cdb;
        std::vector<std::uint8_t> data_out;
    };
    using Reply = std::function<ScsiCommandResult(std::span<const std::uint8_t> cdb)>;

    ScsiCommandResult execute(std::span<const std::uint8_t> cdb,
                              std::span<const std::uint8_t> data_out) override {
        calls.push_back({{cdb.begin(), cdb.end()}, {data_out.begin(), data_out.end()}});
        if (throws) {
            throw std::runtime_error("FakeTarget: execute failed");
        }
        return reply ? reply(cdb) : result;
    }
    bool is_present() const override { return present; }
    std::string_view device_type() const override { return "fake"; }
    std::string_view description() const override { return "fake target"; }

    bool present = true;
    bool throws = false;
    ScsiCommandResult result;
    Reply reply;
    std::vector<Call> calls;
};

// A result with the given status, COMMAND COMPLETE and the data-in bytes.
inline ScsiCommandResult answer(std::uint8_t status, std::vector<std::uint8_t> data_in = {}) {
    ScsiCommandResult result;
    result.status = status;
    result.data_in.assign(data_in.begin(), data_in.end());
    return result;
}

// A block of recognisable bytes: byte i is (seed + i) mod 256.
inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed = 0) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i);
    }
    return bytes;
}
