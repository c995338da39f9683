#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"

// Building blocks for DAT+DSC pairs on disc, shaped the way the faults they
// provoke need them.
namespace disc_files {

inline constexpr std::size_t kSector = 256;

// The 22 parameter bytes of a disc with the given geometry.
inline std::vector<std::uint8_t> dsc_bytes(std::uint16_t cylinders, std::uint8_t heads) {
    return {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
            0x00, 0x01, static_cast<std::uint8_t>(cylinders >> 8),
            static_cast<std::uint8_t>(cylinders), heads, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00};
}

// A DAT file of `size` bytes that costs no disc space.
inline void make_sparse(const std::filesystem::path& path, std::uintmax_t size) {
    write_file(path, {});
    std::filesystem::resize_file(path, size);
}

// A DAT file of `dat_size` bytes with a DSC file of the given geometry beside it.
inline std::filesystem::path make_pair(const TempDir& dir, std::uint16_t cylinders,
                                       std::uint8_t heads, std::uintmax_t dat_size) {
    const auto dat = dir / "disc.dat";
    make_sparse(dat, dat_size);
    write_file(dir / "disc.dsc", dsc_bytes(cylinders, heads));
    return dat;
}

// Clears every write bit: the image takes the owner's one as its read-only flag.
inline void make_read_only(const std::filesystem::path& path) {
    using std::filesystem::perms;
    std::filesystem::permissions(path, perms::owner_write | perms::group_write | perms::others_write,
                                 std::filesystem::perm_options::remove);
}

// A DAT "file" that opens read-only and fails every read: a directory
// without write permission opens with "rb", and reading it gives EISDIR.
inline std::filesystem::path make_unreadable_dat(const TempDir& dir, std::uint16_t cylinders,
                                                 std::uint8_t heads) {
    const auto dat = dir / "disc.dat";
    std::filesystem::create_directory(dat);
    make_read_only(dat);
    write_file(dir / "disc.dsc", dsc_bytes(cylinders, heads));
    return dat;
}

// A small tmpfs with no room left, mounted once for the test program and
// unmounted at its end. Mounting needs root: where it is refused, the tests
// that need it skip with the reason (SKIP_WITHOUT_FULL_FILE_SYSTEM).
inline TmpfsMount& full_file_system() {
    static TmpfsMount mount(16 * TmpfsMount::kPage);
    static const bool filled = [] {
        if (!mount.mounted()) {
            throw std::runtime_error("no full file system for the test: " + mount.refusal());
        }
        mount.fill();
        return true;
    }();
    static_cast<void>(filled);
    return mount;
}

// Why no full file system can be had here (not root), or empty.
inline std::string full_file_system_refusal() {
    static TmpfsMount probe(TmpfsMount::kPage);
    return probe.mounted() ? std::string() : probe.refusal();
}

// Skips the test where full_file_system() cannot be mounted, saying why.
#define SKIP_WITHOUT_FULL_FILE_SYSTEM()                                             \
    if (const std::string refusal = disc_files::full_file_system_refusal(); !refusal.empty()) \
    GTEST_SKIP() << refusal

// A DAT path on which every write fails as on a full disc: an empty file on
// full_file_system(), reached through a link, which reads as zeros and takes
// no byte.
inline std::filesystem::path make_full_dat(const TempDir& dir, std::uint16_t cylinders,
                                           std::uint8_t heads) {
    static int serial = 0;
    const auto full = full_file_system() / ("disc-" + std::to_string(serial++) + ".dat");
    write_file(full, {});
    const auto dat = dir / "disc.dat";
    std::filesystem::create_symlink(full, dat);
    write_file(dir / "disc.dsc", dsc_bytes(cylinders, heads));
    return dat;
}

// 256 bytes that differ from sector to sector and from zero.
inline std::vector<std::uint8_t> pattern(std::uint32_t lba) {
    std::vector<std::uint8_t> bytes(kSector);
    for (std::size_t i = 0; i < kSector; ++i) {
        bytes[i] = static_cast<std::uint8_t>(lba * 7 + i + 1);
    }
    return bytes;
}

// The patterns of `count` sectors from `first` on, end to end.
inline std::vector<std::uint8_t> pattern_run(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t lba = first; lba < first + count; ++lba) {
        const auto sector = pattern(lba);
        bytes.insert(bytes.end(), sector.begin(), sector.end());
    }
    return bytes;
}

inline std::vector<std::uint8_t> sector_of(const std::vector<std::uint8_t>& file, std::uint32_t lba) {
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(std::size_t{lba} * kSector);
    return {begin, begin + static_cast<std::ptrdiff_t>(kSector)};
}

}  // namespace disc_files
