#pragma once

#include <filesystem>

// The directory a file's name lives in, and making its entries last: a
// rename, a new name or a removed one reaches stable storage only with a sync
// of the directory. Some file systems cannot sync a directory; the change has
// happened all the same, so a refused sync is not a failure.
namespace file_directory {

// The directory holding `path` ("." for a bare name).
std::filesystem::path of(const std::filesystem::path& path);
// Syncs `directory` itself.
void sync(const std::filesystem::path& directory);
// Syncs the directory holding `path`.
inline void sync_holding(const std::filesystem::path& path) { sync(of(path)); }

}  // namespace file_directory
