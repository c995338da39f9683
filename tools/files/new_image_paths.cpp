#include "tools/files/new_image_paths.h"

#include <fcntl.h>

#include <utility>

#include "image/hard_disk_image.h"
#include "tools/files/open_file.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

bool path_taken(const fs::path& path) {
    std::error_code error;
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
        if (fs::is_directory(path, error)) {
            throw ToolError::failure(path.string() + " is a directory");
        }
        if (!overwrite && path_taken(path)) {
            throw ToolError::failure(path.string() + " already exists; give --force to replace it");
        }
    }
}

std::unique_ptr<OpenFile> NewImagePaths::lock_old_image() const {
    std::error_code error;
    if (!fs::is_regular_file(dat_path_, error)) return nullptr;
    auto dat = std::make_unique<OpenFile>(dat_path_, O_RDONLY);
    dat->lock(true);
    return dat;
}
