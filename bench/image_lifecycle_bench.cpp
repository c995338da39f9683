// The image jobs of scsi-disc against the plainest work that moves the same
// bytes: import and export against cp, sparse create and check of a large
// disc against a small one, and resize against one write of the new zeros.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "image/hard_disk_image.h"
#include "paired_timer.h"
#include "support/temp_dir.h"
#include "tools/files/disc_geometry.h"
#include "tools/files/image_check.h"
#include "tools/files/image_creator.h"
#include "tools/files/image_resizer.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kFlatBytes = 256 * kMiB;
// One head of 33 sectors a cylinder: 7,944 cylinders are 67,110,912 bytes,
// the nearest a whole number of tracks comes to 64 MiB; twice as many for 128.
constexpr std::int64_t kSmallCylinders = 7944;
constexpr std::int64_t kGrownCylinders = 2 * kSmallCylinders;

// A file of `bytes` bytes of a pattern (not zeros, which a file system might
// treat specially).
void write_pattern_file(const fs::path& path, std::size_t bytes) {
    std::vector<std::uint8_t> chunk(kMiB);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 13 + 7);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t done = 0; done < bytes; done += chunk.size()) {
        benchmark::DoNotOptimize(::write(fd, chunk.data(), chunk.size()));
    }
    ::close(fd);
}

void remove_image(const fs::path& dat) {
    fs::remove(dat);
    fs::remove(HardDiskImage::derive_dsc_filepath(dat));
}

// The tool's command against cp of the same bytes, each output removed
// after its round.
void pair_with_cp(benchmark::State& state, std::vector<std::string> tool_args, const fs::path& cp_from,
                  const fs::path& cp_to, const fs::path& tool_output) {
    tool_args.insert(tool_args.begin(), SCSI_DISC_TOOL);
    ChildProcess::pair(state, tool_args, {"cp", cp_from.string(), cp_to.string()}, 1.2, [&] {
        remove_image(tool_output);
        fs::remove(cp_to);
    });
}

// Goal 1: import of a 256 MiB flat file against cp of it.
void BM_ImportAgainstCp(benchmark::State& state) {
    const TempDir dir;
    write_pattern_file(dir / "drive.img", kFlatBytes);
    pair_with_cp(state, {"import", (dir / "drive.img").string(), (dir / "disc.dat").string()},
                 dir / "drive.img", dir / "copy.img", dir / "disc.dat");
}
BENCHMARK(BM_ImportAgainstCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// Goal 1: export of the same image against cp of its DAT file.
void BM_ExportAgainstCp(benchmark::State& state) {
    const TempDir dir;
    write_pattern_file(dir / "drive.img", kFlatBytes);
    const fs::path dat = dir / "disc.dat";
    ChildProcess::cpu_seconds({SCSI_DISC_TOOL, "import", (dir / "drive.img").string(), dat.string()});
    pair_with_cp(state, {"export", dat.string(), (dir / "out.img").string()}, dat, dir / "copy.img",
                 dir / "out.img");
}
BENCHMARK(BM_ExportAgainstCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// An image of `geometry` whose DAT file is all holes but for `data` bytes of
// the pattern at its middle.
void make_sparse_image(const fs::path& dat, const DiscGeometry& geometry, std::size_t data) {
    ImageCreator(dat, geometry, true).create_sparse();
    std::vector<std::uint8_t> bytes(data);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 7);
    const int fd = ::open(dat.c_str(), O_WRONLY);
    benchmark::DoNotOptimize(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(geometry.bytes() / 2 / kMiB * kMiB)));
    ::close(fd);
}

// Goal: export of an 8 GiB image holding 1 MiB of data costs at most twice
// the export of a 1 MiB image, both run as the tool's process.
void BM_SparseExport8GiBAgainst1MiB(benchmark::State& state) {
    const TempDir dir;
    make_sparse_image(dir / "large.dat", DiscGeometry::holding(8ULL * 1024 * kMiB, DiscGeometry::kMaxHeads), kMiB);
    make_sparse_image(dir / "small.dat", DiscGeometry::holding(kMiB, DiscGeometry::kDefaultHeads), kMiB / 2);
    const auto exported = [&dir](const std::string& name) {
        return ChildProcess::cpu_seconds(
            {SCSI_DISC_TOOL, "export", (dir / (name + ".dat")).string(), (dir / (name + ".img")).string(), "--force"});
    };
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.measured_round([&] { return exported("large"); }, [&] { return exported("small"); });
    }
    timer.report(1, 2);
}
BENCHMARK(BM_SparseExport8GiBAgainst1MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// Goal 2: create --sparse of an 8 GiB disc against a 1 MiB one.
void BM_SparseCreate8GiBAgainst1MiB(benchmark::State& state) {
    const TempDir dir;
    const DiscGeometry large = DiscGeometry::holding(8ULL * 1024 * kMiB, DiscGeometry::kMaxHeads);
    const DiscGeometry small = DiscGeometry::holding(kMiB, DiscGeometry::kDefaultHeads);
    const ImageCreator large_creator(dir / "large.dat", large, true);
    const ImageCreator small_creator(dir / "small.dat", small, true);
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.round([&] { large_creator.create_sparse(); }, [&] { small_creator.create_sparse(); });
    }
    timer.report(1, 2);
}
BENCHMARK(BM_SparseCreate8GiBAgainst1MiB)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Goal 3: check of a 256 MiB image against a 1 MiB one.
void BM_Check256MiBAgainst1MiB(benchmark::State& state) {
    const TempDir dir;
    write_pattern_file(dir / "large.dat", kFlatBytes);
    write_pattern_file(dir / "small.dat", kMiB);
    PairedTimer timer(state);
    for (auto _ : state) {
        timer.round([&] { benchmark::DoNotOptimize(ImageCheck::of(dir / "large.dat").consistent()); },
                    [&] { benchmark::DoNotOptimize(ImageCheck::of(dir / "small.dat").consistent()); });
    }
    timer.report(1, 2);
}
BENCHMARK(BM_Check256MiBAgainst1MiB)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Goal 4: resize of a 64 MiB image to 128 MiB against one write of 64 MiB of
// zeros to a new file.
void BM_ResizeGrowAgainstZeroWrite(benchmark::State& state) {
    const TempDir dir;
    const fs::path dat = dir / "disc.dat";
    const DiscGeometry small = DiscGeometry::of(kSmallCylinders, 1);
    const DiscGeometry grown = DiscGeometry::of(kGrownCylinders, 1);
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(small.bytes()), 0);
    ImageCreator(dat, small, true).create();
    PairedTimer timer(state);
    for (auto _ : state) {
        state.PauseTiming();
        fs::resize_file(dat, small.bytes());
        ImageResizer(dat).resize_to(small, {true, true});
        state.ResumeTiming();
        timer.round([&] { ImageResizer(dat).resize_to(grown, {}); },
                    [&] {
                        const int fd = ::open((dir / "zeros").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                        benchmark::DoNotOptimize(::write(fd, zeros.data(), zeros.size()));
                        ::close(fd);
                    });
    }
    timer.report(1, 1.5);
}
BENCHMARK(BM_ResizeGrowAgainstZeroWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
