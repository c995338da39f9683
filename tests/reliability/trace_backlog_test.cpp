// The trace queue between the bus and a host consumer that stops taking
// events while the machine runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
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

constexpr int kCommands = 300;

// Reads and writes of one sector through a disc on a bus that traces every
// register access into `queue`. After each command `after_command` runs.
template <class AfterCommand>
void run_commands(const std::filesystem::path& dat, ScsiEventQueue& queue, AfterCommand after_command) {
    ScsiHardDisc disc(HardDiskImage::create(dat, 1, 2));
    ScsiBus bus;
    bus.set_target(0, &disc);
    bus.set_event_queue(&queue);
    bus.set_trace_registers(true);
    BusDriver cpu(bus);
    const Bytes sector(256, 0x5A);
    for (int i = 0; i < kCommands; ++i) {
        const auto lba = static_cast<std::uint8_t>(i % 66);
        if (i % 2 == 0) {
            cpu.command(0x01, Bytes{0x0A, 0x00, 0x00, lba, 0x01, 0x00}, sector);
        } else {
            cpu.command(0x01, Bytes{0x08, 0x00, 0x00, lba, 0x01, 0x00});
        }
        after_command();
    }
}

std::size_t queued(ScsiEventQueue& queue) {
    std::lock_guard lock(queue.mutex);
    return queue.events.size();
}

// The consumer takes a few hundred events and then stops for good while the
// bus goes on: the queue never holds more than its capacity, and every event
// made is either taken, still queued or counted as dropped.
TEST(TraceBacklog, StoppedConsumerCostsNoMoreThanTheCapacity) {
    constexpr std::uint64_t kCapacity = 128;
    constexpr int kTakenBeforeStopping = 500;
    TempDir dir;

    ScsiEventQueue everything;
    everything.capacity = std::numeric_limits<std::uint64_t>::max();
    run_commands(dir / "reference.dat", everything, [] {});
    const std::uint64_t made = everything.events.size();

    ScsiEventQueue queue;
    queue.capacity = kCapacity;
    std::atomic<std::uint64_t> taken{0};
    std::thread consumer([&] {
        while (taken < kTakenBeforeStopping && queue.take(std::chrono::seconds(30))) {
            ++taken;
        }
    });
    std::size_t most_queued = 0;
    run_commands(dir / "disc.dat", queue, [&] { most_queued = std::max(most_queued, queued(queue)); });
    consumer.join();

    EXPECT_LE(most_queued, kCapacity);
    EXPECT_EQ(queued(queue), kCapacity) << "the newest events are kept";
    EXPECT_EQ(taken.load(), std::uint64_t{kTakenBeforeStopping});
    EXPECT_EQ(taken.load() + queue.take_dropped() + kCapacity, made);
}

}  // namespace
