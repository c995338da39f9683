/*
 * Wraps a POSIX descriptor together with its path for error messages. Whether the destructor
 * closes it depends on how it was made: opened or adopted descriptors are closed, while borrowed
 * ones and standard streams are not.
 */
#include "tools/files/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/files/interrupt_flag.h"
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

std::unique_ptr<OpenFile> OpenFile::borrow(std::filesystem::path path, int fd) {
    return std::unique_ptr<OpenFile>(new OpenFile(std::move(path), fd, false));
}

std::unique_ptr<OpenFile> OpenFile::standard_stream(std::filesystem::path name, int fd) {
    auto file = borrow(std::move(name), fd);
    file->stream_ = true;
    return file;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0 && owned_) ::close(fd_);
}

std::uint64_t OpenFile::size() const {
    // Seeking to the end measures the file but leaves the descriptor's offset there.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) fail("measure");
    return static_cast<std::uint64_t>(end);
}

std::uint64_t OpenFile::allocated() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) fail("measure");
    // Example: st_blocks of 8 gives 4096 bytes.
    return static_cast<std::uint64_t>(status.st_blocks) * kStatBlockSize;
}

std::uint64_t OpenFile::allocated_at(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return static_cast<std::uint64_t>(status.st_blocks) * kStatBlockSize;
}

void OpenFile::resize(std::uint64_t size) const {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("resize");
}

void OpenFile::fail(const std::string& what) const {
    // The interrupt is checked first, so a write that fails because SIGPIPE arrived reports the
    // signal rather than errno.
    InterruptFlag::check();
    throw ToolError::failure("cannot " + what + " " + path_.string() + ": " + std::strerror(errno));
}
