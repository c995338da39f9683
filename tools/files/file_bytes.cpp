/*
 * Moves runs of bytes between open files in 4 MiB steps, reporting each offset reached to a
 * LongJob. Reads and writes go to an explicit offset through pread and pwrite, falling back to
 * plain read and write when the descriptor cannot seek. Calls cut short by a signal are retried
 * after InterruptFlag::check runs. copy hands two regular files to SparseCopy and sends anything
 * else through a memory buffer. first_non_zero asks the file system where data lies, so holes are
 * skipped without being read.
 */
#include "tools/files/file_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "image/sparse_copy.h"
#include "tools/files/interrupt_flag.h"
#include "tools/files/long_job.h"
#include "tools/files/open_file.h"
#include "tools/tool_error.h"

namespace {

// Large enough that system calls cost little beside the bytes, small enough
// that the progress bar and an interrupt are seen several times a second.
constexpr std::size_t kStep = 4 * 1024 * 1024;

// Callers keep at < to. For example, at = 10 MiB and to = 12 MiB gives 2 MiB; any gap of 4 MiB or
// more gives a full step.
std::size_t step_to(std::uint64_t at, std::uint64_t to) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(to - at, kStep));
}

// A stream, a pipe or a terminal is written in order; a file at the offset.
ssize_t write_some(const OpenFile& file, const std::uint8_t* bytes, std::size_t count, std::uint64_t at) {
    // A descriptor that is not flagged as a stream can still refuse seeking; pwrite then fails
    // with ESPIPE and the sequential write below is used. Any other result, success or error, is
    // returned as it is.
    if (!file.is_stream()) {
        const ssize_t wrote = ::pwrite(file.fd(), bytes, count, static_cast<off_t>(at));
        if (wrote >= 0 || errno != ESPIPE) return wrote;
    }
    return ::write(file.fd(), bytes, count);
}

// Mirrors write_some: ESPIPE from pread falls back to a sequential read, and any other result is
// returned unchanged.
ssize_t read_some(const OpenFile& file, std::uint8_t* bytes, std::size_t count, std::uint64_t at) {
    if (!file.is_stream()) {
        const ssize_t got = ::pread(file.fd(), bytes, count, static_cast<off_t>(at));
        if (got >= 0 || errno != ESPIPE) return got;
    }
    return ::read(file.fd(), bytes, count);
}

// write may store fewer bytes than asked, so the loop advances the pointer, count and offset by
// what was written until nothing is left. A return of 0 is treated as a failure, because retrying
// it could spin forever.
void write_all_at(const OpenFile& file, const std::uint8_t* bytes, std::size_t count, std::uint64_t at) {
    while (count > 0) {
        const ssize_t wrote = write_some(file, bytes, count, at);
        // EINTR means a signal arrived before anything was written. InterruptFlag::check gets its
        // chance to act, then the same write is retried.
        if (wrote < 0 && errno == EINTR) {
            InterruptFlag::check();
            continue;
        }
        if (wrote <= 0) file.fail("write");
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
        at += static_cast<std::uint64_t>(wrote);
    }
}

// One successful read, which may be shorter than count; 0 means end of file. EINTR retries after
// InterruptFlag::check, and any other error goes to file.fail.
std::size_t read_at(const OpenFile& file, std::uint8_t* bytes, std::size_t count, std::uint64_t at) {
    for (;;) {
        const ssize_t got = read_some(file, bytes, count, at);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) file.fail("read");
        InterruptFlag::check();
    }
}

[[noreturn]] void source_ended(const OpenFile& source, std::uint64_t at) {
    throw ToolError::failure(source.path().string() + " ended after " + std::to_string(at) +
                             " bytes while it was copied");
}

// count is exact: a read of 0 before count bytes have moved throws through source_ended. The job
// sees the absolute offset after each step.
void copy_through_memory(const OpenFile& source, const OpenFile& dest, std::uint64_t count, LongJob& job) {
    std::vector<std::uint8_t> buffer(kStep);
    for (std::uint64_t at = 0; at < count;) {
        const std::size_t got = read_at(source, buffer.data(), step_to(at, count), at);
        if (got == 0) source_ended(source, at);
        write_all_at(dest, buffer.data(), got, at);
        at += got;
        job.advance(at);
    }
}

// If fstat fails the file counts as not regular, which sends the copy through memory.
bool is_regular_file(const OpenFile& file) {
    struct stat status {};
    return ::fstat(file.fd(), &status) == 0 && S_ISREG(status.st_mode);
}

// Where the next data lies at or after `at` (a hole reads as zeros), or `to`
// when only a hole is left. File systems without holes report data everywhere.
std::uint64_t next_data(const OpenFile& file, std::uint64_t at, std::uint64_t to) {
    // ENXIO means no data lies at or after at, so only a hole is left and to is returned. Any
    // other error, such as a file system that cannot answer, returns at, so the caller reads from
    // there as if it were data. Data found at 8 MiB with to = 6 MiB gives 6 MiB.
    const off_t data = ::lseek(file.fd(), static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) return errno == ENXIO ? to : at;
    return std::min(static_cast<std::uint64_t>(data), to);
}

}  // namespace

void FileBytes::write_zeros(const OpenFile& file, std::uint64_t from, std::uint64_t to, LongJob& job) {
    // The buffer is at most one step long, and empty when to <= from, in which case the loop below
    // never runs.
    const std::vector<std::uint8_t> zeros(std::min<std::uint64_t>(kStep, to > from ? to - from : 0));
    for (std::uint64_t at = from; at < to;) {
        const std::size_t count = step_to(at, to);
        write_all_at(file, zeros.data(), count, at);
        at += count;
        job.advance(at);
    }
}

void FileBytes::extend_with_zeros(const OpenFile& file, std::uint64_t from, std::uint64_t to, LongJob& job) {
    try {
        write_zeros(file, from, to, job);
    } catch (const ToolError& error) {
        // The file is cut back before the error is rethrown, so its first from bytes stay as they
        // were and the message reports that size.
        file.resize(from);
        throw ToolError(error.exit_status(), std::string(error.what()) + "; " + file.path().string() +
                                                 " is back to its " + std::to_string(from) + " bytes");
    }
}

// Between files the holes are kept; a stream, a pipe or a device gets every
// byte in order.
void FileBytes::copy(const OpenFile& source, const OpenFile& dest, std::uint64_t count, LongJob& job,
                     bool data_as_is) {
    // SparseCopy is used only when both ends are regular files that are not streams; an fstat
    // failure on either side also falls back to the buffered loop.
    if (source.is_stream() || dest.is_stream() || !is_regular_file(source) || !is_regular_file(dest)) {
        copy_through_memory(source, dest, count, job);
        return;
    }
    SparseCopy sparse(source.fd(), dest.fd());
    // This callback always answers false, so it never asks SparseCopy to stop on its own; it only
    // gives job.check_interrupt a chance to run between steps.
    sparse.on_progress([&job](std::uint64_t done) { job.advance(done); }).interrupted_when([&job] {
        job.check_interrupt();
        return false;
    });
    if (data_as_is) sparse.data_as_is();
    const SparseCopy::Outcome outcome = sparse.copy(0, 0, count);
    // errno is set from the outcome so that fail can name the system's reason for the failed read
    // or write.
    errno = outcome.error;
    switch (outcome.stop) {
    // source_ended is noreturn, so this case never falls into the next one.
    case SparseCopy::Stop::kSourceEnded: source_ended(source, outcome.done);
    case SparseCopy::Stop::kReadFailed: source.fail("read");
    case SparseCopy::Stop::kWriteFailed: dest.fail("write");
    case SparseCopy::Stop::kInterrupted: job.check_interrupt(); break;
    case SparseCopy::Stop::kDone: break;
    }
}

std::uint64_t FileBytes::copy_up_to(const OpenFile& source, const OpenFile& dest, std::uint64_t limit,
                                    LongJob& job) {
    // A regular source must hold limit bytes, so copy can be used, and it throws when the source
    // is shorter. For a pipe or stream, an early end of input is a normal stop and the count moved
    // so far is returned.
    if (!source.is_stream() && is_regular_file(source)) {
        copy(source, dest, limit, job);
        return limit;
    }
    std::vector<std::uint8_t> buffer(kStep);
    std::uint64_t at = 0;
    while (at < limit) {
        const std::size_t got = read_at(source, buffer.data(), step_to(at, limit), at);
        if (got == 0) break;
        write_all_at(dest, buffer.data(), got, at);
        at += got;
        job.advance(at);
    }
    return at;
}

std::optional<std::uint64_t> FileBytes::first_non_zero(const OpenFile& file, std::uint64_t from,
                                                       std::uint64_t to, LongJob& job) {
    std::vector<std::uint8_t> buffer(kStep);
    // After each fully zero chunk, at moves past it and next_data jumps over any hole that
    // follows. For example, data in [0, 1 MiB), a hole, then data from 64 MiB costs two reads.
    for (std::uint64_t at = next_data(file, from, to); at < to; at = next_data(file, at, to)) {
        const std::size_t got = read_at(file, buffer.data(), step_to(at, to), at);
        // An early end of file means the remaining bytes up to to are not in the file, so nothing
        // non-zero is reported.
        if (got == 0) return std::nullopt;
        const auto read = std::span(buffer).first(got);
        const auto found = std::find_if(read.begin(), read.end(), [](std::uint8_t b) { return b != 0; });
        if (found != read.end()) return at + static_cast<std::uint64_t>(found - read.begin());
        at += got;
        job.advance(at);
    }
    return std::nullopt;
}
