// Bus captures of one long READ(10) through the adapter's registers, in each
// format, with and without the register events, against the same command
// traced into a queue whose consumer only counts the events: the events
// themselves are the floor that writing a capture adds to.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_cdbs.h"
#include "bench_disc.h"
#include "host/acorn_scsi_host_adapter.h"
#include "paired_timer.h"
#include "scsi/scsi_event_queue.h"
#include "tools/capture/trace_capture.h"
#include "tools/capture/trace_selection.h"
#include "tools/host/register_cpu.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kDiscId = 0;
constexpr std::uint16_t kCylinders = 200;
constexpr std::uint8_t kHeads = 10;
// 4,096 sectors, 1 MiB: a million register reads, a second or so a round.
constexpr std::uint16_t kBlocks = 4096;
constexpr double kDataBytes = double{kBlocks} * 256;

// Takes the events off the queue and counts them, keeping the emulation
// thread waiting as a capture does, so no event is lost.
class CountingConsumer {
public:
    explicit CountingConsumer(ScsiEventQueue& queue) : queue_(queue), thread_([this] { consume(); }) {}
    ~CountingConsumer() {
        {
            std::lock_guard lock(queue_.mutex);
            stopping_ = true;
        }
        queue_.cv.notify_all();
        thread_.join();
    }
    CountingConsumer(const CountingConsumer&) = delete;
    CountingConsumer& operator=(const CountingConsumer&) = delete;

    void keep_up() {
        std::unique_lock lock(queue_.mutex);
        taken_.wait(lock, [this] { return queue_.events.size() * 2 <= queue_.capacity; });
    }
    std::uint64_t counted() const { return counted_; }

private:
    void consume() {
        std::deque<ScsiEvent> batch;
        for (;;) {
            {
                std::unique_lock lock(queue_.mutex);
                queue_.cv.wait(lock, [this] { return !queue_.events.empty() || stopping_; });
                if (queue_.events.empty()) return;
                batch.swap(queue_.events);
            }
            taken_.notify_all();
            counted_ += batch.size();
            batch.clear();
        }
    }

    ScsiEventQueue& queue_;
    std::condition_variable taken_;
    bool stopping_ = false;
    std::uint64_t counted_ = 0;
    std::thread thread_;
};

struct Traced {
    ScsiEventQueue queue;
    AcornScsiHostAdapter adapter;
    RegisterCpu cpu{adapter};

    explicit Traced(ScsiHardDisc& disc, bool registers) {
        adapter.bus().set_target(kDiscId, &disc);
        adapter.attach_trace(&queue, registers);
    }
};

const char* const kNames[] = {"capture.txt", "capture.vcd", "capture.jsonl"};

// Goal: writing a capture costs at most 1.5 times the events traced into a
// counting queue. Arguments: the format (0 text, 1 VCD, 2 JSON Lines) and
// whether the register events are written.
void BM_CaptureAgainstCountedEvents(benchmark::State& state) {
    BenchDisc disc(kCylinders, kHeads);
    const auto cdb = bench_cdb::read10(0, kBlocks);
    const fs::path path = disc.scratch_path(kNames[state.range(0)]);
    const TraceSelection selection =
        TraceSelection::of_events(state.range(1) != 0 ? "" : "-register_access");
    const bool registers = selection.needs_register_accesses(path);
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.measured_round(
            [&] {
                Traced traced(disc.disc(), registers);
                const double start = PairedTimer::process_seconds();
                TraceCapture capture(traced.queue, path, {}, TraceCapture::Echo{}, selection);
                traced.cpu.set_observer([&capture] { capture.keep_up(); });
                traced.cpu.run(kDiscId, cdb);
                capture.finish();
                return PairedTimer::process_seconds() - start;
            },
            [&] {
                Traced traced(disc.disc(), registers);
                const double start = PairedTimer::process_seconds();
                {
                    CountingConsumer consumer(traced.queue);
                    traced.cpu.set_observer([&consumer] { consumer.keep_up(); });
                    traced.cpu.run(kDiscId, cdb);
                }
                return PairedTimer::process_seconds() - start;
            });
    }
    timer.report(1, 1.5);
    const double bytes = static_cast<double>(fs::file_size(path));
    state.counters["file_bytes_per_data_byte"] = bytes / kDataBytes;
    if (state.range(0) == 2 && state.range(1) == 0) {
        // Goal: JSON Lines without register events, at most 3 bytes a data byte.
        state.counters["file_bytes_per_data_byte_limit"] = 3;
    }
}
BENCHMARK(BM_CaptureAgainstCountedEvents)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->ArgNames({"format", "registers"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
