#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// A one-line bar redrawn in place:
// "Filling disc.dat [#########           ]  45%  120.0 MiB of 268.4 MiB  95.1 MiB/s  0:02 left".
// Whether jobs draw one at all is chosen once for the whole tool: on a
// terminal only (the default), always (-p, --progress) or never (-q, --quiet).
class ProgressBar {
public:
    enum class Display { kOnTerminal, kAlways, kNever };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static void choose(Display display);
    // Whether a job writing its bar to `out` draws it, by the choice made.
    static bool wanted_on(std::FILE* out);
    static bool wanted(Display display, bool terminal);

    ProgressBar(std::FILE* out, std::string label, std::uint64_t total, Clock clock = std::chrono::steady_clock::now);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void show(std::uint64_t done);
    // Clears the line so later output starts on a clean one.
    void finish();

    // The line for `done` bytes after `elapsed`, without the redraw codes.
    std::string line(std::uint64_t done, std::chrono::duration<double> elapsed) const;

private:
    std::FILE* out_;
    std::string label_;
    std::uint64_t total_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_drawn_;
    int last_percent_ = -1;
    bool drawn_ = false;
};
