#include "tools/files/clone_copy.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tools/files/interrupt_flag.h"
#include "tools/files/long_job.h"
#include "tools/files/open_file.h"

namespace {

// One call of the kernel's copy moves at most this much, so the progress bar
// and an interrupt are seen often.
constexpr std::uint64_t kCopyStep = 64 * 1024 * 1024;
constexpr std::size_t kBufferStep = 4 * 1024 * 1024;

// Where the run of data at or after `at` begins and ends; {size, size} when
// only a hole is left. File systems that tell nothing of holes give one run.
struct Run {
    std::uint64_t begin;
    std::uint64_t end;
};

Run data_run(const OpenFile& file, std::uint64_t at, std::uint64_t size) {
    const off_t data = ::lseek(file.fd(), static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) return errno == ENXIO ? Run{size, size} : Run{at, size};
    const auto begin = std::min(static_cast<std::uint64_t>(data), size);
    const off_t hole = ::lseek(file.fd(), data, SEEK_HOLE);
    const std::uint64_t end = hole < 0 ? size : std::min(static_cast<std::uint64_t>(hole), size);
    return {begin, std::max(begin, end)};
}

// Copies [begin, end) through memory, where the kernel will not copy.
void copy_through_memory(const OpenFile& from, const OpenFile& to, std::uint64_t begin, std::uint64_t end,
                         LongJob& job) {
    std::vector<std::uint8_t> buffer(kBufferStep);
    for (std::uint64_t at = begin; at < end;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, buffer.size()));
        const ssize_t got = ::pread(from.fd(), buffer.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) from.fail("read");
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = ::pwrite(to.fd(), buffer.data() + put, static_cast<std::size_t>(got - put),
                                           static_cast<off_t>(at) + put);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) to.fail("write");
            put += wrote;
        }
        at += static_cast<std::uint64_t>(got);
        job.advance(at);
    }
}

void copy_run(const OpenFile& from, const OpenFile& to, Run run, LongJob& job) {
    for (std::uint64_t at = run.begin; at < run.end;) {
        off64_t in = static_cast<off64_t>(at);
        off64_t out = static_cast<off64_t>(at);
        const auto want = static_cast<std::size_t>(std::min(run.end - at, kCopyStep));
        const ssize_t moved = ::copy_file_range(from.fd(), &in, to.fd(), &out, want, 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) {
            copy_through_memory(from, to, at, run.end, job);
            return;
        }
        at += static_cast<std::uint64_t>(moved);
        job.advance(at);
    }
}

}  // namespace

CloneCopy::Method CloneCopy::copy(const OpenFile& from, const OpenFile& to, std::uint64_t size, LongJob& job) {
    if (::ioctl(to.fd(), FICLONE, from.fd()) == 0) {
        to.resize(size);
        job.advance(size);
        return Method::kShared;
    }
    copy_keeping_holes(from, to, size, job);
    return Method::kCopied;
}

void CloneCopy::copy_keeping_holes(const OpenFile& from, const OpenFile& to, std::uint64_t size, LongJob& job) {
    for (Run run = data_run(from, 0, size); run.begin < size; run = data_run(from, run.end, size)) {
        copy_run(from, to, run, job);
        InterruptFlag::check();
    }
    to.resize(size);
}
