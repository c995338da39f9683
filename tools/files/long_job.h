#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/files/interrupt_flag.h"
#include "tools/files/progress_bar.h"

// A job over many bytes: a progress bar on a terminal (standard error), and
// the signals that end a job noted instead of killing the tool, so the job
// stops at its next step and undoes what it did.
class LongJob {
public:
    LongJob(const std::string& label, std::uint64_t total);

    // Shows `done` of the total; throws ToolError (exit 128 + the signal's
    // number) once a signal has arrived.
    void advance(std::uint64_t done);
    // The same check without moving the bar.
    void check_interrupt() const;

private:
    InterruptFlag interrupt_;
    std::optional<ProgressBar> bar_;
};
