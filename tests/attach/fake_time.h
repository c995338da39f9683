#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include "host/indicators_base.h"

// A clock that moves only when the test moves it, for the indicator registry.
class FakeTime {
public:
    Indicators::TimeSource source() {
        return [this] { return now_; };
    }
    void advance(std::chrono::milliseconds step) { now_ += step; }

private:
    SteadyClock::time_point now_{std::chrono::hours(1)};
};

// Right after a release: whether the light still shows 1 ms before the
// 250 ms activity pulse ends, and whether it shows once it has ended.
inline std::pair<bool, bool> light_around_pulse_end(FakeTime& time, const Indicators& indicators,
                                                    std::uint16_t index) {
    using namespace std::chrono_literals;
    time.advance(249ms);
    const bool before = indicators.is_lit(index);
    time.advance(1ms);
    return {before, indicators.is_lit(index)};
}

inline constexpr std::pair<bool, bool> kPulseThenDark{true, false};
