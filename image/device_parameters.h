#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The 22 bytes of a DSC file: the disc's device parameters, in the layout of
// the MODE SENSE(6) page they come back in, with the geometry among them.
class DeviceParameters {
public:
    static constexpr std::size_t kSize = 22;
    using Bytes = std::array<std::uint8_t, kSize>;

    // What every new or unparameterised disc starts with.
    static Bytes defaults(std::uint16_t cylinders, std::uint8_t heads);
    // `parameters` with another geometry, every other byte kept.
    static Bytes with_geometry(std::span<const std::uint8_t, kSize> parameters, std::uint16_t cylinders,
                               std::uint8_t heads);
    static std::uint16_t cylinders(std::span<const std::uint8_t, kSize> parameters);
    static std::uint8_t heads(std::span<const std::uint8_t, kSize> parameters);
};
