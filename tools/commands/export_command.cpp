/*
 * Registers the export subcommand's arguments and, when run, passes the image path, DEST and the
 * force flag to ImageTransfer::export_flat. It then prints one note with the byte counts that call
 * returns. The note goes to standard output, except when DEST is "-": then it goes to standard
 * error so that it never mixes with the exported sectors.
 */
#include "tools/commands/export_command.h"

#include <cstdio>

#include "tools/commands/progress_options.h"
#include "tools/files/image_transfer.h"

namespace {

// DEST value that means standard output. It is compared against the whole DEST string, so a path
// such as "./-" is an ordinary file.
constexpr const char* kStandardOutput = "-";

}  // namespace

ExportCommand::ExportCommand(CLI::App& parent)
    : ToolCommand(parent, "export", "Write the disc's sectors to a flat file") {
    command_->add_option("IMAGE", image_, "DAT file of the image")->required();
    command_->add_option("DEST", dest_, "Flat file to write; - for standard output")->required();
    command_->add_flag("-f,--force", force_, "Replace an existing DEST");
    // Adds -p/--progress and -q/--quiet, which set how the transfer's progress bar is drawn.
    ProgressOptions::add(*command_);
    command_->footer(
        "DEST gets exactly the disc's total sectors x 256 bytes: the DAT file's, and zeros for "
        "sectors past the end of a short DAT file (bytes past the disc's end are left out). The "
        "copy happens inside the kernel where the file systems allow it; a file is written beside "
        "DEST and put in its place when whole, while a pipe, a terminal or a device is written "
        "as it is (never replaced). DEST may not be a file of the image itself.\n"
        "Exit status: 0 exported, 1 a failure (nothing is left behind), 2 a bad command line "
        "or DEST a file of the image, 128 + the signal's number when a signal stopped it.");
}

int ExportCommand::run() const {
    // disc_bytes is the whole disc's size and from_dat the part copied from the DAT file. The
    // rest, disc_bytes minus from_dat, is the zeros written for sectors past a short DAT file's
    // end.
    const auto exported = ImageTransfer::export_flat(image_, dest_, force_);
    // On standard output the disc's bytes are the output: the note goes to
    // standard error.
    const bool to_stream = dest_ == kStandardOutput;
    std::FILE* note = to_stream ? stderr : stdout;
    std::fprintf(note, "Exported %s to %s: %llu bytes, %llu of them from the DAT file and the rest zeros\n",
                image_.c_str(), to_stream ? "standard output" : dest_.c_str(),
                static_cast<unsigned long long>(exported.disc_bytes),
                static_cast<unsigned long long>(exported.from_dat));
    return 0;
}
