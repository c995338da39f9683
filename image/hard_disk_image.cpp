#include "image/hard_disk_image.h"

#include <stdio_ext.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>

#include "bytes/big_endian.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kZeroChunk = 4096;
// Zero-filling goes through a stream buffer this large, so that each write to
// the file carries 64 of the 4,096-byte chunks. glibc honours a buffer size
// only when the caller also supplies the buffer.
constexpr std::size_t kFillBufferSize = 256 * 1024;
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

// Writes `size` zero bytes from one small buffer, so even the largest disc
// never needs its whole size in memory. False when the stream takes less.
bool write_zeros(std::FILE* file, std::uint64_t size) {
    static constexpr std::array<std::uint8_t, kZeroChunk> kZeros{};
    while (size > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, kZeroChunk));
        if (std::fwrite(kZeros.data(), 1, chunk, file) != chunk) {
            return false;
        }
        size -= chunk;
    }
    return true;
}

// Fills a stream just opened for writing with `size` zero bytes and closes
// it; false when it took less or could not be closed.
bool fill_with_zeros(std::FILE* file, std::uint64_t size) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kFillBufferSize);
    std::setvbuf(file, buffer.get(), _IOFBF, kFillBufferSize);
    const bool written = write_zeros(file, size);
    return std::fclose(file) == 0 && written;
}

// Makes a zero-filled file of `size` bytes at `path`, truncating any old one.
// False when it could not be opened or fully written.
bool write_zero_file(const fs::path& path, std::uint64_t size) {
    std::FILE* file = open_stream(path, "wb");
    return file != nullptr && fill_with_zeros(file, size);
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

bool seek_to_sector(std::FILE* file, std::uint32_t lba) {
    const std::uint64_t offset = std::uint64_t{lba} * HardDiskImage::kSectorSize;
    // Drop what the stream read ahead, or a seek inside it would serve
    // sectors from memory that the file may no longer hold (cut short or
    // rewritten by another program since).
    std::fflush(file);
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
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
    std::FILE* file = open_stream(dat_path, "wb");
    if (file == nullptr) {
        throw path_error("Cannot create DAT file: ", dat_path);
    }
    fill_with_zeros(file, size);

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

// A single sector is a run of one: the same seek, read or write and flush.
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

std::uint32_t HardDiskImage::read_sectors(std::span<std::uint8_t> buffer, std::uint32_t lba) {
    const std::uint32_t inside = sectors_inside(lba, buffer.size() / kSectorSize);
    if (inside == 0 || !file_ || !seek_to_sector(file_.get(), lba)) {
        return 0;
    }
    const std::size_t wanted = std::size_t{inside} * kSectorSize;
    const std::size_t got = std::fread(buffer.data(), 1, wanted, file_.get());
    if (std::ferror(file_.get()) != 0) {
        std::clearerr(file_.get());
        // The sector the error struck in failed; those before it were read.
        return static_cast<std::uint32_t>(got / kSectorSize);
    }
    // Sectors inside the geometry but past the end of the file are blank.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got),
              buffer.begin() + static_cast<std::ptrdiff_t>(wanted), std::uint8_t{0});
    return inside;
}

std::uint32_t HardDiskImage::write_sectors(std::span<const std::uint8_t> buffer,
                                           std::uint32_t lba) {
    const std::uint32_t inside = sectors_inside(lba, buffer.size() / kSectorSize);
    if (inside == 0 || !file_ || read_only_ || !seek_to_sector(file_.get(), lba)) {
        return 0;
    }
    const std::size_t wanted = std::size_t{inside} * kSectorSize;
    const std::size_t accepted = std::fwrite(buffer.data(), 1, wanted, file_.get());
    std::size_t written = accepted;
    if (std::fflush(file_.get()) != 0) {
        // The stream passes a long write straight to the file and keeps back
        // at most one buffer's worth, so all but that much of what it accepted
        // is known to be there. The rest is dropped: no sector after the
        // failure may reach the file later.
        const std::size_t held_back = __fbufsize(file_.get());
        written = accepted > held_back ? accepted - held_back : 0;
        __fpurge(file_.get());
    }
    std::clearerr(file_.get());
    return static_cast<std::uint32_t>(written / kSectorSize);
}

bool HardDiskImage::format() {
    if (!file_ || read_only_) {
        return false;
    }
    file_.reset();
    const std::uint64_t size = std::uint64_t{total_sectors()} * kSectorSize;
    const bool zeroed = write_zero_file(dat_path_, size);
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

bool HardDiskImage::write_dsc() {
    FilePtr dsc_file(open_stream(dsc_path_, "wb"));
    if (!dsc_file) {
        return false;
    }
    const bool written = std::fwrite(dsc_.data(), 1, kDscSize, dsc_file.get()) == kDscSize;
    return std::fclose(dsc_file.release()) == 0 && written;
}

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
