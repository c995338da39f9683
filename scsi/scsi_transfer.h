#pragma once

#include <cstdint>

enum class TransferDirection : std::int32_t { NONE = 0, IN = 1, OUT = 2 };

// Whether a command has a data phase, which way, and (for OUT) how long.
struct ScsiTransfer {
    TransferDirection direction = TransferDirection::NONE;
    std::uint64_t length = 0;
};
