/*
 * Moves bytes between a flat sector file and an image. An import copies the source into the DAT
 * file that ImageChange stages, then picks the geometry from how many bytes came. It pads to that
 * geometry and stages default DSC bytes, all in one ImageJob. An export copies at most the disc's
 * bytes out of the DAT file, writes zeros for the rest into an OutputFile, and commits only after
 * a last interrupt check. Both raise an InterruptFlag before writing and hold a reader's lock on a
 * regular file they read.
 */
#include "tools/files/image_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "image/device_parameters.h"
#include "image/hard_disk_image.h"
#include "image/image_change.h"
#include "image/image_file_error.h"
#include "image/image_lock.h"
#include "tools/files/file_bytes.h"
#include "tools/files/image_job.h"
#include "tools/files/interrupt_flag.h"
#include "tools/files/long_job.h"
#include "tools/files/new_image_paths.h"
#include "tools/files/open_file.h"
#include "tools/files/output_file.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kStandardStream = "-";

DiscGeometry geometry_for(const fs::path& source, std::uint64_t size,
                          const std::optional<DiscGeometry>& given) {
    // An empty source is refused. With no geometry given, the fewest cylinders of default heads
    // that hold `size` are chosen, and a size that no such geometry can hold becomes a usage
    // error.
    if (size == 0) throw ToolError::failure(source.string() + " is empty");
    if (!given) {
        try {
            return DiscGeometry::holding(size, DiscGeometry::kDefaultHeads);
        } catch (const std::invalid_argument& error) {
            throw ToolError::usage(source.string() + ": " + error.what());
        }
    }
    if (size > given->bytes()) {
        throw ToolError::usage(source.string() + " holds " + std::to_string(size) +
                               " bytes, more than the " + std::to_string(given->bytes()) +
                               " of the geometry given");
    }
    return *given;
}

std::unique_ptr<HardDiskImage> open_image(const fs::path& dat_path) {
    try {
        return HardDiskImage::open_for_reading(dat_path);
    } catch (const std::exception& error) {
        throw ToolError::failure(ImageFileError::describe(error));
    }
}

// Another process's disc that writes to a file being read would change it
// under the copy; readers share.
ImageLock lock_to_read(const fs::path& path) {
    struct stat status {};
    // Only a regular file is locked; a pipe, a device or a path that cannot be stat'ed gets an
    // empty lock, and open_source reports any error of its own.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    try {
        return ImageLock(path, false);
    } catch (const std::runtime_error& error) {
        throw ToolError::failure(error.what());
    }
}

std::unique_ptr<OpenFile> open_source(const fs::path& source) {
    if (source == kStandardStream) return OpenFile::standard_stream("standard input", STDIN_FILENO);
    return std::make_unique<OpenFile>(source, O_RDONLY);
}

// A source of known length, the most any geometry holds otherwise.
std::uint64_t source_limit(const OpenFile& input, const std::optional<DiscGeometry>& geometry) {
    struct stat status {};
    // A regular file's own size bounds the copy, so a file too long for the given geometry is
    // copied whole and then refused by geometry_for.
    if (::fstat(input.fd(), &status) == 0 && S_ISREG(status.st_mode)) {
        return static_cast<std::uint64_t>(status.st_size);
    }
    // Example: with a geometry of 2560 bytes, a 5000-byte pipe stops after 2561 bytes, which
    // geometry_for refuses.
    const std::uint64_t largest = DiscGeometry::of(DiscGeometry::kMaxCylinders, DiscGeometry::kMaxHeads).bytes();
    // One byte more than a geometry holds tells that the stream is too long.
    return (geometry ? geometry->bytes() : largest) + 1;
}

}  // namespace

ImageTransfer::Imported ImageTransfer::import_flat(const fs::path& source, const fs::path& dat_path,
                                                   const std::optional<DiscGeometry>& geometry,
                                                   bool overwrite) {
    // Raised before any check or write, so from here on a signal is noted and the job undoes its
    // work instead of the tool dying.
    const InterruptFlag interrupt;
    const NewImagePaths paths(dat_path, overwrite);
    // A named source is passed the new image's two paths to refuse before either is written;
    // standard input has no path to compare.
    if (source != kStandardStream) OutputFile::refuse_image_files(source, {dat_path, paths.dsc_path()});
    const ImageLock source_lock = lock_to_read(source);
    const auto input = open_source(source);
    std::uint64_t size = 0;
    DiscGeometry chosen = DiscGeometry::of(1, 1);
    ImageJob::run(dat_path, [&](ImageChange& change) {
        // The staged descriptor is borrowed, so it stays with ImageChange and is not closed here.
        const auto dat = OpenFile::borrow(dat_path, change.stage_dat());
        const std::uint64_t limit = source_limit(*input, geometry);
        LongJob job("Importing " + input->path().string(), limit);
        size = FileBytes::copy_up_to(*input, *dat, limit, job);
        // The geometry can be chosen only now, from the bytes actually copied, since a stream's
        // length is not known beforehand.
        chosen = geometry_for(input->path(), size, geometry);
        // Extends the staged file to the chosen disc's whole size; the added part reads as zeros.
        dat->resize(chosen.bytes());
        change.set_dsc(DeviceParameters::defaults(chosen.cylinders(), chosen.heads()));
    });
    // Reached only when the job returned, so chosen and size hold what was staged.
    return {chosen, size};
}

ImageTransfer::Exported ImageTransfer::export_flat(const fs::path& dat_path, const fs::path& dest,
                                                   bool overwrite) {
    const InterruptFlag interrupt;
    const ImageLock lock = lock_to_read(dat_path);
    const auto image = open_image(dat_path);
    const std::uint64_t disc_bytes = std::uint64_t{image->total_sectors()} * HardDiskImage::kSectorSize;
    OutputFile output(dest, overwrite, {image->dat_path(), image->dsc_path()});
    const OpenFile dat(dat_path, O_RDONLY);
    // A DAT file longer than the disc has its tail left out, and a shorter one is topped up with
    // zeros: 10 sectors are 2560 bytes, so a 2048-byte DAT file gives from_dat 2048 and 512 zeros.
    const std::uint64_t from_dat = std::min(dat.size(), disc_bytes);
    try {
        LongJob job("Exporting " + dat_path.string(), disc_bytes);
        FileBytes::copy(dat, output.file(), from_dat, job);
        // The sectors past the end of a short DAT file read as zeros; a new
        // file gets them as a hole.
        if (output.in_place()) {
            FileBytes::write_zeros(output.file(), from_dat, disc_bytes, job);
        } else {
            output.file().resize(disc_bytes);
        }
        // A last check before commit, so a signal after the final write still leaves the
        // destination as it was.
        job.check_interrupt();
        output.commit();
    } catch (const ToolError& error) {
        // Only ToolError is caught; output written in place is rethrown without the note that the
        // destination is unchanged.
        if (output.in_place()) throw;
        throw ToolError(error.exit_status(), std::string(error.what()) + "; " + dest.string() + " is unchanged");
    }
    return {disc_bytes, from_dat};
}
