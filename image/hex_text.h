#pragma once

#include <cstdint>
#include <span>
#include <string>

// Bytes as lower-case hex digits, two to a byte and nothing between: the
// form of a digest as sha256sum prints it, and of bytes kept in a text record.
namespace hex_text {

inline std::string lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace hex_text
