#include "image/hard_disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "image/device_parameters.h"
#include "image/file_replacer.h"
#include "image/image_file_error.h"
#include "image/positional_io.h"

namespace fs = std::filesystem;

namespace {

// Zero-filling writes this many bytes at a time from one zeroed buffer, so
// even the largest disc never needs its whole size in memory.
constexpr std::size_t kZeroChunk = 256 * 1024;
// What a new DAT file gets, less the umask, as with any new file.
constexpr mode_t kNewFileMode = 0666;
constexpr std::uint32_t kSectorsPerDefaultCylinder =
    HardDiskImage::kDefaultHeads * HardDiskImage::kSectorsPerTrack;

std::runtime_error path_error(const char* prefix, const fs::path& path) {
    return std::runtime_error(prefix + path.string());
}

std::FILE* open_stream(const fs::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::string reason_of(int error) { return std::strerror(error); }

// Why a file of this type cannot hold a disc's bytes, or empty when it can:
// reading a FIFO or a terminal waits for someone else to write, and none of
// them keeps what is written to it.
std::string unusable_type(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    if (S_ISCHR(mode)) return "a character device, not a regular file";
    return {};
}

// Opens a DAT or DSC file without ever waiting on it, and refuses the types
// unusable_type names. Throws ImageFileError with `prefix` and the path.
int open_image_file(const fs::path& path, int flags, const char* prefix) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw ImageFileError(prefix + path.string(), reason_of(errno));
    }
    struct stat status {};
    std::string refusal = ::fstat(fd, &status) != 0 ? reason_of(errno) : unusable_type(status.st_mode);
    // Reads and writes of the file may wait as they would for any disc.
    if (refusal.empty() && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        refusal = reason_of(errno);
    }
    if (!refusal.empty()) {
        ::close(fd);
        throw ImageFileError(prefix + path.string(), refusal);
    }
    return fd;
}

// The DAT file as the image's stream, for reading and writing or reading only.
std::FILE* open_dat_stream(const fs::path& path, bool for_writing) {
    constexpr const char* kPrefix = "Cannot open DAT file: ";
    const int fd = open_image_file(path, for_writing ? O_RDWR : O_RDONLY, kPrefix);
    std::FILE* stream = ::fdopen(fd, for_writing ? "r+b" : "rb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        throw ImageFileError(kPrefix + path.string(), reason_of(error));
    }
    return stream;
}

// "Cannot sync DAT file: d.dat (Input/output error)"; empty when `file`
// synced or is of a kind that keeps nothing to sync.
std::string sync_failure(int file, const char* prefix, const fs::path& path) {
    if (::fsync(file) == 0 || errno == EINVAL || errno == EROFS) {
        return {};
    }
    return prefix + path.string() + " (" + reason_of(errno) + ")";
}

// Writes `size` zero bytes into the file just opened and emptied as `fd`,
// then closes it. Returns 0, or the error that stopped it.
int fill_with_zeros_and_close(int fd, std::uint64_t size) {
    const std::vector<std::uint8_t> zeros(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kZeroChunk)));
    int error = 0;
    for (std::uint64_t at = 0; at < size && error == 0; at += zeros.size()) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, zeros.size()));
        if (positional_io::write_at(fd, std::span(zeros).first(chunk), at).failed) {
            error = errno;
        }
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

int open_emptied(const fs::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
}

// Makes a file of `size` zero bytes at `path`, truncating any old one. The
// emptied file is extended to its size, which reads as zeros and, where the
// file system keeps holes, takes no space and costs the same at any size.
// Where the extension is refused the zeros are written. False when the file
// could not be opened, or neither way gave it its size.
bool make_blank_file(const fs::path& path, std::uint64_t size) {
    const int fd = open_emptied(path);
    if (fd < 0) {
        return false;
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) {
        return ::close(fd) == 0;
    }
    return fill_with_zeros_and_close(fd, size) == 0;
}

bool owner_may_write(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

// The DAT file's size for the default geometry. A DAT path that opened but
// has no size of its own (a directory, a device) counts as empty: the disc
// then has no sectors rather than failing to open with a file-system error.
std::uint64_t dat_file_size(const fs::path& path) {
    std::error_code unknown;
    const std::uintmax_t size = fs::file_size(path, unknown);
    return unknown ? 0 : size;
}

std::uint64_t sector_offset(std::uint32_t lba) {
    return std::uint64_t{lba} * HardDiskImage::kSectorSize;
}

}  // namespace

HardDiskImage::HardDiskImage(fs::path dat_path)
    : dat_path_(std::move(dat_path)), dsc_path_(derive_dsc_filepath(dat_path_)) {}

HardDiskImage::~HardDiskImage() = default;

fs::path HardDiskImage::derive_dsc_filepath(const fs::path& dat_path) {
    fs::path dsc_path = dat_path;
    dsc_path.replace_extension(".dsc");
    return dsc_path;
}

std::unique_ptr<HardDiskImage> HardDiskImage::open(const fs::path& dat_path) {
    return open_with(dat_path, Access::kAsPermitted);
}

std::unique_ptr<HardDiskImage> HardDiskImage::open_for_reading(const fs::path& dat_path) {
    return open_with(dat_path, Access::kReadingOnly);
}

std::unique_ptr<HardDiskImage> HardDiskImage::open_with(const fs::path& dat_path, Access access) {
    if (!fs::exists(fs::status(dat_path))) {
        throw path_error("DAT file not found: ", dat_path);
    }
    std::unique_ptr<HardDiskImage> image(new HardDiskImage(dat_path));
    image->read_only_ = !owner_may_write(dat_path);
    image->opened_for_reading_ = access == Access::kReadingOnly;
    image->file_.reset(open_dat_stream(dat_path, !image->writes_refused()));
    FileReplacer::remove_stale_beside(image->dsc_path_);
    image->load_dsc();
    return image;
}

// Takes the parameters from the DSC file, or from the DAT file's size when
// there is no DSC file or it is too short to hold them.
void HardDiskImage::load_dsc() {
    std::error_code ignored;
    if (fs::status(dsc_path_, ignored).type() == fs::file_type::not_found) {
        generate_default_dsc(dat_file_size(dat_path_));
        return;
    }
    constexpr const char* kPrefix = "Cannot open DSC file: ";
    const int dsc_file = open_image_file(dsc_path_, O_RDONLY, kPrefix);
    const positional_io::Transfer read = positional_io::read_at(dsc_file, dsc_, 0);
    const int error = errno;
    ::close(dsc_file);
    if (read.failed) {
        throw ImageFileError(kPrefix + dsc_path_.string(), reason_of(error));
    }
    if (read.bytes < kDscSize) {
        generate_default_dsc(dat_file_size(dat_path_));
    }
}

std::unique_ptr<HardDiskImage> HardDiskImage::create(const fs::path& dat_path,
                                                     std::uint16_t cylinders, std::uint8_t heads) {
    const std::uint64_t size =
        std::uint64_t{cylinders} * heads * kSectorsPerTrack * kSectorSize;
    const int fd = open_emptied(dat_path);
    if (fd < 0) {
        throw path_error("Cannot create DAT file: ", dat_path);
    }
    if (const int error = fill_with_zeros_and_close(fd, size); error != 0) {
        // A short DAT file would open as a disc that its DSC file overstates.
        std::error_code ignored;
        fs::remove(dat_path, ignored);
        throw std::runtime_error("Cannot fill DAT file: " + dat_path.string() + " (" +
                                 std::strerror(error) + ")");
    }

    std::unique_ptr<HardDiskImage> image(new HardDiskImage(dat_path));
    image->dsc_ = DeviceParameters::defaults(cylinders, heads);
    if (!image->write_dsc()) {
        // A DAT file without its parameters would open with a guessed geometry.
        std::error_code ignored;
        fs::remove(dat_path, ignored);
        throw path_error("Cannot write DSC file: ", image->dsc_path_);
    }
    image->file_.reset(open_stream(dat_path, "r+b"));
    if (!image->file_) {
        throw path_error("Cannot reopen DAT file: ", dat_path);
    }
    image->read_only_ = false;
    return image;
}

std::uint16_t HardDiskImage::cylinders() const { return DeviceParameters::cylinders(dsc_); }

std::uint8_t HardDiskImage::heads() const { return DeviceParameters::heads(dsc_); }

std::uint32_t HardDiskImage::total_sectors() const {
    return std::uint32_t{cylinders()} * heads() * kSectorsPerTrack;
}

bool HardDiskImage::is_valid_lba(std::uint32_t lba) const { return lba < total_sectors(); }

bool HardDiskImage::read_sector(std::span<std::uint8_t, kSectorSize> buffer, std::uint32_t lba) {
    return read_sector_checked(buffer, lba) == ReadResult::kOk;
}

// A single sector is a run of one: the same single read or write.
HardDiskImage::ReadResult HardDiskImage::read_sector_checked(
    std::span<std::uint8_t, kSectorSize> buffer, std::uint32_t lba) {
    if (!is_valid_lba(lba)) {
        return ReadResult::kInvalidLba;
    }
    return read_sectors(buffer, lba) == 1 ? ReadResult::kOk : ReadResult::kReadError;
}

bool HardDiskImage::write_sector(std::span<const std::uint8_t, kSectorSize> buffer,
                                 std::uint32_t lba) {
    return write_sectors(buffer, lba) == 1;
}

std::uint32_t HardDiskImage::sectors_inside(std::uint32_t lba, std::size_t count) const {
    const std::uint32_t total = total_sectors();
    return lba < total ? static_cast<std::uint32_t>(std::min<std::uint64_t>(count, total - lba)) : 0;
}

// One positional read or write on the stream's descriptor moves a whole run:
// the stream's own buffer is never used, so no sector is served from memory
// that the file may no longer hold, and none is held back from the file.
std::uint32_t HardDiskImage::read_sectors(std::span<std::uint8_t> buffer, std::uint32_t lba) {
    const std::uint32_t inside = sectors_inside(lba, buffer.size() / kSectorSize);
    if (inside == 0 || !file_) {
        return 0;
    }
    const auto wanted = buffer.first(std::size_t{inside} * kSectorSize);
    const positional_io::Transfer read =
        positional_io::read_at(fileno(file_.get()), wanted, sector_offset(lba));
    if (read.failed) {
        // The sector the error struck in failed; those before it were read.
        return static_cast<std::uint32_t>(read.bytes / kSectorSize);
    }
    // Sectors inside the geometry but past the end of the file are blank.
    std::fill(wanted.begin() + static_cast<std::ptrdiff_t>(read.bytes), wanted.end(), std::uint8_t{0});
    return inside;
}

std::uint32_t HardDiskImage::write_sectors(std::span<const std::uint8_t> buffer,
                                           std::uint32_t lba) {
    const std::uint32_t inside = sectors_inside(lba, buffer.size() / kSectorSize);
    if (inside == 0 || !file_ || writes_refused()) {
        return 0;
    }
    const positional_io::Transfer written = positional_io::write_at(
        fileno(file_.get()), buffer.first(std::size_t{inside} * kSectorSize), sector_offset(lba));
    return static_cast<std::uint32_t>(written.bytes / kSectorSize);
}

bool HardDiskImage::format() {
    if (!file_ || writes_refused() || !lock_follows_path()) {
        return false;
    }
    file_.reset();
    const std::uint64_t size = std::uint64_t{total_sectors()} * kSectorSize;
    const bool zeroed = make_blank_file(dat_path_, size);
    file_.reset(open_stream(dat_path_, "r+b"));
    if (file_ && !move_lock_to(fileno(file_.get()))) {
        file_.reset();
    }
    return zeroed && file_ != nullptr;
}

// The path may name another file by now (the DAT file replaced under the
// disc): that file is locked before it is written, or left alone when another
// process has it.
bool HardDiskImage::lock_follows_path() {
    const int file = ::open(dat_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        return true;  // made anew, and locked once it is open again
    }
    const bool locked = move_lock_to(file);
    ::close(file);
    return locked;
}

// The lock goes with the file the disc reads and writes.
bool HardDiskImage::move_lock_to(int descriptor) {
    if (!lock_.holds_file()) {
        return true;
    }
    try {
        lock_ = ImageLock(descriptor, dat_path_, !read_only_);
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

bool HardDiskImage::set_device_parameters(std::span<const std::uint8_t> bytes) {
    const auto previous = dsc_;
    const std::size_t count = std::min(bytes.size(), kDscSize);
    std::copy_n(bytes.begin(), count, dsc_.begin());
    if (!write_dsc()) {
        // Keep the geometry in use the same as the one on file.
        dsc_ = previous;
        return false;
    }
    return true;
}

bool HardDiskImage::write_dsc() {
    return !opened_for_reading_ && FileReplacer(dsc_path_).replace_with(dsc_);
}

void HardDiskImage::generate_default_dsc(std::uint64_t dat_size) {
    const auto sectors = static_cast<std::uint32_t>(dat_size / kSectorSize);
    auto cylinders = static_cast<std::uint16_t>(sectors / kSectorsPerDefaultCylinder);
    if (cylinders == 0 && sectors != 0) {
        cylinders = 1;
    }
    dsc_ = DeviceParameters::defaults(cylinders, kDefaultHeads);
}

std::string HardDiskImage::sync_to_storage() const {
    if (writes_refused()) {
        return {};
    }
    if (file_) {
        std::string failure = sync_failure(fileno(file_.get()), "Cannot sync DAT file: ", dat_path_);
        if (!failure.empty()) {
            return failure;
        }
    }
    const int dsc_file = ::open(dsc_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (dsc_file < 0) {
        return {};
    }
    struct stat status {};
    std::string failure;
    if (::fstat(dsc_file, &status) == 0 && S_ISREG(status.st_mode)) {
        failure = sync_failure(dsc_file, "Cannot sync DSC file: ", dsc_path_);
    }
    ::close(dsc_file);
    return failure;
}

void HardDiskImage::lock_against_other_processes() {
    if (!file_) {
        throw path_error("Cannot open DAT file: ", dat_path_);
    }
    lock_ = ImageLock(fileno(file_.get()), dat_path_, !read_only_);
}
