#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/indicator_filter.h"

// The machine's indicator registry: the lights (drive activity and the like)
// that devices register before the machine starts and then switch on and off
// from the emulation thread while the display reads them.
//
// Clock gives the time types; the readings come from a time source that is
// Clock::now unless the owner passes another (a fake one in tests).
template <class Clock>
class IndicatorsBase {
public:
    using TimePoint = typename Clock::time_point;
    using TimeSource = std::function<TimePoint()>;
    using Attributes = std::unordered_map<std::string, std::string>;

    explicit IndicatorsBase(TimeSource now = &Clock::now) : now_(std::move(now)) {}

    // Adds a light and returns its index; refused once the registry started.
    // A name registered again gets a further entry and then maps to it.
    std::uint16_t register_indicator(const std::string& id, std::unique_ptr<IndicatorFilter> filter,
                                     Attributes attributes);
    // Ends registration; the display may read the lights from now on.
    void start() { started_.store(true, std::memory_order_release); }
    bool started() const { return started_.load(std::memory_order_acquire); }

    // Raw activity of one light (triggered or released); unknown indices are ignored.
    void set_active(std::uint16_t index, bool active);
    // Whether the light shows now, after its filter.
    bool is_lit(std::uint16_t index) const;

    std::size_t size() const;
    std::optional<std::uint16_t> find(const std::string& name) const;
    std::string name(std::uint16_t index) const;
    Attributes attributes(std::uint16_t index) const;

private:
    struct Entry {
        Entry(std::string entry_name, std::unique_ptr<IndicatorFilter> entry_filter,
              Attributes entry_attributes)
            : name(std::move(entry_name)),
              filter(std::move(entry_filter)),
              attributes(std::move(entry_attributes)) {}
        // Growing the sequence carries the flag over by an atomic read.
        Entry(Entry&& other) noexcept
            : name(std::move(other.name)),
              filter(std::move(other.filter)),
              attributes(std::move(other.attributes)),
              active(other.active.load()) {}

        std::string name;
        std::unique_ptr<IndicatorFilter> filter;
        Attributes attributes;
        std::atomic<bool> active{false};
    };

    std::chrono::nanoseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(now_().time_since_epoch());
    }

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::uint16_t> index_by_name_;
    mutable std::shared_mutex mutex_;
    std::atomic<bool> started_{false};
    TimeSource now_;
};

template <class Clock>
std::uint16_t IndicatorsBase<Clock>::register_indicator(const std::string& id,
                                                        std::unique_ptr<IndicatorFilter> filter,
                                                        Attributes attributes) {
    if (started_.load(std::memory_order_acquire)) {
        throw std::logic_error("Indicators::register_indicator(\"" + id +
                               "\") called after start(); registration must complete before start()");
    }
    std::unique_lock lock(mutex_);
    const auto index = static_cast<std::uint16_t>(entries_.size());
    index_by_name_[id] = index;
    entries_.emplace_back(id, std::move(filter), std::move(attributes));
    return index;
}

template <class Clock>
void IndicatorsBase<Clock>::set_active(std::uint16_t index, bool active) {
    std::shared_lock lock(mutex_);
    if (index >= entries_.size()) {
        return;
    }
    Entry& entry = entries_[index];
    const bool was_active = entry.active.exchange(active);
    if (active || was_active) {
        entry.filter->on_change(active, elapsed());
    }
}

template <class Clock>
bool IndicatorsBase<Clock>::is_lit(std::uint16_t index) const {
    std::shared_lock lock(mutex_);
    if (index >= entries_.size()) {
        return false;
    }
    const Entry& entry = entries_[index];
    return entry.filter->lit(entry.active.load(), elapsed());
}

template <class Clock>
std::size_t IndicatorsBase<Clock>::size() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
}

template <class Clock>
std::optional<std::uint16_t> IndicatorsBase<Clock>::find(const std::string& name) const {
    std::shared_lock lock(mutex_);
    const auto found = index_by_name_.find(name);
    if (found == index_by_name_.end()) {
        return std::nullopt;
    }
    return found->second;
}

template <class Clock>
std::string IndicatorsBase<Clock>::name(std::uint16_t index) const {
    std::shared_lock lock(mutex_);
    return index < entries_.size() ? entries_[index].name : std::string{};
}

template <class Clock>
typename IndicatorsBase<Clock>::Attributes IndicatorsBase<Clock>::attributes(
    std::uint16_t index) const {
    std::shared_lock lock(mutex_);
    return index < entries_.size() ? entries_[index].attributes : Attributes{};
}

using SteadyClock = std::chrono::steady_clock;
using Indicators = IndicatorsBase<SteadyClock>;

// The host library carries the one registry the machine uses.
extern template class IndicatorsBase<SteadyClock>;
