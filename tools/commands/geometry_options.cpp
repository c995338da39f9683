/*
 * Wraps the geometry options of one command. The constructor registers them on the CLI::App and
 * sets how they depend on each other, and geometry() later turns the parsed values into a
 * DiscGeometry. With --size the capacity is parsed and DiscGeometry::holding builds the disc,
 * taking extra heads when the default cannot hold it; otherwise cylinders and heads are used
 * directly. A std::invalid_argument from ByteSize or DiscGeometry becomes a usage error.
 */
#include "tools/commands/geometry_options.h"

#include <stdexcept>

#include "image/hard_disk_image.h"
#include "tools/files/disc_geometry.h"
#include "tools/text/byte_size.h"
#include "tools/tool_error.h"

GeometryOptions::GeometryOptions(CLI::App& command, const Help& help) : command_(&command) {
    if (help.with_size) {
        // --size is registered only when the Help asks for it. Otherwise size_option_ stays null,
        // which by_size relies on.
        size_option_ = command.add_option(
            "--size", size_,
"Capacity to hold: bytes, or K/M/G (powers of\n"
            "1000) or KiB/MiB/GiB; the fewest cylinders that\n"
            "hold it are used")
                   ->type_name("SIZE");
    }
    auto* cylinders = command.add_option("--cylinders", cylinders_, "Cylinders (1 to 65535)")
                          ->type_name("C");
    auto* heads = command.add_option("--heads", heads_, help.heads)->type_name("H");
    // --size and --cylinders cannot both be given; CLI11 rejects that combination when it parses.
    if (size_option_ != nullptr) size_option_->excludes(cylinders);
    // With this set, --cylinders without --heads fails at parse time. Import sets it; resize does
    // not, and falls back to the image's own heads instead.
    if (help.cylinders_need_heads) cylinders->needs(heads);
}

bool GeometryOptions::by_size() const { return size_option_ != nullptr && size_option_->count() > 0; }

// --cylinders is looked up by name because only the --size option pointer is kept.
bool GeometryOptions::given() const { return by_size() || command_->count("--cylinders") > 0; }

DiscGeometry GeometryOptions::geometry(std::int64_t default_heads) const {
    // Heads are checked by count, not by value, because heads_ keeps its initial 0 when --heads is
    // absent.
    const bool heads_given = command_->count("--heads") > 0;
    try {
        if (by_size()) {
            // heads_holding only replaces the default head count. An explicit --heads is passed as
            // given, even when too few, so holding reports that case itself.
            const std::uint64_t bytes = ByteSize::parse(size_);
            return DiscGeometry::holding(bytes, heads_given ? heads_ : heads_holding(bytes, default_heads));
        }
        return DiscGeometry::of(cylinders_, heads_given ? heads_ : default_heads);
    } catch (const std::invalid_argument& error) {
        throw ToolError::usage(error.what());
    }
}

// A size too large for the default heads at the most cylinders a DSC file
// holds gets the fewest heads that hold it (past 255 heads nothing does, and
// DiscGeometry::holding says so).
std::int64_t GeometryOptions::heads_holding(std::uint64_t bytes, std::int64_t default_heads) {
    const std::uint64_t head_bytes = static_cast<std::uint64_t>(DiscGeometry::kMaxCylinders) *
                                     HardDiskImage::kSectorsPerTrack * HardDiskImage::kSectorSize;
    // Ceiling division: bytes of two full heads plus one byte gives needed = 3.
    const std::uint64_t needed = bytes / head_bytes + (bytes % head_bytes != 0 ? 1 : 0);
    if (needed <= static_cast<std::uint64_t>(default_heads)) return default_heads;
    return needed > static_cast<std::uint64_t>(DiscGeometry::kMaxHeads) ? DiscGeometry::kMaxHeads
                                                                         : static_cast<std::int64_t>(needed);
}
