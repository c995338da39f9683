#include "tools/files/staged_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tools/files/open_file.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

// The path a rename must replace: the file a symbolic link leads to.
fs::path replaced_path(const fs::path& path) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    const fs::path target = fs::weakly_canonical(path, error);
    return error ? path : target;
}

// Hidden, beside the final file, with its extension, so that the DSC path
// derived from a staged DAT file is a staged name too.
std::string staged_template(const fs::path& final_path) {
    const fs::path name = final_path.filename();
    // Appended piece by piece: g++ 12 warns falsely of overlap in "." + string.
    std::string hidden(1, '.');
    hidden.append(name.stem().string()).append("-XXXXXX").append(name.extension().string());
    return (final_path.parent_path() / hidden).string();
}

// mkstemps makes the file private; the finished file gets the permissions of
// any new file.
void give_new_file_mode(int fd) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, OpenFile::kNewFileMode & ~mask);
}

void sync_directory(const fs::path& path) {
    const fs::path directory = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

StagedFile::StagedFile(const fs::path& final_path) : final_path_(replaced_path(final_path)) {
    std::string name = staged_template(final_path_);
    const int suffix = static_cast<int>(final_path_.extension().string().size());
    const int fd = ::mkstemps(name.data(), suffix);
    if (fd < 0) {
        throw ToolError::failure("cannot make a file beside " + final_path_.string() + ": " +
                                 std::strerror(errno));
    }
    give_new_file_mode(fd);
    staged_path_ = name;
    // Errors name the file the user asked for, not its temporary name.
    file_ = OpenFile::adopt(final_path, fd);
}

StagedFile::StagedFile(fs::path staged_path, const fs::path& final_path)
    : staged_path_(std::move(staged_path)), final_path_(replaced_path(final_path)) {}

StagedFile::~StagedFile() {
    if (committed_) return;
    std::error_code ignored;
    fs::remove(staged_path_, ignored);
}

void StagedFile::commit() {
    if (::rename(staged_path_.c_str(), final_path_.c_str()) != 0) {
        throw ToolError::failure("cannot rename " + staged_path_.string() + " to " +
                                 final_path_.string() + ": " + std::strerror(errno));
    }
    committed_ = true;
    sync_directory(final_path_);
}
