#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// The console table as usual, then one line per goal: every counter "X"
// that comes with a counter "X_limit", taken from the median of the
// repetitions when the run was repeated, is checked against its limit.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    GoalReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override;
    void Finalize() override;

    // True once every goal seen so far was met.
    bool all_met() const;

private:
    struct Goal {
        std::string figure;
        double value = 0;
        double limit = 0;
    };

    void remember(const Run& run);

    // Benchmark name to its goals, in name order.
    std::map<std::string, std::vector<Goal>> goals_;
};
