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
    // Uses a descriptor that stays open after this object, owned elsewhere.
    static std::unique_ptr<OpenFile> borrow(std::filesystem::path path, int fd);
    // Standard input or output, owned by the process: read and written in
    // order from where it stands, never at an offset.
    static std::unique_ptr<OpenFile> standard_stream(std::filesystem::path name, int fd);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    bool is_stream() const { return stream_; }

    // Bytes up to the end of the file; for a block device, its capacity.
    std::uint64_t size() const;
    // Bytes of storage the file holds; less than its size when it has holes.
    std::uint64_t allocated() const;
    // The same for a file by name; 0 when it cannot be told.
    static std::uint64_t allocated_at(const std::filesystem::path& path);
    // Cuts or extends the file; an extension reads as zeros and takes no space.
    void resize(std::uint64_t size) const;

    // Throws ToolError for `what` ("write", "read", ...) failing on this file,
    // with errno's reason; or, when a signal that ends a job has arrived
    // (a reader of a pipe that went away), the interrupt.
    [[noreturn]] void fail(const std::string& what) const;

private:
    OpenFile(std::filesystem::path path, int fd, bool owned) : path_(std::move(path)), fd_(fd), owned_(owned) {}

    std::filesystem::path path_;
    int fd_ = -1;
    bool owned_ = true;
    bool stream_ = false;
};
