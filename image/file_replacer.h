#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

// Gives a small file new contents so that a failure at any point leaves all of
// its old bytes: the new ones go to a file beside it, synced, which is then
// renamed over it, and the directory is synced. A path that is a symbolic link
// stays one; the file it leads to is the one replaced, and the replacement
// keeps that file's owner, permission bits, extended attributes and access
// control lists.
//
// Where any step of that is refused, or it would change more than the bytes,
// an existing file is overwritten in place instead, synced, and its old bytes
// are put back when that fails: a directory the process may not add to or
// rename in (its permissions, an immutable directory, a read-only directory
// on a writable file), a file that is a mount point of its own (as a
// container's bind-mounted file is), a file system with no room for a second
// copy, an owner or attribute the process cannot give the replacement, a file
// with other hard links, or no regular file at all (a device has no old bytes
// to keep).
//
// The file beside is named for the file it replaces and the process that
// wrote it (see is_staged_name_for), so that one left by a process that died
// before its rename can be told apart and removed (remove_stale_beside).
class FileReplacer {
public:
    explicit FileReplacer(std::filesystem::path path);

    // True once the file holds exactly `bytes`; false leaves it as it was.
    bool replace_with(std::span<const std::uint8_t> bytes) const;

    // The file a path leads to through its symbolic links, whether or not
    // that file exists yet: the file replace_with replaces.
    static std::filesystem::path final_file_of(const std::filesystem::path& path);

    // Whether `candidate` is a file that a replacer staged beside `final_file`
    // (after symbolic links, as final_file_of gives it): in the same
    // directory, named "." + the final file's name + "." + the writer's
    // process ID + "." + a serial number + ".new", as in
    // ".disc.dsc.4711.0.new".
    static bool is_staged_name_for(const std::filesystem::path& final_file,
                                   const std::filesystem::path& candidate);
    // The ID of the process that staged `candidate` beside `final_file`, or
    // 0 when it is no such file.
    static int staging_process_of(const std::filesystem::path& final_file,
                                  const std::filesystem::path& candidate);
    // Removes the files staged beside the file `path` leads to by processes
    // that no longer run on this machine. A file whose writer still runs,
    // this process included, is left alone; so is anything that cannot be
    // removed.
    static void remove_stale_beside(const std::filesystem::path& path);

private:
    std::filesystem::path path_;
};
