#pragma once

#include <cstdint>
#include <string>

// One storage device an extension offers, as the host lists it.
struct StorageDeviceInfo {
    std::string id;
    std::string label;
    std::uint32_t index = 0;
    std::string type;
    std::string path;
    std::string indicator_id;

    bool operator==(const StorageDeviceInfo&) const = default;
};
