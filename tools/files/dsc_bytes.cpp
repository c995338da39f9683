#include "tools/files/dsc_bytes.h"

#include <algorithm>

#include "bytes/big_endian.h"
#include "tools/files/disc_geometry.h"

namespace {

// Where the geometry sits among the parameters (the MODE SENSE(6) page).
constexpr std::size_t kCylindersAt = 13;
constexpr std::size_t kHeadsAt = 15;

}  // namespace

DscBytes::Bytes DscBytes::with_geometry(std::span<const std::uint8_t, HardDiskImage::kDscSize> parameters,
                                        const DiscGeometry& geometry) {
    Bytes result{};
    std::copy(parameters.begin(), parameters.end(), result.begin());
    bytes::put_be16(result, kCylindersAt, geometry.cylinders());
    result[kHeadsAt] = geometry.heads();
    return result;
}

// The image's own defaults, made for an empty DAT file; only the geometry
// differs from what create writes.
DscBytes::Bytes DscBytes::for_new_disc(HardDiskImage& image, const DiscGeometry& geometry) {
    image.generate_default_dsc(0);
    return with_geometry(image.device_parameters(), geometry);
}
