#pragma once

#include <csignal>

// Notes SIGINT and SIGTERM instead of dying at once, for as long as it lives,
// so a long job can clean up after itself first.
class InterruptFlag {
public:
    InterruptFlag();
    ~InterruptFlag();
    InterruptFlag(const InterruptFlag&) = delete;
    InterruptFlag& operator=(const InterruptFlag&) = delete;

    bool raised() const;
    // The signal that arrived, or 0.
    int signal_number() const;

private:
    struct sigaction old_interrupt_{};
    struct sigaction old_terminate_{};
};
