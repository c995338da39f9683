#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/parameter_schema.h"

// What the host knows about an extension before creating it: identity, where
// it was loaded from, and the parameters it accepts.
struct ExtensionManifest {
    std::string id;
    std::string display_name;
    std::string description;
    std::string module;            // shared object's name without its suffix
    std::string version;
    std::string category = "peripheral";
    std::filesystem::path path;    // where the host loaded the module from
    std::vector<ParameterSchema> parameters;
    std::vector<std::string> machines;  // emulated machines it suits; empty for any
    std::vector<std::string> tags;

    bool operator==(const ExtensionManifest&) const = default;
};
