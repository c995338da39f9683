/*
 * Makes throwaway images, each in its own directory made by mkdtemp under the system temporary
 * directory, and removes that directory with everything in it when the object goes. A fresh image
 * is created through HardDiskImage. An overlay is built only after both source files check out as
 * regular files: it copies the DSC bytes and gives a new DAT file the source's length and
 * owner-write bit. A moved-from object holds an empty directory and so removes nothing.
 */
#include "tools/files/temporary_image.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "image/hard_disk_image.h"
#include "tools/files/binary_file.h"
#include "tools/files/open_file.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

// Only the owner-write bit of the source DAT is carried over, and the copy is always made
// owner-readable.
constexpr mode_t kOwnerWrite = S_IWUSR;
// regular_file_status compares against this pointer by address to choose between the DAT and DSC
// wording of its not-found message.
constexpr const char* kDatWhat = "Cannot open DAT file: ";

fs::path make_directory() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) throw ToolError::failure("no temporary directory: " + error.message());
    // mkdtemp replaces the trailing six X characters in place, which is why the pattern is a
    // mutable string and is itself returned as the path.
    std::string pattern = (base / "scsi-disc-demo-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw ToolError::failure("cannot make a directory in " + base.string() + ": " +
                                 std::strerror(errno));
    }
    return pattern;
}

// Throws unless the path names a regular file. A missing file gets the not-found message, any
// other stat failure leaves st_mode zero and reports errno, and a directory or device is refused.
// stat follows symbolic links, so a link to a regular file passes.
struct stat regular_file_status(const fs::path& path, const char* what) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
        throw ToolError::failure(std::string(what == kDatWhat ? "DAT file not found: " : "DSC file not found: ") +
                                 path.string());
    }
    if (status.st_mode == 0) {
        throw ToolError::failure(std::string(what) + path.string() + " (" + std::strerror(errno) + ")");
    }
    if (!S_ISREG(status.st_mode)) {
        throw ToolError::failure(std::string(what) + path.string() + " (not a regular file)");
    }
    return status;
}

}  // namespace

TemporaryImage::TemporaryImage() : directory_(make_directory()), dat_path_(directory_ / "demo.dat") {}

TemporaryImage::TemporaryImage(DiscGeometry geometry) : TemporaryImage() {
    try {
        HardDiskImage::create(dat_path_, geometry.cylinders(), geometry.heads());
    } catch (const std::exception& error) {
        // The directory is removed before rethrowing so that a failed creation leaves nothing
        // behind.
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
        throw ToolError::failure(error.what());
    }
}

TemporaryImage TemporaryImage::overlay_of(const fs::path& dat_path) {
    const struct stat dat = regular_file_status(dat_path, kDatWhat);
    const fs::path dsc_path = HardDiskImage::derive_dsc_filepath(dat_path);
    std::error_code error;
    // symlink_status does not follow links, so a dangling DSC link still counts as present and
    // then fails the regular-file check. A missing DSC leaves has_dsc false, and so does a status
    // error.
    const bool has_dsc = fs::exists(fs::symlink_status(dsc_path, error));
    if (has_dsc) regular_file_status(dsc_path, "Cannot open DSC file: ");
    TemporaryImage overlay;
    {
        // O_EXCL makes the DAT new in the fresh directory, and it is sized to match the source
        // without any of the source's contents being copied.
        const OpenFile copy(overlay.dat_path_, O_WRONLY | O_CREAT | O_EXCL);
        copy.resize(static_cast<std::uint64_t>(dat.st_size));
        ::fchmod(copy.fd(), (dat.st_mode & kOwnerWrite) | S_IRUSR);
    }
    // The DSC copy takes the name derived from the overlay's DAT path, so the image finds it just
    // as it would beside the original.
    if (has_dsc) {
        BinaryFile::write(HardDiskImage::derive_dsc_filepath(overlay.dat_path_), BinaryFile::read(dsc_path));
    }
    return overlay;
}

// The moved-from object is left with an empty directory_, which its destructor takes as nothing to
// remove.
TemporaryImage::TemporaryImage(TemporaryImage&& other) noexcept
    : directory_(std::exchange(other.directory_, {})), dat_path_(std::move(other.dat_path_)) {}

TemporaryImage::~TemporaryImage() {
    if (directory_.empty()) return;
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}
