#include "image/file_replacer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/file_directory.h"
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

constexpr std::string_view kStagedSuffix = ".new";

// "." + the final file's name + ".": what every name staged for it begins with.
std::string staged_prefix(const fs::path& target) {
    // Built by appending: g++ 12 warns falsely of overlap in "." + string.
    std::string prefix(1, '.');
    return prefix.append(target.filename().string()).append(1, '.');
}

// The same and this process's ID + ".": what every name staged by this
// process for that file begins with.
std::string staged_stem(const fs::path& target, pid_t process) {
    return staged_prefix(target).append(std::to_string(process)).append(1, '.');
}

// The process ID in a name laid out as staged_stem + serial + kStagedSuffix
// for `target`, or 0.
int process_in_staged_name(const fs::path& target, const fs::path& candidate) {
    if (file_directory::of(candidate) != file_directory::of(target)) {
        return 0;
    }
    const std::string name = candidate.filename().string();
    const std::string prefix = staged_prefix(target);
    if (name.size() <= prefix.size() + kStagedSuffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(kStagedSuffix)) {
        return 0;
    }
    const std::string_view numbers = std::string_view(name).substr(
        prefix.size(), name.size() - prefix.size() - kStagedSuffix.size());
    const std::size_t dot = numbers.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == numbers.size()) {
        return 0;
    }
    int process = 0;
    const auto [pid_end, pid_error] = std::from_chars(numbers.data(), numbers.data() + dot, process);
    unsigned long serial = 0;
    const auto [serial_end, serial_error] =
        std::from_chars(numbers.data() + dot + 1, numbers.data() + numbers.size(), serial);
    const bool whole = pid_error == std::errc() && pid_end == numbers.data() + dot &&
                       serial_error == std::errc() && serial_end == numbers.data() + numbers.size();
    return whole && process > 0 ? process : 0;
}

bool process_is_gone(int process) { return ::kill(process, 0) != 0 && errno == ESRCH; }

// The names of a file's extended attributes; empty also when it has none
// or the file system keeps none.
std::vector<std::string> attribute_names(int file) {
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(file, nullptr, 0);
        if (size <= 0) {
            return {};
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(file, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            return {};
        }
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        names.emplace_back(list.data() + at);
        at += names.back().size() + 1;
    }
    return names;
}

bool copy_attribute(int from, int to, const std::string& name) {
    std::vector<char> value;
    for (;;) {
        const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
    return ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0;
}

// Makes the extended attributes of `to` those of `from`: each copied, and
// any `to` got on its own (a directory's default access control list) taken
// away. False when the file system refuses one of them.
bool copy_extended_attributes(int from, int to) {
    const std::vector<std::string> wanted = attribute_names(from);
    for (const std::string& name : attribute_names(to)) {
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
            ::fremovexattr(to, name.c_str()) != 0) {
            return false;
        }
    }
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const std::string& name) { return copy_attribute(from, to, name); });
}

// A new file beside the target under a name no other file has, removed again
// unless it is renamed over the target.
class SiblingFile {
public:
    explicit SiblingFile(const fs::path& target) {
        static std::atomic<unsigned> serial{0};
        const std::string stem = staged_stem(target, ::getpid());
        for (int attempt = 0; attempt < kNameAttempts && !file_.is_open(); ++attempt) {
            path_ = file_directory::of(target) /
                    std::string(stem).append(std::to_string(serial++)).append(kStagedSuffix);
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

    // Gives it the owner, extended attributes (access control lists among
    // them) and permission bits of the file open as `old_file`. The bits come
    // last: a change of owner clears set-ID bits, and an access control list
    // sets the group bits.
    bool take_identity_of(int old_file, const struct stat& old) {
        return ::fchown(file_.get(), old.st_uid, old.st_gid) == 0 &&
               copy_extended_attributes(old_file, file_.get()) &&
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

// Replaces `target` by a file written beside it. `old_file` is the target
// open, with the status `old`, or -1 and null when it does not exist yet.
// False, with the target untouched, when any step fails or is refused.
bool replace_from_beside(const fs::path& target, int old_file, const struct stat* old,
                         std::span<const std::uint8_t> bytes) {
    SiblingFile sibling(target);
    if (!sibling.created() || (old != nullptr && !sibling.take_identity_of(old_file, *old)) ||
        sibling.write(bytes) != 0 || !sibling.rename_over(target)) {
        return false;
    }
    file_directory::sync_holding(target);
    return true;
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

fs::path FileReplacer::final_file_of(const fs::path& path) { return link_target(path); }

bool FileReplacer::is_staged_name_for(const fs::path& final_file, const fs::path& candidate) {
    return staging_process_of(final_file, candidate) != 0;
}

int FileReplacer::staging_process_of(const fs::path& final_file, const fs::path& candidate) {
    return process_in_staged_name(final_file, candidate);
}

void FileReplacer::remove_stale_beside(const fs::path& path) {
    const fs::path target = link_target(path);
    std::error_code error;
    for (fs::directory_iterator entry(file_directory::of(target), error), end; !error && entry != end;
         entry.increment(error)) {
        const int process = staging_process_of(target, entry->path());
        if (process != 0 && process != ::getpid() && process_is_gone(process) &&
            entry->is_regular_file(error)) {
            ::unlink(entry->path().c_str());
        }
    }
}

bool FileReplacer::replace_with(std::span<const std::uint8_t> bytes) const {
    const fs::path target = link_target(path_);
    // Opened for writing first, so that a file the process may not write is
    // never replaced. A device or a pipe without a reader must not block it.
    const Descriptor existing(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!existing.is_open()) {
        return errno == ENOENT && replace_from_beside(target, -1, nullptr, bytes);
    }
    struct stat old {};
    if (::fstat(existing.get(), &old) != 0) {
        return false;
    }
    // Renaming over a file with other names would part it from them.
    if (S_ISREG(old.st_mode) && old.st_nlink == 1 &&
        replace_from_beside(target, existing.get(), &old, bytes)) {
        return true;
    }
    return overwrite_in_place(existing, target, old, bytes);
}
