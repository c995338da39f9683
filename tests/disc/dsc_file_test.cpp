// The DSC file under failed updates: whatever stops a write part-way, the
// file keeps exactly its previous 22 bytes, so the next open finds the same
// disc; a write that succeeds leaves exactly the new 22.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "disc/disc_files.h"
#include "image/file_replacer.h"
#include "image/hard_disk_image.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace disc_files;
using Bytes = std::vector<std::uint8_t>;

namespace {

// 50 cylinders x 4 heads (6,600 sectors) over a DAT file of 100 sectors: a
// disc whose geometry the DAT file's size alone would not give back.
constexpr std::uint16_t kCylinders = 50;
constexpr std::uint8_t kHeads = 4;
constexpr std::uint32_t kTotal = 6600;
constexpr std::uint32_t kDatSectors = 100;

const Bytes kOld = dsc_bytes(kCylinders, kHeads);
const Bytes kNew = dsc_bytes(20, 10);

std::set<std::string> names_in(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

fs::perms permissions_of(const fs::path& path) { return fs::status(path).permissions(); }

Bytes parameters_of(const HardDiskImage& image) {
    return {image.device_parameters().begin(), image.device_parameters().end()};
}

class DscUpdate : public testing::Test {
protected:
    void SetUp() override {
        dat_ = make_pair(dir_, kCylinders, kHeads, kDatSectors * kSector);
        image_ = HardDiskImage::open(dat_);
    }

    // The disc as the next program to open the pair finds it.
    void expect_reopens_as_before() {
        const auto again = HardDiskImage::open(dat_);
        EXPECT_EQ(again->cylinders(), kCylinders);
        EXPECT_EQ(again->heads(), kHeads);
        EXPECT_TRUE(again->is_valid_lba(kTotal - 1)) << "sectors past the DAT file stay on the disc";
    }

    fs::path dsc() const { return dir_ / "disc.dsc"; }

    TempDir dir_;
    fs::path dat_;
    std::unique_ptr<HardDiskImage> image_;
};

// File-size limits that stop the new bytes before any, part-way, and one
// byte short of the end.
class DscUnderSizeLimit : public DscUpdate, public testing::WithParamInterface<rlim_t> {};

TEST_P(DscUnderSizeLimit, FailedWriteLeavesExactlyThePreviousBytes) {
    {
        const FileSizeLimit limit(GetParam());
        EXPECT_FALSE(image_->set_device_parameters(kNew));
    }
    EXPECT_EQ(read_file(dsc()), kOld);
    EXPECT_EQ(parameters_of(*image_), kOld) << "the geometry in use stays the one on file";
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"disc.dat", "disc.dsc"}))
        << "nothing written on the way is left behind";
    expect_reopens_as_before();
}

TEST_P(DscUnderSizeLimit, HardLinkedFileIsRestoredInPlace) {
    const fs::path other = dir_ / "other-name.dsc";
    fs::create_hard_link(dsc(), other);
    {
        const FileSizeLimit limit(GetParam());
        EXPECT_FALSE(image_->set_device_parameters(kNew));
    }
    EXPECT_EQ(read_file(dsc()), kOld);
    EXPECT_EQ(fs::hard_link_count(dsc()), 2u);
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"disc.dat", "disc.dsc", "other-name.dsc"}));
}

TEST_P(DscUnderSizeLimit, CreateOverAnExistingPairKeepsItsDscFile) {
    // No cylinders: the DAT file is filled at once, and the DSC file is the
    // first thing the limit stops.
    {
        const FileSizeLimit limit(GetParam());
        EXPECT_THROW(HardDiskImage::create(dat_, 0, kHeads), std::runtime_error);
    }
    EXPECT_EQ(read_file(dsc()), kOld);
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"disc.dsc"})
        << "the DAT file without its parameters is removed";
}

INSTANTIATE_TEST_SUITE_P(Limits, DscUnderSizeLimit, testing::Values(0, 10, 21),
                         [](const auto& limit) { return "Limit" + std::to_string(limit.param); });

TEST_F(DscUpdate, SuccessfulWriteHoldsExactlyTheNewBytesWithTheOldPermissions) {
    write_file(dsc(), Bytes(30, 0xEE));  // a longer file keeps none of its tail
    fs::permissions(dsc(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    ASSERT_TRUE(image_->set_device_parameters(kNew));

    EXPECT_EQ(read_file(dsc()), kNew);
    EXPECT_EQ(permissions_of(dsc()), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"disc.dat", "disc.dsc"}));
    EXPECT_EQ(HardDiskImage::open(dat_)->total_sectors(), 20u * 10 * 33);
}

TEST_F(DscUpdate, HardLinkedFileChangesUnderEveryName) {
    const fs::path other = dir_ / "other-name.dsc";
    fs::create_hard_link(dsc(), other);
    ASSERT_TRUE(image_->set_device_parameters(kNew));
    EXPECT_EQ(read_file(dsc()), kNew);
    EXPECT_EQ(read_file(other), kNew);
}

// The DSC path is a relative link into another directory: the link stays,
// and the file it leads to holds the bytes.
TEST_F(DscUpdate, SymbolicLinkStaysALinkAndItsTargetTakesTheBytes) {
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directory(elsewhere);
    fs::rename(dsc(), elsewhere / "real.dsc");
    const fs::path link_text = fs::path("elsewhere") / "real.dsc";
    fs::create_symlink(link_text, dsc());

    {
        const FileSizeLimit limit(10);
        EXPECT_FALSE(image_->set_device_parameters(kNew));
    }
    EXPECT_EQ(read_file(elsewhere / "real.dsc"), kOld);

    ASSERT_TRUE(image_->set_device_parameters(kNew));
    ASSERT_TRUE(fs::is_symlink(dsc()));
    EXPECT_EQ(fs::read_symlink(dsc()), link_text);
    EXPECT_EQ(read_file(elsewhere / "real.dsc"), kNew);
    EXPECT_EQ(names_in(elsewhere), std::set<std::string>{"real.dsc"});
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"disc.dat", "disc.dsc", "elsewhere"}));
}

TEST_F(DscUpdate, LinkToAFileNotYetThereMakesIt) {
    fs::remove(dsc());
    fs::create_symlink("made-later.dsc", dsc());
    ASSERT_TRUE(image_->set_device_parameters(kNew));
    EXPECT_TRUE(fs::is_symlink(dsc()));
    EXPECT_EQ(read_file(dir_ / "made-later.dsc"), kNew);
}

// A directory the process may not add to, around a file it may write: the
// file is overwritten in place, and its old bytes come back when that fails.
// Run in a child process that gives up root, which ignores permission bits.
class DscInLockedDirectory : public testing::Test {
protected:
    static constexpr uid_t kNobody = 65534;

    void SetUp() override {
        using fs::perms;
        directory_ = dir_ / "locked";
        fs::create_directory(directory_);
        dat_ = directory_ / "disc.dat";
        make_sparse(dat_, kDatSectors * kSector);
        write_file(directory_ / "disc.dsc", kOld);
        // Anyone may write the file and look into the directories.
        fs::permissions(directory_ / "disc.dsc", perms::owner_read | perms::owner_write |
                                                     perms::group_read | perms::group_write |
                                                     perms::others_read | perms::others_write);
        for (const fs::path& directory : {dir_.path(), directory_}) {
            fs::permissions(directory, perms::group_exec | perms::others_exec, fs::perm_options::add);
        }
        image_ = HardDiskImage::open(dat_);
    }

    // Runs the update where the directory takes no new name; true when the
    // update reported success.
    bool update_without_directory_rights(rlim_t limit) {
        const pid_t child = fork();
        if (child == 0) {
            // Root gives up its rights; anyone else takes away their own.
            const bool locked_out = geteuid() == 0
                                        ? setgid(kNobody) == 0 && setuid(kNobody) == 0
                                        : ::chmod(directory_.c_str(), 0555) == 0;
            if (!locked_out) {
                _exit(2);
            }
            const FileSizeLimit file_size(limit);
            _exit(image_->set_device_parameters(kNew) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::add);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not give up its rights";
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    TempDir dir_;
    fs::path directory_;
    fs::path dat_;
    std::unique_ptr<HardDiskImage> image_;
};

TEST_F(DscInLockedDirectory, FileIsOverwrittenInPlace) {
    EXPECT_TRUE(update_without_directory_rights(RLIM_INFINITY));
    EXPECT_EQ(read_file(directory_ / "disc.dsc"), kNew);
    EXPECT_EQ(names_in(directory_), (std::set<std::string>{"disc.dat", "disc.dsc"}));
}

TEST_F(DscInLockedDirectory, FailedOverwriteGetsTheOldBytesBack) {
    EXPECT_FALSE(update_without_directory_rights(10));
    EXPECT_EQ(read_file(directory_ / "disc.dsc"), kOld);
}

TEST_F(DscUpdate, CreateThatCannotFillThrowsNamingTheDatFileAndRemovesIt) {
    {
        const FileSizeLimit limit(5000);
        try {
            HardDiskImage::create(dat_, 1, 1);
            ADD_FAILURE() << "a short fill went unreported";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "Cannot fill DAT file: " + dat_.string() + " (File too large)");
        }
    }
    EXPECT_FALSE(fs::exists(dat_));
    EXPECT_EQ(read_file(dsc()), kOld) << "the DSC file is written only after a whole DAT file";
}

TEST_F(DscUpdate, CreateWritesExactlyTheNewBytes) {
    write_file(dsc(), Bytes(30, 0xEE));
    const auto image = HardDiskImage::create(dat_, 20, 10);
    EXPECT_EQ(read_file(dsc()), kNew);
    EXPECT_EQ(parameters_of(*image), kNew);
}

// The name a replacer stages a file under tells which file it is for and
// which process wrote it.
TEST(StagedName, TellsTheFileAndTheProcess) {
    const fs::path final_file = fs::path("work") / "disc.dsc";
    struct Case {
        fs::path candidate;
        int process;
    };
    const Case cases[] = {
        {fs::path("work") / ".disc.dsc.4711.0.new", 4711},
        {fs::path("work") / ".disc.dsc.1.123456.new", 1},
        {fs::path("elsewhere") / ".disc.dsc.4711.0.new", 0},
        {fs::path("work") / "disc.dsc.4711.0.new", 0},
        {fs::path("work") / ".disc.dsc.4711.new", 0},
        {fs::path("work") / ".disc.dsc.x.0.new", 0},
        {fs::path("work") / ".disc.dsc.4711.0.new~", 0},
        {fs::path("work") / ".disc.dsc.4711.0x.new", 0},
        {fs::path("work") / ".disc.dsc..0.new", 0},
        {fs::path("work") / ".other.dsc.4711.0.new", 0},
        {fs::path("work") / ".disc.dsc.0.0.new", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileReplacer::staging_process_of(final_file, c.candidate), c.process) << c.candidate;
        EXPECT_EQ(FileReplacer::is_staged_name_for(final_file, c.candidate), c.process != 0) << c.candidate;
    }
}

// Only what a process that no longer runs staged for this file is removed.
TEST_F(DscUpdate, StaleStagedFilesOfDeadProcessesAreRemoved) {
    const pid_t dead = fork();
    if (dead == 0) {
        _exit(0);
    }
    waitpid(dead, nullptr, 0);
    const auto staged = [](pid_t process, int serial) {
        return ".disc.dsc." + std::to_string(process) + "." + std::to_string(serial) + ".new";
    };
    const std::set<std::string> kept{"disc.dat", "disc.dsc", staged(getppid(), 1), staged(getpid(), 2),
                                      ".other.dsc." + std::to_string(dead) + ".0.new"};
    for (const std::string& name : kept) {
        if (!fs::exists(dir_ / name)) write_file(dir_ / name, kNew);
    }
    write_file(dir_ / staged(dead, 0), kNew);

    HardDiskImage::open(dat_);
    EXPECT_EQ(names_in(dir_.path()), kept);
}

}  // namespace
