#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

// Gives a small file new contents so that a failure at any point leaves all of
// its old bytes: the new ones go to a file beside it, synced, which is then
// renamed over it, and the directory is synced. A path that is a symbolic link
// stays one; the file it leads to is the one replaced, and the replacement
// keeps that file's permission bits and owner.
//
// Where that is refused or would change more than the bytes, an existing file
// is overwritten in place instead, and its old bytes are put back when that
// fails: a directory the process may not add to, a file system with no room
// for a second copy, an owner the process cannot give the replacement, a file
// with other hard links, or no regular file at all (a device has no old bytes
// to keep).
class FileReplacer {
public:
    explicit FileReplacer(std::filesystem::path path);

    // True once the file holds exactly `bytes`; false leaves it as it was.
    bool replace_with(std::span<const std::uint8_t> bytes) const;

private:
    std::filesystem::path path_;
};
