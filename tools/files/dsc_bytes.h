#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "image/hard_disk_image.h"

class DiscGeometry;

// The 22 parameter bytes of a DSC file with a new geometry in them.
class DscBytes {
public:
    using Bytes = std::array<std::uint8_t, HardDiskImage::kDscSize>;

    // `parameters` with the cylinders and heads of `geometry`, every other
    // byte kept.
    static Bytes with_geometry(std::span<const std::uint8_t, HardDiskImage::kDscSize> parameters,
                               const DiscGeometry& geometry);
    // The bytes a new image gets, with the geometry of `geometry`.
    static Bytes for_new_disc(HardDiskImage& image, const DiscGeometry& geometry);
};
