/*
 * Draws a single progress line, which each redraw overwrites after a carriage return, and keeps
 * the tool-wide choice of whether bars are drawn at all. choose sets a file-scope setting, and
 * wanted_on combines it with whether the stream is a terminal. show throttles redraws by
 * percentage and time, line builds the text, and finish, which the destructor also runs, clears a
 * drawn line.
 */
#include "tools/files/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

constexpr int kWidth = 20;
// The rate and time left are guesses until the job has run this long.
constexpr std::chrono::duration<double> kSettling{0.25};
// Redrawn at least this often while the percentage stands still.
constexpr std::chrono::milliseconds kRedrawInterval{500};

ProgressBar::Display chosen = ProgressBar::Display::kOnTerminal;

// "120.0 MiB": powers of 1024, one decimal from KiB on.
std::string size_text(double bytes) {
    static constexpr std::array kUnits{"KiB", "MiB", "GiB", "TiB"};
    // 125829120 bytes divide once to 122880 KiB and again to 120 MiB, printed as "120.0 MiB"; TiB
    // is the last unit, so larger sizes stay in TiB.
    if (bytes < 1024) return std::to_string(static_cast<std::uint64_t>(bytes)) + " B";
    std::size_t unit = 0;
    bytes /= 1024;
    while (bytes >= 1024 && unit + 1 < kUnits.size()) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
    return text;
}

// "1:05" or "2:03:09".
std::string time_text(double seconds) {
    // Rounded up, so 64.2 seconds left shows as 1:05, and 3729 seconds as 1:02:09.
    const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    }
    return text;
}

}  // namespace

void ProgressBar::choose(Display display) { chosen = display; }

bool ProgressBar::wanted(Display display, bool terminal) {
    switch (display) {
        case Display::kAlways: return true;
        case Display::kNever: return false;
        case Display::kOnTerminal: break;
    }
    return terminal;
}

bool ProgressBar::wanted_on(std::FILE* out) { return wanted(chosen, isatty(fileno(out)) != 0); }

ProgressBar::ProgressBar(std::FILE* out, std::string label, std::uint64_t total, Clock clock)
    : out_(out), label_(std::move(label)), total_(total), clock_(std::move(clock)), start_(clock_()) {}

ProgressBar::~ProgressBar() { finish(); }

std::string ProgressBar::line(std::uint64_t done, std::chrono::duration<double> elapsed) const {
    const std::uint64_t clamped = std::min(done, total_);
    // A total of zero counts as done. 45 of 100 bytes gives 45%, and 45 * 20 / 100 fills 9 of the
    // 20 cells.
    const int percent = total_ == 0 ? 100 : static_cast<int>(clamped * 100 / total_);
    const int filled = percent * kWidth / 100;
    char head[16];
    std::snprintf(head, sizeof head, "] %3d%%  ", percent);
    std::string text = label_ + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kWidth - filled), ' ') + head +
                       size_text(static_cast<double>(clamped)) + " of " + size_text(static_cast<double>(total_));
    // Before kSettling has passed the rate is noise, and with nothing done a zero rate would give
    // an endless time left, so placeholders stand in.
    if (elapsed < kSettling || clamped == 0) return text + "  --/s  -:-- left";
    const double rate = static_cast<double>(clamped) / elapsed.count();
    return text + "  " + size_text(rate) + "/s  " + time_text(static_cast<double>(total_ - clamped) / rate) + " left";
}

void ProgressBar::show(std::uint64_t done) {
    const auto now = clock_();
    const int percent = total_ == 0 ? 100 : static_cast<int>(std::min(done, total_) * 100 / total_);
    // last_percent_ starts at -1, so the first call always draws. After that a call draws only
    // when the percentage changed or kRedrawInterval has passed, which keeps the rate and time
    // left fresh.
    if (percent == last_percent_ && now - last_drawn_ < kRedrawInterval) return;
    last_percent_ = percent;
    last_drawn_ = now;
    // \033[K clears what a longer line drawn before left behind.
    std::fprintf(out_, "\r%s\033[K", line(done, now - start_).c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ProgressBar::finish() {
    // A bar that never drew leaves the stream untouched.
    if (!drawn_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    drawn_ = false;
}
