#pragma once

#include <cstdint>
#include <span>
#include <string>

// Data bytes as an offset / hex / text listing, 16 bytes to a line. A run of
// lines equal to the one before shows as a single "*", so a sector of zeros
// takes three lines; the last line gives the total length.
class HexDump {
public:
    static std::string format(std::span<const std::uint8_t> bytes);
};
