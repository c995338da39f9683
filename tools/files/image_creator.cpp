/*
 * Creates a new image either filled with zeros or sparse. For the filled image,
 * HardDiskImage::create runs on a worker thread while the calling thread polls every 100 ms for a
 * signal and redraws a progress bar from the DAT file's size on disk. Snapshots taken before any
 * write let a failure or interrupt remove only the files that were made or changed. create_sparse
 * instead stages a resized DAT file and commits it together with the geometry through StagedImage.
 */
#include "tools/files/image_creator.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

#include "image/hard_disk_image.h"
#include "tools/files/file_snapshot.h"
#include "tools/files/interrupt_flag.h"
#include "tools/files/new_image_paths.h"
#include "tools/files/open_file.h"
#include "tools/files/progress_bar.h"
#include "tools/files/staged_image.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);
// An interrupted run exits with 128 plus the signal number, as shells report a process killed by a
// signal.
constexpr int kSignalExitBase = 128;

// A file that is missing or unreadable counts as 0 bytes, both for the progress bar and for
// check_result.
std::uint64_t size_or_zero(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

void remove_changed(const FileSnapshot& dat, const FileSnapshot& dsc) {
    dat.remove_if_changed();
    dsc.remove_if_changed();
}

// The worker cannot be stopped half-way, so the files go first and the
// process ends before it writes more.
[[noreturn]] void abandon(const FileSnapshot& dat, const FileSnapshot& dsc, int signal_number) {
    remove_changed(dat, dsc);
    std::fprintf(stderr, "scsi-disc: interrupted; removed the unfinished %s\n",
                 dat.path().c_str());
    // std::_Exit skips destructors. The std::async future's destructor would otherwise wait for
    // the worker to finish filling.
    std::_Exit(kSignalExitBase + signal_number);
}

}  // namespace

ImageCreator::ImageCreator(fs::path dat_path, DiscGeometry geometry, bool overwrite)
    : dat_path_(std::move(dat_path)),
      dsc_path_(HardDiskImage::derive_dsc_filepath(dat_path_)),
      geometry_(geometry),
      overwrite_(overwrite) {}

// Nothing is written but the DSC file, so the job takes no time whatever the
// size; the staged pair replaces an old image only once it is whole.
void ImageCreator::create_sparse() const {
    const NewImagePaths paths(dat_path_, overwrite_);
    const auto old_image = paths.lock_old_image();
    StagedImage staged(paths);
    staged.dat().resize(geometry_.bytes());
    staged.commit(geometry_);
}

// The snapshots are taken after the old image is locked and before anything is written, so they
// describe the state this job started from. Errors that are not ToolError are turned into failures
// after the same cleanup.
void ImageCreator::create() const {
    const NewImagePaths paths(dat_path_, overwrite_);
    const auto old_image = paths.lock_old_image();
    const FileSnapshot dat(dat_path_);
    const FileSnapshot dsc(dsc_path_);
    try {
        fill_and_wait(dat, dsc);
        check_result();
    } catch (const ToolError&) {
        remove_changed(dat, dsc);
        throw;
    } catch (const std::exception& error) {
        remove_changed(dat, dsc);
        throw ToolError::failure(error.what());
    }
}

void ImageCreator::fill_and_wait(const FileSnapshot& dat, const FileSnapshot& dsc) const {
    // The flag is set up before the worker starts, so a signal at any point during the fill is
    // seen by the polling loop.
    const InterruptFlag interrupt;
    auto job = std::async(std::launch::async, [this] { create_in_worker(); });
    std::optional<ProgressBar> bar;
    if (ProgressBar::wanted_on(stderr)) bar.emplace(stderr, "Filling " + dat_path_.string(), geometry_.bytes());
    while (job.wait_for(kPollInterval) != std::future_status::ready) {
        if (interrupt.raised()) {
            if (bar) bar->finish();
            abandon(dat, dsc, interrupt.signal_number());
        }
        if (bar) bar->show(size_or_zero(dat_path_));
    }
    if (bar) bar->finish();
    // get rethrows any exception from the worker on this thread, where create's handlers clean up.
    job.get();
}

// errno belongs to the thread that failed, so the reason is added here.
void ImageCreator::create_in_worker() const {
    // errno is cleared first so that a value left from earlier work is not reported as the cause
    // of a failure.
    errno = 0;
    try {
        HardDiskImage::create(dat_path_, geometry_.cylinders(), geometry_.heads());
    } catch (const std::runtime_error& error) {
        const int reason = errno;
        const std::string message = error.what();
        const std::string because = std::strerror(reason);
        // The strerror text is appended only when errno is set and the message does not already
        // contain it.
        if (reason == 0 || message.find(because) != std::string::npos) throw;
        throw std::runtime_error(message + " (" + because + ")");
    }
}

void ImageCreator::check_result() const {
    const std::uint64_t written = size_or_zero(dat_path_);
    // The file's size must match the geometry exactly. A shorter file means the fill stopped, with
    // a full file system as the likely cause.
    if (written != geometry_.bytes()) {
        throw ToolError::failure("could not fill " + dat_path_.string() + ": " +
                                 std::to_string(written) + " of " +
                                 std::to_string(geometry_.bytes()) +
                                 " bytes written (is the file system full?)");
    }
    if (size_or_zero(dsc_path_) != HardDiskImage::kDscSize) {
        throw ToolError::failure("could not write the DSC file " + dsc_path_.string());
    }
}
