/*
 * Reads CPU-time clocks in seconds and turns PairedTimer's totals of path and reference seconds
 * into counters on the benchmark state. report and report_extra read the totals built up by the
 * rounds, so they belong after the timing loop.
 */
#include "paired_timer.h"

#include <ctime>

namespace {

constexpr double kNanosecondsPerSecond = 1e9;

double seconds_of_clock(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / kNanosecondsPerSecond;
}

}  // namespace

double PairedTimer::thread_seconds() { return seconds_of_clock(CLOCK_THREAD_CPUTIME_ID); }

double PairedTimer::process_seconds() { return seconds_of_clock(CLOCK_PROCESS_CPUTIME_ID); }

double PairedTimer::per_unit_ns(double seconds, double units_per_round) const {
    // With no rounds or a non-positive unit count the result is 0 instead of a division by zero.
    if (rounds_ == 0 || units_per_round <= 0) {
        return 0;
    }
    // For example, 0.5 s over 10 rounds of 2 units gives 0.5e9 / 20 = 25,000,000 ns.
    return seconds * kNanosecondsPerSecond / (static_cast<double>(rounds_) * units_per_round);
}

void PairedTimer::report(double units_per_round, double ratio_limit) const {
    state_.counters["path_ns"] = per_unit_ns(path_seconds_, units_per_round);
    state_.counters["ref_ns"] = per_unit_ns(reference_seconds_, units_per_round);
    // The ratio is 0 when the reference took no measurable time.
    state_.counters["ratio"] = reference_seconds_ > 0 ? path_seconds_ / reference_seconds_ : 0;
    // Only a positive limit adds "ratio_limit", so the default of 0 produces no goal for the
    // reporter.
    if (ratio_limit > 0) {
        state_.counters["ratio_limit"] = ratio_limit;
    }
}

void PairedTimer::report_extra(double units_per_round, double limit_ns) const {
    // This is negative when the path is cheaper than the reference.
    state_.counters["extra_ns"] = per_unit_ns(path_seconds_ - reference_seconds_, units_per_round);
    state_.counters["extra_ns_limit"] = limit_ns;
}
