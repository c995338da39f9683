// Whole transfers through ScsiHardDisc::execute and whole-disc zero fills,
// each against the one system call that moves the same bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bench_cdbs.h"
#include "bench_disc.h"
#include "descriptor.h"
#include "image/hard_disk_image.h"
#include "paired_timer.h"
#include "scsi/cdb_fields.h"
#include "scsi/scsi_values.h"

namespace {

// 200 cylinders of 10 heads: 66,000 sectors, room for the longest READ(10).
constexpr std::uint16_t kCylinders = 200;
constexpr std::uint8_t kHeads = 10;

// 7,944 cylinders of one head: 67,110,912 bytes, the nearest a whole number
// of 33-sector tracks comes to 64 MiB.
constexpr std::uint16_t kFormatCylinders = 7944;
constexpr std::uint8_t kFormatHeads = 1;
constexpr std::size_t kFormatBytes =
    std::size_t{kFormatCylinders} * kFormatHeads * 33 * HardDiskImage::kSectorSize;

constexpr std::size_t kTransferBytes = scsi::kMaxTransferBytes;

void check_good(benchmark::State& state, const ScsiCommandResult& result) {
    if (result.status != scsi::kStatusGood) {
        state.SkipWithError("the command failed");
    }
}

// One write of the whole size from a buffer of zeros into a new file.
void write_zero_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& zeros) {
    const Descriptor file(path, O_WRONLY | O_CREAT | O_TRUNC);
    benchmark::DoNotOptimize(::write(file.get(), zeros.data(), zeros.size()));
}

// Goal 4: READ(10) of 65,535 blocks from a DAT file in the page cache.
void BM_Read10(benchmark::State& state) {
    BenchDisc disc(kCylinders, kHeads);
    const Descriptor file(disc.dat_path(), O_RDONLY);
    std::vector<std::uint8_t> buffer(kTransferBytes);
    const auto cdb = bench_cdb::read10(0, bench_cdb::kMaxBlocks10);
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.round(
            [&] {
                const ScsiCommandResult result = disc.disc().execute(cdb, {});
                check_good(state, result);
                benchmark::DoNotOptimize(result.data_in.data());
            },
            [&] { benchmark::DoNotOptimize(::pread(file.get(), buffer.data(), buffer.size(), 0)); });
    }
    timer.report(1, 1.1);
}
BENCHMARK(BM_Read10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Goal 5: WRITE(10) of 65,535 blocks to a DAT file in the page cache.
void BM_Write10(benchmark::State& state) {
    BenchDisc disc(kCylinders, kHeads);
    const Descriptor file(disc.dat_path(), O_WRONLY);
    const std::vector<std::uint8_t> data = BenchDisc::pattern(kTransferBytes);
    const auto cdb = bench_cdb::write10(0, bench_cdb::kMaxBlocks10);
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.round([&] { check_good(state, disc.disc().execute(cdb, data)); },
                    [&] {
                        benchmark::DoNotOptimize(::pwrite(file.get(), data.data(), data.size(), 0));
                    });
    }
    timer.report(1, 1.1);
}
BENCHMARK(BM_Write10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Goal 6: a new 64 MiB image, against one write of as many zeros.
void BM_CreateImage(benchmark::State& state) {
    const BenchDisc scratch(1, 1);
    const std::vector<std::uint8_t> zeros(kFormatBytes);
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.round(
            [&] {
                benchmark::DoNotOptimize(HardDiskImage::create(scratch.scratch_path("created.dat"),
                                                               kFormatCylinders, kFormatHeads));
            },
            [&] { write_zero_file(scratch.scratch_path("reference.dat"), zeros); });
    }
    timer.report(1, 1.5);
}
BENCHMARK(BM_CreateImage)->UseManualTime()->Unit(benchmark::kMillisecond);

// Goal 6: FORMAT UNIT of a 64 MiB disc, against one write of as many zeros.
// FORMAT UNIT leaves holes and takes microseconds where the write takes
// tens of milliseconds, so the rounds are counted rather than timed to a
// total.
void BM_FormatUnit(benchmark::State& state) {
    BenchDisc disc(kFormatCylinders, kFormatHeads);
    const std::vector<std::uint8_t> zeros(kFormatBytes);
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.round([&] { check_good(state, disc.disc().execute(bench_cdb::kFormatUnit, {})); },
                    [&] { write_zero_file(disc.scratch_path("reference.dat"), zeros); });
    }
    timer.report(1, 1.5);
}
BENCHMARK(BM_FormatUnit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// 7,975 cylinders of 255 heads: 17,179,929,600 bytes, the nearest a whole
// number of cylinders comes to 16 GiB; 124 cylinders of one head for 1 MiB.
constexpr std::uint16_t kLargeCylinders = 7975;
constexpr std::uint8_t kLargeHeads = 255;
constexpr std::uint16_t kSmallCylinders = 124;
constexpr std::uint8_t kSmallHeads = 1;

// A disc made small and given a geometry by MODE SELECT, as a program on the
// machine would before FORMAT UNIT.
void select_geometry(BenchDisc& disc, std::uint16_t cylinders, std::uint8_t heads) {
    std::array<std::uint8_t, HardDiskImage::kDscSize> parameters{};
    parameters[3] = 0x80;
    parameters[10] = 0x01;
    parameters[12] = 0x01;
    cdb::put_be16(parameters, 13, cylinders);
    parameters[15] = heads;
    const bench_cdb::Cdb6 mode_select{scsi::opcode::kModeSelect6, 0, 0, 0, HardDiskImage::kDscSize};
    const ScsiCommandResult result = disc.disc().execute(mode_select, parameters);
    benchmark::DoNotOptimize(result.status);
}

// Goal: FORMAT UNIT of a 16 GiB geometry costs at most twice that of a 1 MiB
// one, where the file system keeps holes.
void BM_FormatUnit16GiBAgainst1MiB(benchmark::State& state) {
    BenchDisc large(1, 1);
    BenchDisc small(1, 1);
    select_geometry(large, kLargeCylinders, kLargeHeads);
    select_geometry(small, kSmallCylinders, kSmallHeads);
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.round([&] { check_good(state, large.disc().execute(bench_cdb::kFormatUnit, {})); },
                    [&] { check_good(state, small.disc().execute(bench_cdb::kFormatUnit, {})); });
    }
    timer.report(1, 2);
}
BENCHMARK(BM_FormatUnit16GiBAgainst1MiB)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
