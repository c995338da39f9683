/*
 * Adds -p and -q as flags that exclude each other. Their callbacks set ProgressBar's display mode
 * as soon as they are parsed; with neither flag, ProgressBar keeps its own choice.
 */
#include "tools/commands/progress_options.h"

#include "tools/files/progress_bar.h"

void ProgressOptions::add(CLI::App& command) {
    auto* progress = command.add_flag_callback(
        "-p,--progress", [] { ProgressBar::choose(ProgressBar::Display::kAlways); },
        "Draw the progress bar (bytes done, rate, time left) on standard error even when it is not a "
        "terminal");
    auto* quiet = command.add_flag_callback(
        "-q,--quiet", [] { ProgressBar::choose(ProgressBar::Display::kNever); }, "Draw no progress bar");
    progress->excludes(quiet);
}
