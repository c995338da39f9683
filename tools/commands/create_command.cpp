#include "tools/commands/create_command.h"

#include <cstdio>
#include <stdexcept>

#include "tools/files/disc_geometry.h"
#include "tools/files/image_creator.h"
#include "tools/text/byte_size.h"
#include "tools/tool_error.h"
#include "ui/scsi_hard_disc_ui.h"

CreateCommand::CreateCommand(CLI::App& parent)
    : ToolCommand(parent, "create", "Make a new zero-filled DAT file and its DSC file") {
    command_->add_option("IMAGE", image_, "DAT file to make; the DSC file goes beside it")
        ->required();
    auto* size = command_->add_option(
        "--size", size_,
        "Capacity to hold: bytes, or K/M/G (powers of 1000) or KiB/MiB/GiB; the fewest "
        "cylinders that hold it are used")
        ->type_name("SIZE");
    auto* cylinders = command_->add_option("--cylinders", cylinders_, "Cylinders (1 to 65535)")
                          ->type_name("C");
    auto* heads = command_->add_option("--heads", heads_, "Heads (1 to 255; 10 with --size)")
                      ->type_name("H");
    size->excludes(cylinders);
    cylinders->needs(heads);
    command_->add_flag("--force", force_, "Replace an existing DAT or DSC file");
    command_->footer("Give either --size SIZE or --cylinders C --heads H.");
}

DiscGeometry CreateCommand::geometry() const {
    const bool by_size = command_->count("--size") > 0;
    if (!by_size && command_->count("--cylinders") == 0) {
        throw ToolError::usage("create needs --size SIZE or --cylinders C --heads H");
    }
    try {
        if (!by_size) return DiscGeometry::of(cylinders_, heads_);
        const std::int64_t heads = command_->count("--heads") > 0 ? heads_ : DiscGeometry::kDefaultHeads;
        return DiscGeometry::holding(ByteSize::parse(size_), heads);
    } catch (const std::invalid_argument& error) {
        throw ToolError::usage(error.what());
    }
}

int CreateCommand::run() const {
    const DiscGeometry shape = geometry();
    const ImageCreator creator(image_, shape, force_);
    creator.create();
    std::printf("Created %s (%llu bytes) and %s\n", creator.dat_path().c_str(),
                static_cast<unsigned long long>(shape.bytes()), creator.dsc_path().c_str());
    std::printf("Geometry: %s\n",
                ScsiHardDiscUi::format_geometry(shape.cylinders(), shape.heads()).c_str());
    std::printf("Capacity: %s (%u sectors)\n",
                ScsiHardDiscUi::format_capacity(shape.total_sectors()).c_str(),
                shape.total_sectors());
    return 0;
}
