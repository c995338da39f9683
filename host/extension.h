#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/extension_manifest.h"
#include "host/rpc_dispatcher.h"

class ExtensionStorage;
class ExtensionUi;

// Root of every extension the host loads. The host owns the object through
// this class and destroys it through the virtual destructor.
class Extension {
public:
    Extension();
    virtual ~Extension();
    Extension(const Extension&) = delete;
    Extension& operator=(const Extension&) = delete;

    // The name the host shows for this instance: the manifest's display name,
    // else the configured "id", else empty.
    virtual std::string default_label() const;
    // The manifest's id.
    virtual std::string_view name() const;
    // The extension's status panel, or null when it has none.
    virtual ExtensionUi* ui();
    // The extension's storage interface, or null when it offers no storage.
    virtual ExtensionStorage* storage();
    virtual std::vector<RpcDispatcher> rpc_dispatchers();

    ExtensionManifest manifest_;
    // Filled by the host before init.
    std::map<std::string, std::string> config_;
};

// Every extension module exports this factory under its plain C name. The
// caller owns the result and destroys it through Extension.
extern "C" Extension* tamblix_create_extension(const ExtensionManifest& manifest);

using CreateExtensionFunction = decltype(&tamblix_create_extension);
inline constexpr const char* kCreateExtensionSymbol = "tamblix_create_extension";
