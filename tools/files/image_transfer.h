#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "tools/files/disc_geometry.h"

// Copies between an image and a flat file of sectors, inside the kernel where
// the file systems allow it. A new image goes in through ImageChange, a flat
// file through OutputFile, so a failure or an interrupt leaves the
// destination as it was. "-" is standard input for an import and standard
// output for an export.
class ImageTransfer {
public:
    struct Imported {
        DiscGeometry geometry;
        std::uint64_t source_bytes;
    };
    struct Exported {
        std::uint64_t disc_bytes;   // written to the destination
        std::uint64_t from_dat;     // of them copied from the DAT file, the rest zeros
    };

    // Makes `dat_path` and its DSC file from the bytes of `source`, padded with
    // zeros to the whole disc: of `geometry`, or of the fewest cylinders of 10
    // heads that hold them. Throws ToolError: exit 2 when they do not fit the
    // geometry given, 1 for file failures and images in the way (unless
    // `overwrite`), 128 + the signal's number when interrupted.
    static Imported import_flat(const std::filesystem::path& source, const std::filesystem::path& dat_path,
                                const std::optional<DiscGeometry>& geometry, bool overwrite);

    // Writes the disc's total sectors x 256 bytes to `dest`: the DAT file's,
    // and zeros for the sectors past its end.
    static Exported export_flat(const std::filesystem::path& dat_path, const std::filesystem::path& dest,
                                bool overwrite);
};
