#pragma once

#include <cstdint>
#include <optional>

class LongJob;
class OpenFile;

// Moves and inspects runs of bytes between open files in large steps, showing
// the offset reached on the job's progress bar and stopping at its interrupt. Failures
// throw ToolError naming the file and the system's reason.
class FileBytes {
public:
    // Writes zeros over bytes [from, to) of `file`, so the space is taken now
    // and a full file system shows here rather than later.
    static void write_zeros(const OpenFile& file, std::uint64_t from, std::uint64_t to, LongJob& job);
    // Grows `file` from its `from` bytes to `to` with zeros; when that fails or
    // is interrupted, cuts it back to `from` bytes before throwing.
    static void extend_with_zeros(const OpenFile& file, std::uint64_t from, std::uint64_t to, LongJob& job);

    // Copies `count` bytes from the start of `source` to the start of `dest`,
    // keeping holes (see SparseCopy): the source's holes, and its whole blocks
    // of zeros, become holes in `dest`. Throws when `source` holds fewer bytes.
    // `data_as_is` keeps the data between the source's holes as it is, zeros
    // and all, copied inside the kernel where it will.
    static void copy(const OpenFile& source, const OpenFile& dest, std::uint64_t count, LongJob& job,
                     bool data_as_is = false);
    // Copies from the start of `source` until it ends or `limit` bytes have
    // moved, whichever comes first; returns how many moved. A regular file
    // must hold `limit` bytes; a pipe or a stream may end sooner.
    static std::uint64_t copy_up_to(const OpenFile& source, const OpenFile& dest, std::uint64_t limit,
                                    LongJob& job);

    // The offset of the first non-zero byte in [from, to) of `file`, or none.
    // Holes of a sparse file are skipped without reading them.
    static std::optional<std::uint64_t> first_non_zero(const OpenFile& file, std::uint64_t from,
                                                       std::uint64_t to, LongJob& job);
};
