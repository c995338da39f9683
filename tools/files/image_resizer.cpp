/*
 * Opens an existing image for writing and, before any change, refuses one that is read-only or
 * whose DSC name is its DAT name. resize_to checks the shrink option first. Then, inside one
 * ImageJob, it either grows or shrinks the DAT file and always stages new DSC bytes: the image's
 * current parameters with only cylinders and heads replaced.
 */
#include "tools/files/image_resizer.h"

#include <fcntl.h>

#include <exception>
#include <string>

#include "image/device_parameters.h"
#include "image/hard_disk_image.h"
#include "image/image_change.h"
#include "image/image_file_error.h"
#include "tools/files/file_bytes.h"
#include "tools/files/image_job.h"
#include "tools/files/long_job.h"
#include "tools/files/open_file.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<HardDiskImage> open_image(const fs::path& dat_path) {
    try {
        return HardDiskImage::open(dat_path);
    } catch (const std::exception& error) {
        throw ToolError::failure(ImageFileError::describe(error));
    }
}

std::uint64_t bytes_of(const HardDiskImage& image) {
    return std::uint64_t{image.total_sectors()} * HardDiskImage::kSectorSize;
}

}  // namespace

ImageResizer::ImageResizer(const fs::path& dat_path) : image_(open_image(dat_path)) {
    if (image_->is_read_only()) {
        throw ToolError::failure(dat_path.string() +
                                 " is read-only (no owner write permission); nothing changed");
    }
    if (image_->dsc_path() == image_->dat_path()) {
        throw ToolError::failure(dat_path.string() + " is also the name of its DSC file; nothing changed");
    }
}

ImageResizer::~ImageResizer() = default;

void ImageResizer::resize_to(const DiscGeometry& geometry, const Options& options) {
    // Compared with the disc's current bytes, not the DAT file's length, so this refusal needs no
    // I/O and comes before the job starts.
    if (geometry.bytes() < bytes_of(*image_) && !options.shrink) {
        throw ToolError::usage(
            "the new geometry has fewer sectors (" + std::to_string(geometry.total_sectors()) +
            " against " + std::to_string(image_->total_sectors()) + "); give --shrink to cut the disc");
    }
    ImageJob::run(image_->dat_path(), [&](ImageChange& change) {
        // Equal sizes take the grow path, which may still pad a DAT file shorter than the disc.
        if (geometry.bytes() < bytes_of(*image_)) {
            shrink(change, geometry, options);
        } else {
            grow(change, geometry);
        }
        change.set_dsc(DeviceParameters::with_geometry(image_->device_parameters(), geometry.cylinders(),
                                                       geometry.heads()));
    });
}

// Only what the DAT file lacks is added, written as zeros so that its space
// is taken now and a full file system shows before the geometry changes.
void ImageResizer::grow(ImageChange& change, const DiscGeometry& geometry) {
    const fs::path dat_path = image_->dat_path();
    // Measured against the file itself: an image of 100 sectors whose DAT file holds 150 sectors'
    // bytes, resized to 120 sectors, keeps the file untouched and only its DSC bytes change.
    if (change.old_dat_size() >= geometry.bytes()) return;
    change.resize_dat(geometry.bytes(), [dat_path, &geometry](int fd, std::uint64_t from, std::uint64_t to) {
        LongJob job("Growing " + dat_path.string(), geometry.bytes());
        FileBytes::write_zeros(*OpenFile::borrow(dat_path, fd), from, to, job);
    });
}

void ImageResizer::shrink(ImageChange& change, const DiscGeometry& geometry, const Options& options) {
    const std::uint64_t new_end = geometry.bytes();
    // A DAT file already no longer than the new disc needs no cut; the new DSC bytes alone make
    // the disc smaller.
    if (change.old_dat_size() <= new_end) return;
    if (!options.force) {
        const OpenFile dat(image_->dat_path(), O_RDONLY);
        LongJob job("Checking " + dat.path().string(), change.old_dat_size());
        // Scans every byte that would be cut, including any past the old disc's end, and throws at
        // the first non-zero one.
        refuse_data_in(dat, new_end, change.old_dat_size(), job);
    }
    change.resize_dat(new_end);
}

void ImageResizer::refuse_data_in(const OpenFile& dat, std::uint64_t from, std::uint64_t to, LongJob& job) const {
    const auto found = FileBytes::first_non_zero(dat, from, to, job);
    if (!found) return;
    // Example with 256-byte sectors: a first non-zero byte at 5000 is reported as sector 19.
    const std::uint64_t lba = *found / HardDiskImage::kSectorSize;
    throw ToolError::failure("sector " + std::to_string(lba) + " (byte " + std::to_string(*found) +
                             " of the DAT file) holds data and would be cut off; give --force to go ahead");
}
