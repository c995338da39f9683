#include "image/sparse_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "image/positional_io.h"

namespace {

// Read and scanned at a time: large enough that system calls cost little
// beside the bytes, small enough to stay in the processor's caches between
// the read and the write, and for progress and interrupts to be seen often.
constexpr std::size_t kChunk = 256 * 1024;
// Copied by the kernel at a time, where it copies: the bytes never come up,
// so a step can be long, and still short enough for progress to be seen.
constexpr std::uint64_t kKernelStep = 64 * 1024 * 1024;

const std::array<std::uint8_t, SparseCopy::kBlock> kZeros{};

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::memcmp(bytes.data(), kZeros.data(), bytes.size()) == 0;
}

constexpr off_t kUnknownSize = -1;
// What a device or pipe is taken to hold: as much as it gives.
constexpr std::uint64_t kNoEnd = UINT64_MAX;

// A file's size, the most there is for a device or pipe (which has no size
// of its own), or kUnknownSize (errno set) when it cannot be told.
off_t size_of(int fd, std::uint64_t& size) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return kUnknownSize;
    size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : kNoEnd;
    return 0;
}

// Punching fails this way where the file system has no holes to make.
bool punch_refused(int error) {
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == ENODEV;
}

}  // namespace

// One call of copy: the offsets, what the destination held before, and how
// far the copy has come. Positions are relative to the start of the range.
class SparseCopy::Run {
public:
    Run(const SparseCopy& copy, std::uint64_t source_offset, std::uint64_t dest_offset)
        : copy_(copy), source_offset_(source_offset), dest_offset_(dest_offset) {}

    Outcome go(std::uint64_t count) {
        std::uint64_t in_source = 0;
        if (size_of(copy_.source_, in_source) == kUnknownSize) return stopped(Stop::kReadFailed, errno);
        if (size_of(copy_.dest_, dest_size_) == kUnknownSize) return stopped(Stop::kWriteFailed, errno);
        available_ = in_source > source_offset_ ? std::min(count, in_source - source_offset_) : 0;
        if (!copy_range()) return outcome_;
        if (!extend_dest()) return outcome_;
        if (outcome_.done < count) return stopped(Stop::kSourceEnded, 0);
        return outcome_;
    }

private:
    Outcome stopped(Stop stop, int error) {
        outcome_.stop = stop;
        outcome_.error = error;
        return outcome_;
    }
    bool fail(Stop stop, int error) {
        stopped(stop, error);
        return false;
    }

    // Holes of the source are skipped; the data between them is read.
    bool copy_range() {
        std::uint64_t at = 0;
        while (at < available_) {
            if (copy_.interrupted_ && copy_.interrupted_()) return fail(Stop::kInterrupted, 0);
            const std::uint64_t data = next(at, SEEK_DATA);
            if (data > at) {
                if (!leave_zeros(at, data)) return false;
                advance(data);
                at = data;
                continue;
            }
            const std::uint64_t step = in_kernel_ ? kKernelStep : kChunk;
            const std::uint64_t chunk_end = std::min({next(at, SEEK_HOLE), at + step, available_});
            const std::uint64_t got = in_kernel_ ? copy_in_kernel(at, chunk_end) : copy_chunk(at, chunk_end);
            if (outcome_.stop != Stop::kDone) return false;
            advance(at + got);
            if (at + got < chunk_end) {
                // The source shrank under the copy.
                available_ = at + got;
            }
            at += got;
        }
        return true;
    }

    // Where the next data (or hole) lies at or after `at`, no further than the
    // range's end. A file system that cannot tell reports data everywhere.
    std::uint64_t next(std::uint64_t at, int whence) const {
        const off_t found = ::lseek(copy_.source_, static_cast<off_t>(source_offset_ + at), whence);
        if (found < 0) {
            return whence == SEEK_DATA && errno != ENXIO ? at : available_;
        }
        // A device may answer anything; only a place past `at` is news.
        const auto position = static_cast<std::uint64_t>(found);
        if (position <= source_offset_ + at) return whence == SEEK_DATA ? at : available_;
        return std::min(position - source_offset_, available_);
    }

    // Copies [from, to) as it is inside the kernel, which may move less than
    // asked at a time. Where the kernel will not (another file system, a file
    // system without the call) or fails, the rest goes through memory, which
    // tells which file failed. Returns how many bytes the source gave.
    std::uint64_t copy_in_kernel(std::uint64_t from, std::uint64_t to) {
        auto in = static_cast<loff_t>(source_offset_ + from);
        auto out = static_cast<loff_t>(dest_offset_ + from);
        std::uint64_t done = 0;
        while (from + done < to) {
            const ssize_t moved = ::copy_file_range(copy_.source_, &in, copy_.dest_, &out, to - from - done, 0);
            if (moved < 0 && errno == EINTR) continue;
            if (moved == 0) break;  // the source ended
            if (moved < 0) {
                in_kernel_ = false;
                return done + copy_through_memory(from + done, to);
            }
            done += static_cast<std::uint64_t>(moved);
            outcome_.written += static_cast<std::uint64_t>(moved);
        }
        return done;
    }

    // Copies [from, to) a chunk at a time; returns how many bytes the source gave.
    std::uint64_t copy_through_memory(std::uint64_t from, std::uint64_t to) {
        std::uint64_t done = 0;
        while (from + done < to) {
            const std::uint64_t end = std::min<std::uint64_t>(to, from + done + kChunk);
            done += copy_chunk(from + done, end);
            if (outcome_.stop != Stop::kDone || from + done < end) break;
        }
        return done;
    }

    // Reads [from, to) and writes it block by block, zero blocks left out.
    // Returns how many bytes the source gave.
    std::uint64_t copy_chunk(std::uint64_t from, std::uint64_t to) {
        buffer_.resize(kChunk);
        const auto wanted = std::span(buffer_).first(static_cast<std::size_t>(to - from));
        const positional_io::Transfer read =
            positional_io::read_at(copy_.source_, wanted, source_offset_ + from);
        if (read.failed) {
            fail(Stop::kReadFailed, errno);
            return 0;
        }
        const auto got = wanted.first(read.bytes);
        std::size_t run_start = 0;
        bool run_is_zero = false;
        for (std::size_t at = 0, end = 0; at < got.size(); at = end) {
            end = block_end(from, at, got.size());
            const bool zero = all_zero(got.subspan(at, end - at));
            if (at == 0) {
                run_is_zero = zero;
            } else if (zero != run_is_zero) {
                if (!put_run(from, got, run_start, at, run_is_zero)) return 0;
                run_start = at;
                run_is_zero = zero;
            }
        }
        if (got.size() > run_start && !put_run(from, got, run_start, got.size(), run_is_zero)) return 0;
        return got.size();
    }

    // The end of the block holding byte `at` of a chunk starting at `from`,
    // blocks being aligned on the destination's offsets.
    std::size_t block_end(std::uint64_t from, std::size_t at, std::size_t size) const {
        const std::uint64_t dest_at = dest_offset_ + from + at;
        const std::uint64_t to_boundary = kBlock - dest_at % kBlock;
        return static_cast<std::size_t>(std::min<std::uint64_t>(at + to_boundary, size));
    }

    bool put_run(std::uint64_t from, std::span<const std::uint8_t> bytes, std::size_t start,
                 std::size_t end, bool zero) {
        if (zero) return leave_zeros(from + start, from + end);
        return write(bytes.subspan(start, end - start), from + start);
    }

    bool write(std::span<const std::uint8_t> bytes, std::uint64_t at) {
        if (positional_io::write_at(copy_.dest_, bytes, dest_offset_ + at).failed) {
            return fail(Stop::kWriteFailed, errno);
        }
        outcome_.written += bytes.size();
        return true;
    }

    // Makes [from, to) of the range read as zeros in the destination without
    // writing them: past what it held before, nothing needs doing (what lies
    // between written bytes, or up to the end it is given, is a hole).
    bool leave_zeros(std::uint64_t from, std::uint64_t to) {
        const std::uint64_t start = dest_offset_ + from;
        const std::uint64_t end = std::min(dest_offset_ + to, dest_size_);
        if (start >= end) return true;
        if (::fallocate(copy_.dest_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                        static_cast<off_t>(start), static_cast<off_t>(end - start)) == 0) {
            return true;
        }
        if (!punch_refused(errno)) return fail(Stop::kWriteFailed, errno);
        for (std::uint64_t at = start; at < end; at += kBlock) {
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end - at));
            if (positional_io::write_at(copy_.dest_, std::span(kZeros).first(size), at).failed) {
                return fail(Stop::kWriteFailed, errno);
            }
        }
        return true;
    }

    // A range that ends in zeros ends in a hole: the destination is given its
    // length rather than the zeros. A device has its size already.
    bool extend_dest() {
        std::uint64_t size = 0;
        const std::uint64_t end = dest_offset_ + outcome_.done;
        if (size_of(copy_.dest_, size) == kUnknownSize) return fail(Stop::kWriteFailed, errno);
        if (size < end && ::ftruncate(copy_.dest_, static_cast<off_t>(end)) != 0) {
            return fail(Stop::kWriteFailed, errno);
        }
        return true;
    }

    void advance(std::uint64_t done) {
        outcome_.done = done;
        if (copy_.progress_) copy_.progress_(done);
    }

    const SparseCopy& copy_;
    bool in_kernel_ = copy_.data_as_is_;
    std::uint64_t source_offset_;
    std::uint64_t dest_offset_;
    std::uint64_t dest_size_ = 0;
    std::uint64_t available_ = 0;
    std::vector<std::uint8_t> buffer_;
    Outcome outcome_;
};

SparseCopy& SparseCopy::on_progress(Progress progress) {
    progress_ = std::move(progress);
    return *this;
}

SparseCopy& SparseCopy::data_as_is() {
    data_as_is_ = true;
    return *this;
}

SparseCopy& SparseCopy::interrupted_when(Interrupted interrupted) {
    interrupted_ = std::move(interrupted);
    return *this;
}

SparseCopy::Outcome SparseCopy::copy(std::uint64_t source_offset, std::uint64_t dest_offset,
                                     std::uint64_t count) {
    return Run(*this, source_offset, dest_offset).go(count);
}
