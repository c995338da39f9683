/*
 * Changes an image's geometry. run requires --size or --cylinders, opens the image through
 * ImageResizer, and resolves the requested geometry with the image's own heads as the default.
 * When cylinders and heads already match, it says so and returns without changing anything.
 * Otherwise resize_to applies the change under the --shrink and --force choices, and run prints
 * the old and new geometry.
 */
#include "tools/commands/resize_command.h"

#include <cstdio>

#include "image/hard_disk_image.h"
#include "tools/commands/progress_options.h"
#include "tools/files/disc_geometry.h"
#include "tools/files/image_resizer.h"
#include "tools/tool_error.h"
#include "ui/scsi_hard_disc_ui.h"

namespace {

// One description: the geometry and capacity as the UI formats them, followed by the plain sector
// count.
std::string described(std::uint16_t cylinders, std::uint8_t heads, std::uint32_t sectors) {
    return ScsiHardDiscUi::format_geometry(cylinders, heads) + " (" +
           ScsiHardDiscUi::format_capacity(sectors) + ", " + std::to_string(sectors) + " sectors)";
}

}  // namespace

ResizeCommand::ResizeCommand(CLI::App& parent)
    : ToolCommand(parent, "resize", "Give an image a new geometry, growing or cutting the DAT file"),
      geometry_(*command_, {true, false, "Heads (1 to 255); the image's own when not given"}) {
    command_->add_option("IMAGE", image_, "DAT file of the image")->required();
    ProgressOptions::add(*command_);
    command_->add_flag("--shrink", shrink_, "Allow a geometry with fewer sectors than now");
    command_->add_flag("-f,--force", force_, "Shrink although sectors that are cut off hold data");
    command_->footer(
        "Growing keeps every byte the DAT file holds, past the disc's old end too: those bytes "
        "become the new sectors (how a disc cut short by a smaller DSC file gets its sectors "
        "back), and only the bytes the file lacks are added, as zeros. Shrinking refuses when a "
        "sector past the new end holds a non-zero byte, naming the first, unless --force. Either "
        "way an interrupt, a crash or a full disc leaves the image as it was or resized, never "
        "between (after a crash, check names the change and check --repair finishes it).\n"
        "Exit status: 0 resized, 1 a failure (the message says what the image holds), 2 a bad "
        "command line, 128 + the signal's number when a signal stopped it (nothing changed).");
}

int ResizeCommand::run() const {
    if (!geometry_.given()) {
        throw ToolError::usage("resize needs --size SIZE or --cylinders C [--heads H]");
    }
    ImageResizer resizer(image_);
    const HardDiskImage& image = resizer.image();
    // An image whose heads read zero falls back to kDefaultHeads. Example: an image with 4 heads
    // and --cylinders 100 asks for 100 cylinders and 4 heads.
    const std::int64_t heads = image.heads() != 0 ? image.heads() : DiscGeometry::kDefaultHeads;
    const DiscGeometry geometry = geometry_.geometry(heads);
    // Captured before resize_to runs, so the message shows the geometry as it was.
    const std::string before = described(image.cylinders(), image.heads(), image.total_sectors());
    // Only cylinders and heads are compared, so a --size that rounds to the current geometry
    // returns 0 without calling resize_to.
    if (geometry.cylinders() == image.cylinders() && geometry.heads() == image.heads()) {
        std::printf("%s already has %s; nothing changed\n", image_.c_str(), before.c_str());
        return 0;
    }
    // The braces pass, in order, whether fewer sectors are allowed and whether cut-off sectors
    // holding data are allowed.
    resizer.resize_to(geometry, {shrink_, force_});
    std::printf("Resized %s from %s to %s\n", image_.c_str(), before.c_str(),
                described(geometry.cylinders(), geometry.heads(), geometry.total_sectors()).c_str());
    return 0;
}
