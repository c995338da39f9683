#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

// A program run to its end from a benchmark, timed by the CPU time (user and
// system) it used, which leaves out the time other processes hold the CPU. A
// copy done inside the kernel counts as the system time of the process that
// asks for it. Its standard output goes to /dev/null.
class ChildProcess {
public:
    // The program's CPU seconds; -1 when it could not run or did not exit 0.
    static double cpu_seconds(std::vector<std::string> words);

    // Times `path` against `reference` through PairedTimer, one run of each
    // per iteration, with `tidy` after each round; reports the ratio of their
    // CPU times against `ratio_limit`. A program that fails stops the benchmark.
    static void pair(benchmark::State& state, const std::vector<std::string>& path,
                     const std::vector<std::string>& reference, double ratio_limit,
                     const std::function<void()>& tidy = [] {});
};
