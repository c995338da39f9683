/*
 * Records whether a path held a regular file at construction, with its size and modification time,
 * and compares that record with the path's state when asked. changed and remove_if_changed read
 * the file system again on every call.
 */
#include "tools/files/file_snapshot.h"

#include <utility>

FileSnapshot::FileSnapshot(std::filesystem::path path) : path_(std::move(path)) {
    before_ = read_state(path_, existed_);
}

FileSnapshot::State FileSnapshot::read_state(const std::filesystem::path& path, bool& exists) {
    std::error_code error;
    // symlink_status does not follow a link, so a symlink never counts as a regular file. A lookup
    // error counts as absent.
    const auto status = std::filesystem::symlink_status(path, error);
    exists = !error && std::filesystem::exists(status);
    State state;
    state.regular_file = exists && std::filesystem::is_regular_file(status);
    if (state.regular_file) {
        state.size = std::filesystem::file_size(path, error);
        state.modified = std::filesystem::last_write_time(path, error);
    }
    return state;
}

bool FileSnapshot::changed() const {
    bool exists_now = false;
    const State now = read_state(path_, exists_now);
    // A path that is gone, or holds anything but a regular file, never counts as changed and so is
    // never removed.
    if (!now.regular_file) return false;
    if (!existed_) return true;
    return now.size != before_.size || now.modified != before_.modified;
}

bool FileSnapshot::remove_if_changed() const {
    if (!changed()) return false;
    std::error_code error;
    return std::filesystem::remove(path_, error);
}
