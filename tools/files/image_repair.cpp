/*
 * Repairs an image from what ImageCheck found. finish_unfinished completes a change that an
 * earlier run left cut short. run then stages a DSC file and zero padding together in one
 * ImageJob, and only once that job returns does it report one line per step. Exceptions from the
 * image code become ToolError failures.
 */
#include "tools/files/image_repair.h"

#include <exception>

#include "image/hard_disk_image.h"
#include "image/image_change.h"
#include "image/image_file_error.h"
#include "tools/files/file_bytes.h"
#include "tools/files/image_check.h"
#include "tools/files/image_job.h"
#include "tools/files/long_job.h"
#include "tools/files/open_file.h"
#include "tools/tool_error.h"
#include "ui/scsi_hard_disc_ui.h"

namespace {

// Any exception from opening becomes an exit-1 ToolError carrying the image code's own
// description.
std::unique_ptr<HardDiskImage> open_image(const std::filesystem::path& dat_path) {
    try {
        return HardDiskImage::open(dat_path);
    } catch (const std::exception& error) {
        throw ToolError::failure(ImageFileError::describe(error));
    }
}

void pad_with_zeros(ImageChange& change, const ImageCheck& check) {
    const std::filesystem::path dat_path = check.dat_path();
    // The callback gets the staged descriptor and the byte range to fill, and keeps its own copy
    // of the path rather than referring to check.
    change.resize_dat(check.disc_bytes(), [dat_path](int fd, std::uint64_t from, std::uint64_t to) {
        LongJob job("Padding " + dat_path.string(), to);
        FileBytes::write_zeros(*OpenFile::borrow(dat_path, fd), from, to, job);
    });
}

}  // namespace

std::vector<std::string> ImageRepair::finish_unfinished(const std::filesystem::path& dat_path) {
    // With nothing unfinished, no change is attempted and no lines are returned; errors from this
    // lookup pass through unconverted.
    if (!ImageChange::find_unfinished(dat_path).any()) return {};
    try {
        return ImageChange::finish_unfinished(dat_path);
    } catch (const std::exception& error) {
        throw ToolError::failure(error.what());
    }
}

std::vector<std::string> ImageRepair::run(const ImageCheck& check) {
    std::vector<std::string> changes;
    if (check.read_only()) return changes;
    // The parameters the disc made for itself when it opened the image are
    // written as they are, so its geometry stays what it was.
    const auto image = open_image(check.dat_path());
    // Decided before the job so the report below matches what was staged: a 1000-byte DAT file
    // with disc_bytes 2560 gives "padded ... with 1560 zero bytes to 2560".
    const bool pad = check.dat_size() < check.disc_bytes();
    ImageJob::run(check.dat_path(), [&](ImageChange& change) {
        if (check.dsc_to_write()) change.set_dsc(image->device_parameters());
        if (pad) pad_with_zeros(change, check);
    });
    if (check.dsc_to_write()) {
        changes.push_back("wrote " + check.dsc_path().string() + " with the geometry the disc already had, " +
                          ScsiHardDiscUi::format_geometry(image->cylinders(), image->heads()));
    }
    if (pad) {
        changes.push_back("padded " + check.dat_path().string() + " with " +
                          std::to_string(check.disc_bytes() - check.dat_size()) + " zero bytes to " +
                          std::to_string(check.disc_bytes()));
    }
    return changes;
}
