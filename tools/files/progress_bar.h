#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// A one-line bar redrawn in place on a terminal: "Filling disc.dat [####  ] 52%".
class ProgressBar {
public:
    ProgressBar(std::FILE* out, std::string label, std::uint64_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void show(std::uint64_t done);
    // Clears the line so later output starts on a clean one.
    void finish();

private:
    std::FILE* out_;
    std::string label_;
    std::uint64_t total_;
    int last_percent_ = -1;
    bool drawn_ = false;
};
