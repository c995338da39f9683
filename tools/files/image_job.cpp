/*
 * Runs one change to an image. The caller's describe callback fills an ImageChange, then an
 * interrupt check and a commit follow. Every failure becomes a ToolError, and most messages gain a
 * note on what state the DAT file was left in.
 */
#include "tools/files/image_job.h"

#include <exception>
#include <memory>
#include <string>

#include "image/image_change.h"
#include "tools/files/interrupt_flag.h"
#include "tools/tool_error.h"

namespace {

std::string what_is_left(const ImageChange& change) {
    if (change.dat_exists()) return "; " + change.dat_path().string() + " is unchanged";
    return "; no image was made";
}

// ImageChange's own construction errors become failures with their message kept as is.
std::unique_ptr<ImageChange> begin(const std::filesystem::path& dat_path) {
    try {
        return std::make_unique<ImageChange>(dat_path);
    } catch (const std::exception& error) {
        throw ToolError::failure(error.what());
    }
}

}  // namespace

void ImageJob::run(const std::filesystem::path& dat_path, const std::function<void(ImageChange&)>& describe) {
    const InterruptFlag interrupt;
    const auto change = begin(dat_path);
    try {
        describe(*change);
        // The check sits between describing and committing, so an interrupt during describe stops
        // the job before commit runs.
        InterruptFlag::check();
        change->commit();
    } catch (const ImageChange::LeftOnRecord& error) {
        // LeftOnRecord keeps its own message and gets no note from what_is_left.
        throw ToolError::failure(error.what());
    } catch (const ToolError& error) {
        throw ToolError(error.exit_status(), error.what() + what_is_left(*change));
    } catch (const std::exception& error) {
        throw ToolError::failure(error.what() + what_is_left(*change));
    }
}
