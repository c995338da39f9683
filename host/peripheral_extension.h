#pragma once

#include <span>
#include <string_view>

#include "host/extension.h"

class ExtensionContext;

// An extension that plugs into a device of the emulated machine. It names the
// providers it attaches to and the ones it offers, and is brought up with
// init once the host has filled its configuration.
class PeripheralExtension : public Extension {
public:
    ~PeripheralExtension() override;

    virtual std::span<const std::string_view> attaches_to() const = 0;
    virtual std::span<const std::string_view> provides() const = 0;
    virtual void init(ExtensionContext& context) = 0;
    virtual void shutdown() = 0;
};
