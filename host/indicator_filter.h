#pragma once

#include <chrono>
#include <memory>

// Turns an indicator's raw activity into what the light shows, for instance
// stretching short bursts so that the eye can see them. Times are the
// indicator registry's clock readings since its epoch. A filter is told
// changes on the emulation thread and asked on the display thread, so
// implementations keep their state in atomics.
class IndicatorFilter {
public:
    IndicatorFilter() = default;
    virtual ~IndicatorFilter();
    IndicatorFilter(const IndicatorFilter&) = delete;
    IndicatorFilter& operator=(const IndicatorFilter&) = delete;

    // Told at every trigger (active) and at the release that ends one.
    virtual void on_change(bool active, std::chrono::nanoseconds now) = 0;
    // Whether the light is on at `now` while the raw state is `active`.
    virtual bool lit(bool active, std::chrono::nanoseconds now) const = 0;
};

// A light that is on while triggered and for `pulse_width` after the last
// trigger ended; a new trigger restarts the pulse.
std::unique_ptr<IndicatorFilter> make_retriggerable_monostable_filter(
    std::chrono::milliseconds pulse_width);
