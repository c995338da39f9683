#pragma once

#include <cstdint>
#include <functional>

// Copies a run of bytes from one open file to another, at offsets of each,
// and keeps the holes: what reads as zeros in the source becomes a hole in the
// destination rather than written zeros, as `cp --sparse=auto` does. Holes of
// the source are found with SEEK_DATA and SEEK_HOLE and never read; in the
// data between them, every whole block of zeros is found by reading and left
// unwritten as well. The destination's range reads as the source's when the
// copy is done: a zero run that falls inside what the destination held before
// is punched out of it (or written as zeros where the file system cannot punch),
// and the destination grows to the end of the range, never shrinks. A device
// or pipe counts as having no end: a source is read until it gives no more,
// and every zero run of a destination device is punched or written. Asked
// to, it leaves the data between the source's holes as it is instead.
class SparseCopy {
public:
    // Zero runs shorter than this, or not aligned to it, are written as data.
    static constexpr std::uint64_t kBlock = 4096;

    // Told the bytes of the range done so far, after every step. It may throw
    // to stop the copy; the exception leaves the copy where it was.
    using Progress = std::function<void(std::uint64_t done)>;
    // Asked before every step; true stops the copy there. It may throw, too.
    using Interrupted = std::function<bool()>;

    enum class Stop {
        kDone,           // the whole range is in place
        kSourceEnded,    // the source ends before the range does
        kReadFailed,     // `error` holds the source's errno
        kWriteFailed,    // `error` holds the destination's errno
        kInterrupted,    // the interrupt check said so
    };

    struct Outcome {
        Stop stop = Stop::kDone;
        std::uint64_t done = 0;     // bytes of the range in place, from its start
        std::uint64_t written = 0;  // of them written as data; the rest are holes
        int error = 0;
    };

    SparseCopy(int source_fd, int dest_fd) : source_(source_fd), dest_(dest_fd) {}

    SparseCopy& on_progress(Progress progress);
    SparseCopy& interrupted_when(Interrupted interrupted);
    // The data between the source's holes is copied as it is, zeros and all,
    // inside the kernel where it will (copy_file_range): the destination gets
    // the source's blocks where it has them, as a saved copy should.
    SparseCopy& data_as_is();

    // Copies `count` bytes from `source_offset` of the source to `dest_offset`
    // of the destination.
    Outcome copy(std::uint64_t source_offset, std::uint64_t dest_offset, std::uint64_t count);

private:
    class Run;

    int source_;
    int dest_;
    Progress progress_;
    Interrupted interrupted_;
    bool data_as_is_ = false;
};
