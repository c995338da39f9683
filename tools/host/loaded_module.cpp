/*
 * Opens a module with dlopen, resolving all symbols at once and keeping them local, and fetches
 * its extension factory. If the factory is missing it closes the handle again before throwing.
 */
#include "tools/host/loaded_module.h"

#include <dlfcn.h>

#include <string>

#include "tools/tool_error.h"

LoadedModule::LoadedModule(const std::filesystem::path& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        throw ToolError::failure("cannot load " + path.string() + ": " + dlerror());
    }
    void* symbol = dlsym(handle_, kCreateExtensionSymbol);
    if (symbol == nullptr) {
        dlclose(handle_);
        throw ToolError::failure(path.string() + " is not an extension module: no " +
                                 kCreateExtensionSymbol);
    }
    factory_ = reinterpret_cast<CreateExtensionFunction>(symbol);
}

LoadedModule::~LoadedModule() { dlclose(handle_); }
