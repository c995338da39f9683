/*
 * Opens the place a tool writes its output to and, for a regular file, stages the data in a new
 * file in the same directory, which a rename puts over the target only in commit. The constructor
 * sorts the path into cases. "-" and existing non-regular files are written in place, and commit
 * does nothing for them. For any other path, an existing target is locked and open_beside makes an
 * unnamed file or, failing that, a hidden named one. commit syncs the data, names an unnamed file
 * through /proc/self/fd, renames it over target_ and syncs the directory.
 */
#include "tools/files/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "image/file_directory.h"
#include "image/file_replacer.h"
#include "tools/files/open_file.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kStandardStream = "-";

// Files that are the same by any link or name match first. equivalent reports an error when either
// path is missing, so an output that does not exist yet is compared by its absolute, normalized
// path instead; any error there counts as different.
bool same_file(const fs::path& one, const fs::path& other) {
    std::error_code error;
    if (fs::equivalent(one, other, error)) return true;
    const fs::path a = fs::weakly_canonical(fs::absolute(one, error), error);
    const fs::path b = fs::weakly_canonical(fs::absolute(other, error), error);
    return !error && a == b;
}

// Built by appending: g++ 12 warns falsely of overlap in "." + string.
std::string hidden_template(const fs::path& target) {
    // For /dir/out.img this gives /dir/.out.img.XXXXXX, the template that mkstemp fills in.
    std::string name(1, '.');
    name.append(target.filename().string()).append(".XXXXXX");
    return (file_directory::of(target) / name).string();
}

int new_file_mode() {
    // umask can only be read by setting it, so it is set to 0 and put straight back; the result is
    // kNewFileMode with the mask's bits cleared.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<int>(OpenFile::kNewFileMode & ~mask);
}

}  // namespace

void OutputFile::refuse_image_files(const fs::path& path, const std::vector<fs::path>& image_files) {
    if (path == kStandardStream) return;
    for (const fs::path& file : image_files) {
        if (same_file(path, file)) {
            throw ToolError::usage(path.string() + " is a file of the image itself (" + file.string() +
                                   "); give another name, nothing was written");
        }
    }
}

OutputFile::OutputFile(fs::path path, bool overwrite, const std::vector<fs::path>& image_files)
    : path_(std::move(path)) {
    if (path_ == kStandardStream) {
        file_ = OpenFile::standard_stream("standard output", STDOUT_FILENO);
        in_place_ = true;
        return;
    }
    refuse_image_files(path_, image_files);
    std::error_code error;
    const fs::file_status status = fs::status(path_, error);
    if (fs::is_directory(status)) throw ToolError::usage(path_.string() + " is a directory");
    // symlink_status also sees a link whose file is gone, so a dangling link still needs
    // overwrite.
    const bool exists = fs::exists(fs::symlink_status(path_, error));
    if (exists && !overwrite) {
        throw ToolError::failure(path_.string() + " already exists; give --force to replace it");
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // Never truncated: a pipe waits for its reader, as for cp, and a
        // signal ends the wait.
        file_ = std::make_unique<OpenFile>(path_, O_WRONLY);
        in_place_ = true;
        return;
    }
    // The rename replaces the file a chain of symbolic links ends at.
    target_ = FileReplacer::final_file_of(path_);
    // Only a file that is already there is locked; a new name has nothing another process could
    // hold.
    if (fs::exists(status)) {
        try {
            lock_ = ImageLock(target_, true);
        } catch (const std::runtime_error& in_use) {
            throw ToolError::failure(in_use.what());
        }
    }
    open_beside();
}

OutputFile::~OutputFile() {
    // An unnamed file has no name here and goes when its descriptor closes, so only a named
    // staging file is unlinked.
    if (!committed_ && !staged_name_.empty()) ::unlink(staged_name_.c_str());
}

// An unnamed file in the target's directory where the file system has them:
// nothing of it is left if the process dies before it is whole.
void OutputFile::open_beside() {
    const int mode = new_file_mode();
    int fd = ::open(file_directory::of(target_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0) {
        std::string name = hidden_template(target_);
        // mkstemp makes the file private to its owner, so fchmod below gives it the mode a new
        // file gets.
        fd = ::mkstemp(name.data());
        if (fd < 0) {
            throw ToolError::failure("cannot write " + path_.string() + ": " + std::strerror(errno));
        }
        ::fchmod(fd, static_cast<mode_t>(mode));
        staged_name_ = name;
    }
    file_ = OpenFile::adopt(path_, fd);
}

void OutputFile::commit() {
    if (in_place_) return;
    if (::fsync(file_->fd()) != 0) file_->fail("write");
    fs::path name = staged_name_;
    if (name.empty()) {
        std::string temporary = hidden_template(target_);
        // A name no file has, given to the unnamed file for the rename.
        const int placeholder = ::mkstemp(temporary.data());
        if (placeholder < 0) file_->fail("write");
        ::close(placeholder);
        ::unlink(temporary.c_str());
        const std::string self = "/proc/self/fd/" + std::to_string(file_->fd());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            file_->fail("write");
        }
        name = temporary;
        // Kept so that the destructor unlinks this name if the rename below fails.
        staged_name_ = name;
    }
    if (::rename(name.c_str(), target_.c_str()) != 0) file_->fail("replace");
    committed_ = true;
    file_directory::sync_holding(target_);
}
