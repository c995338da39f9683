/*
 * Formats bytes as a listing. line_text lays out one line of up to 16 bytes. format walks the data
 * in 16-byte steps, collapses runs of repeated full lines into a single "*", and ends with the
 * total length written as an offset.
 */
#include "tools/text/hex_dump.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::size_t kBytesPerLine = 16;

std::string offset_text(std::size_t offset) {
    char text[24];
    // Prints at least eight upper-case hex digits, more when the offset needs them; the buffer has
    // room for any 64-bit value.
    std::snprintf(text, sizeof text, "%08zX", offset);
    return text;
}

std::string line_text(std::span<const std::uint8_t> line, std::size_t offset) {
    std::string text = offset_text(offset) + " ";
    for (std::size_t i = 0; i < kBytesPerLine; ++i) {
        // An extra blank before bytes 0 and 8 splits the hex into two groups of eight.
        if (i % 8 == 0) text += ' ';
        char pair[4];
        if (i < line.size()) {
            std::snprintf(pair, sizeof pair, "%02X ", line[i]);
        } else {
            // The missing bytes of a short last line are padded with blanks, so the text column
            // still lines up.
            std::snprintf(pair, sizeof pair, "   ");
        }
        text += pair;
    }
    text += " |";
    for (std::uint8_t byte : line) {
        // Printable ASCII is shown as itself and every other byte as '.'.
        text += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
    }
    return text + "|\n";
}

}  // namespace

std::string HexDump::format(std::span<const std::uint8_t> bytes) {
    std::string text;
    bool in_repeat = false;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kBytesPerLine) {
        const auto line = bytes.subspan(offset, std::min(kBytesPerLine, bytes.size() - offset));
        const bool repeats = offset > 0 && line.size() == kBytesPerLine &&
                             std::equal(line.begin(), line.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset - kBytesPerLine));
        if (repeats) {
            if (!in_repeat) text += "*\n";
            in_repeat = true;
            continue;
        }
        in_repeat = false;
        text += line_text(line, offset);
    }
    return text + offset_text(bytes.size()) + "\n";
}
