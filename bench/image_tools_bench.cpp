// snapshot, compare and checksum of scsi-disc against the plainest programs
// that do the same work: cp --sparse=auto, cmp and sha256sum, each run as a
// process beside the tool; and snapshots on a file system that shares
// blocks, a 1 GiB image against a 1 MiB one.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_disc.h"
#include "child_process.h"
#include "disc/disc_files.h"
#include "support/temp_dir.h"
#include "support/xfs_loop_mount.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// 3,178 cylinders of 10 heads: 268,477,440 bytes, the nearest whole number
// of cylinders above 256 MiB.
constexpr std::uint16_t kCylinders = 3178;
// 13 cylinders of 10 heads (1,098,240 bytes) and 12,710 (1,073,740,800).
constexpr std::uint16_t kMiBCylinders = 13;
constexpr std::uint16_t kGiBCylinders = 12710;
constexpr std::uint8_t kHeads = 10;

// An image of the geometry whose every sector holds the pattern.
fs::path write_image(const fs::path& dat, std::uint16_t cylinders) {
    const std::uint64_t bytes = std::uint64_t{cylinders} * kHeads * 33 * 256;
    const int fd = ::open(dat.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::uint64_t at = 0; at < bytes; at += kMiB) {
        const auto chunk = BenchDisc::pattern(static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, bytes - at)), at);
        benchmark::DoNotOptimize(::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)));
    }
    ::close(fd);
    write_file(fs::path(dat).replace_extension(".dsc"), disc_files::dsc_bytes(cylinders, kHeads));
    return dat;
}

std::vector<std::string> tool(std::vector<std::string> args) {
    args.insert(args.begin(), SCSI_DISC_TOOL);
    return args;
}

// compare of two same 256 MiB images against cmp of their DAT files, which
// also reads both to the end.
void BM_CompareAgainstCmp(benchmark::State& state) {
    const TempDir dir;
    const fs::path a = write_image(dir / "a.dat", kCylinders);
    const fs::path b = write_image(dir / "b.dat", kCylinders);
    ChildProcess::pair(state, tool({"compare", a.string(), b.string()}), {"cmp", a.string(), b.string()}, 1.2);
}
BENCHMARK(BM_CompareAgainstCmp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// checksum of a 256 MiB image against sha256sum of its DAT file.
void BM_ChecksumAgainstSha256sum(benchmark::State& state) {
    const TempDir dir;
    const fs::path dat = write_image(dir / "disc.dat", kCylinders);
    ChildProcess::pair(state, tool({"checksum", dat.string()}), {"sha256sum", dat.string()}, 1.1);
}
BENCHMARK(BM_ChecksumAgainstSha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// snapshot save and restore of a 256 MiB image on the scratch file system
// (which copies) against cp --sparse=auto of the DAT file.
void BM_SnapshotSaveAgainstCp(benchmark::State& state) {
    const TempDir dir;
    const fs::path dat = write_image(dir / "disc.dat", kCylinders);
    ChildProcess::pair(state, tool({"snapshot", "save", dat.string(), "s"}),
         {"cp", "--sparse=auto", dat.string(), (dir / "copy.dat").string()}, 1.2, [&] {
             fs::remove_all(dir / "disc.dat.snapshots");
             fs::remove(dir / "copy.dat");
         });
}
BENCHMARK(BM_SnapshotSaveAgainstCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_SnapshotRestoreAgainstCp(benchmark::State& state) {
    const TempDir dir;
    const fs::path dat = write_image(dir / "disc.dat", kCylinders);
    ChildProcess::cpu_seconds(tool({"snapshot", "save", dat.string(), "s"}));
    const fs::path saved = dir / "disc.dat.snapshots" / "s.dat";
    // Both replace a whole file of the image's size: cp truncates copy.dat,
    // left from the round before, as a restore lets go of the old DAT file.
    ChildProcess::cpu_seconds({"cp", saved.string(), (dir / "copy.dat").string()});
    ChildProcess::pair(state, tool({"snapshot", "restore", dat.string(), "s"}),
         {"cp", "--sparse=auto", saved.string(), (dir / "copy.dat").string()}, 1.2);
}
BENCHMARK(BM_SnapshotRestoreAgainstCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// On XFS with reflinks: save (or restore) of a 1 GiB image against the same
// of a 1 MiB one, both of data (no holes).
void reflink_pair(benchmark::State& state, const std::string& action) {
    const XfsLoopMount xfs;
    if (!xfs.mounted()) {
        state.SkipWithError(xfs.refusal().c_str());
        for (auto _ : state) {
        }
        return;
    }
    const fs::path large = write_image(xfs / "large.dat", kGiBCylinders);
    const fs::path small = write_image(xfs / "small.dat", kMiBCylinders);
    ::sync();
    const auto run = [&](const fs::path& dat) { return tool({"snapshot", action, dat.string(), "s"}); };
    if (action == "restore") {
        ChildProcess::cpu_seconds(tool({"snapshot", "save", large.string(), "s"}));
        ChildProcess::cpu_seconds(tool({"snapshot", "save", small.string(), "s"}));
    }
    ChildProcess::pair(state, run(large), run(small), 2, [&] {
        if (action != "save") return;
        fs::remove_all(xfs / "large.dat.snapshots");
        fs::remove_all(xfs / "small.dat.snapshots");
    });
}

void BM_ReflinkSave1GiBAgainst1MiB(benchmark::State& state) { reflink_pair(state, "save"); }
BENCHMARK(BM_ReflinkSave1GiBAgainst1MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_ReflinkRestore1GiBAgainst1MiB(benchmark::State& state) { reflink_pair(state, "restore"); }
BENCHMARK(BM_ReflinkRestore1GiBAgainst1MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
