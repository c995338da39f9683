/*
 * Implements the check subcommand: it builds a consistency report of the image, mends what it can
 * when --repair is given, and prints the report as text or JSON with an exit status taken from the
 * final report. With --repair the steps run in a fixed order: an interrupted change is finished,
 * the image is checked, repairable findings go to ImageRepair, and the image is checked again, so
 * the output describes the files as they are left.
 */
#include "tools/commands/check_command.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "image/image_file_error.h"
#include "tools/commands/progress_options.h"
#include "tools/files/image_check.h"
#include "tools/files/image_repair.h"
#include "tools/tool_error.h"

namespace {

// Builds the report, passing ToolError through unchanged and turning any other exception into a
// ToolError failure whose text ImageFileError describes.
ImageCheck check_of(const std::string& image) {
    try {
        return ImageCheck::of(image);
    } catch (const ToolError&) {
        throw;
    } catch (const std::exception& error) {
        throw ToolError::failure(ImageFileError::describe(error));
    }
}

// True as soon as one finding is marked repairable; an empty findings list gives false.
bool anything_to_repair(const ImageCheck& check) {
    for (const auto& finding : check.findings()) {
        if (finding.repairable) return true;
    }
    return false;
}

}  // namespace

CheckCommand::CheckCommand(CLI::App& parent)
    : ToolCommand(parent, "check", "Report how the DAT and DSC files disagree; --repair mends what it safely can") {
    command_->add_option("IMAGE", image_, "DAT file of the image")->required();
    ProgressOptions::add(*command_);
    command_->add_flag("--repair", repair_,
                       "Finish a change that a crash cut short, write a DSC file for a missing or "
                       "short one (with the geometry the disc uses now) and pad a short DAT file "
                       "with zeros, printing each change; never cuts a file nor touches a "
                       "read-only image");
    command_->add_flag("--json", json_, "Print the findings as one JSON object");
    command_->footer(
        "Reads only the files' sizes and the DSC file, never a sector. A job that changes an "
        "image leaves a record beside it until it is done; after a crash or a power cut check "
        "names the unfinished change, and --repair finishes it (or removes what a job left "
        "before it changed anything).\n"
        "Exit status: 0 consistent (after --repair: made consistent), 3 not consistent "
        "(after --repair: something is left that it does not mend), 1 the image cannot be read "
        "or a repair failed (it is then undone), 2 a bad command line, 128 + the signal's number "
        "when a signal stopped it.");
}

int CheckCommand::run() const {
    std::vector<std::string> changes;
    // Finishing an interrupted change comes before the first check, so the check sees the files
    // that change leaves rather than a half-done state.
    if (repair_) changes = ImageRepair::finish_unfinished(image_);
    ImageCheck check = check_of(image_);
    if (repair_ && anything_to_repair(check)) {
        for (std::string& change : ImageRepair::run(check)) changes.push_back(std::move(change));
        // The second check is the one printed and the one that decides the exit status, so repairs
        // that worked give 0.
        check = check_of(image_);
    }
    if (json_) {
        auto json = check.json();
        // The list of changes appears only with --repair; it also holds the change
        // finish_unfinished made, and is empty when nothing was changed.
        if (repair_) json["repairs"] = changes;
        std::printf("%s\n", json.dump(2).c_str());
    } else {
        for (const std::string& change : changes) std::printf("Repaired: %s\n", change.c_str());
        std::printf("%s", check.text().c_str());
    }
    // 0 when consistent, otherwise kInconsistent (3); read failures leave as exceptions instead.
    return check.consistent() ? 0 : kInconsistent;
}
