/*
 * Checks cylinder and head counts against what a DSC file holds, and finds a geometry for a byte
 * size. of() checks both ranges. holding() works out the fewest cylinders for a size and then
 * builds the geometry through of(). Sizes use HardDiskImage's sectors per track and sector size.
 */
#include "tools/files/disc_geometry.h"

#include <stdexcept>
#include <string>

#include "image/hard_disk_image.h"

namespace {

void check_heads(std::int64_t heads) {
    if (heads < 1 || heads > DiscGeometry::kMaxHeads) {
        throw std::invalid_argument("heads must be 1 to " + std::to_string(DiscGeometry::kMaxHeads) +
                                    " (got " + std::to_string(heads) + ")");
    }
}

// Only called once the heads are known to be 1 to 255.
std::uint64_t cylinder_bytes(std::int64_t heads) {
    // One cylinder is heads × sectors per track × sector size bytes.
    return static_cast<std::uint64_t>(heads) * HardDiskImage::kSectorsPerTrack *
           HardDiskImage::kSectorSize;
}

}  // namespace

DiscGeometry DiscGeometry::of(std::int64_t cylinders, std::int64_t heads) {
    if (cylinders < 1 || cylinders > kMaxCylinders) {
        throw std::invalid_argument("cylinders must be 1 to " + std::to_string(kMaxCylinders) +
                                    " (got " + std::to_string(cylinders) + ")");
    }
    check_heads(heads);
    return {static_cast<std::uint16_t>(cylinders), static_cast<std::uint8_t>(heads)};
}

DiscGeometry DiscGeometry::holding(std::uint64_t bytes, std::int64_t heads) {
    check_heads(heads);
    if (bytes == 0) throw std::invalid_argument("the size must be more than 0 bytes");
    const std::uint64_t per_cylinder = cylinder_bytes(heads);
    // Ceiling division: a partial cylinder needs a whole one, so one byte past a full cylinder
    // gives 2.
    const std::uint64_t cylinders = bytes / per_cylinder + (bytes % per_cylinder != 0 ? 1 : 0);
    // Checked here, before of(), so that the message can name the largest size that fits.
    if (cylinders > static_cast<std::uint64_t>(kMaxCylinders)) {
        throw std::invalid_argument(
            std::to_string(bytes) + " bytes need " + std::to_string(cylinders) +
            " cylinders of " + std::to_string(heads) + " heads, more than the " +
            std::to_string(kMaxCylinders) + " a DSC file holds; the largest disc has " +
            std::to_string(static_cast<std::uint64_t>(kMaxCylinders) * cylinder_bytes(kMaxHeads)) + " bytes (255 heads)");
    }
    return of(static_cast<std::int64_t>(cylinders), heads);
}

std::uint32_t DiscGeometry::total_sectors() const {
    // At most 65,535 × 255 × 33 = 551,477,025 sectors, which fits in 32 bits.
    return std::uint32_t{cylinders_} * heads_ * HardDiskImage::kSectorsPerTrack;
}

std::uint64_t DiscGeometry::bytes() const {
    // Widened to 64 bits before the multiply, since the byte count can pass 32 bits.
    return std::uint64_t{total_sectors()} * HardDiskImage::kSectorSize;
}
