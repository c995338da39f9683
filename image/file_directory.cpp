/*
 * Finds the directory holding a path, and syncs a directory by opening it read-only and calling
 * fsync on it.
 */
#include "image/file_directory.h"

#include <fcntl.h>
#include <unistd.h>

namespace file_directory {

std::filesystem::path of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

void sync(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened is skipped, and fsync's result goes unchecked.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace file_directory
