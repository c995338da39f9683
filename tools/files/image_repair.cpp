#include "tools/files/image_repair.h"

#include <fcntl.h>

#include <exception>

#include "image/hard_disk_image.h"
#include "image/image_file_error.h"
#include "tools/files/file_bytes.h"
#include "tools/files/image_check.h"
#include "tools/files/long_job.h"
#include "tools/files/open_file.h"
#include "tools/tool_error.h"
#include "ui/scsi_hard_disc_ui.h"

namespace {

// The parameters the disc made for itself when it opened the image are
// written as they are, so its geometry stays what it was.
std::string write_dsc(const ImageCheck& check) {
    try {
        const auto image = HardDiskImage::open(check.dat_path());
        if (!image->write_dsc()) {
            throw ToolError::failure("cannot write the DSC file " + check.dsc_path().string());
        }
        return "wrote " + check.dsc_path().string() + " with the geometry the disc already had, " +
               ScsiHardDiscUi::format_geometry(image->cylinders(), image->heads());
    } catch (const ToolError&) {
        throw;
    } catch (const std::exception& error) {
        throw ToolError::failure(ImageFileError::describe(error));
    }
}

std::string pad_dat(const ImageCheck& check, const OpenFile& dat) {
    LongJob job("Padding " + check.dat_path().string(), check.disc_bytes());
    FileBytes::extend_with_zeros(dat, check.dat_size(), check.disc_bytes(), job);
    return "padded " + check.dat_path().string() + " with " +
           std::to_string(check.disc_bytes() - check.dat_size()) + " zero bytes to " +
           std::to_string(check.disc_bytes());
}

}  // namespace

std::vector<std::string> ImageRepair::run(const ImageCheck& check) {
    std::vector<std::string> changes;
    if (check.read_only()) return changes;
    const OpenFile dat(check.dat_path(), O_WRONLY);
    dat.lock(true);
    // The DSC file first: the default geometry follows the DAT file's size,
    // which padding would change.
    if (check.dsc_to_write()) changes.push_back(write_dsc(check));
    if (check.dat_size() < check.disc_bytes()) changes.push_back(pad_dat(check, dat));
    return changes;
}
