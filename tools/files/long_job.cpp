/*
 * Draws a bar only where ProgressBar wants one on standard error; each advance checks for a signal
 * before drawing.
 */
#include "tools/files/long_job.h"

#include <unistd.h>

#include <cstdio>

LongJob::LongJob(const std::string& label, std::uint64_t total) {
    if (ProgressBar::wanted_on(stderr)) bar_.emplace(stderr, label, total);
}

void LongJob::advance(std::uint64_t done) {
    check_interrupt();
    if (bar_) bar_->show(done);
}

void LongJob::check_interrupt() const { InterruptFlag::check(); }
