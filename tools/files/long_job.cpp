#include "tools/files/long_job.h"

#include <unistd.h>

#include <cstdio>

#include "tools/tool_error.h"

LongJob::LongJob(const std::string& label, std::uint64_t total) {
    if (ProgressBar::wanted_on(stderr)) bar_.emplace(stderr, label, total);
}

void LongJob::advance(std::uint64_t done) {
    check_interrupt();
    if (bar_) bar_->show(done);
}

void LongJob::check_interrupt() const {
    if (!interrupt_.raised()) return;
    throw ToolError::interrupted(interrupt_.signal_number(), "interrupted");
}
