#include "image/hard_disk_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bytes/big_endian.h"
#include "image/file_replacer.h"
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

constexpr std::size_t kCylindersAt = 13;
constexpr std::size_t kHeadsAt = 15;

std::runtime_error path_error(const char* prefix, const fs::path& path) {
    return std::runtime_error(prefix + path.string());
}

std::FILE* open_stream(const fs::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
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

// The parameter bytes every new or unparameterised disc starts with.
void set_default_parameters(std::span<std::uint8_t, HardDiskImage::kDscSize> dsc,
                            std::uint16_t cylinders, std::uint8_t heads) {
    std::fill(dsc.begin(), dsc.end(), std::uint8_t{0});
    dsc[3] = 0x80;
    dsc[10] = 0x01;
    dsc[12] = 0x01;
    bytes::put_be16(dsc, kCylindersAt, cylinders);
    dsc[kHeadsAt] = heads;
    dsc[17] = 0x80;
    dsc[19] = 0x80;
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
    if (!fs::exists(fs::status(dat_path))) {
        throw path_error("DAT file not found: ", dat_path);
    }
    std::unique_ptr<HardDiskImage> image(new HardDiskImage(dat_path));
    image->read_only_ = !owner_may_write(dat_path);
    image->file_.reset(open_stream(dat_path, image->read_only_ ? "rb" : "r+b"));
    if (!image->file_) {
        throw path_error("Cannot open DAT file: ", dat_path);
    }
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
    FilePtr dsc_file(open_stream(dsc_path_, "rb"));
    if (!dsc_file) {
        throw path_error("Cannot open DSC file: ", dsc_path_);
    }
    const std::size_t got = std::fread(dsc_.data(), 1, kDscSize, dsc_file.get());
    if (std::ferror(dsc_file.get()) != 0) {
        throw path_error("Cannot open DSC file: ", dsc_path_);
    }
    if (got < kDscSize) {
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
    set_default_parameters(image->dsc_, cylinders, heads);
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

std::uint16_t HardDiskImage::cylinders() const { return bytes::be16(dsc_, kCylindersAt); }

std::uint8_t HardDiskImage::heads() const { return dsc_[kHeadsAt]; }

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
    if (inside == 0 || !file_ || read_only_) {
        return 0;
    }
    const positional_io::Transfer written = positional_io::write_at(
        fileno(file_.get()), buffer.first(std::size_t{inside} * kSectorSize), sector_offset(lba));
    return static_cast<std::uint32_t>(written.bytes / kSectorSize);
}

bool HardDiskImage::format() {
    if (!file_ || read_only_) {
        return false;
    }
    file_.reset();
    const std::uint64_t size = std::uint64_t{total_sectors()} * kSectorSize;
    const bool zeroed = make_blank_file(dat_path_, size);
    file_.reset(open_stream(dat_path_, "r+b"));
    return zeroed && file_ != nullptr;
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

bool HardDiskImage::write_dsc() { return FileReplacer(dsc_path_).replace_with(dsc_); }

void HardDiskImage::generate_default_dsc(std::uint64_t dat_size) {
    const auto sectors = static_cast<std::uint32_t>(dat_size / kSectorSize);
    auto cylinders = static_cast<std::uint16_t>(sectors / kSectorsPerDefaultCylinder);
    if (cylinders == 0 && sectors != 0) {
        cylinders = 1;
    }
    set_default_parameters(dsc_, cylinders, kDefaultHeads);
}

void HardDiskImage::lock_against_other_processes() {
    lock_ = ImageLock(dat_path_, !read_only_);
}
