#include "tools/files/temporary_image.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "image/hard_disk_image.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

fs::path make_directory() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) throw ToolError::failure("no temporary directory: " + error.message());
    std::string pattern = (base / "scsi-disc-demo-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw ToolError::failure("cannot make a directory in " + base.string() + ": " +
                                 std::strerror(errno));
    }
    return pattern;
}

}  // namespace

TemporaryImage::TemporaryImage(DiscGeometry geometry)
    : directory_(make_directory()), dat_path_(directory_ / "demo.dat") {
    try {
        HardDiskImage::create(dat_path_, geometry.cylinders(), geometry.heads());
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
        throw ToolError::failure(error.what());
    }
}

TemporaryImage::~TemporaryImage() {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}
