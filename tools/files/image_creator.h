#pragma once

#include <filesystem>

#include "tools/files/disc_geometry.h"

class FileSnapshot;

// Makes a new DAT+DSC pair with HardDiskImage::create, showing a progress bar
// on a terminal while a large DAT file fills, and removing whatever it wrote
// when the job fails or is interrupted.
class ImageCreator {
public:
    ImageCreator(std::filesystem::path dat_path, DiscGeometry geometry, bool overwrite);

    // Throws ToolError: exit 2 for a DAT name that clashes with its DSC file,
    // exit 1 for files in the way and for failed writes.
    void create() const;

    const std::filesystem::path& dat_path() const { return dat_path_; }
    const std::filesystem::path& dsc_path() const { return dsc_path_; }

private:
    void check_paths() const;
    void fill_and_wait(const FileSnapshot& dat, const FileSnapshot& dsc) const;
    void create_in_worker() const;
    void check_result() const;

    std::filesystem::path dat_path_;
    std::filesystem::path dsc_path_;
    DiscGeometry geometry_;
    bool overwrite_;
};
