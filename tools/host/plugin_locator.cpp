/*
 * Picks the disc module's path in a fixed order: the --plugin value, then a non-empty
 * SCSI_DISC_PLUGIN, then the module beside the executable or in its plugin subdirectory. A path
 * the user gives must be a regular file, or the tool fails naming where that path came from. The
 * two default places are only tried, and the error lists both.
 */
#include "tools/host/plugin_locator.h"

#include <cstdlib>
#include <system_error>

#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& path) {
    std::error_code error;
    // Any filesystem error counts as not a file rather than throwing.
    return fs::is_regular_file(path, error);
}

fs::path checked(const fs::path& path, const std::string& source) {
    if (!is_file(path)) {
        throw ToolError::failure("plug-in not found: " + path.string() + " (from " + source + ")");
    }
    return path;
}

fs::path tool_directory() {
    std::error_code error;
    // If /proc/self/exe cannot be read, the directory is empty and the candidates become the
    // relative paths scsi-hard-disc.so and plugin/scsi-hard-disc.so, resolved from the working
    // directory.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path{} : self.parent_path();
}

}  // namespace

void PluginLocator::add_option(CLI::App& command, std::string& path) {
    command.add_option("--plugin", path,
                       std::string("The disc module to load (default: $") + kEnvironmentVariable +
                           ", else " + kModuleName + " beside the tool)")
        ->type_name("PATH");
}

fs::path PluginLocator::locate(const std::string& option) {
    if (!option.empty()) return checked(option, "--plugin");
    // An empty variable counts as unset.
    if (const char* variable = std::getenv(kEnvironmentVariable); variable != nullptr && *variable != '\0') {
        return checked(variable, kEnvironmentVariable);
    }
    const fs::path directory = tool_directory();
    const fs::path beside = directory / kModuleName;
    const fs::path below = directory / "plugin" / kModuleName;
    for (const fs::path& candidate : {beside, below}) {
        if (is_file(candidate)) return candidate;
    }
    throw ToolError::failure(std::string("cannot find ") + kModuleName + " (looked for " +
                             beside.string() + " and " + below.string() +
                             "); give --plugin PATH or set " + kEnvironmentVariable);
}
