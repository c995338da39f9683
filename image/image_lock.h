#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// An advisory lock that keeps other processes from attaching an image while
// this one has it: exclusive for an image written to, shared for one only
// read, so that readers may share it but never with a writer.
//
// Within one process the locks on one file are shared: every ImageLock on the
// same file (by device and inode, whatever path names it) counts as one
// holder of a single lock, taken by the first and given back by the last. So
// a process may attach the same image several times, and a lock never stands
// in its own process's way. Where the file system refuses locks altogether,
// an ImageLock holds none and guards nothing.
class ImageLock {
public:
    // Holds nothing.
    ImageLock() = default;
    // Locks the file at `path`, exclusively or shared. Throws runtime_error
    // "Image in use by another process: " + path when another process holds
    // a lock that conflicts, and "Cannot open DAT file: " + path when the
    // file cannot be opened to lock it.
    ImageLock(const std::filesystem::path& path, bool exclusive);
    // Locks the file open as `descriptor`, whatever its path names now;
    // `path` only names it in the message. The lock lasts past the closing
    // of `descriptor`.
    ImageLock(int descriptor, const std::filesystem::path& path, bool exclusive);
    ~ImageLock();
    ImageLock(ImageLock&& other) noexcept;
    ImageLock& operator=(ImageLock&& other) noexcept;
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;

    // Whether this counts as a holder of a lock on a file (also when its file
    // system refused the lock itself).
    bool holds_file() const { return file_.has_value(); }

    // The file's identity: device and inode.
    struct FileId {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        auto operator<=>(const FileId&) const = default;
    };

private:
    // Holds the file `descriptor` (this lock's own, closed here when not kept).
    void hold(int descriptor, const std::filesystem::path& path, bool exclusive);
    void release();

    std::optional<FileId> file_;
};
