/*
 * Builds a DAT+DSC image from a flat file of sectors. run refuses --heads without a geometry and
 * turns any given options into a DiscGeometry. It leaves the optional empty when none is given, so
 * ImageTransfer::import_flat picks the fewest cylinders that hold SOURCE. After the import it
 * prints the source and disc sizes and then the lines describing the geometry actually used.
 */
#include "tools/commands/import_command.h"

#include <cstdio>
#include <optional>

#include "tools/commands/progress_options.h"
#include "tools/files/disc_geometry.h"
#include "tools/text/geometry_lines.h"
#include "tools/files/image_transfer.h"
#include "tools/tool_error.h"

namespace {

// SOURCE value that names standard input; here it only changes the wording of the message.
constexpr const char* kStandardInput = "-";

}  // namespace

ImportCommand::ImportCommand(CLI::App& parent)
    : ToolCommand(parent, "import", "Make a DAT+DSC image from a flat file of sectors"),
      geometry_(*command_, {true, true, "Heads (1 to 255), with --size or --cylinders"}) {
    command_->add_option("SOURCE", source_,
                         "Flat file of 256-byte sectors of any length: a copy of a drive, or "
                         "another program's image file; - for standard input")
        ->required();
    command_->add_option("IMAGE", image_, "DAT file to make; the DSC file goes beside it")->required();
    ProgressOptions::add(*command_);
    command_->add_flag("-f,--force", force_, "Replace an existing DAT or DSC file");
    command_->footer(
        "The DAT file holds SOURCE's bytes and zeros up to the disc's last sector. Without "
        "--size or --cylinders the disc gets 10 heads and the fewest cylinders that hold SOURCE, as create "
        "--size chooses them; a geometry given must hold SOURCE. The copy happens inside the "
        "kernel where the file systems allow it; the new image is written beside any image it "
        "replaces, which stays whole until the new one takes its place.\n"
        "Exit status: 0 imported, 1 a failure (nothing is left behind), 2 a bad command line, "
        "128 + the signal's number when a signal stopped it.");
}

int ImportCommand::run() const {
    // The CLI11 rule from GeometryOptions only ties --cylinders to --heads, so --heads given alone
    // is caught here.
    if (command_->count("--heads") > 0 && !geometry_.given()) {
        throw ToolError::usage("--heads needs --size or --cylinders");
    }
    std::optional<DiscGeometry> geometry;
    // kDefaultHeads takes effect only for --size without --heads, because --cylinders already
    // needs --heads at parse time.
    if (geometry_.given()) geometry = geometry_.geometry(DiscGeometry::kDefaultHeads);
    const auto imported = ImageTransfer::import_flat(source_, image_, geometry, force_);
    // The geometry the import used: the chosen one when none was given. shape.bytes() is the full
    // DAT size, including the zeros after SOURCE's bytes.
    const DiscGeometry& shape = imported.geometry;
    std::printf("Imported %s (%llu bytes) into %s (%llu bytes, the rest zeros) and its DSC file\n",
                source_ == kStandardInput ? "standard input" : source_.c_str(),
                static_cast<unsigned long long>(imported.source_bytes),
                image_.c_str(), static_cast<unsigned long long>(shape.bytes()));
    std::printf("%s", GeometryLines::of(shape).c_str());
    return 0;
}
