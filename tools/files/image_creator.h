#pragma once

#include <filesystem>

#include "tools/files/disc_geometry.h"

// Makes a new DAT+DSC pair beside any image it replaces, which stays as it
// was until the new one is whole: a failure or an interrupt leaves the old
// image, or nothing where there was none.
class ImageCreator {
public:
    ImageCreator(std::filesystem::path dat_path, DiscGeometry geometry, bool overwrite);

    // Fills the DAT file with zeros, showing a progress bar on a terminal, so
    // its space is taken now. Throws ToolError: exit 2 for a DAT name that
    // clashes with its DSC file, exit 1 for files in the way and for failed
    // writes (a file system without room for the new image beside the old).
    void create() const;
    // The same with a DAT file extended to its size instead of filled: it reads
    // as zeros and takes space only as sectors are written.
    void create_sparse() const;

    const std::filesystem::path& dat_path() const { return dat_path_; }
    const std::filesystem::path& dsc_path() const { return dsc_path_; }

private:
    void make(bool fill) const;
    void write_new_image(bool fill) const;

    std::filesystem::path dat_path_;
    std::filesystem::path dsc_path_;
    DiscGeometry geometry_;
    bool overwrite_;
};
