/*
 * Builds and reads the 22-byte parameter block. defaults sets its fixed bytes and hands them to
 * with_geometry, which copies every byte, then overwrites the cylinders and heads.
 */
#include "image/device_parameters.h"

#include <algorithm>

#include "bytes/big_endian.h"

namespace {

// Cylinders take two bytes, 13 and 14, big-endian, so heads follow at 15.
constexpr std::size_t kCylindersAt = 13;
constexpr std::size_t kHeadsAt = 15;

}  // namespace

DeviceParameters::Bytes DeviceParameters::defaults(std::uint16_t cylinders, std::uint8_t heads) {
    Bytes bytes{};
    bytes[3] = 0x80;
    bytes[10] = 0x01;
    bytes[12] = 0x01;
    bytes[17] = 0x80;
    bytes[19] = 0x80;
    return with_geometry(bytes, cylinders, heads);
}

DeviceParameters::Bytes DeviceParameters::with_geometry(std::span<const std::uint8_t, kSize> parameters,
                                                        std::uint16_t cylinders, std::uint8_t heads) {
    Bytes bytes{};
    std::copy(parameters.begin(), parameters.end(), bytes.begin());
    // For example, 612 cylinders (0x0264) put 0x02 at byte 13 and 0x64 at byte 14.
    bytes::put_be16(bytes, kCylindersAt, cylinders);
    bytes[kHeadsAt] = heads;
    return bytes;
}

std::uint16_t DeviceParameters::cylinders(std::span<const std::uint8_t, kSize> parameters) {
    return bytes::be16(parameters, kCylindersAt);
}

std::uint8_t DeviceParameters::heads(std::span<const std::uint8_t, kSize> parameters) {
    return parameters[kHeadsAt];
}
