// scsi-disc's image jobs when the files cannot take what they write (a
// file-size limit, a full file system) or when the user interrupts them: a
// message and exit status that say so, and no file left half-written.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "disc/disc_files.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"
#include "tool/file_names.h"
#include "tool/running_tool.h"

namespace fs = std::filesystem;
using namespace disc_files;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kFailure = 1;
constexpr int kInterrupted = 128 + SIGINT;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 11 + 1);
    return bytes;
}

struct Outcome {
    int status;
    std::string err;
};

Outcome run_limited(const std::vector<std::string>& args, rlim_t limit) {
    RunningTool tool(args, limit);
    const int status = tool.wait();
    return {status, tool.err()};
}

// An image with data in every sector: 2 cylinders of 1 head (66 sectors).
struct OldImage {
    explicit OldImage(const fs::path& directory) : dat(directory / "disc.dat") {
        write_file(dat, bytes);
        write_file(directory / "disc.dsc", dsc_bytes(2, 1));
    }
    void expect_unchanged() const {
        EXPECT_EQ(read_file(dat), bytes);
        EXPECT_EQ(read_file(fs::path(dat).replace_extension(".dsc")), dsc_bytes(2, 1));
    }
    fs::path dat;
    Bytes bytes = pattern(66 * kSector);
};

// A limit of 20,000 bytes: the old image (16,896 bytes) fits under it, none
// of the new files do. The tool must not die of SIGXFSZ but say what failed.
TEST(ImageJobsUnderAFileSizeLimit, FailWithAMessageAndLeaveTheOldFiles) {
    constexpr rlim_t kLimit = 20'000;
    struct Job {
        std::string name;
        std::vector<std::string> args;  // after the verb; "@" stands for the directory
        std::vector<std::string> files_after;
    };
    const std::vector<Job> jobs = {
        {"create", {"create", "@/new.dat", "--size", "1M"}, {"disc.dat", "disc.dsc", "drive.img"}},
        {"create --sparse", {"create", "@/new.dat", "--size", "1M", "--sparse"}, {"disc.dat", "disc.dsc", "drive.img"}},
        {"create --force", {"create", "@/disc.dat", "--size", "1M", "--force"}, {"disc.dat", "disc.dsc", "drive.img"}},
        {"resize", {"resize", "@/disc.dat", "--cylinders", "20"}, {"disc.dat", "disc.dsc", "drive.img"}},
        {"import", {"import", "@/drive.img", "@/new.dat"}, {"disc.dat", "disc.dsc", "drive.img"}},
        {"import --force", {"import", "@/drive.img", "@/disc.dat", "--force"}, {"disc.dat", "disc.dsc", "drive.img"}},
        {"export", {"export", "@/disc.dat", "@/big.img"}, {"disc.dat", "disc.dsc", "drive.img"}},
    };
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.name);
        const TempDir dir;
        const OldImage old(dir.path());
        write_file(dir / "drive.img", pattern(19'000));
        if (job.name == "export") write_file(dir / "disc.dsc", dsc_bytes(20, 1));
        std::vector<std::string> args;
        for (std::string word : job.args) {
            if (word[0] == '@') word = dir.path().string() + word.substr(1);
            args.push_back(word);
        }
        const Outcome run = run_limited(args, kLimit);
        EXPECT_EQ(run.status, kFailure) << run.err;
        EXPECT_TRUE(contains(run.err, "File too large")) << run.err;
        EXPECT_EQ(names_in(dir.path()), job.files_after);
        if (job.name != "export") old.expect_unchanged();
    }
}

TEST(ImageJobsUnderAFileSizeLimit, RepairUndoesItsPadding) {
    const TempDir dir;
    write_file(dir / "disc.dat", pattern(1000));
    write_file(dir / "disc.dsc", dsc_bytes(200, 1));
    const Outcome run = run_limited({"check", (dir / "disc.dat").string(), "--repair"}, 20'000);
    EXPECT_EQ(run.status, kFailure) << run.err;
    EXPECT_TRUE(contains(run.err, "disc.dat is unchanged")) << run.err;
    EXPECT_EQ(read_file(dir / "disc.dat"), pattern(1000));
    EXPECT_EQ(read_file(dir / "disc.dsc"), dsc_bytes(200, 1));
}

// ---- a real full file system ------------------------------------------------

class ImageJobsOnAFullFileSystem : public testing::Test {
protected:
    void SetUp() override {
        if (!tmpfs_.mounted()) GTEST_SKIP() << tmpfs_.refusal();
        old_.emplace(tmpfs_.dir().path());
        write_file(tmpfs_ / "drive.img", pattern(30'000));
        tmpfs_.fill();
    }

    Outcome run(const std::vector<std::string>& args) {
        RunningTool tool(args);
        const int status = tool.wait();
        return {status, tool.err()};
    }

    void expect_failure_and_old_files(const Outcome& outcome) {
        EXPECT_EQ(outcome.status, kFailure) << outcome.err;
        EXPECT_TRUE(contains(outcome.err, "No space left on device")) << outcome.err;
        old_->expect_unchanged();
        EXPECT_EQ(names_in(tmpfs_.dir().path()),
                  (std::vector<std::string>{"disc.dat", "disc.dsc", "drive.img", "filler"}));
    }

    TmpfsMount tmpfs_{256 * 1024};
    std::optional<OldImage> old_;
};

TEST_F(ImageJobsOnAFullFileSystem, ResizeKeepsTheOldGeometryAndLength) {
    expect_failure_and_old_files(run({"resize", old_->dat.string(), "--cylinders", "100"}));
}

TEST_F(ImageJobsOnAFullFileSystem, ImportLeavesNothingAndKeepsAnImageItWouldReplace) {
    expect_failure_and_old_files(run({"import", (tmpfs_ / "drive.img").string(), (tmpfs_ / "new.dat").string()}));
    expect_failure_and_old_files(run({"import", (tmpfs_ / "drive.img").string(), old_->dat.string(), "--force"}));
}

TEST_F(ImageJobsOnAFullFileSystem, ExportLeavesNothing) {
    expect_failure_and_old_files(run({"export", old_->dat.string(), (tmpfs_ / "out.img").string()}));
}

// Between two file systems the kernel may refuse to copy (EXDEV), and the
// tool copies through its own buffer instead: the bytes come out the same.
TEST(ImageJobsAcrossFileSystems, CopyTheSameBytes) {
    TmpfsMount tmpfs(1024 * 1024);
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.refusal();
    const TempDir dir;
    const Bytes source = pattern(300'000);
    write_file(tmpfs / "drive.img", source);
    RunningTool import({"import", (tmpfs / "drive.img").string(), (dir / "disc.dat").string()});
    ASSERT_EQ(import.wait(), 0) << import.err();
    Bytes disc = source;
    disc.resize(4 * 330 * kSector);
    EXPECT_EQ(read_file(dir / "disc.dat"), disc);
    RunningTool exported({"export", (dir / "disc.dat").string(), (tmpfs / "back.img").string()});
    ASSERT_EQ(exported.wait(), 0) << exported.err();
    EXPECT_EQ(read_file(tmpfs / "back.img"), disc);
}

// ---- interrupted -------------------------------------------------------------

// Waits until `ready` holds, for at most a minute on a busy machine.
template <typename Ready>
bool wait_for(Ready ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The largest disc grows far longer than the test waits: it is interrupted
// once the zeros have started to go in, and must take them out again.
TEST(InterruptedImageJobs, ResizeGivesBackTheOldImage) {
    const TempDir dir;
    const OldImage old(dir.path());
    RunningTool tool({"resize", old.dat.string(), "--cylinders", "65535", "--heads", "255"});
    ASSERT_TRUE(wait_for([&] { return fs::file_size(old.dat) > old.bytes.size(); }));
    tool.interrupt();
    const int status = tool.wait();
    EXPECT_EQ(status, kInterrupted) << tool.err();
    EXPECT_TRUE(contains(tool.err(), "interrupted")) << tool.err();
    old.expect_unchanged();
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"disc.dat", "disc.dsc"}));
}

// The source is a pipe that stays open, so the import is still reading it
// when the signal comes, however fast the copy.
TEST(InterruptedImageJobs, ImportLeavesNothingAndKeepsTheImageItWouldReplace) {
    const TempDir dir;
    const OldImage old(dir.path());
    const fs::path source = dir / "drive.pipe";
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    RunningTool import({"import", source.string(), old.dat.string(), "--force"});
    const int writer = ::open(source.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const Bytes start = pattern(4096);
    ASSERT_EQ(::write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    ASSERT_TRUE(wait_for([&] { return names_in(dir.path()).size() > 3; })) << "no staged file appeared";
    import.interrupt();
    EXPECT_EQ(import.wait(), kInterrupted) << import.err();
    ::close(writer);
    EXPECT_TRUE(contains(import.err(), "interrupted; " + old.dat.string() + " is unchanged")) << import.err();
    old.expect_unchanged();
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"disc.dat", "disc.dsc", "drive.pipe"}));
}

}  // namespace
