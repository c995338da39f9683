#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/temp_dir.h"

// Sector contents the tool's tests write through the disc and look for in its
// DAT file afterwards.

// `size` bytes that differ from sector to sector and from one seed to another.
inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

// The 256 bytes of sector `lba` as the DAT file holds them.
inline std::vector<std::uint8_t> sector_of(const std::filesystem::path& dat, std::size_t lba) {
    constexpr std::size_t kSectorBytes = 256;
    const std::vector<std::uint8_t> all = read_file(dat);
    const auto from = all.begin() + static_cast<std::ptrdiff_t>(lba * kSectorBytes);
    return {from, from + static_cast<std::ptrdiff_t>(kSectorBytes)};
}
