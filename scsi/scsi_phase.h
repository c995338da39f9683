#pragma once

#include <cstdint>

// The SCSI bus phase, one byte.
enum class ScsiPhase : std::uint8_t {
    BUS_FREE = 0,
    SELECTION = 1,
    COMMAND = 2,
    DATA_IN = 3,
    DATA_OUT = 4,
    STATUS = 5,
    MESSAGE_IN = 6,
};
