/*
 * Converts between hex text and bytes. parse(text) splits on blanks, tabs, newlines, colons and
 * commas and hands each word to append_word. The vector overload parses each argument the same way
 * but refuses one that yields no bytes. format and number build each byte's two digits with
 * hex_byte_text.
 */
#include "tools/text/hex_bytes.h"

#include <algorithm>
#include <stdexcept>

#include "scsi/scsi_event_format.h"

namespace {

constexpr std::string_view kSeparators = " \t\n:,";

[[noreturn]] void reject(std::string_view word) {
    throw std::invalid_argument("'" + std::string(word) +
                                "' is not hex bytes (expected pairs of hex digits such as 12 or 0x12)");
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One word: a single digit, or an even run of digits, with an optional 0x.
void append_word(std::string_view word, std::vector<std::uint8_t>& bytes) {
    std::string_view digits = word;
    // The prefix is stripped only when digits follow it, so "0x" alone stays two characters and
    // fails as digits.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
    }
    // An odd run such as "123" is refused. A single digit such as "5" is the byte 0x05.
    if (digits.size() != 1 && digits.size() % 2 != 0) reject(word);
    if (digits.size() == 1) {
        if (digit_value(digits[0]) < 0) reject(word);
        bytes.push_back(static_cast<std::uint8_t>(digit_value(digits[0])));
        return;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = digit_value(digits[i]);
        const int low = digit_value(digits[i + 1]);
        if (high < 0 || low < 0) reject(word);
        // Each pair gives one byte: "ff" is 15 * 16 + 15 = 255, and "deadbeef" gives DE AD BE EF.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
}

}  // namespace

std::vector<std::uint8_t> HexBytes::parse(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t at = text.find_first_not_of(kSeparators);
    while (at != std::string_view::npos) {
        // The end is clamped because find_first_of returns npos for the last word.
        const std::size_t end = std::min(text.find_first_of(kSeparators, at), text.size());
        append_word(text.substr(at, end - at), bytes);
        at = text.find_first_not_of(kSeparators, end);
    }
    return bytes;
}

std::vector<std::uint8_t> HexBytes::parse(const std::vector<std::string>& words) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& word : words) {
        const std::vector<std::uint8_t> more = parse(word);
        // An argument of separators only, such as ",", or an empty one, gives no bytes and is
        // refused.
        if (more.empty()) reject(word);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
}

std::string HexBytes::format(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        text += hex_byte_text(byte);
    }
    return text;
}

std::string HexBytes::number(std::uint8_t value) { return "0x" + hex_byte_text(value); }
