#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bytes typed in hex, as raw SCSI command tools take them: "12 00 00 00 24 00",
// "0x12", or runs such as "deadbeef". Blanks, colons and commas separate.
class HexBytes {
public:
    // Throws std::invalid_argument naming the piece that is not hex.
    static std::vector<std::uint8_t> parse(std::string_view text);
    static std::vector<std::uint8_t> parse(const std::vector<std::string>& words);
    // "12 00 FF": upper-case pairs separated by blanks.
    static std::string format(std::span<const std::uint8_t> bytes);
    // "0x12": one byte as a number.
    static std::string number(std::uint8_t value);
};
