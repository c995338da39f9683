#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// A file the tool reads or writes by descriptor, closed with this object.
// Failures throw ToolError (exit 1) naming the file and the system's reason.
class OpenFile {
public:
    static constexpr mode_t kNewFileMode = 0666;

    OpenFile(std::filesystem::path path, int flags, mode_t mode = kNewFileMode);
    // Takes over a descriptor already open on the file that errors name `path`.
    static std::unique_ptr<OpenFile> adopt(std::filesystem::path path, int fd);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Bytes up to the end of the file; for a block device, its capacity.
    std::uint64_t size() const;
    // Bytes of storage the file holds; less than its size when it has holes.
    std::uint64_t allocated() const;
    // The same for a file by name; 0 when it cannot be told.
    static std::uint64_t allocated_at(const std::filesystem::path& path);
    // Takes the advisory lock that an attached disc holds on its DAT file,
    // exclusive to change the image or shared to read it, until this object
    // is gone. Throws ToolError "Image in use by another process: " and the
    // path when a disc in another process holds a lock in the way; where the
    // file system has no locks, goes ahead without one.
    void lock(bool exclusive) const;
    // Cuts or extends the file; an extension reads as zeros and takes no space.
    void resize(std::uint64_t size) const;

    // Throws ToolError for `what` ("write", "read", ...) failing on this file,
    // with errno's reason.
    [[noreturn]] void fail(const std::string& what) const;

private:
    OpenFile(std::filesystem::path path, int fd, bool /*adopted*/) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
};
