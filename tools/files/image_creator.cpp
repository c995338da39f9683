#include "tools/files/image_creator.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "image/device_parameters.h"
#include "image/hard_disk_image.h"
#include "image/image_change.h"
#include "tools/files/file_bytes.h"
#include "tools/files/image_job.h"
#include "tools/files/long_job.h"
#include "tools/files/new_image_paths.h"
#include "tools/files/open_file.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

ImageCreator::ImageCreator(std::filesystem::path dat_path, DiscGeometry geometry, bool overwrite)
    : dat_path_(std::move(dat_path)),
      dsc_path_(HardDiskImage::derive_dsc_filepath(dat_path_)),
      geometry_(geometry),
      overwrite_(overwrite) {}

void ImageCreator::create() const { make(true); }

// Nothing is written but the DSC file, so the job takes no time whatever the size.
void ImageCreator::create_sparse() const { make(false); }

void ImageCreator::make(bool fill) const {
    const NewImagePaths paths(dat_path_, overwrite_);
    try {
        write_new_image(fill);
    } catch (const ToolError& error) {
        const std::string message = error.what();
        if (message.find(std::strerror(ENOSPC)) == std::string::npos || !fs::exists(dat_path_)) throw;
        throw ToolError(error.exit_status(), message + " (the new image is made beside the old one, and both do not fit)");
    }
}

void ImageCreator::write_new_image(bool fill) const {
    ImageJob::run(dat_path_, [&](ImageChange& change) {
        const auto dat = OpenFile::borrow(dat_path_, change.stage_dat());
        if (fill) {
            LongJob job("Filling " + dat_path_.string(), geometry_.bytes());
            FileBytes::write_zeros(*dat, 0, geometry_.bytes(), job);
        } else {
            dat->resize(geometry_.bytes());
        }
        change.set_dsc(DeviceParameters::defaults(geometry_.cylinders(), geometry_.heads()));
    });
}
