// Copies that keep holes, between real files in a scratch directory (on the
// system's temporary file system, which keeps holes).

#include "image/sparse_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

// An open file of the test, closed with it.
class Fd {
public:
    Fd(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
        EXPECT_GE(fd_, 0) << path;
    }
    ~Fd() { ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 13 + seed) | 1);
    return bytes;
}

void put(const fs::path& path, std::uint64_t at, const Bytes& bytes) {
    const Fd file(path, O_WRONLY | O_CREAT);
    ASSERT_EQ(::pwrite(file.get(), bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
}

std::uint64_t allocated(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

Bytes slice(const Bytes& bytes, std::uint64_t at, std::uint64_t count) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + count)};
}

class SparseCopyTest : public testing::Test {
protected:
    SparseCopy::Outcome copy(std::uint64_t from, std::uint64_t to, std::uint64_t count, bool data_as_is = false) {
        const Fd in(source, O_RDONLY);
        const Fd out(dest, O_RDWR | O_CREAT);
        SparseCopy sparse(in.get(), out.get());
        if (data_as_is) sparse.data_as_is();
        sparse.on_progress([this](std::uint64_t done) {
            EXPECT_GE(done, reported.empty() ? 0 : reported.back());
            reported.push_back(done);
        });
        return sparse.copy(from, to, count);
    }

    TempDir dir;
    fs::path source = dir / "source";
    fs::path dest = dir / "dest";
    std::vector<std::uint64_t> reported;
};

// A sparse image with two islands of data, one of them not a whole block.
TEST_F(SparseCopyTest, HolesOfTheSourceStayHoles) {
    put(source, 0, {});
    fs::resize_file(source, 64 * kMiB);
    put(source, 1 * kMiB, pattern(64 * kKiB, 1));
    put(source, 40 * kMiB + 512, pattern(700, 2));

    const SparseCopy::Outcome outcome = copy(0, 0, 64 * kMiB);

    EXPECT_EQ(outcome.stop, SparseCopy::Stop::kDone);
    EXPECT_EQ(outcome.done, 64 * kMiB);
    EXPECT_EQ(outcome.written, 64 * kKiB + 4 * kKiB);
    EXPECT_EQ(read_file(dest), read_file(source));
    EXPECT_LE(allocated(dest), 68 * kKiB + 4 * kKiB);
    EXPECT_EQ(reported.back(), 64 * kMiB);
}

// Written zeros, no hole anywhere: every whole block of zeros is left out,
// and a run of zeros at the end becomes the file's length.
TEST_F(SparseCopyTest, ZeroRunsOfAFullyWrittenSourceBecomeHoles) {
    Bytes contents(6 * kMiB, 0);
    const Bytes island = pattern(4 * kKiB, 3);
    std::copy(island.begin(), island.end(), contents.begin() + 2 * kMiB);
    contents[3 * kMiB + 100] = 0x5A;  // one byte keeps its block
    write_file(source, contents);
    ASSERT_GE(allocated(source), 6 * kMiB);

    const SparseCopy::Outcome outcome = copy(0, 0, contents.size());

    EXPECT_EQ(outcome.stop, SparseCopy::Stop::kDone);
    EXPECT_EQ(outcome.written, 8 * kKiB);
    EXPECT_EQ(read_file(dest), contents);
    EXPECT_LE(allocated(dest), 16 * kKiB);
}

// Data kept as it is: the written zeros inside the island keep their blocks,
// the holes around it stay holes. Into another file system the kernel may
// refuse to copy, and the copy goes on through memory with the same bytes.
TEST_F(SparseCopyTest, DataAsIsKeepsTheSourcesBlocksAndItsHoles) {
    put(source, 0, {});
    fs::resize_file(source, 16 * kMiB);
    Bytes island(1 * kMiB, 0);
    const Bytes ends = pattern(4 * kKiB, 4);
    std::copy(ends.begin(), ends.end(), island.begin());
    std::copy(ends.begin(), ends.end(), island.end() - static_cast<std::ptrdiff_t>(ends.size()));
    put(source, 4 * kMiB, island);
    const std::vector<fs::path> destinations = {
        dest, fs::path("/dev/shm") / ("tamblix-sparse-copy-" + std::to_string(::getpid()))};
    for (const fs::path& to : destinations) {
        SCOPED_TRACE(to);
        if (!fs::exists(to.parent_path())) continue;
        dest = to;
        reported.clear();
        const SparseCopy::Outcome outcome = copy(0, 0, 16 * kMiB, true);
        EXPECT_EQ(outcome.stop, SparseCopy::Stop::kDone);
        EXPECT_EQ(read_file(dest), read_file(source));
        EXPECT_LE(allocated(dest), 1 * kMiB + 64 * kKiB) << "a hole of the source was filled";
        if (to.parent_path() == dir.path()) {
            EXPECT_GE(allocated(dest), 1 * kMiB) << "written zeros lost their blocks";
        }
        fs::remove(dest);
    }
}

// A range to another offset, over a destination that held other bytes: the
// range reads as the source's, its zero runs punched out of the old
// blocks, and everything around it is left as it was.
TEST_F(SparseCopyTest, ARangeOverAnOldDestinationReadsAsTheSource) {
    Bytes contents = pattern(3 * kMiB, 4);
    std::fill(contents.begin() + kMiB, contents.begin() + 2 * kMiB, 0);
    write_file(source, contents);
    const Bytes old(4 * kMiB, 0xFF);
    write_file(dest, old);

    const std::uint64_t from = 12 * kKiB;
    const std::uint64_t to = 8 * kKiB;
    const std::uint64_t count = 2 * kMiB + 300;
    const SparseCopy::Outcome outcome = copy(from, to, count);

    EXPECT_EQ(outcome.stop, SparseCopy::Stop::kDone);
    const Bytes after = read_file(dest);
    ASSERT_EQ(after.size(), old.size());
    EXPECT_EQ(slice(after, to, count), slice(contents, from, count));
    EXPECT_EQ(slice(after, 0, to), slice(old, 0, to));
    EXPECT_EQ(slice(after, to + count, old.size() - to - count), slice(old, to + count, old.size() - to - count));
    EXPECT_LE(allocated(dest), old.size() - kMiB + 8 * kKiB);
}

// A device has no size of its own: it is read for as long as the range
// asks, and its zeros become holes like any others.
TEST_F(SparseCopyTest, ADeviceIsReadForTheWholeRange) {
    const Fd in("/dev/zero", O_RDONLY);
    const Fd out(dest, O_RDWR | O_CREAT);
    const SparseCopy::Outcome outcome = SparseCopy(in.get(), out.get()).copy(5 * kKiB, 0, 3 * kMiB + 10);
    EXPECT_EQ(outcome.stop, SparseCopy::Stop::kDone);
    EXPECT_EQ(outcome.done, 3 * kMiB + 10);
    EXPECT_EQ(outcome.written, 0u);
    EXPECT_EQ(read_file(dest), Bytes(3 * kMiB + 10, 0));
    EXPECT_EQ(allocated(dest), 0u);
}

TEST_F(SparseCopyTest, ASourceThatEndsEarlySaysWhere) {
    write_file(source, pattern(10'000, 5));
    const SparseCopy::Outcome outcome = copy(0, 0, 20'000);
    EXPECT_EQ(outcome.stop, SparseCopy::Stop::kSourceEnded);
    EXPECT_EQ(outcome.done, 10'000u);
    EXPECT_EQ(read_file(dest), read_file(source));
}

TEST_F(SparseCopyTest, TheInterruptCheckStopsItBetweenSteps) {
    write_file(source, pattern(4 * kMiB, 6));
    const Fd in(source, O_RDONLY);
    const Fd out(dest, O_RDWR | O_CREAT);
    int asked = 0;
    SparseCopy sparse(in.get(), out.get());
    sparse.interrupted_when([&asked] { return ++asked > 2; });
    const SparseCopy::Outcome outcome = sparse.copy(0, 0, 4 * kMiB);
    EXPECT_EQ(outcome.stop, SparseCopy::Stop::kInterrupted);
    EXPECT_GT(outcome.done, 0u);
    EXPECT_LT(outcome.done, 4 * kMiB);
    EXPECT_EQ(slice(read_file(dest), 0, outcome.done), slice(read_file(source), 0, outcome.done));
}

TEST_F(SparseCopyTest, AFailingDestinationGivesItsError) {
    write_file(source, pattern(64 * kKiB, 7));
    const Fd in(source, O_RDONLY);
    const Fd out(source, O_RDONLY);  // opened for reading only
    const SparseCopy::Outcome outcome = SparseCopy(in.get(), out.get()).copy(0, 0, 64 * kKiB);
    EXPECT_EQ(outcome.stop, SparseCopy::Stop::kWriteFailed);
    EXPECT_EQ(outcome.error, EBADF);
}

}  // namespace
