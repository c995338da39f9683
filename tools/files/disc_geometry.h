#pragma once

#include <cstdint>

#include "image/hard_disk_image.h"

// Cylinders and heads of a new image, checked against what the DSC file can
// hold: 1 to 65,535 cylinders and 1 to 255 heads, 33 sectors per track.
class DiscGeometry {
public:
    static constexpr std::int64_t kMaxCylinders = 65535;
    static constexpr std::int64_t kMaxHeads = 255;
    static constexpr std::int64_t kDefaultHeads = HardDiskImage::kDefaultHeads;

    // Counts are signed so that a negative one typed by the user is refused
    // as such. Throws std::invalid_argument when either is out of range.
    static DiscGeometry of(std::int64_t cylinders, std::int64_t heads);
    // The fewest cylinders of the given heads that hold bytes; throws
    // std::invalid_argument when no such geometry fits the DSC file.
    static DiscGeometry holding(std::uint64_t bytes, std::int64_t heads);

    std::uint16_t cylinders() const { return cylinders_; }
    std::uint8_t heads() const { return heads_; }
    std::uint32_t total_sectors() const;
    std::uint64_t bytes() const;

private:
    DiscGeometry(std::uint16_t cylinders, std::uint8_t heads)
        : cylinders_(cylinders), heads_(heads) {}

    std::uint16_t cylinders_;
    std::uint8_t heads_;
};
