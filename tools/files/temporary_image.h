#pragma once

#include <filesystem>

#include "tools/files/disc_geometry.h"

// An image in a directory of its own under the system's temporary directory
// ($TMPDIR), removed with everything in it when this goes.
class TemporaryImage {
public:
    // A fresh zero-filled image. Throws ToolError (exit 1) when the directory
    // or the image cannot be made.
    explicit TemporaryImage(DiscGeometry geometry);
    // A stand-in for the image at `dat_path` that a disc may write freely:
    // the same DSC bytes, a DAT file of the same length that holds no blocks
    // (its sectors read as zeros), and the same owner-write bit, so the disc
    // sees the same geometry and read-only state while the person's files
    // are only read.
    static TemporaryImage overlay_of(const std::filesystem::path& dat_path);
    ~TemporaryImage();
    TemporaryImage(TemporaryImage&& other) noexcept;
    TemporaryImage(const TemporaryImage&) = delete;
    TemporaryImage& operator=(const TemporaryImage&) = delete;
    TemporaryImage& operator=(TemporaryImage&&) = delete;

    const std::filesystem::path& dat_path() const { return dat_path_; }

private:
    TemporaryImage();

    std::filesystem::path directory_;
    std::filesystem::path dat_path_;
};
