#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "scsi/scsi_event.h"

// The bounded queue between the bus (producer, on the emulation thread) and
// one consumer thread. When full, the oldest event gives way and is counted
// in `dropped`; once `closed`, new events are discarded uncounted. All fields
// are guarded by `mutex`; use the operations below rather than the fields
// while the bus may emit.
struct ScsiEventQueue {
    static constexpr std::uint64_t kDefaultCapacity = 4096;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<ScsiEvent> events;
    std::uint64_t capacity = kDefaultCapacity;
    std::uint64_t dropped = 0;
    bool closed = false;

    // Producer side: adds a fully built event and wakes one waiter.
    void push(ScsiEvent event);

    // Consumer side.
    // The oldest event, waiting up to `timeout` for one; nothing when the
    // wait runs out, or at once when the queue is closed and empty.
    // duration::max() waits until an event comes or the queue is closed.
    std::optional<ScsiEvent> take(std::chrono::steady_clock::duration timeout);
    // Every queued event, oldest first, leaving the queue empty.
    std::deque<ScsiEvent> drain();
    // The count of events lost to a full queue since the last call.
    std::uint64_t take_dropped();
    // Stops all further additions and wakes every waiting consumer.
    void close();
};
