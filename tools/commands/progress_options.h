#pragma once

#include <CLI/CLI.hpp>

// -p/--progress and -q/--quiet on a command whose jobs draw a progress bar:
// the bar is drawn on a terminal unless -q, and anywhere with -p.
class ProgressOptions {
public:
    static void add(CLI::App& command);
};
