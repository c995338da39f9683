#include "tools/files/open_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/tool_error.h"

namespace {

// st_blocks counts units of 512 bytes whatever the file system's block size.
constexpr std::uint64_t kStatBlockSize = 512;

}  // namespace

OpenFile::OpenFile(std::filesystem::path path, int flags, mode_t mode)
    : path_(std::move(path)), fd_(::open(path_.c_str(), flags | O_CLOEXEC, mode)) {
    if (fd_ < 0) fail("open");
}

std::unique_ptr<OpenFile> OpenFile::adopt(std::filesystem::path path, int fd) {
    return std::unique_ptr<OpenFile>(new OpenFile(std::move(path), fd, true));
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t OpenFile::size() const {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) fail("measure");
    return static_cast<std::uint64_t>(end);
}

std::uint64_t OpenFile::allocated() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) fail("measure");
    return static_cast<std::uint64_t>(status.st_blocks) * kStatBlockSize;
}

std::uint64_t OpenFile::allocated_at(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return static_cast<std::uint64_t>(status.st_blocks) * kStatBlockSize;
}

void OpenFile::lock(bool exclusive) const {
    int result = 0;
    do {
        result = ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return;
    if (errno == EWOULDBLOCK) {
        throw ToolError::failure("Image in use by another process: " + path_.string());
    }
    if (errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS) fail("lock");
}

void OpenFile::resize(std::uint64_t size) const {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("resize");
}

void OpenFile::fail(const std::string& what) const {
    throw ToolError::failure("cannot " + what + " " + path_.string() + ": " + std::strerror(errno));
}
