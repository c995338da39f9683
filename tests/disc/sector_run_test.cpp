// Runs of sectors moved with one read or write: the same outcome, sector for
// sector, as moving them one at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "disc/disc_files.h"
#include "image/hard_disk_image.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace disc_files;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes sectors_of(const Bytes& bytes, std::uint32_t first, std::uint32_t count) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(first * kSector);
    return {begin, begin + static_cast<std::ptrdiff_t>(count * kSector)};
}

// 1 cylinder x 2 heads: 66 sectors, in a DAT file that holds only the first 64.
constexpr std::uint32_t kTotal = 66;
constexpr std::uint32_t kInFile = 64;

class SectorRuns : public testing::Test {
protected:
    void SetUp() override {
        dat_ = make_pair(dir_, 1, 2, 0);
        write_file(dat_, pattern_run(0, kInFile));
        image_ = HardDiskImage::open(dat_);
    }

    TempDir dir_;
    fs::path dat_;
    std::unique_ptr<HardDiskImage> image_;
};

struct RunCase {
    std::uint32_t lba;
    std::uint32_t count;
    std::uint32_t inside;  // sectors that lie inside the geometry
};

const RunCase kRuns[] = {
    {10, 5, 5},          // within the file
    {62, 4, 4},          // running past the end of the file
    {63, 5, 3},          // past the end of the file and then of the disc
    {kTotal, 1, 0},
    {0xFFFFFFFF, 2, 0},  // an LBA that would wrap round to 0
};

TEST_F(SectorRuns, ReadsStopAtTheEndOfTheDiscAndZeroFillPastTheFile) {
    for (const RunCase& run : kRuns) {
        Bytes buffer(run.count * kSector, 0xAA);
        EXPECT_EQ(image_->read_sectors(buffer, run.lba), run.inside) << "LBA " << run.lba;
        for (std::uint32_t i = 0; i < run.inside; ++i) {
            const std::uint32_t lba = run.lba + i;
            EXPECT_EQ(sectors_of(buffer, i, 1), lba < kInFile ? pattern(lba) : Bytes(kSector, 0))
                << "LBA " << lba;
        }
    }
}

TEST_F(SectorRuns, WritesStopAtTheEndOfTheDiscAndReachTheFileAtOnce) {
    for (const RunCase& run : kRuns) {
        Bytes data = pattern_run(run.lba + 100, run.count);
        data.push_back(0x55);  // not a whole sector: never written
        EXPECT_EQ(image_->write_sectors(data, run.lba), run.inside) << "LBA " << run.lba;

        const Bytes file = read_file(dat_);  // while the image is still open
        ASSERT_LE(file.size(), kTotal * kSector);
        if (run.inside > 0) {
            EXPECT_EQ(sectors_of(file, run.lba, run.inside), pattern_run(run.lba + 100, run.inside));
        }
    }
    EXPECT_EQ(fs::file_size(dat_), kTotal * kSector) << "nothing lands beyond the disc";
}

// Another program's change to the DAT file shows in the next read, even of
// sectors the image has only just read.
TEST_F(SectorRuns, ReadsSeeWhatTheFileHoldsNow) {
    Bytes before(4 * kSector);
    ASSERT_EQ(image_->read_sectors(before, 10), 4u);

    const Bytes other = pattern_run(200, 2);
    Bytes changed = read_file(dat_);
    std::copy(other.begin(), other.end(), changed.begin() + 11 * kSector);
    write_file(dat_, changed);

    Bytes after(4 * kSector);
    ASSERT_EQ(image_->read_sectors(after, 10), 4u);
    Bytes expected = before;
    std::copy(other.begin(), other.end(), expected.begin() + kSector);
    EXPECT_EQ(after, expected);
}

TEST_F(SectorRuns, ReadOnlyImageWritesNothing) {
    make_read_only(dat_);
    image_ = HardDiskImage::open(dat_);
    EXPECT_EQ(image_->write_sectors(pattern_run(0, 2), 0), 0u);
    EXPECT_EQ(read_file(dat_), pattern_run(0, kInFile));
}

TEST(SectorRunFaults, StreamReadErrorReadsNoSector) {
    TempDir dir;
    const auto image = HardDiskImage::open(make_unreadable_dat(dir, 1, 2));
    Bytes buffer(4 * kSector);
    EXPECT_EQ(image->read_sectors(buffer, 5), 0u);
}

TEST(SectorRunFaults, FailedFlushWritesNoSector) {
    SKIP_WITHOUT_FULL_FILE_SYSTEM();
    TempDir dir;
    const auto image = HardDiskImage::open(make_full_dat(dir, 1, 2));
    for (const std::uint32_t count : {1u, 4u, 64u}) {
        EXPECT_EQ(image->write_sectors(pattern_run(0, count), 3), 0u) << count << " sectors";
    }
}

// A write that the file system cuts short part-way through the run: what it
// reports written is there, and nothing after the failure ever is, not even
// when the stream is next used.
TEST(SectorRunFaults, WriteCutShortReportsOnlySectorsThatReachedTheFile) {
    constexpr std::uint32_t kRun = 40;
    for (const rlim_t cap : {rlim_t{0}, rlim_t{10 * kSector + 100}, rlim_t{4096 + 100},
                             rlim_t{kRun * kSector - 1}}) {
        TempDir dir;
        const auto dat = make_pair(dir, 1, 2, 0);
        const auto image = HardDiskImage::open(dat);
        std::uint32_t written = 0;
        {
            const FileSizeLimit full(cap);
            written = image->write_sectors(pattern_run(0, kRun), 0);
        }
        EXPECT_EQ(written, cap / kSector) << "the first sector not wholly in the file";
        // Moving the stream elsewhere must not let held-back sectors through.
        ASSERT_TRUE(image->write_sector(std::span<const std::uint8_t, kSector>(pattern(60)), 60));

        const Bytes file = read_file(dat);
        ASSERT_EQ(file.size(), 61 * kSector);
        EXPECT_EQ(sectors_of(file, 0, written), pattern_run(0, written)) << "cap " << cap;
        const Bytes after(file.begin() + static_cast<std::ptrdiff_t>(cap),
                          file.begin() + static_cast<std::ptrdiff_t>(60 * kSector));
        EXPECT_EQ(after, Bytes(after.size(), 0)) << "cap " << cap;
    }
}

}  // namespace
