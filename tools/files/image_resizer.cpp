#include "tools/files/image_resizer.h"

#include <fcntl.h>

#include <algorithm>
#include <exception>
#include <string>

#include "image/hard_disk_image.h"
#include "image/image_file_error.h"
#include "tools/files/dsc_bytes.h"
#include "tools/files/file_bytes.h"
#include "tools/files/long_job.h"
#include "tools/files/open_file.h"
#include "tools/tool_error.h"
#include "ui/scsi_hard_disc_ui.h"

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
    dat_ = std::make_unique<OpenFile>(dat_path, O_RDWR);
    dat_->lock(true);
    dat_size_ = dat_->size();
}

ImageResizer::~ImageResizer() = default;

void ImageResizer::resize_to(const DiscGeometry& geometry, const Options& options) {
    if (geometry.bytes() < bytes_of(*image_)) {
        shrink(geometry, options);
    } else {
        grow(geometry, options);
    }
}

// The bytes past the old end that the new sectors cover get zeros, so the new
// sectors read as zeros as they would on a new disc; any that hold data are
// kept unless --force.
void ImageResizer::grow(const DiscGeometry& geometry, const Options& options) {
    const std::uint64_t old_end = bytes_of(*image_);
    const std::uint64_t new_end = geometry.bytes();
    LongJob job("Growing " + dat_->path().string(), new_end);
    const std::uint64_t covered = std::min(dat_size_, new_end);
    if (covered > old_end) {
        if (!options.force) refuse_data_in(old_end, covered, "would be overwritten with zeros", job);
        FileBytes::write_zeros(*dat_, old_end, covered, job);
    }
    if (dat_size_ < new_end) FileBytes::extend_with_zeros(*dat_, dat_size_, new_end, job);
    try {
        job.check_interrupt();
        write_geometry(geometry);
    } catch (const ToolError& error) {
        if (dat_size_ < new_end) dat_->resize(dat_size_);
        throw ToolError(error.exit_status(),
                        std::string(error.what()) + "; the disc keeps its old geometry");
    }
}

void ImageResizer::shrink(const DiscGeometry& geometry, const Options& options) {
    if (!options.shrink) {
        throw ToolError::usage(
            "the new geometry has fewer sectors (" + std::to_string(geometry.total_sectors()) +
            " against " + std::to_string(image_->total_sectors()) + "); give --shrink to cut the disc");
    }
    const std::uint64_t new_end = geometry.bytes();
    LongJob job("Checking " + dat_->path().string(), dat_size_);
    if (!options.force) refuse_data_in(new_end, dat_size_, "would be cut off", job);
    job.check_interrupt();
    write_geometry(geometry);
    if (dat_size_ > new_end) {
        try {
            dat_->resize(new_end);
        } catch (const ToolError& error) {
            throw ToolError::failure(std::string(error.what()) +
                                     "; the DSC file has the new geometry, so the bytes past it "
                                     "are unused");
        }
    }
}

void ImageResizer::refuse_data_in(std::uint64_t from, std::uint64_t to, const char* what, LongJob& job) const {
    const auto found = FileBytes::first_non_zero(*dat_, from, to, job);
    if (!found) return;
    const std::uint64_t lba = *found / HardDiskImage::kSectorSize;
    throw ToolError::failure("sector " + std::to_string(lba) + " (byte " + std::to_string(*found) +
                             " of the DAT file) holds data and " + what +
                             "; give --force to go ahead, nothing changed");
}

void ImageResizer::write_geometry(const DiscGeometry& geometry) {
    const DscBytes::Bytes bytes = DscBytes::with_geometry(image_->device_parameters(), geometry);
    if (!image_->set_device_parameters(bytes)) {
        throw ToolError::failure("cannot write the DSC file " + image_->dsc_path().string() +
                                 "; it keeps its old bytes");
    }
}
