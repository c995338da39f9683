#include "image/file_replacer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "image/positional_io.h"

namespace fs = std::filesystem;

namespace {

// Links followed before a path counts as a loop, as the kernel counts them.
constexpr int kMaxLinkHops = 40;
constexpr int kNameAttempts = 100;
constexpr mode_t kPermissionBits = 07777;
// What any new file gets, less the umask.
constexpr mode_t kNewFileMode = 0666;

// An open file descriptor, closed with it.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes it now; false when the close reports an error, such as a write
    // that the file system could not complete.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

// The file a path leads to through its symbolic links, whether or not that
// file exists yet.
fs::path link_target(fs::path path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) {
            break;
        }
        fs::path next = fs::read_symlink(path, error);
        if (error) {
            break;
        }
        path = next.is_absolute() ? std::move(next) : path.parent_path() / next;
    }
    return path;
}

fs::path directory_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Failures of a file beside the target that writing in place avoids: the
// directory takes no new name, or the file system has no room for a second
// copy while the target's own blocks could take the new bytes.
bool refused(int error) {
    return error == EACCES || error == EPERM || error == ENAMETOOLONG || error == ENOSPC ||
           error == EDQUOT;
}

// Makes the directory entry of a rename last through a crash. Some file
// systems cannot sync a directory; the rename has happened all the same.
void sync_directory(const fs::path& directory) {
    const Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.is_open()) {
        ::fsync(dir.get());
    }
}

// A new file beside the target under a name no other file has, removed again
// unless it is renamed over the target.
class SiblingFile {
public:
    explicit SiblingFile(const fs::path& target) {
        static std::atomic<unsigned> serial{0};
        const std::string stem = "." + target.filename().string() + "." + std::to_string(::getpid());
        for (int attempt = 0; attempt < kNameAttempts && !file_.is_open(); ++attempt) {
            path_ = directory_of(target) / (stem + "." + std::to_string(serial++) + ".new");
            file_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode));
            if (!file_.is_open() && errno != EEXIST) {
                break;
            }
        }
        created_ = file_.is_open();
    }
    ~SiblingFile() {
        if (created_ && !renamed_) {
            ::unlink(path_.c_str());
        }
    }
    SiblingFile(const SiblingFile&) = delete;
    SiblingFile& operator=(const SiblingFile&) = delete;

    bool created() const { return created_; }

    // Gives it the owner and permission bits of the file it replaces.
    bool take_identity_of(const struct stat& old) {
        return ::fchown(file_.get(), old.st_uid, old.st_gid) == 0 &&
               ::fchmod(file_.get(), old.st_mode & kPermissionBits) == 0;
    }

    // Writes, syncs and closes it; 0, or the error of the first step that failed.
    int write(std::span<const std::uint8_t> bytes) {
        int error = 0;
        if (positional_io::write_at(file_.get(), bytes, 0).failed || ::fsync(file_.get()) != 0) {
            error = errno;
        }
        if (!file_.close() && error == 0) {
            error = errno;
        }
        return error;
    }

    bool rename_over(const fs::path& target) {
        renamed_ = ::rename(path_.c_str(), target.c_str()) == 0;
        return renamed_;
    }

private:
    fs::path path_;
    Descriptor file_{-1};
    bool created_ = false;
    bool renamed_ = false;
};

enum class Beside { kReplaced, kFailed, kRefused };

// Replaces `target` (with the status `old`, or none when it does not exist)
// by a file written beside it.
Beside replace_from_beside(const fs::path& target, const struct stat* old,
                           std::span<const std::uint8_t> bytes) {
    SiblingFile sibling(target);
    if (!sibling.created()) {
        return refused(errno) ? Beside::kRefused : Beside::kFailed;
    }
    if (old != nullptr && !sibling.take_identity_of(*old)) {
        return Beside::kRefused;
    }
    if (const int error = sibling.write(bytes); error != 0) {
        return refused(error) ? Beside::kRefused : Beside::kFailed;
    }
    if (!sibling.rename_over(target)) {
        return Beside::kFailed;
    }
    sync_directory(directory_of(target));
    return Beside::kReplaced;
}

// Overwrites the file open as `file`, putting a regular file's old bytes back
// when that fails. A file whose old bytes cannot be read is left alone.
bool overwrite_in_place(const Descriptor& file, const fs::path& target, const struct stat& old,
                        std::span<const std::uint8_t> bytes) {
    if (!S_ISREG(old.st_mode)) {
        return !positional_io::write_at(file.get(), bytes, 0).failed;
    }
    const auto old_size = static_cast<std::uint64_t>(old.st_size);
    std::vector<std::uint8_t> before(std::min<std::uint64_t>(old_size, bytes.size()));
    const Descriptor reader(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader.is_open() || positional_io::read_at(reader.get(), before, 0).bytes != before.size()) {
        return false;
    }
    const bool longer = old_size > bytes.size();
    if (!positional_io::write_at(file.get(), bytes, 0).failed &&
        (!longer || ::ftruncate(file.get(), static_cast<off_t>(bytes.size())) == 0) &&
        ::fsync(file.get()) == 0) {
        return true;
    }
    positional_io::write_at(file.get(), before, 0);
    if (!longer) {
        ::ftruncate(file.get(), static_cast<off_t>(old_size));
    }
    return false;
}

}  // namespace

FileReplacer::FileReplacer(fs::path path) : path_(std::move(path)) {}

bool FileReplacer::replace_with(std::span<const std::uint8_t> bytes) const {
    const fs::path target = link_target(path_);
    // Opened for writing first, so that a file the process may not write is
    // never replaced. A device or a pipe without a reader must not block it.
    const Descriptor existing(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!existing.is_open()) {
        return errno == ENOENT && replace_from_beside(target, nullptr, bytes) == Beside::kReplaced;
    }
    struct stat old {};
    if (::fstat(existing.get(), &old) != 0) {
        return false;
    }
    // Renaming over a file with other names would part it from them.
    if (S_ISREG(old.st_mode) && old.st_nlink == 1) {
        const Beside beside = replace_from_beside(target, &old, bytes);
        if (beside != Beside::kRefused) {
            return beside == Beside::kReplaced;
        }
    }
    return overwrite_in_place(existing, target, old, bytes);
}
