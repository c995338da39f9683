// The entry point of every benchmark program: the usual flags, the console
// table, then the goals; the exit status tells whether every goal was met.

#include <benchmark/benchmark.h>

#include "goal_reporter.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.all_met() ? 0 : 1;
}
