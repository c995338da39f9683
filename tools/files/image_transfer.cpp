#include "tools/files/image_transfer.h"

#include <fcntl.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "image/hard_disk_image.h"
#include "image/image_file_error.h"
#include "tools/files/file_bytes.h"
#include "tools/files/long_job.h"
#include "tools/files/new_image_paths.h"
#include "tools/files/open_file.h"
#include "tools/files/staged_file.h"
#include "tools/files/staged_image.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

DiscGeometry geometry_for(const fs::path& source, std::uint64_t size,
                          const std::optional<DiscGeometry>& given) {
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

bool same_file(const fs::path& one, const fs::path& other) {
    std::error_code error;
    return fs::equivalent(one, other, error);
}

void check_dest(const fs::path& dest, const HardDiskImage& image, bool overwrite) {
    if (same_file(dest, image.dat_path()) || same_file(dest, image.dsc_path())) {
        throw ToolError::failure(dest.string() + " is a file of the image itself");
    }
    std::error_code error;
    if (fs::is_directory(dest, error)) throw ToolError::failure(dest.string() + " is a directory");
    if (!overwrite && fs::exists(fs::symlink_status(dest, error))) {
        throw ToolError::failure(dest.string() + " already exists; give --force to replace it");
    }
}

std::unique_ptr<HardDiskImage> open_image(const fs::path& dat_path) {
    try {
        return HardDiskImage::open_for_reading(dat_path);
    } catch (const std::exception& error) {
        throw ToolError::failure(ImageFileError::describe(error));
    }
}

// The staged files are gone by the time this is thrown.
ToolError nothing_left(const ToolError& error, const fs::path& dest) {
    return {error.exit_status(), std::string(error.what()) + "; removed the unfinished copy, " + dest.string() + " is unchanged"};
}

}  // namespace

ImageTransfer::Imported ImageTransfer::import_flat(const fs::path& source, const fs::path& dat_path,
                                                   const std::optional<DiscGeometry>& geometry,
                                                   bool overwrite) {
    const NewImagePaths paths(dat_path, overwrite);
    const OpenFile input(source, O_RDONLY);
    const std::uint64_t size = input.size();
    const DiscGeometry chosen = geometry_for(source, size, geometry);
    const auto replaced = paths.lock_old_image();
    try {
        StagedImage staged(paths);
        LongJob job("Importing " + source.string(), chosen.bytes());
        FileBytes::copy(input, staged.dat(), size, job);
        FileBytes::write_zeros(staged.dat(), size, chosen.bytes(), job);
        job.check_interrupt();
        staged.commit(chosen);
    } catch (const ToolError& error) {
        throw nothing_left(error, dat_path);
    }
    return {chosen, size};
}

ImageTransfer::Exported ImageTransfer::export_flat(const fs::path& dat_path, const fs::path& dest,
                                                   bool overwrite) {
    const auto image = open_image(dat_path);
    check_dest(dest, *image, overwrite);
    const std::uint64_t disc_bytes = std::uint64_t{image->total_sectors()} * HardDiskImage::kSectorSize;
    const OpenFile dat(dat_path, O_RDONLY);
    dat.lock(false);
    const std::uint64_t from_dat = std::min(dat.size(), disc_bytes);
    try {
        StagedFile staged(dest);
        LongJob job("Exporting " + dat_path.string(), disc_bytes);
        FileBytes::copy(dat, staged.file(), from_dat, job);
        // The sectors past the end of a short DAT file read as zeros, and so
        // does the file's extension.
        staged.file().resize(disc_bytes);
        job.check_interrupt();
        staged.commit();
    } catch (const ToolError& error) {
        throw nothing_left(error, dest);
    }
    return {disc_bytes, from_dat};
}
