#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "tools/files/disc_geometry.h"

class HardDiskImage;
class ImageChange;
class LongJob;
class OpenFile;

// Gives an existing image a new geometry through ImageChange, so that an
// interrupt or a failure at any point leaves the image as it was or as asked.
// Growing keeps every byte the DAT file holds, past the old end too: those
// bytes become the new sectors (so a disc cut short by a smaller DSC file
// gets its sectors back), and only the bytes the file lacks are added, as
// zeros. Shrinking cuts the DAT file, and refuses to cut a sector that holds
// data unless forced.
class ImageResizer {
public:
    struct Options {
        bool shrink = false;  // allow fewer sectors than now
        bool force = false;   // allow sectors that hold data to be cut off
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
    void grow(ImageChange& change, const DiscGeometry& geometry);
    void shrink(ImageChange& change, const DiscGeometry& geometry, const Options& options);
    void refuse_data_in(const OpenFile& dat, std::uint64_t from, std::uint64_t to, LongJob& job) const;

    std::unique_ptr<HardDiskImage> image_;
};
