/*
 * Implements the create subcommand: the geometry options are read into a DiscGeometry,
 * ImageCreator writes the DAT and DSC files, either filled or sparse, and the command prints both
 * paths and the geometry. A command line that gives no geometry is refused as a usage error before
 * any file is touched.
 */
#include "tools/commands/create_command.h"

#include <cstdio>

#include "tools/commands/progress_options.h"
#include "tools/files/disc_geometry.h"
#include "tools/text/geometry_lines.h"
#include "tools/files/image_creator.h"
#include "tools/tool_error.h"

CreateCommand::CreateCommand(CLI::App& parent)
    : ToolCommand(parent, "create", "Make a new zero-filled DAT file and its DSC file"),
      geometry_(*command_, {true, true, "Heads (1 to 255); with --size, 10 or the fewest that hold it"}) {
    command_->add_option("IMAGE", image_, "DAT file to make; the DSC file goes beside it")->required();
    ProgressOptions::add(*command_);
    command_->add_flag("--sparse", sparse_,
                       "Extend the DAT file to its size without writing its zeros: done at once "
                       "whatever the size, it takes space only as sectors are written (the default "
                       "fills it, reserving the space now)");
    command_->add_flag("-f,--force", force_,
                       "Replace an existing image; the new one is made beside it and takes its "
                       "place only when whole, so both need room");
    command_->footer("Give either --size SIZE or --cylinders C --heads H.");
}

int CreateCommand::run() const {
    // Checked here rather than by CLI11 because either of two option sets is enough.
    if (!geometry_.given()) {
        throw ToolError::usage("create needs --size SIZE or --cylinders C --heads H");
    }
    // kDefaultHeads is what geometry() gets for a head count the command line left out.
    const DiscGeometry shape = geometry_.geometry(DiscGeometry::kDefaultHeads);
    const ImageCreator creator(image_, shape, force_);
    if (sparse_) {
        // The sparse form extends the file without writing zeros; the other form writes them and
        // so reserves the space now.
        creator.create_sparse();
    } else {
        creator.create();
    }
    // The size printed is the geometry's byte count, which is the length the DAT file is created
    // with.
    std::printf("Created %s (%llu bytes%s) and %s\n", creator.dat_path().c_str(),
                static_cast<unsigned long long>(shape.bytes()), sparse_ ? ", sparse" : "",
                creator.dsc_path().c_str());
    std::printf("%s", GeometryLines::of(shape).c_str());
    return 0;
}
