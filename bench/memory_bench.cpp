// Goal 7: what a 65,535-block READ(10) through the bus holds at its peak,
// above what the process held before it, against the transfer's own size.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>

#include "bench_cdbs.h"
#include "bench_disc.h"
#include "live_bytes.h"
#include "scsi/scsi_bus.h"
#include "scsi/scsi_values.h"

namespace {

constexpr std::uint8_t kData = ScsiBus::kRegisterData;
constexpr double kTransferBytes = scsi::kMaxTransferBytes;
constexpr double kLimit = 1.2;
constexpr double kBytesPerKibibyte = 1024;

double max_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * kBytesPerKibibyte;
}

void read_whole_transfer(ScsiBus& bus) {
    bus.write_register(kData, 0x01);
    bus.write_register(ScsiBus::kRegisterSelect, 0);
    for (const std::uint8_t byte : bench_cdb::read10(0, bench_cdb::kMaxBlocks10)) {
        bus.write_register(kData, byte);
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < scsi::kMaxTransferBytes + 2; ++i) {  // data, status, message
        sum = static_cast<std::uint8_t>(sum + bus.read_register(kData));
    }
    benchmark::DoNotOptimize(sum);
}

void BM_Read10PeakMemory(benchmark::State& state) {
    BenchDisc disc(200, 10);
    ScsiBus bus;
    bus.set_target(0, &disc.disc());
    // The resident set's growth shows only the first time: later commands
    // reuse the memory the first one made resident.
    static const double kResidentBefore = max_resident_bytes();
    static bool first = true;
    static double resident_growth = 0;
    double heap_growth = 0;
    for (auto _ : state) {
        const std::size_t before = LiveBytes::current();
        LiveBytes::reset_peak();
        read_whole_transfer(bus);
        heap_growth = static_cast<double>(LiveBytes::peak() - before);
        if (bus.phase() != ScsiPhase::BUS_FREE || LiveBytes::current() != before) {
            state.SkipWithError("the command did not finish or left memory held");
        }
        if (first) {
            resident_growth = max_resident_bytes() - kResidentBefore;
            first = false;
        }
    }
    state.counters["heap_ratio"] = heap_growth / kTransferBytes;
    state.counters["heap_ratio_limit"] = kLimit;
    state.counters["rss_ratio"] = resident_growth / kTransferBytes;
    state.counters["rss_ratio_limit"] = kLimit;
}
BENCHMARK(BM_Read10PeakMemory)->Unit(benchmark::kMillisecond);

}  // namespace
