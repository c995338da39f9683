// The byte runs the image jobs move and inspect, on real files: the search
// for data past a disc's end skips holes yet finds every non-zero byte, and
// zeros and copies land exactly where they are asked to.

#include <gtest/gtest.h>
#include <fcntl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/files/file_bytes.h"
#include "tools/files/long_job.h"
#include "tools/files/open_file.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kLarge = 64ULL * 1024 * 1024;

// A sparse file of kLarge bytes with one byte set at each of `marks`.
fs::path sparse_with(const TempDir& dir, const std::vector<std::uint64_t>& marks) {
    const fs::path path = dir / "sparse.dat";
    write_file(path, {});
    fs::resize_file(path, kLarge);
    const OpenFile file(path, O_WRONLY);
    for (const std::uint64_t mark : marks) {
        const std::uint8_t one = 1;
        EXPECT_EQ(::pwrite(file.fd(), &one, 1, static_cast<off_t>(mark)), 1);
    }
    return path;
}

struct SearchCase {
    std::vector<std::uint64_t> marks;
    std::uint64_t from;
    std::uint64_t to;
    std::optional<std::uint64_t> found;
};

TEST(FileBytesTest, FirstNonZeroSkipsHolesButNoData) {
    const SearchCase cases[] = {
        {{}, 0, kLarge, std::nullopt},
        {{50'000'000}, 0, kLarge, 50'000'000},
        {{50'000'000}, 50'000'000, kLarge, 50'000'000},
        {{50'000'000}, 50'000'001, kLarge, std::nullopt},
        {{50'000'000}, 0, 50'000'000, std::nullopt},
        {{10, 40'000'000}, 11, kLarge, 40'000'000},
        {{kLarge - 1}, 4096, kLarge, kLarge - 1},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        const TempDir dir;
        const OpenFile file(sparse_with(dir, c.marks), O_RDONLY);
        LongJob job("", c.to);
        EXPECT_EQ(FileBytes::first_non_zero(file, c.from, c.to, job), c.found);
    }
}

TEST(FileBytesTest, ZerosAndCopiesLandWhereAsked) {
    const TempDir dir;
    Bytes source(3 * 1024 * 1024 + 77);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i % 251 + 1);
    write_file(dir / "source", source);
    const OpenFile input(dir / "source", O_RDONLY);
    const OpenFile output(dir / "dest", O_RDWR | O_CREAT);
    LongJob job("", source.size());
    FileBytes::copy(input, output, source.size() - 77, job);
    EXPECT_EQ(read_file(dir / "dest"), Bytes(source.begin(), source.end() - 77));

    FileBytes::write_zeros(output, 100, 200, job);
    FileBytes::extend_with_zeros(output, output.size(), output.size() + 5'000'000, job);
    Bytes expected(source.begin(), source.end() - 77);
    std::fill(expected.begin() + 100, expected.begin() + 200, std::uint8_t{0});
    expected.resize(expected.size() + 5'000'000, 0);
    EXPECT_EQ(read_file(dir / "dest"), expected);

    // A source shorter than the count asked for is a failure, not a short copy.
    const OpenFile again(dir / "again", O_RDWR | O_CREAT);
    EXPECT_THROW(FileBytes::copy(input, again, source.size() + 1, job), std::runtime_error);
}

}  // namespace
