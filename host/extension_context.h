#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/indicators_base.h"

// What the host hands an extension's init: the machine's devices ("providers")
// the extension may attach to, and the machine's indicator registry.
//
// Provider objects are looked up by kind and, where a machine has several of
// a kind, by id; the kind fixes the object's type ("scsi" gives an
// AcornScsiHostAdapter*).
class ExtensionContext {
public:
    ExtensionContext() = default;
    virtual ~ExtensionContext();
    ExtensionContext(const ExtensionContext&) = delete;
    ExtensionContext& operator=(const ExtensionContext&) = delete;

    // Offers `object` under `kind` and `id`. The first provider of a kind is
    // that kind's default.
    void add_provider(std::string kind, std::string id, void* object);

    // The default provider of `kind`, or null.
    virtual void* provider(std::string_view kind) const;
    // The provider of `kind` registered under `id`, or null.
    virtual void* provider(std::string_view kind, std::string_view id) const;

    // The machine's indicator registry; null when the machine has none.
    Indicators* indicators = nullptr;

private:
    struct Provider {
        std::string kind;
        std::string id;
        void* object;
    };

    std::vector<Provider> providers_;
};
