// scsi-disc create, run as a process of its own, on files that cannot take
// all it writes: it says so with exit status 1, and the old image's DSC file
// comes through whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "disc/disc_files.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"
#include "tool/tool_process.h"

namespace fs = std::filesystem;
using namespace disc_files;

namespace {

constexpr int kFailure = 1;

std::set<std::string> names_in(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The limit stops the DAT file (8,448 bytes) long before the DSC file; the
// tool's own messages are cut short by it too, so only the files and the
// exit status tell.
class ToolCreateUnderSizeLimit : public testing::TestWithParam<rlim_t> {};

TEST_P(ToolCreateUnderSizeLimit, ForceOverAnImageKeepsTheWholeImage) {
    TempDir dir;
    const fs::path dat = make_pair(dir, 50, 4, 100 * kSector);
    const auto old_dat = read_file(dat);
    ToolRun run;
    {
        const FileSizeLimit limit(GetParam());
        run = run_tool({"create", dat.string(), "--cylinders", "1", "--heads", "1", "--force"});
    }
    EXPECT_EQ(run.exit_status, kFailure) << run.err;
    EXPECT_EQ(read_file(dir / "disc.dsc"), dsc_bytes(50, 4));
    EXPECT_EQ(read_file(dat), old_dat);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"disc.dat", "disc.dsc"}))
        << "the new DAT file that could not be filled is gone, and nothing else";
}

INSTANTIATE_TEST_SUITE_P(Limits, ToolCreateUnderSizeLimit, testing::Values(0, 10, 21),
                         [](const auto& limit) { return "Limit" + std::to_string(limit.param); });

// A tmpfs of 16 pages, filled but for what the old image holds: its DAT
// file of one track (8,448 bytes, three pages) and its DSC file (one page).
class ToolOnFullFileSystem : public testing::Test {
protected:
    void SetUp() override {
        if (!tmpfs_.mounted()) {
            GTEST_SKIP() << tmpfs_.refusal();
        }
    }

    fs::path make_old_image() {
        const fs::path dat = make_pair(tmpfs_.dir(), 1, 1, 0);
        write_file(dat, std::vector<std::uint8_t>(33 * kSector, 0x5A));
        write_file(dsc(), kOldDsc);
        tmpfs_.fill();
        return dat;
    }

    ToolRun create(const fs::path& dat, const std::string& heads, bool force) {
        std::vector<std::string> args{"create", dat.string(), "--cylinders", "1", "--heads", heads};
        if (force) {
            args.push_back("--force");
        }
        return run_tool(args);
    }

    fs::path dsc() const { return tmpfs_ / "disc.dsc"; }

    // Parameters unlike the ones create writes, to tell them apart.
    const std::vector<std::uint8_t> kOldDsc = dsc_bytes(9, 9);
    TmpfsMount tmpfs_{64 * 1024};
};

TEST_F(ToolOnFullFileSystem, CreateSaysWhyAndLeavesNothing) {
    tmpfs_.fill();
    const fs::path dat = tmpfs_ / "new.dat";
    const ToolRun run = create(dat, "2", false);
    EXPECT_EQ(run.exit_status, kFailure);
    EXPECT_TRUE(contains(run.err, dat.string())) << run.err;
    EXPECT_TRUE(contains(run.err, "No space left on device")) << run.err;
    EXPECT_EQ(names_in(tmpfs_.dir().path()), std::set<std::string>{"filler"});
}

// The new image is made beside the old one, so without room for both the
// old one stays whole, even where the new DAT file alone would fit in the
// old one's place.
TEST_F(ToolOnFullFileSystem, ForcedCreateWithoutRoomForBothKeepsTheOldImage) {
    for (const std::string heads : {"2", "1"}) {
        SCOPED_TRACE(heads + " heads");
        const fs::path dat = make_old_image();
        const ToolRun run = create(dat, heads, true);
        EXPECT_EQ(run.exit_status, kFailure);
        EXPECT_TRUE(contains(run.err, "No space left on device")) << run.err;
        EXPECT_TRUE(contains(run.err, "both do not fit")) << run.err;
        EXPECT_EQ(read_file(dsc()), kOldDsc);
        EXPECT_EQ(read_file(dat), std::vector<std::uint8_t>(33 * kSector, 0x5A));
        EXPECT_EQ(names_in(tmpfs_.dir().path()), (std::set<std::string>{"disc.dat", "disc.dsc", "filler"}));
        std::filesystem::remove(tmpfs_ / "filler");
    }
}

}  // namespace
