#pragma once

#include <filesystem>
#include <memory>

class OpenFile;

// A new file written under a temporary name beside its final path and renamed
// over it only when whole, so that until then whatever the path held stays as
// it was; a staged file never committed is removed. A final path that is a
// symbolic link stays one: the file it leads to is replaced.
class StagedFile {
public:
    // Makes an empty temporary file beside `final_path`, keeping its extension.
    explicit StagedFile(const std::filesystem::path& final_path);
    // Adopts `staged_path`, already written by someone else, for `final_path`.
    StagedFile(std::filesystem::path staged_path, const std::filesystem::path& final_path);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::filesystem::path& staged_path() const { return staged_path_; }
    // The staged file open for reading and writing (only from the first
    // constructor).
    const OpenFile& file() const { return *file_; }

    // Renames the staged file over the final path; throws ToolError.
    void commit();

private:
    std::filesystem::path staged_path_;
    std::filesystem::path final_path_;
    std::unique_ptr<OpenFile> file_;
    bool committed_ = false;
};
