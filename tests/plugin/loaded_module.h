#pragma once

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "host/extension.h"

// The disc module loaded as a host loads it, unloaded at the end of the test.
// TAMBLIX_MODULE_PATH names the module file in the build tree.
class LoadedModule {
public:
    LoadedModule() : handle_(dlopen(TAMBLIX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        }
    }
    ~LoadedModule() { dlclose(handle_); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    CreateExtensionFunction factory() const {
        return reinterpret_cast<CreateExtensionFunction>(dlsym(handle_, kCreateExtensionSymbol));
    }
    std::unique_ptr<Extension> create(const ExtensionManifest& manifest) const {
        return std::unique_ptr<Extension>(factory()(manifest));
    }

private:
    void* handle_;
};
