#include "bench_disc.h"

#include <algorithm>
#include <fstream>

#include "image/hard_disk_image.h"

namespace {

// Written in pieces, so that making the disc leaves no mark on the
// process's peak memory.
constexpr std::size_t kWriteChunk = 64 * 1024;

void write_pattern_file(const std::filesystem::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t at = 0; at < size; at += kWriteChunk) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteChunk, size - at));
        const std::vector<std::uint8_t> bytes = BenchDisc::pattern(chunk, at);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(chunk));
    }
}

}  // namespace

BenchDisc::BenchDisc(std::uint16_t cylinders, std::uint8_t heads) : dat_path_(dir_ / "bench.dat") {
    // create writes the DSC file; the DAT file's zeros are then replaced.
    const std::uint64_t size = HardDiskImage::create(dat_path_, cylinders, heads)->total_sectors() *
                               std::uint64_t{HardDiskImage::kSectorSize};
    write_pattern_file(dat_path_, size);
    disc_ = std::make_unique<ScsiHardDisc>(HardDiskImage::open(dat_path_));
}

std::vector<std::uint8_t> BenchDisc::pattern(std::size_t bytes, std::uint64_t from) {
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::uint64_t at = from + i;
        data[i] = static_cast<std::uint8_t>((at * 31) ^ (at >> 8));
    }
    return data;
}
