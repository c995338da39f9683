#pragma once

#include <filesystem>

#include "tools/files/disc_geometry.h"

// A fresh image in a directory of its own under the system's temporary
// directory ($TMPDIR), removed with everything in it when this goes.
class TemporaryImage {
public:
    // Throws ToolError (exit 1) when the directory or the image cannot be made.
    explicit TemporaryImage(DiscGeometry geometry);
    ~TemporaryImage();
    TemporaryImage(const TemporaryImage&) = delete;
    TemporaryImage& operator=(const TemporaryImage&) = delete;

    const std::filesystem::path& dat_path() const { return dat_path_; }

private:
    std::filesystem::path directory_;
    std::filesystem::path dat_path_;
};
