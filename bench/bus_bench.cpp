// The bus as the emulated computer drives it: one register access at a time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "bench_cdbs.h"
#include "bench_disc.h"
#include "descriptor.h"
#include "paired_timer.h"
#include "scsi/scsi_bus.h"
#include "scsi/scsi_event_queue.h"
#include "scsi/scsi_values.h"

namespace {

constexpr std::uint8_t kData = ScsiBus::kRegisterData;
constexpr std::uint8_t kStatus = ScsiBus::kRegisterStatus;
constexpr std::uint8_t kSelect = ScsiBus::kRegisterSelect;
constexpr std::uint8_t kTargetMask = 0x01;
constexpr std::uint8_t kDataInStatus = 0x62;

// 200 cylinders of 10 heads: 66,000 sectors, room for the longest READ(10).
constexpr std::uint16_t kCylinders = 200;
constexpr std::uint8_t kHeads = 10;

// Select, six CDB bytes, status and message.
constexpr std::size_t kAccessesPerTestUnitReady = 10;
constexpr std::size_t kTracedStatusReads = 100'000;

// The plainest way to hand out bytes one call at a time: what the register
// interface costs at the least.
class ByteSource {
public:
    explicit ByteSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    [[gnu::noinline]] std::uint8_t next() { return bytes_[position_++]; }
    void rewind() { position_ = 0; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

void select_and_send(ScsiBus& bus, std::span<const std::uint8_t> cdb) {
    bus.write_register(kData, kTargetMask);
    bus.write_register(kSelect, 0);
    for (const std::uint8_t byte : cdb) {
        bus.write_register(kData, byte);
    }
}

void read_status_and_message(ScsiBus& bus) {
    benchmark::DoNotOptimize(bus.read_register(kData));
    benchmark::DoNotOptimize(bus.read_register(kData));
}

void test_unit_ready(ScsiBus& bus) {
    select_and_send(bus, bench_cdb::kTestUnitReady);
    read_status_and_message(bus);
}

// `count` bytes through one plain call each: the least that many register
// reads can cost.
void plain_calls(ByteSource& source, std::size_t count) {
    source.rewind();
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum + source.next());
    }
    benchmark::DoNotOptimize(sum);
}

void read_data_in(ScsiBus& bus, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum + bus.read_register(kData));
    }
    benchmark::DoNotOptimize(sum);
}

// Goal 1: the 16,776,960 bytes of a 65,535-block READ(10) read through the
// data register, against the same bytes through one plain call each.
void BM_DataInThroughRegisters(benchmark::State& state) {
    BenchDisc disc(kCylinders, kHeads);
    ScsiBus bus;
    bus.set_target(0, &disc.disc());
    ByteSource source(BenchDisc::pattern(scsi::kMaxTransferBytes));
    PairedTimer timer(state);
    for (auto _ : state) {
        select_and_send(bus, bench_cdb::read10(0, bench_cdb::kMaxBlocks10));
        if (bus.status_register() != kDataInStatus) {
            state.SkipWithError("READ(10) did not enter DATA_IN");
            break;
        }
        timer.round([&] { read_data_in(bus, scsi::kMaxTransferBytes); },
                    [&] { plain_calls(source, scsi::kMaxTransferBytes); });
        read_status_and_message(bus);
    }
    state.SetLabel("per byte");
    timer.report(static_cast<double>(scsi::kMaxTransferBytes), 1.5);
}
BENCHMARK(BM_DataInThroughRegisters)->UseManualTime()->Unit(benchmark::kMillisecond);

enum class Direction { kRead, kWrite };

constexpr std::size_t kSectorSize = 256;
// Select, six CDB bytes, 256 data bytes, status and message.
constexpr std::size_t kAccessesPerSector = 2 + 6 + kSectorSize + 2;
constexpr std::size_t kSectorsPerRound = 1000;

// Sectors scattered over the whole disc, the same for every run.
std::vector<std::uint32_t> random_lbas(std::uint32_t total) {
    std::mt19937 generator(11);
    std::uniform_int_distribution<std::uint32_t> lba(0, total - 1);
    std::vector<std::uint32_t> lbas(kSectorsPerRound);
    for (std::uint32_t& each : lbas) {
        each = lba(generator);
    }
    return lbas;
}

void write_data_out(ScsiBus& bus, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        bus.write_register(kData, byte);
    }
}

// One sector moved through the registers, as the computer's driver moves
// it; returns the status byte.
std::uint8_t transfer_sector(ScsiBus& bus, Direction direction, std::uint32_t lba,
                             std::span<const std::uint8_t> data) {
    if (direction == Direction::kRead) {
        select_and_send(bus, bench_cdb::read6(lba, 1));
        read_data_in(bus, kSectorSize);
    } else {
        select_and_send(bus, bench_cdb::write6(lba, 1));
        write_data_out(bus, data);
    }
    const std::uint8_t status = bus.read_register(kData);
    benchmark::DoNotOptimize(bus.read_register(kData));
    return status;
}

// The floor: one pread or pwrite of the sector and as many plain calls as
// the registers take accesses.
void transfer_sector_plainly(int fd, Direction direction, std::uint32_t lba,
                             std::vector<std::uint8_t>& buffer, ByteSource& source) {
    const auto offset = static_cast<off_t>(std::uint64_t{lba} * kSectorSize);
    if (direction == Direction::kRead) {
        benchmark::DoNotOptimize(::pread(fd, buffer.data(), kSectorSize, offset));
    } else {
        benchmark::DoNotOptimize(::pwrite(fd, buffer.data(), kSectorSize, offset));
    }
    plain_calls(source, kAccessesPerSector);
}

// Goal 8: READ(6) and WRITE(6) of one random sector through the registers,
// against the floor.
void BM_OneSector(benchmark::State& state) {
    const auto direction = static_cast<Direction>(state.range(0));
    BenchDisc disc(kCylinders, kHeads);
    ScsiBus bus;
    bus.set_target(0, &disc.disc());
    const Descriptor file(disc.dat_path(), O_RDWR);
    const std::vector<std::uint32_t> lbas = random_lbas(disc.disc().image()->total_sectors());
    const std::vector<std::uint8_t> data = BenchDisc::pattern(kSectorSize);
    std::vector<std::uint8_t> buffer = data;
    ByteSource source{std::vector<std::uint8_t>(kAccessesPerSector)};
    bool all_good = true;
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.round(
            [&] {
                for (const std::uint32_t lba : lbas) {
                    all_good &= transfer_sector(bus, direction, lba, data) == scsi::kStatusGood;
                }
            },
            [&] {
                for (const std::uint32_t lba : lbas) {
                    transfer_sector_plainly(file.get(), direction, lba, buffer, source);
                }
            });
    }
    if (!all_good) {
        state.SkipWithError("a sector command failed");
    }
    state.SetLabel("per sector");
    timer.report(static_cast<double>(kSectorsPerRound), 1.3);
}
BENCHMARK(BM_OneSector)
    ->ArgName("write")
    ->Arg(static_cast<int>(Direction::kRead))
    ->Arg(static_cast<int>(Direction::kWrite))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

enum class Tracing { kOff, kQueue, kRegisters };

// The commands run in rounds of this many.
constexpr std::size_t kCommandsPerRound = 10'000;

void run_test_unit_ready(ScsiBus& bus) {
    for (std::size_t i = 0; i < kCommandsPerRound; ++i) {
        test_unit_ready(bus);
    }
}

// TEST UNIT READY through the registers: untraced against ten plain calls,
// traced (a queue attached, or register accesses traced too) against untraced.
void BM_TestUnitReady(benchmark::State& state) {
    const auto tracing = static_cast<Tracing>(state.range(0));
    BenchDisc disc(1, 1);
    ScsiEventQueue queue;
    ScsiBus traced;
    ScsiBus untraced;
    for (ScsiBus* bus : {&traced, &untraced}) {
        bus->set_target(0, &disc.disc());
    }
    traced.set_event_queue(tracing == Tracing::kOff ? nullptr : &queue);
    traced.set_trace_registers(tracing == Tracing::kRegisters);
    const std::size_t plain_accesses = kCommandsPerRound * kAccessesPerTestUnitReady;
    ByteSource source{std::vector<std::uint8_t>(plain_accesses)};
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.round([&] { run_test_unit_ready(traced); },
                    [&] {
                        if (tracing == Tracing::kOff) {
                            plain_calls(source, plain_accesses);
                        } else {
                            run_test_unit_ready(untraced);
                        }
                    });
    }
    state.SetLabel("per command");
    timer.report(static_cast<double>(kCommandsPerRound));
}
BENCHMARK(BM_TestUnitReady)
    ->ArgName("tracing")
    ->Arg(static_cast<int>(Tracing::kOff))
    ->Arg(static_cast<int>(Tracing::kQueue))
    ->Arg(static_cast<int>(Tracing::kRegisters))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Goal 3: a status-register read traced into a queue nobody is taking from
// (so it stays full and every event pushes out the oldest), against the same
// read with no queue.
void BM_RegisterTracing(benchmark::State& state) {
    ScsiEventQueue queue;
    ScsiBus bus;
    bus.set_trace_registers(true);
    const auto read_status = [&] {
        for (std::size_t i = 0; i < kTracedStatusReads; ++i) {
            benchmark::DoNotOptimize(bus.read_register(kStatus));
        }
    };
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.round(
            [&] {
                bus.set_event_queue(&queue);
                read_status();
            },
            [&] {
                bus.set_event_queue(nullptr);
                read_status();
            });
    }
    state.SetLabel("per access");
    timer.report(static_cast<double>(kTracedStatusReads), 15);
    timer.report_extra(static_cast<double>(kTracedStatusReads), 60);
}
BENCHMARK(BM_RegisterTracing)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
