#pragma once

#include <filesystem>

#include "host/extension.h"

// An extension module opened with dlopen, closed when this goes. Whatever the
// module made (extensions, targets) must be gone before then.
class LoadedModule {
public:
    // Throws ToolError (exit 1) when the file does not load or lacks the factory.
    explicit LoadedModule(const std::filesystem::path& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const std::filesystem::path& path() const { return path_; }
    CreateExtensionFunction factory() const { return factory_; }

private:
    std::filesystem::path path_;
    void* handle_ = nullptr;
    CreateExtensionFunction factory_ = nullptr;
};
