/*
 * Runs a program to its end with posix_spawnp and reads its user and system CPU time from wait4.
 * pair feeds two such runs per iteration into PairedTimer, and turns the -1 that cpu_seconds gives
 * for a failed run into a skipped benchmark.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "paired_timer.h"

// posix_spawnp hands the parent's environment to the child through this.
extern char** environ;

namespace {

constexpr double kSecondsPerMicrosecond = 1e-6;

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * kSecondsPerMicrosecond;
}

}  // namespace

double ChildProcess::cpu_seconds(std::vector<std::string> words) {
    std::vector<char*> argv;
    // argv points into the strings' own buffers, which is why words is a non-const copy that lives
    // until the spawn is done.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptor 1 (standard output) is opened on /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    double seconds = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        // A death by signal or a nonzero exit leaves seconds at -1.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return seconds;
}

void ChildProcess::pair(benchmark::State& state, const std::vector<std::string>& path,
                        const std::vector<std::string>& reference, double ratio_limit,
                        const std::function<void()>& tidy) {
    const auto run = [&state](const std::vector<std::string>& words) {
        const double seconds = cpu_seconds(words);
        if (seconds < 0) state.SkipWithError("a program failed");
        return seconds;
    };
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.measured_round([&] { return run(path); }, [&] { return run(reference); });
        tidy();
    }
    timer.report(1, ratio_limit);
}
