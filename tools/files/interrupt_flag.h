#pragma once

#include <csignal>

// Notes the signals that end a job (SIGINT, SIGTERM, SIGHUP, SIGQUIT, and
// SIGPIPE from a reader that went away) instead of dying at once, for as long
// as it lives, so the job stops at its next step and undoes what it did. It
// is made before a job writes anything, so no signal finds a file the job
// could not clean up.
class InterruptFlag {
public:
    InterruptFlag();
    ~InterruptFlag();
    InterruptFlag(const InterruptFlag&) = delete;
    InterruptFlag& operator=(const InterruptFlag&) = delete;

    // Whether a signal has arrived while any flag was up.
    static bool raised();
    // The signal that arrived, or 0.
    static int signal_number();
    // Throws ToolError (exit 128 + the signal's number) once a signal has
    // arrived.
    static void check();

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
    struct sigaction old_[sizeof kSignals / sizeof kSignals[0]]{};
    bool outermost_ = false;
};
