#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

// Times the project's path and the plainest reference doing the same work,
// alternately, one round of each per benchmark iteration, so that both see
// the same load on a shared machine. Times are the thread's CPU time (user
// and system), which leaves out the time other processes hold the CPU. The
// path's time is the iteration time (the benchmark must UseManualTime); the
// report adds per-unit times and their ratio as counters.
class PairedTimer {
public:
    explicit PairedTimer(benchmark::State& state) : state_(state) {}

    // Runs both once; the order swaps every other round so neither always
    // finds the caches warmed by the other.
    template <typename Path, typename Reference>
    void round(Path&& path, Reference&& reference) {
        const bool path_first = rounds_ % 2 == 0;
        double path_seconds = 0;
        if (path_first) {
            path_seconds = seconds_of(path);
        }
        reference_seconds_ += seconds_of(reference);
        if (!path_first) {
            path_seconds = seconds_of(path);
        }
        record(path_seconds);
    }

    // The same for bodies that time themselves (another process's CPU time,
    // or every thread's) and return their seconds.
    template <typename Path, typename Reference>
    void measured_round(Path&& path, Reference&& reference) {
        const bool path_first = rounds_ % 2 == 0;
        const double first = path_first ? path() : 0;
        reference_seconds_ += reference();
        record(path_first ? first : path());
    }

    // CPU time of the whole process, every thread's.
    static double process_seconds();

    // Counters "path_ns" and "ref_ns" (nanoseconds per unit, where one body
    // handles `units_per_round` units) and "ratio"; a goal adds "ratio_limit".
    void report(double units_per_round, double ratio_limit = 0) const;
    // Adds "extra_ns", what the path costs per unit above the reference,
    // and its goal "extra_ns_limit".
    void report_extra(double units_per_round, double limit_ns) const;

private:
    template <typename Body>
    static double seconds_of(Body& body) {
        const double start = thread_seconds();
        body();
        return thread_seconds() - start;
    }

    static double thread_seconds();

    double per_unit_ns(double seconds, double units_per_round) const;
    void record(double path_seconds) {
        path_seconds_ += path_seconds;
        ++rounds_;
        state_.SetIterationTime(path_seconds);
    }

    benchmark::State& state_;
    std::uint64_t rounds_ = 0;
    double path_seconds_ = 0;
    double reference_seconds_ = 0;
};
