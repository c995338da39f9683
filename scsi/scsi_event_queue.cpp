#include "scsi/scsi_event_queue.h"

#include <utility>

void ScsiEventQueue::push(ScsiEvent event) {
    std::lock_guard lock(mutex);
    if (closed) {
        return;
    }
    // The loop also copes with an owner that lowered the capacity, and never
    // leaves a capacity of 0 to empty a queue that is already empty.
    while (!events.empty() && events.size() >= capacity) {
        events.pop_front();
        ++dropped;
    }
    events.push_back(std::move(event));
    cv.notify_one();
}

std::optional<ScsiEvent> ScsiEventQueue::take(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mutex);
    const auto ready = [this] { return !events.empty() || closed; };
    // A timeout that reaches past the clock's last reading means "for ever";
    // adding it to now would overflow.
    const auto now = std::chrono::steady_clock::now();
    if (timeout >= std::chrono::steady_clock::time_point::max() - now) {
        cv.wait(lock, ready);
    } else {
        cv.wait_until(lock, now + timeout, ready);
    }
    if (events.empty()) {
        return std::nullopt;
    }
    std::optional<ScsiEvent> event(std::move(events.front()));
    events.pop_front();
    return event;
}

std::deque<ScsiEvent> ScsiEventQueue::drain() {
    std::deque<ScsiEvent> taken;
    std::lock_guard lock(mutex);
    taken.swap(events);
    return taken;
}

std::uint64_t ScsiEventQueue::take_dropped() {
    std::lock_guard lock(mutex);
    return std::exchange(dropped, 0);
}

void ScsiEventQueue::close() {
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    cv.notify_all();
}
