// The trace queue between the bus and a host consumer that stops taking
// events while the machine runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "bus/bus_driver.h"
#include "image/hard_disk_image.h"
#include "scsi/scsi_bus.h"
#include "scsi/scsi_event_queue.h"
#include "scsi/scsi_hard_disc.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A disc on a bus that traces every register access into a queue, driven by
// alternate one-sector writes and reads.
class TracedDisc {
public:
    TracedDisc(const std::filesystem::path& dat, ScsiEventQueue& queue)
        : disc_(HardDiskImage::create(dat, 1, 2)) {
        bus_.set_target(0, &disc_);
        bus_.set_event_queue(&queue);
        bus_.set_trace_registers(true);
    }

    void run_command() {
        const auto lba = static_cast<std::uint8_t>(commands_ % 66);
        if (commands_ % 2 == 0) {
            cpu_.command(0x01, Bytes{0x0A, 0x00, 0x00, lba, 0x01, 0x00}, Bytes(256, 0x5A));
        } else {
            cpu_.command(0x01, Bytes{0x08, 0x00, 0x00, lba, 0x01, 0x00});
        }
        ++commands_;
    }
    int commands() const { return commands_; }

private:
    ScsiHardDisc disc_;
    ScsiBus bus_;
    BusDriver cpu_{bus_};
    int commands_ = 0;
};

std::size_t queued(ScsiEventQueue& queue) {
    std::lock_guard lock(queue.mutex);
    return queue.events.size();
}

// The consumer takes a few hundred events and then stops for good while the
// bus goes on: the queue never holds more than its capacity, and every event
// made is either taken, still queued or counted as dropped.
TEST(TraceBacklog, StoppedConsumerCostsNoMoreThanTheCapacity) {
    constexpr std::uint64_t kCapacity = 128;
    constexpr std::uint64_t kTakenBeforeStopping = 500;
    constexpr int kMostCommands = 100'000;
    constexpr int kCommandsAfterStopping = 100;
    TempDir dir;

    ScsiEventQueue queue;
    queue.capacity = kCapacity;
    std::atomic<std::uint64_t> taken{0};
    std::thread consumer([&] {
        while (taken < kTakenBeforeStopping && queue.take(std::chrono::seconds(30))) {
            ++taken;
        }
    });
    TracedDisc machine(dir / "disc.dat", queue);
    std::size_t most_queued = 0;
    const auto run = [&] {
        machine.run_command();
        most_queued = std::max(most_queued, queued(queue));
    };
    while (taken < kTakenBeforeStopping && machine.commands() < kMostCommands) {
        run();
    }
    consumer.join();
    for (int i = 0; i < kCommandsAfterStopping; ++i) {
        run();
    }

    // The same commands with nothing lost tell how many events there were.
    ScsiEventQueue everything;
    everything.capacity = std::numeric_limits<std::uint64_t>::max();
    TracedDisc reference(dir / "reference.dat", everything);
    while (reference.commands() < machine.commands()) {
        reference.run_command();
    }
    const std::uint64_t made = everything.events.size();

    EXPECT_EQ(taken.load(), kTakenBeforeStopping);
    EXPECT_LE(most_queued, kCapacity);
    EXPECT_EQ(queued(queue), kCapacity) << "the newest events are kept";
    EXPECT_EQ(taken.load() + queue.take_dropped() + kCapacity, made);
}

}  // namespace
