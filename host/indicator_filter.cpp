/*
 * Implements the retriggerable monostable filter. Each change stores a deadline of now plus the
 * pulse width in an atomic, and the light counts as on while the raw input is active or until that
 * deadline passes.
 */
#include "host/indicator_filter.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace {

class RetriggerableMonostableFilter final : public IndicatorFilter {
public:
    explicit RetriggerableMonostableFilter(std::chrono::milliseconds pulse_width)
        : pulse_width_(pulse_width) {}

    // Example: with a 250 ms width, a release at 1 s keeps the light on until 1.25 s.
    void on_change(bool /*active*/, std::chrono::nanoseconds now) override {
        // Both edges restart the pulse: the input was active up to a release.
        lit_until_.store((now + pulse_width_).count(), std::memory_order_relaxed);
    }

    bool lit(bool active, std::chrono::nanoseconds now) const override {
        return active || now.count() < lit_until_.load(std::memory_order_relaxed);
    }

private:
    std::chrono::nanoseconds pulse_width_;
    // Starts at the lowest int64 value, so a filter that has never been told a change is lit only
    // while active.
    std::atomic<std::int64_t> lit_until_{std::numeric_limits<std::int64_t>::min()};
};

}  // namespace

IndicatorFilter::~IndicatorFilter() = default;

std::unique_ptr<IndicatorFilter> make_retriggerable_monostable_filter(
    std::chrono::milliseconds pulse_width) {
    return std::make_unique<RetriggerableMonostableFilter>(pulse_width);
}
