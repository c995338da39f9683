#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "image/image_lock.h"

class OpenFile;

// A file the person named for the tool to write its output to.
//  - "-" is standard output.
//  - A path that is not a regular file (a pipe, a terminal, a device, or a
//    link to one such as /proc/self/fd/1) is written in place, as cp does:
//    it is never replaced.
//  - Anything else is written as a new file beside its name, synced, and put
//    in its place whole by commit(); until then the path keeps what it had,
//    and an output never committed leaves nothing behind. A symbolic link
//    stays one: the file it leads to is the one replaced.
class OutputFile {
public:
    // Throws ToolError: exit 2 when `path` is one of `image_files` (an
    // image's own DAT or DSC file, whatever link or name leads to it) or a
    // directory; exit 1 when it exists and `overwrite` is false, or a disc or
    // job in another process holds it.
    OutputFile(std::filesystem::path path, bool overwrite,
               const std::vector<std::filesystem::path>& image_files = {});
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Errors on it name the path the person gave.
    const OpenFile& file() const { return *file_; }
    bool in_place() const { return in_place_; }

    // Syncs the new file and puts it in place; throws ToolError (exit 1).
    void commit();

    // Exit 2 when `path` leads to one of `image_files`.
    static void refuse_image_files(const std::filesystem::path& path,
                                   const std::vector<std::filesystem::path>& image_files);

private:
    void open_beside();

    std::filesystem::path path_;
    std::filesystem::path target_;
    std::unique_ptr<OpenFile> file_;
    ImageLock lock_;
    // A named file beside the target where the file system has no unnamed ones.
    std::filesystem::path staged_name_;
    bool in_place_ = false;
    bool committed_ = false;
};
