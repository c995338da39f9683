/*
 * Extends the console reporter with a second table of goals. For each run that did not fail and is
 * either a plain iteration or the "median" aggregate, every counter "X" with a partner counter
 * "X_limit" is stored under the run's name. Finalize prints these goals in name order, each marked
 * "met" or "MISSED", and all_met answers whether every stored value is within its limit. Both read
 * only what ReportRuns has stored so far.
 */
#include "goal_reporter.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <string_view>

namespace {

constexpr std::string_view kLimitSuffix = "_limit";
constexpr std::string_view kMedian = "median";
constexpr int kNameWidth = 48;
constexpr int kFigureWidth = 10;
constexpr int kNumberWidth = 11;

// The name must be strictly longer than the suffix, so a counter named just "_limit" is never a
// limit and no goal ever has an empty figure.
bool is_limit(const std::string& name) {
    return name.size() > kLimitSuffix.size() &&
           std::string_view(name).substr(name.size() - kLimitSuffix.size()) == kLimitSuffix;
}

// Equality counts as met: a ratio of 1.2 against a limit of 1.2 passes.
bool met(double value, double limit) { return value <= limit; }

}  // namespace

void GoalReporter::ReportRuns(const std::vector<Run>& reports) {
    benchmark::ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
        // A repeated run's median comes after its repetitions and replaces them.
        const bool single = run.run_type == Run::RT_Iteration;
        // Runs that report an error are skipped, and so are aggregates other than the median, such
        // as mean and stddev.
        if (!run.error_occurred && (single || run.aggregate_name == kMedian)) {
            remember(run);
        }
    }
}

void GoalReporter::remember(const Run& run) {
    std::vector<Goal> goals;
    // A "_limit" counter with no counter of the base name is dropped without notice.
    for (const auto& [name, limit] : run.counters) {
        if (!is_limit(name)) {
            continue;
        }
        const std::string figure = name.substr(0, name.size() - kLimitSuffix.size());
        const auto value = run.counters.find(figure);
        if (value != run.counters.end()) {
            goals.push_back({figure, value->second.value, limit.value});
        }
    }
    if (!goals.empty()) {
        // Assignment replaces whatever was stored under this name, so a median overwrites the
        // goals stored from its repetitions. A run with no goals leaves any earlier entry in
        // place.
        goals_[run.run_name.str()] = std::move(goals);
    }
}

// With no goals stored this is vacuously true.
bool GoalReporter::all_met() const {
    return std::all_of(goals_.begin(), goals_.end(), [](const auto& entry) {
        return std::all_of(entry.second.begin(), entry.second.end(),
                           [](const Goal& goal) { return met(goal.value, goal.limit); });
    });
}

void GoalReporter::Finalize() {
    // Without goals the output is exactly the plain console report.
    if (goals_.empty()) {
        return;
    }
    std::ostream& out = GetOutputStream();
    out << '\n' << std::left << std::setw(kNameWidth) << "goal" << std::setw(kFigureWidth)
        << "figure" << std::right << std::setw(kNumberWidth) << "value" << std::setw(kNumberWidth)
        << "limit" << '\n';
    // These settings stay on the stream, and every value prints with three decimals, so 1.2
    // appears as "1.200".
    out << std::fixed << std::setprecision(3);
    for (const auto& [benchmark_name, goals] : goals_) {
        for (const Goal& goal : goals) {
            // setw only pads, so a benchmark name longer than 48 characters pushes the later
            // columns to the right.
            out << std::left << std::setw(kNameWidth) << benchmark_name << std::setw(kFigureWidth)
                << goal.figure << std::right << std::setw(kNumberWidth) << goal.value
                << std::setw(kNumberWidth) << goal.limit << "  "
                << (met(goal.value, goal.limit) ? "met" : "MISSED") << '\n';
        }
    }
    out.flush();
}
