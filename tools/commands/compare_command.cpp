/*
 * Implements the compare subcommand: each argument becomes a DiscSource through
 * DiscSource::either, so it can be an image or a flat file, and DiscComparison::of compares the
 * two. The result is printed as text or JSON, and the exit status comes from whether the
 * comparison found the same disc.
 */
#include "tools/commands/compare_command.h"

#include <cstdio>

#include "tools/files/disc_comparison.h"
#include "tools/files/disc_source.h"
#include "tools/files/interrupt_flag.h"

CompareCommand::CompareCommand(CLI::App& parent)
    : ToolCommand(parent, "compare", "Tell whether two images hold the same disc") {
    command_->add_option("A", a_, "DAT file of an image, or a flat file of sectors")->required();
    command_->add_option("B", b_, "DAT file of an image, or a flat file of sectors")->required();
    command_->add_flag("--json", json_, "Print one JSON object instead of text");
    command_->footer(
        "A file with a DSC file beside it is an image: its geometry and every sector\n"
        "count. Any other file is a flat file, compared by its bytes against the other's\n"
        "sectors from the first. Past the end of the shorter side (a short DAT file, a\n"
        "short flat file) sectors count as zeros; bytes of a long DAT file past the\n"
        "disc's end do not count. Prints the first differing LBA and how many sectors\n"
        "differ, or the two geometries when they differ.\n"
        "Exit status, as qemu-img compare's: 0 the same disc, 1 the discs differ, or a\n"
        "file cannot be read (the message names it), 2 a bad command line, 130\n"
        "interrupted.");
}

int CompareCommand::run() const {
    // Held for the whole comparison so an interrupt stops it.
    const InterruptFlag interrupt;
    // Both sources are opened before anything is compared, so a file that cannot be read fails
    // before any output is printed.
    const DiscSource a = DiscSource::either(a_);
    const DiscSource b = DiscSource::either(b_);
    const DiscComparison comparison = DiscComparison::of(a, b);
    if (json_) {
        std::printf("%s\n", comparison.json().dump(2).c_str());
    } else {
        std::printf("%s", comparison.text().c_str());
    }
    // 0 for the same disc, kDiffer (1) otherwise; unreadable files also end with status 1, through
    // an exception instead of this return.
    return comparison.same() ? 0 : kDiffer;
}
