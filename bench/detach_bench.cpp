// What a disc costs as it leaves its slot after a burst of writes: its DAT
// and DSC files are synced to stable storage before they are closed. The
// reference is the plainest code that makes the same bytes stable: one fsync
// of the same DAT file after the same writes. Both wait for the disc, which
// the thread's CPU time leaves out, so these rounds are timed on the wall
// clock, alternately, and the run is only as steady as the disc under it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "bench_cdbs.h"
#include "paired_timer.h"
#include "image/hard_disk_image.h"
#include "scsi/scsi_hard_disc.h"
#include "support/temp_dir.h"

namespace {

// 64 MiB in WRITE(10)s of 32,768 sectors (8 MiB) each.
constexpr std::uint32_t kSectorsWritten = 64u * 1024 * 1024 / HardDiskImage::kSectorSize;
constexpr std::uint16_t kSectorsPerWrite = 32768;
// 7,944 cylinders x 1 head: 262,152 sectors, room for the 64 MiB.
constexpr std::uint16_t kCylinders = 7944;
// The detach syncs the DSC file too, and opens it to do so.
constexpr double kRatioLimit = 1.5;

double seconds_of(auto&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::uint8_t> burst_bytes() {
    std::vector<std::uint8_t> bytes(std::size_t{kSectorsPerWrite} * HardDiskImage::kSectorSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return bytes;
}

// The disc attached to a new image, sent 64 MiB of writes; then the timed
// part: the disc is destroyed as the adapter destroys it.
double detach_after_writes(const std::filesystem::path& dat, std::span<const std::uint8_t> burst) {
    auto disc = std::make_unique<ScsiHardDisc>(HardDiskImage::create(dat, kCylinders, 1));
    for (std::uint32_t lba = 0; lba < kSectorsWritten; lba += kSectorsPerWrite) {
        disc->execute(bench_cdb::write10(lba, kSectorsPerWrite), burst);
    }
    return seconds_of([&] { disc.reset(); });
}

// The same bytes written straight into the same DAT file; then the timed
// part: one fsync and the close.
double fsync_after_writes(const std::filesystem::path& dat, std::span<const std::uint8_t> burst) {
    HardDiskImage::create(dat, kCylinders, 1);
    const int file = ::open(dat.c_str(), O_WRONLY | O_CLOEXEC);
    for (std::uint32_t lba = 0; lba < kSectorsWritten; lba += kSectorsPerWrite) {
        const auto offset = static_cast<off_t>(std::uint64_t{lba} * HardDiskImage::kSectorSize);
        benchmark::DoNotOptimize(::pwrite(file, burst.data(), burst.size(), offset));
    }
    return seconds_of([&] {
        benchmark::DoNotOptimize(::fsync(file));
        ::close(file);
    });
}

void BM_DetachAfter64MiBOfWrites(benchmark::State& state) {
    const TempDir dir;
    const auto dat = dir / "disc.dat";
    const std::vector<std::uint8_t> burst = burst_bytes();
    // Nothing of an earlier round is still on its way to the disc.
    ::sync();
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.measured_round([&] { return detach_after_writes(dat, burst); },
                             [&] { return fsync_after_writes(dat, burst); });
    }
    timer.report(1, kRatioLimit);
}
BENCHMARK(BM_DetachAfter64MiBOfWrites)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
