#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// Trace records the bus publishes, one per step. Names are copied in as
// text so a consumer on another thread needs nothing from the bus.

struct ScsiPhaseChangeEvent {
    std::string from;
    std::string to;

    bool operator==(const ScsiPhaseChangeEvent&) const = default;
};

struct ScsiSelectionEvent {
    std::uint8_t target_id = 0xFF;
    bool success = false;

    bool operator==(const ScsiSelectionEvent&) const = default;
};

struct ScsiCommandEvent {
    std::uint8_t target_id = 0xFF;
    std::uint8_t opcode = 0;
    std::string name;
    std::vector<std::uint8_t> cdb;
    std::uint32_t lba = 0;
    std::uint32_t blocks = 0;

    bool operator==(const ScsiCommandEvent&) const = default;
};

struct ScsiDataTransferEvent {
    std::string direction;
    std::uint32_t length = 0;
    std::uint32_t transferred = 0;
    bool complete = false;

    bool operator==(const ScsiDataTransferEvent&) const = default;
};

struct ScsiStatusEvent {
    std::uint8_t target_id = 0xFF;
    std::uint8_t status = 0;
    std::string name;
    std::uint8_t message = 0;

    bool operator==(const ScsiStatusEvent&) const = default;
};

struct ScsiRegisterAccessEvent {
    std::string direction;
    std::uint8_t offset = 0;
    std::string register_name;
    std::uint8_t value = 0;
    std::string phase;

    bool operator==(const ScsiRegisterAccessEvent&) const = default;
};

// The order of alternatives is part of the stream's interface: consumers
// switch on index().
using ScsiEvent = std::variant<ScsiPhaseChangeEvent, ScsiSelectionEvent, ScsiCommandEvent,
                               ScsiDataTransferEvent, ScsiStatusEvent, ScsiRegisterAccessEvent>;
