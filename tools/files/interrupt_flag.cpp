#include "tools/files/interrupt_flag.h"

#include <cstddef>

#include "tools/tool_error.h"

namespace {

volatile std::sig_atomic_t caught_signal = 0;
int flags_up = 0;

extern "C" void note_signal(int number) {
    if (caught_signal == 0) caught_signal = number;
}

}  // namespace

// Only the outermost flag installs the handlers and forgets an old signal,
// so a flag inside a job never loses one that arrived before it.
InterruptFlag::InterruptFlag() : outermost_(flags_up++ == 0) {
    if (!outermost_) return;
    caught_signal = 0;
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &old_[i]);
}

InterruptFlag::~InterruptFlag() {
    --flags_up;
    if (!outermost_) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
}

bool InterruptFlag::raised() { return caught_signal != 0; }

int InterruptFlag::signal_number() { return caught_signal; }

void InterruptFlag::check() {
    if (raised()) throw ToolError::interrupted(signal_number(), "interrupted");
}
