#pragma once

#include <cstdint>
#include <string>

// One configuration parameter an extension declares in its manifest, for the
// host's settings dialog.
struct ParameterSchema {
    std::string name;           // configuration key
    std::string label;          // text shown next to the input
    std::string type;           // "string", "integer", "path" or "choice"
    std::uint32_t flags = 0;    // host-defined bits (required, advanced, ...)
    std::uint16_t order = 0;    // position in the settings dialog
    std::string default_value;  // used when the configuration lacks the key

    bool operator==(const ParameterSchema&) const = default;
};
