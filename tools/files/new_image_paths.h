#pragma once

#include <filesystem>

// Where a new image goes: its DAT path and the DSC path beside it, checked
// before anything is written.
class NewImagePaths {
public:
    // Throws ToolError: exit 2 for a DAT name that is also its DSC file's
    // name, exit 1 for a directory or anything but a regular file in the way,
    // or for an existing DAT or DSC file unless `overwrite`.
    NewImagePaths(std::filesystem::path dat_path, bool overwrite);

    const std::filesystem::path& dat_path() const { return dat_path_; }
    const std::filesystem::path& dsc_path() const { return dsc_path_; }

private:
    std::filesystem::path dat_path_;
    std::filesystem::path dsc_path_;
};
