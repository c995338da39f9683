#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "image/image_lock.h"

class OpenFile;

// The bytes of one disc, read in order from an image or a flat file.
//  - An image (a DAT file with its DSC file beside it) gives every sector of
//    its geometry: sectors past the end of a short DAT file read as zeros,
//    bytes of a long one past the disc's end are left out.
//  - A flat file (any other file, such as an export or a copy of a drive)
//    gives its own bytes.
// A disc or job in another process that writes to the file would change it
// under the reader, so the file is locked shared as an attached read-only
// disc locks it.
class DiscSource {
public:
    // What the DSC file gives; a disc with no sectors has zero in it.
    struct Geometry {
        std::uint16_t cylinders = 0;
        std::uint8_t heads = 0;
        std::uint32_t total_sectors = 0;
        bool operator==(const Geometry&) const = default;
    };

    // Throws ToolError (exit 1) naming the path when it cannot be opened, is
    // not a regular file, or another process holds it to write.
    static DiscSource image(const std::filesystem::path& dat_path);
    static DiscSource flat(const std::filesystem::path& path);
    // An image where the DSC file the disc would read lies beside `path`, a
    // flat file otherwise.
    static DiscSource either(const std::filesystem::path& path);

    DiscSource(DiscSource&&) noexcept;
    DiscSource& operator=(DiscSource&&) noexcept;
    ~DiscSource();

    const std::filesystem::path& path() const;
    // The image's geometry; none for a flat file.
    const std::optional<Geometry>& geometry() const { return geometry_; }
    // How many bytes the disc has: the geometry's, or the flat file's length.
    std::uint64_t bytes() const { return bytes_; }
    // The disc's bytes that start at `at` (below bytes()), as many as
    // `buffer` holds and the disc has left; returns how many.
    std::size_t read(std::span<std::uint8_t> buffer, std::uint64_t at) const;
    // Where the next bytes stored in the file lie at or after `at`: up to
    // there the disc reads as zeros (a hole, or past the file's end).
    // bytes() when only zeros are left.
    std::uint64_t next_data(std::uint64_t at) const;

private:
    DiscSource(std::unique_ptr<OpenFile> file, ImageLock lock);

    std::unique_ptr<OpenFile> file_;
    ImageLock lock_;
    std::optional<Geometry> geometry_;
    std::uint64_t bytes_ = 0;
    // The file's own length: what lies past it reads as zeros.
    std::uint64_t file_bytes_ = 0;
};
