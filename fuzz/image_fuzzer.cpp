// A DAT file of any size and a DSC file of any length and content (or none,
// or files that are not files). HardDiskImage::open either throws one of its
// own messages or gives an image whose every operation keeps to its geometry.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_fault.h"
#include "image/hard_disk_image.h"
#include "scsi/cdb_fields.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Sector = std::array<std::uint8_t, HardDiskImage::kSectorSize>;

// How the pair of files is laid out on the host.
enum class Layout : std::uint8_t {
    // FuzzedDataProvider::ConsumeEnum picks values from zero through kMaxValue, so a new layout
    // has to become the last enumerator and kMaxValue has to move onto it.
    kFiles, kReadOnlyDat, kNoDat, kDatIsDirectory, kDscIsDirectory, kMaxValue = kDscIsDirectory
};

// Half the cases draw the DAT size from 0 to 1 MiB, so sizes near sector and cylinder boundaries
// come up often. The other half may take any 32-bit size.
constexpr std::uint64_t kSmallestLargeFile = 1u << 20;
// check_format formats only images whose geometry covers at most 1 MiB. Larger ones skip the
// format check.
constexpr std::uint64_t kMostFormatted = 1u << 20;
// DSC contents range from 0 to 64 bytes, so they can fall short of, match or exceed the 22
// parameter bytes the image reads.
constexpr std::size_t kLongestDsc = 64;
constexpr std::size_t kDefaultHeads = 10;
// 10 heads of 33 sectors each, matching the 33 sectors per track used when the total is checked.
constexpr std::uint32_t kSectorsPerDefaultCylinder = 330;

// The scratch directory is created on first use and shared by every run in the process. Each run
// empties it again through lay_out.
const TempDir& scratch() {
    static const TempDir dir;
    return dir;
}

// Owner permissions are added back before each removal, undoing what lay_out took away. Errors are
// ignored, so a stubborn entry does not end the run here.
void clear_scratch() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(scratch().path())) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(entry.path(), ignored);
    }
}

// On failure, such as a missing file or a directory, the std::error_code overload returns
// static_cast<uintmax_t>(-1). Checks on a directory DAT therefore compare that value before and
// after each call.
std::uint64_t size_of_file(const fs::path& path) {
    std::error_code ignored;
    return fs::file_size(path, ignored);
}

// One input decoded. has_dsc decides whether dsc is written at all, and dat_size is unused when
// the layout makes the DAT a directory or leaves it out.
struct Case {
    Layout layout;
    std::uint64_t dat_size;
    bool has_dsc;
    Bytes dsc;
};

// The order of the Consume calls fixes how saved corpus inputs are read, so changing it changes
// what every stored input means. dsc bytes are consumed even when has_dsc is false, and there may
// be fewer than requested once the input runs out.
Case read_case(FuzzedDataProvider& input) {
    Case c;
    c.layout = input.ConsumeEnum<Layout>();
    c.dat_size = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint64_t>(0, kSmallestLargeFile)
                                     : input.ConsumeIntegral<std::uint32_t>();
    c.has_dsc = input.ConsumeBool();
    c.dsc = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, kLongestDsc));
    return c;
}

void lay_out(const Case& c, const fs::path& dat, const fs::path& dsc) {
    clear_scratch();
    if (c.layout == Layout::kDatIsDirectory) {
        fs::create_directory(dat);
        // Without write permission the image opens it for reading only.
        fs::permissions(dat, fs::perms::owner_write, fs::perm_options::remove);
    } else if (c.layout != Layout::kNoDat) {
        // The file is created empty and then resized, so its contents are dat_size zero bytes.
        write_file(dat, {});
        fs::resize_file(dat, c.dat_size);
    }
    // Removing every write bit must make open report the image as read-only.
    if (c.layout == Layout::kReadOnlyDat) {
        fs::permissions(dat, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    // A directory in place of the DSC file must make open throw.
    if (c.layout == Layout::kDscIsDirectory) {
        fs::create_directory(dsc);
    } else if (c.has_dsc) {
        write_file(dsc, c.dsc);
    }
}

// The parameters an image must start with: the DSC file's first 22 bytes, or
// defaults sized from the DAT file when there are not 22.
void check_geometry(const HardDiskImage& image, const Case& c) {
    // The total is computed in 32 bits to match total_sectors, for example 2 cylinders × 10 heads
    // × 33 = 660.
    const std::uint32_t total = std::uint32_t{image.cylinders()} * image.heads() * 33;
    fuzz_require(image.total_sectors() == total, "total sectors disagree with the geometry");
    // Only a DSC of at least kDscSize bytes supplies the parameters, and any bytes beyond them are
    // ignored.
    if (c.has_dsc && c.dsc.size() >= HardDiskImage::kDscSize) {
        const auto parameters = image.device_parameters();
        fuzz_require(std::equal(parameters.begin(), parameters.end(), c.dsc.begin()),
                     "parameters differ from the DSC file");
        return;
    }
    // A DAT path without a size of its own counts as an empty file.
    const std::uint64_t dat_size = c.layout == Layout::kDatIsDirectory ? 0 : c.dat_size;
    // Example of the defaults: 700 sectors give 2 cylinders, 329 sectors give 0 rounded up to 1,
    // and 0 sectors give 0 cylinders.
    const auto sectors = static_cast<std::uint32_t>(dat_size / HardDiskImage::kSectorSize);
    auto cylinders = static_cast<std::uint16_t>(sectors / kSectorsPerDefaultCylinder);
    cylinders = cylinders == 0 && sectors != 0 ? 1 : cylinders;
    fuzz_require(image.cylinders() == cylinders && image.heads() == kDefaultHeads,
                 "default geometry does not follow the DAT file's size");
}

// Reads and writes at the edges of the geometry and at one LBA of the input's
// choosing: inside they work (unless the DAT file cannot take them), outside
// they fail and touch nothing.
void check_sector_access(HardDiskImage& image, const Case& c, std::uint32_t chosen) {
    const std::uint32_t total = image.total_sectors();
    const bool regular = c.layout != Layout::kDatIsDirectory;
    const bool writable = regular && c.layout != Layout::kReadOnlyDat;
    Sector written;
    // The written pattern differs from the 0xEE read fill, so a read that left the buffer
    // untouched cannot pass for a round trip.
    written.fill(0xC3);
    // When total is 0, total - 1 wraps to 0xFFFFFFFF, so every LBA listed lies outside the
    // geometry and every access must fail.
    for (const std::uint32_t lba : {0u, total - 1, total, total + 1, 0xFFFFFFFFu, chosen}) {
        const bool inside = lba < total;
        // This is measured before each LBA, so a failed write must leave the size exactly as it
        // was.
        const std::uint64_t size_before = size_of_file(image.dat_path());
        Sector buffer;
        buffer.fill(0xEE);
        const bool read = image.read_sector(buffer, lba);
        // Reads must work inside the geometry even on a read-only DAT. Only a directory DAT makes
        // them fail.
        fuzz_require(read == (inside && regular), "read_sector outside the geometry, or failing inside it");
        fuzz_require(read || std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xEE; }),
                     "a failed read changed the buffer");
        const bool wrote = image.write_sector(written, lba);
        fuzz_require(wrote == (inside && writable), "write_sector outside the geometry, or failing inside it");
        // A write grows the file only to cover its own sector. For example, an empty file written
        // at LBA 3 becomes 4 × 256 = 1024 bytes.
        const std::uint64_t expected_size =
            wrote ? std::max<std::uint64_t>(size_before, (std::uint64_t{lba} + 1) * 256) : size_before;
        fuzz_require(size_of_file(image.dat_path()) == expected_size, "the DAT file grew wrongly");
        if (wrote) {
            // The same buffer is read back into, so it must then equal the written pattern.
            fuzz_require(image.read_sector(buffer, lba) && buffer == written, "a write did not read back");
        }
    }
}

void check_format(HardDiskImage& image, const Case& c) {
    const std::uint64_t bytes = std::uint64_t{image.total_sectors()} * HardDiskImage::kSectorSize;
    if (bytes > kMostFormatted) {
        return;
    }
    const std::uint64_t size_before = size_of_file(image.dat_path());
    const bool formatted = image.format();
    // Only kFiles can format. kNoDat and kDscIsDirectory never get here, because open must have
    // thrown for them.
    const bool writable = c.layout == Layout::kFiles;
    fuzz_require(formatted == writable, "format of a writable file failed, or of another one worked");
    // A successful format leaves the file exactly the size of the geometry, truncated or extended
    // as needed. A failed one leaves it as it was.
    fuzz_require(size_of_file(image.dat_path()) == (formatted ? bytes : size_before),
                 "format left the DAT file at the wrong size");
}

// The messages open may throw, by layout.
void check_refusal(const std::runtime_error& error, const Case& c, const fs::path& dat,
                   const fs::path& dsc) {
    // Exactly two refusals are accepted, each with its full path. Any other runtime_error message
    // is a fault, and other exception types are not caught, so they end the run too.
    const std::string what = error.what();
    const bool expected = (c.layout == Layout::kNoDat && what == "DAT file not found: " + dat.string()) ||
                          (c.layout == Layout::kDscIsDirectory && what == "Cannot open DSC file: " + dsc.string());
    fuzz_require(expected, "open threw '" + what + "'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const Case c = read_case(input);
    // The same two paths are used in every run, and lay_out clears whatever the previous run left.
    const fs::path dat = scratch() / "disc.dat";
    const fs::path dsc = scratch() / "disc.dsc";
    lay_out(c, dat, dsc);
    std::unique_ptr<HardDiskImage> image;
    try {
        image = HardDiskImage::open(dat);
    } catch (const std::runtime_error& error) {
        check_refusal(error, c, dat, dsc);
        return 0;
    }
    // Reaching this point means open succeeded, which is wrong for the two layouts that must
    // throw.
    fuzz_require(c.layout != Layout::kNoDat && c.layout != Layout::kDscIsDirectory,
                 "opened an image that cannot be whole");
    fuzz_require(image->is_read_only() == (c.layout == Layout::kReadOnlyDat || c.layout == Layout::kDatIsDirectory),
                 "read-only flag does not follow the owner's write bit");
    check_geometry(*image, c);
    // The LBA comes from the bytes left after read_case, and it is 0 once the input is used up.
    check_sector_access(*image, c, input.ConsumeIntegral<std::uint32_t>());

    // Up to 64 new parameter bytes overlay the current ones from the start. For example, 5 bytes
    // replace bytes 0 to 4 and keep the rest, and bytes past the parameter size are dropped.
    const Bytes parameters = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, kLongestDsc));
    Bytes expected(image->device_parameters().begin(), image->device_parameters().end());
    std::copy_n(parameters.begin(), std::min(parameters.size(), expected.size()), expected.begin());
    // Saving must succeed in every layout that opened, including a read-only or directory DAT and
    // an absent DSC.
    fuzz_require(image->set_device_parameters(parameters), "parameters could not be saved");
    fuzz_require(std::equal(expected.begin(), expected.end(), image->device_parameters().begin()),
                 "parameters in use differ from those given");
    // Afterwards the DSC file holds exactly the parameters in use, whatever its earlier length.
    fuzz_require(read_file(dsc) == expected, "DSC file differs from the parameters in use");
    // Cylinders are read big-endian from bytes 13 and 14, and heads from byte 15.
    fuzz_require(image->cylinders() == cdb::be16(expected, 13) && image->heads() == expected[15],
                 "geometry does not follow the new parameters");
    // A second pass checks that accesses follow the geometry just set.
    check_sector_access(*image, c, input.ConsumeIntegral<std::uint32_t>());
    // Formatting comes last because it rewrites the DAT that the earlier checks read.
    check_format(*image, c);
    return 0;
}
