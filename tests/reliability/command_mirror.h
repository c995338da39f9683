#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Follows a bus from the computer's side of its registers, as a driver that
// sees nothing but register values would: which command is in flight, the
// bytes that went each way, and the status byte that ended it. It learns the
// phase only from the status register read after each access.
class CommandMirror {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Status register values by phase, with the interrupt bit masked off.
    static constexpr std::uint8_t kPhaseBits = 0xEF;
    static constexpr std::uint8_t kBusFree = 0x20;
    static constexpr std::uint8_t kCommand = 0xA2;
    static constexpr std::uint8_t kDataIn = 0x62;
    static constexpr std::uint8_t kDataOut = 0x22;
    static constexpr std::uint8_t kStatus = 0xE2;
    static constexpr std::uint8_t kMessageIn = 0xE3;

    struct Command {
        Bytes cdb;
        Bytes data_out;
        Bytes data_in;
        std::uint8_t status = 0;
    };

    // True for the values the status register may show.
    static bool is_defined_status(std::uint8_t status);

    // One register access (the value written, or the value the read returned)
    // and the status register's value after it. Returns the command that the
    // access ended by reading its status byte.
    std::optional<Command> observe(bool write, std::uint8_t offset, std::uint8_t value,
                                   std::uint8_t status_after);

    std::uint8_t phase() const { return phase_; }
    const Command& in_flight() const { return current_; }

private:
    std::uint8_t phase_ = kBusFree;
    Command current_;
};
