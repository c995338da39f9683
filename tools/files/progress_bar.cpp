#include "tools/files/progress_bar.h"

#include <algorithm>
#include <utility>

namespace {
constexpr int kWidth = 40;
}

ProgressBar::ProgressBar(std::FILE* out, std::string label, std::uint64_t total)
    : out_(out), label_(std::move(label)), total_(total) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::show(std::uint64_t done) {
    const std::uint64_t clamped = std::min(done, total_);
    const int percent = total_ == 0 ? 100 : static_cast<int>(clamped * 100 / total_);
    if (percent == last_percent_) return;
    last_percent_ = percent;
    const int filled = percent * kWidth / 100;
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kWidth - filled), ' ');
    std::fprintf(out_, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
    std::fflush(out_);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (!drawn_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    drawn_ = false;
}
