#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "tools/files/disc_geometry.h"

class HardDiskImage;
class LongJob;
class OpenFile;

// Gives an existing image a new geometry so that an interrupt or a failure at
// any point leaves a usable disc and loses no sector that holds data:
// growing writes the new sectors' zeros first and the DSC file last (until
// then the disc keeps its old geometry); shrinking writes the DSC file first
// and then cuts the DAT file.
class ImageResizer {
public:
    struct Options {
        bool shrink = false;  // allow fewer sectors than now
        bool force = false;   // allow non-zero bytes to be cut off or zeroed
    };

    // Opens the image; throws ToolError (exit 1) when it cannot be opened or
    // is read-only.
    explicit ImageResizer(const std::filesystem::path& dat_path);
    ~ImageResizer();

    const HardDiskImage& image() const { return *image_; }

    // Throws ToolError: exit 2 for a shrink without `shrink`, exit 1 for data
    // in the way without `force` and for failed writes, 128 + the signal's
    // number when interrupted.
    void resize_to(const DiscGeometry& geometry, const Options& options);

private:
    void grow(const DiscGeometry& geometry, const Options& options);
    void shrink(const DiscGeometry& geometry, const Options& options);
    void refuse_data_in(std::uint64_t from, std::uint64_t to, const char* what, LongJob& job) const;
    void write_geometry(const DiscGeometry& geometry);

    std::unique_ptr<HardDiskImage> image_;
    std::unique_ptr<OpenFile> dat_;
    std::uint64_t dat_size_ = 0;
};
