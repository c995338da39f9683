#pragma once

#include <vector>

#include "host/storage_device_info.h"

// Implemented by extensions that provide storage devices the host lists.
class ExtensionStorage {
public:
    ExtensionStorage() = default;
    virtual ~ExtensionStorage();
    ExtensionStorage(const ExtensionStorage&) = delete;
    ExtensionStorage& operator=(const ExtensionStorage&) = delete;

    virtual std::vector<StorageDeviceInfo> devices() const = 0;
};
