#include "image/image_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// The one lock this process holds on a file, and how many ImageLocks share
// it. The lock belongs to the open file description of `descriptor`: flock
// locks conflict between descriptions even inside one process, so each file
// gets exactly one, and it is closed when the last holder goes.
struct HeldFile {
    int descriptor = -1;
    bool locked = false;     // false where the file system refuses locks
    bool exclusive = false;  // the strongest lock any holder asked for
    int holders = 0;
};

using HeldFiles = std::map<ImageLock::FileId, HeldFile>;

// The files this process holds locks on: made with the first lock and freed
// with the last, so that a disc destroyed late at exit never finds it gone
// and nothing of it outlives the module once every disc is gone.
std::mutex held_files_mutex;
HeldFiles* held_files = nullptr;

// Called with held_files_mutex held.
void forget_held_files_if_none() {
    if (held_files != nullptr && held_files->empty()) {
        delete held_files;
        held_files = nullptr;
    }
}

std::runtime_error in_use(const std::filesystem::path& path) {
    return std::runtime_error("Image in use by another process: " + path.string());
}

std::runtime_error cannot_open(const std::filesystem::path& path) {
    return std::runtime_error("Cannot open DAT file: " + path.string());
}

int try_flock(int descriptor, int operation) {
    int result = 0;
    do {
        result = ::flock(descriptor, operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// Takes the lock on a descriptor of this process's own. False when the file
// system has no locks to give; throws when another process holds one in the way.
bool take_lock(int descriptor, bool exclusive, const std::filesystem::path& path) {
    const int error = try_flock(descriptor, exclusive ? LOCK_EX : LOCK_SH);
    if (error == EWOULDBLOCK) {
        throw in_use(path);
    }
    return error == 0;
}

// Turns a shared lock this process holds into an exclusive one. The kernel
// drops the shared lock before it tries, so a refusal puts it back.
void make_exclusive(HeldFile& file, const std::filesystem::path& path) {
    const int error = try_flock(file.descriptor, LOCK_EX);
    if (error == 0) {
        file.exclusive = true;
        return;
    }
    file.locked = try_flock(file.descriptor, LOCK_SH) == 0;
    if (error == EWOULDBLOCK) {
        throw in_use(path);
    }
}

}  // namespace

ImageLock::ImageLock(const std::filesystem::path& path, bool exclusive) {
    // Never waits, not even on a special file that would block a reader.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        throw cannot_open(path);
    }
    hold(descriptor, path, exclusive);
}

// A descriptor of the lock's own that shares the file's open description:
// the file stays locked when the caller closes `descriptor`.
ImageLock::ImageLock(int descriptor, const std::filesystem::path& path, bool exclusive) {
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        throw cannot_open(path);
    }
    hold(own, path, exclusive);
}

void ImageLock::hold(int descriptor, const std::filesystem::path& path, bool exclusive) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        ::close(descriptor);
        throw cannot_open(path);
    }
    const FileId id{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};

    std::lock_guard guard(held_files_mutex);
    if (held_files == nullptr) held_files = new HeldFiles;
    const auto found = held_files->find(id);
    if (found != held_files->end()) {
        // This process holds the file already: share its lock.
        ::close(descriptor);
        HeldFile& file = found->second;
        if (exclusive && file.locked && !file.exclusive) {
            make_exclusive(file, path);
        }
        ++file.holders;
    } else {
        HeldFile file{descriptor, false, exclusive, 1};
        try {
            file.locked = take_lock(descriptor, exclusive, path);
        } catch (...) {
            ::close(descriptor);
            forget_held_files_if_none();
            throw;
        }
        held_files->emplace(id, file);
    }
    file_ = id;
}

ImageLock::~ImageLock() { release(); }

ImageLock::ImageLock(ImageLock&& other) noexcept : file_(std::exchange(other.file_, std::nullopt)) {}

ImageLock& ImageLock::operator=(ImageLock&& other) noexcept {
    if (this != &other) {
        release();
        file_ = std::exchange(other.file_, std::nullopt);
    }
    return *this;
}

void ImageLock::release() {
    if (!file_) {
        return;
    }
    std::lock_guard guard(held_files_mutex);
    const auto found = held_files->find(*file_);
    if (found != held_files->end() && --found->second.holders == 0) {
        // Closing the last descriptor of the description gives the lock back.
        ::close(found->second.descriptor);
        held_files->erase(found);
        forget_held_files_if_none();
    }
    file_.reset();
}
