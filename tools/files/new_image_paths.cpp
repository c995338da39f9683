/*
 * Derives the DSC path beside the DAT path and checks both before anything is written, failing on
 * the first problem found.
 */
#include "tools/files/new_image_paths.h"

#include <utility>

#include "image/hard_disk_image.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

bool path_taken(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling symlink counts as taken, while the type
    // checks in the constructor follow them.
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

NewImagePaths::NewImagePaths(fs::path dat_path, bool overwrite)
    : dat_path_(std::move(dat_path)), dsc_path_(HardDiskImage::derive_dsc_filepath(dat_path_)) {
    if (dsc_path_ == dat_path_) {
        throw ToolError::usage(dat_path_.string() +
                               " is also the name of its DSC file; give the DAT file another "
                               "extension, such as .dat");
    }
    for (const fs::path& path : {dat_path_, dsc_path_}) {
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        // fs::status follows links, so a link to a directory is reported as a directory.
        if (fs::is_directory(status)) {
            throw ToolError::failure(path.string() + " is a directory");
        }
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            throw ToolError::failure(path.string() + " is not a regular file; nothing changed");
        }
        if (!overwrite && path_taken(path)) {
            throw ToolError::failure(path.string() + " already exists; give --force to replace it");
        }
    }
}
