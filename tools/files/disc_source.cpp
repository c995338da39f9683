/*
 * Opens a disc to read, as either a flat file or an image, and holds an ImageLock for as long as
 * the source lives. For an image, bytes_ comes from the DSC geometry and can differ from
 * file_bytes_, the DAT file's own length. read() and next_data() treat everything past the stored
 * bytes as zeros, and clip to bytes_ so the bytes of a long DAT file past the disc's end are left
 * out.
 */
#include "tools/files/disc_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>

#include "image/hard_disk_image.h"
#include "tools/files/interrupt_flag.h"
#include "tools/files/open_file.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

ImageLock lock_to_read(const fs::path& path) {
    try {
        return ImageLock(path, false);
    } catch (const std::runtime_error& error) {
        // A lock error becomes a ToolError failure carrying the same message.
        throw ToolError::failure(error.what());
    }
}

std::unique_ptr<OpenFile> open_regular(const fs::path& path) {
    auto file = std::make_unique<OpenFile>(path, O_RDONLY);
    struct stat status {};
    if (::fstat(file->fd(), &status) != 0) file->fail("measure");
    // A directory, device or pipe is refused before any lock is taken.
    if (!S_ISREG(status.st_mode)) throw ToolError::failure(path.string() + " is not a regular file");
    return file;
}

std::unique_ptr<HardDiskImage> open_image(const fs::path& dat_path) {
    try {
        return HardDiskImage::open(dat_path);
    } catch (const std::exception& error) {
        throw ToolError::failure(error.what());
    }
}

}  // namespace

DiscSource::DiscSource(std::unique_ptr<OpenFile> file, ImageLock lock)
    : file_(std::move(file)), lock_(std::move(lock)), file_bytes_(file_->size()) {
    // A flat disc is its file's whole length; image() replaces this with the geometry's size.
    bytes_ = file_bytes_;
}

DiscSource::DiscSource(DiscSource&&) noexcept = default;
DiscSource& DiscSource::operator=(DiscSource&&) noexcept = default;
DiscSource::~DiscSource() = default;

DiscSource DiscSource::flat(const fs::path& path) {
    auto file = open_regular(path);
    return {std::move(file), lock_to_read(path)};
}

DiscSource DiscSource::image(const fs::path& dat_path) {
    // The regular-file check and the lock come before the image is parsed, so a file held by
    // another process fails before its DSC file is read.
    auto file = open_regular(dat_path);
    ImageLock lock = lock_to_read(dat_path);
    const auto image = open_image(dat_path);
    DiscSource source(std::move(file), std::move(lock));
    source.geometry_ = Geometry{image->cylinders(), image->heads(), image->total_sectors()};
    source.bytes_ = std::uint64_t{image->total_sectors()} * HardDiskImage::kSectorSize;
    return source;
}

DiscSource DiscSource::either(const fs::path& path) {
    std::error_code error;
    // An error from exists() counts as no DSC file, so the path opens as a flat file.
    if (fs::exists(HardDiskImage::derive_dsc_filepath(path), error)) return image(path);
    return flat(path);
}

const fs::path& DiscSource::path() const { return file_->path(); }

std::size_t DiscSource::read(std::span<std::uint8_t> buffer, std::uint64_t at) const {
    // `at` must not pass bytes_. count is what the caller gets back, including any zero-filled
    // tail.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes_ - at));
    // Only the part stored in the file is read. Example: a 1000-byte file with at 900 and count
    // 256 gives stored_end 1000, so 100 bytes are read and 156 are zero-filled. With at 1200,
    // stored_end is 1200 and nothing is read.
    const std::uint64_t stored_end = std::min(at + count, std::max(file_bytes_, at));
    std::size_t done = 0;
    while (at + done < stored_end) {
        const ssize_t got = ::pread(file_->fd(), buffer.data() + done, static_cast<std::size_t>(stored_end - at - done),
                                    static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) {
            // A signal that cut the read short is checked before the read is retried.
            InterruptFlag::check();
            continue;
        }
        if (got < 0) file_->fail("read");
        // The file was cut while it was read: what it no longer has reads as zeros.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(done), buffer.begin() + static_cast<std::ptrdiff_t>(count), 0);
    return count;
}

std::uint64_t DiscSource::next_data(std::uint64_t at) const {
    // Past the stored data or the disc's end, only zeros remain.
    if (at >= std::min(file_bytes_, bytes_)) return bytes_;
    const off_t data = ::lseek(file_->fd(), static_cast<off_t>(at), SEEK_DATA);
    // A file system that tells nothing of holes has data everywhere.
    if (data < 0) return errno == ENXIO ? bytes_ : at;
    const auto found = static_cast<std::uint64_t>(data);
    // Data found past the disc's end (a long DAT file) or past the file counts as none.
    return found >= std::min(file_bytes_, bytes_) ? bytes_ : found;
}
