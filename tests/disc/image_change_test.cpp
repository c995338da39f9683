/*
 * Checks ImageChange, which replaces a DAT and DSC pair as one unit. A change stages new DAT
 * contents through the descriptor from stage_dat, or grows the existing file with resize_dat. It
 * takes new DSC bytes from set_dsc and alters the real files only in commit. Dropping a change
 * before commit leaves the old files and removes what was staged. A record written during commit
 * lets find_unfinished and finish_unfinished complete a change that a dead process left half done,
 * and a new ImageChange is refused while such a record is present.
 */
#include "image/image_change.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/device_parameters.h"
#include "image/hard_disk_image.h"
#include "image/positional_io.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One 33-sector track of 256-byte sectors, which is the whole DAT file of a 1 x 1 image.
constexpr std::uint64_t kTrack = 33 * 256;

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    // Adds 7 per byte modulo 256, so the sequence repeats only every 256 bytes and different seeds
    // give different contents.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

Bytes dsc_of(std::uint16_t cylinders, std::uint8_t heads) {
    // The default parameter bytes are copied into a vector so they can be compared with file
    // contents.
    const auto bytes = DeviceParameters::defaults(cylinders, heads);
    return {bytes.begin(), bytes.end()};
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    // A set, so the comparison ignores the order of the listing.
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

void write_all(int fd, const Bytes& bytes) {
    // An ASSERT inside a void helper returns only from the helper, and the calling test goes on.
    // errno is read straight after the failing write.
    ASSERT_FALSE(positional_io::write_at(fd, bytes, 0).failed) << std::strerror(errno);
}

// A 1 x 1 image holding a pattern, with its files' bytes as they were.
struct OldImage {
    // Writes one patterned track and the 1 x 1 defaults, and keeps both byte vectors to compare
    // against later.
    explicit OldImage(const TempDir& dir)
        : dat(dir / "disc.dat"), dsc(dir / "disc.dsc"), dat_bytes(pattern(kTrack, 1)), dsc_bytes(dsc_of(1, 1)) {
        write_file(dat, dat_bytes);
        write_file(dsc, dsc_bytes);
    }
    void expect_unchanged() const {
        EXPECT_EQ(read_file(dat), dat_bytes);
        EXPECT_EQ(read_file(dsc), dsc_bytes);
        // Also fails when any extra file, such as a staged copy or a record, remains in the
        // directory.
        EXPECT_EQ(names_in(dat.parent_path()), (std::set<std::string>{"disc.dat", "disc.dsc"}));
    }

    fs::path dat;
    fs::path dsc;
    Bytes dat_bytes;
    Bytes dsc_bytes;
};

// A view, not a copy: `bytes` must hold at least 22 bytes and outlive the span. The temporaries
// from dsc_of last until the end of each set_dsc call.
std::span<const std::uint8_t, 22> as_dsc(const Bytes& bytes) { return std::span<const std::uint8_t, 22>(bytes.data(), 22); }

// Runs `change` in a child process that dies in the middle of it, as a crash
// would stop it, and returns whether the child got that far.
bool dies_during(const std::function<void()>& change) {
    // The child ends with _exit, which runs no destructors, so ImageChange's own cleanup never
    // happens, just as after a crash. A change that returns or throws exits with 1, and only a
    // change that calls _exit(0) at its chosen point makes this return true.
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            change();
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal, or one exiting non-zero, gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(ImageChange, ReplacesBothFilesAndLeavesNothingBeside) {
    TempDir dir;
    const OldImage old(dir);
    const Bytes new_dat = pattern(2 * kTrack, 9);
    {
        ImageChange change(old.dat);
        write_all(change.stage_dat(), new_dat);
        change.set_dsc(as_dsc(dsc_of(2, 1)));
        change.commit();
    }
    // Both files hold the new bytes, and only the two names remain.
    EXPECT_EQ(read_file(old.dat), new_dat);
    EXPECT_EQ(read_file(old.dsc), dsc_of(2, 1));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"disc.dat", "disc.dsc"}));
}

TEST(ImageChange, AbandonedBeforeCommitLeavesTheImageAndNothingElse) {
    TempDir dir;
    const OldImage old(dir);
    {
        ImageChange change(old.dat);
        write_all(change.stage_dat(), pattern(kTrack, 3));
        change.set_dsc(as_dsc(dsc_of(7, 7)));
    }
    // Leaving the scope without commit discards the staged DAT and the DSC bytes.
    old.expect_unchanged();
}

TEST(ImageChange, GrowingKeepsEveryByteAndAFailedGrowthIsUndone) {
    TempDir dir;
    const OldImage old(dir);
    // Bytes past the disc's end, as a smaller DSC file leaves them.
    Bytes long_dat = old.dat_bytes;
    // These trailing bytes past the 1 x 1 disc's end must survive a growth.
    const Bytes past_end = pattern(100, 42);
    long_dat.insert(long_dat.end(), past_end.begin(), past_end.end());
    write_file(old.dat, long_dat);
    {
        ImageChange change(old.dat);
        // The hook throws during commit, so the growth fails and both files must read back exactly
        // as before.
        change.resize_dat(2 * kTrack, [](int, std::uint64_t, std::uint64_t) { throw std::runtime_error("stopped"); });
        change.set_dsc(as_dsc(dsc_of(2, 1)));
        EXPECT_THROW(change.commit(), std::runtime_error);
    }
    EXPECT_EQ(read_file(old.dat), long_dat);
    EXPECT_EQ(read_file(old.dsc), old.dsc_bytes);
    {
        ImageChange change(old.dat);
        // Without a hook, growing to two tracks keeps every original byte, the 100 past the old
        // end included, and zero-fills the rest.
        change.resize_dat(2 * kTrack);
        change.set_dsc(as_dsc(dsc_of(2, 1)));
        change.commit();
    }
    Bytes grown = long_dat;
    grown.resize(2 * kTrack, 0);
    EXPECT_EQ(read_file(old.dat), grown);
    EXPECT_EQ(read_file(old.dsc), dsc_of(2, 1));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"disc.dat", "disc.dsc"}));
}

TEST(ImageChange, ADscThatCannotTakeTheNewBytesLeavesTheDatAlone) {
    TempDir dir;
    const OldImage old(dir);
    fs::remove(old.dsc);
    // A directory at the DSC path cannot take the new bytes. commit throws with a message naming
    // disc.dsc, and the DAT file keeps its old contents.
    fs::create_directory(old.dsc);
    ImageChange change(old.dat);
    write_all(change.stage_dat(), pattern(2 * kTrack, 5));
    change.set_dsc(as_dsc(dsc_of(2, 1)));
    try {
        change.commit();
        ADD_FAILURE() << "committed over a directory";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("disc.dsc"), std::string::npos) << error.what();
    }
    EXPECT_EQ(read_file(old.dat), old.dat_bytes);
}

TEST(ImageChange, ARenameRefusedOverABindMountedDatLeavesBothFiles) {
    TempDir dir;
    const OldImage old(dir);
    const fs::path source = dir / "elsewhere.bin";
    write_file(source, old.dat_bytes);
    // A file bind-mounted over the DAT cannot be replaced, so commit must throw. Without the
    // privilege to mount, the test is skipped.
    if (::mount(source.c_str(), old.dat.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount a file here: " << std::strerror(errno);
    }
    {
        ImageChange change(old.dat);
        write_all(change.stage_dat(), pattern(2 * kTrack, 5));
        change.set_dsc(as_dsc(dsc_of(2, 1)));
        EXPECT_THROW(change.commit(), std::runtime_error);
    }
    EXPECT_EQ(read_file(old.dat), old.dat_bytes);
    EXPECT_EQ(read_file(old.dsc), old.dsc_bytes);
    ::umount(old.dat.c_str());
    fs::remove(source);
    // After unmounting, the real DAT and DSC are unchanged and no staging file is left.
    old.expect_unchanged();
}

TEST(ImageChange, AChangeCutShortAfterItsRecordIsFinishedLater) {
    TempDir dir;
    const OldImage old(dir);
    // The process dies while the DAT file grows, after the record is written.
    EXPECT_TRUE(dies_during([&] {
        ImageChange change(old.dat);
        // The hook ends the child after the record is written but before the DAT reaches three
        // tracks.
        change.resize_dat(3 * kTrack, [](int, std::uint64_t, std::uint64_t) { ::_exit(0); });
        change.set_dsc(as_dsc(dsc_of(3, 1)));
        change.commit();
    }));
    ASSERT_TRUE(ImageChange::find_unfinished(old.dat).record);
    // While the record exists, a new change on the same DAT is refused.
    EXPECT_THROW(ImageChange{old.dat}, std::runtime_error);
    // Finishing applies the recorded change in one step: the DAT grows to three tracks with zeros,
    // and the DSC takes the 3 x 1 parameters.
    const auto steps = ImageChange::finish_unfinished(old.dat);
    EXPECT_EQ(steps.size(), 1U);
    Bytes grown = old.dat_bytes;
    grown.resize(3 * kTrack, 0);
    EXPECT_EQ(read_file(old.dat), grown);
    EXPECT_EQ(read_file(old.dsc), dsc_of(3, 1));
    EXPECT_FALSE(ImageChange::find_unfinished(old.dat).any());
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"disc.dat", "disc.dsc"}));
}

TEST(ImageChange, AReplacementCutShortBeforeItsRecordLeavesOnlyFilesToRemove) {
    TempDir dir;
    const OldImage old(dir);
    EXPECT_TRUE(dies_during([&] {
        ImageChange change(old.dat);
        write_all(change.stage_dat(), pattern(kTrack, 8));
        ::_exit(0);
    }));
    // A record torn while it was written counts for nothing either.
    write_file(ImageChange::record_path(old.dat), {'s', 'c', 's', 'i'});
    // The 4-byte file at the record path does not count as a record. find_unfinished reports two
    // leftovers, and finish_unfinished removes them while the old image stays as it was.
    const auto unfinished = ImageChange::find_unfinished(old.dat);
    EXPECT_FALSE(unfinished.record);
    EXPECT_EQ(unfinished.leftovers.size(), 2U);
    ImageChange::finish_unfinished(old.dat);
    old.expect_unchanged();
}

TEST(ImageChange, ANewImageTakesItsPlaceOnlyWhole) {
    TempDir dir;
    const fs::path dat = dir / "new.dat";
    {
        ImageChange change(dat);
        write_all(change.stage_dat(), pattern(kTrack, 2));
        change.set_dsc(as_dsc(dsc_of(1, 1)));
    }
    // A change that never commits leaves no file at all for a new image.
    EXPECT_TRUE(names_in(dir.path()).empty());
    {
        ImageChange change(dat);
        write_all(change.stage_dat(), pattern(kTrack, 2));
        change.set_dsc(as_dsc(dsc_of(1, 1)));
        change.commit();
    }
    // Only a committed change creates both files.
    EXPECT_EQ(read_file(dat), pattern(kTrack, 2));
    EXPECT_EQ(read_file(dir / "new.dsc"), dsc_of(1, 1));
}
