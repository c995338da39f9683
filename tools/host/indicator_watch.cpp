/*
 * Prints a LIGHT line each time one indicator's lit state differs from the last one seen. The
 * constructor fixes the caption as the indicator's name plus its label attribute in brackets, if
 * it has one, and records the starting state without printing it. wait_until_off repeats look
 * every 5 ms.
 */
#include "tools/host/indicator_watch.h"

#include <chrono>
#include <thread>
#include <utility>

namespace {

constexpr auto kLookInterval = std::chrono::milliseconds(5);
constexpr auto kLongestWait = std::chrono::seconds(1);

}  // namespace

IndicatorWatch::IndicatorWatch(const Indicators& indicators, std::uint16_t index, std::FILE* out,
                               std::string indent)
    : indicators_(indicators), index_(index), out_(out), indent_(std::move(indent)) {
    const auto attributes = indicators_.attributes(index_);
    const auto label = attributes.find("label");
    caption_ = indicators_.name(index_) +
               (label == attributes.end() ? std::string{} : " (" + label->second + ")");
    lit_ = indicators_.is_lit(index_);
}

void IndicatorWatch::look() {
    const bool lit = indicators_.is_lit(index_);
    if (lit == lit_) return;
    lit_ = lit;
    std::fprintf(out_, "%sLIGHT    %s %s\n", indent_.c_str(), caption_.c_str(), lit ? "on" : "off");
}

void IndicatorWatch::wait_until_off() {
    // The deadline is fixed before the first look, so the wait ends after about a second even if
    // the light stays on.
    const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
    look();
    while (lit_ && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(kLookInterval);
        look();
    }
}
