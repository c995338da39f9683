#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Reads and writes at a byte offset of an open file descriptor, straight to
// and from the caller's bytes, with no buffer in between: what a call reports
// moved is exactly what reached the file or came from it.
namespace positional_io {

// How far a transfer got, and whether it stopped at an error (errno names it)
// rather than at the end of the file or of the bytes.
struct Transfer {
    std::size_t bytes = 0;
    bool failed = false;
};

// Reads until `buffer` is full or the file ends.
Transfer read_at(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset);
// Writes all of `bytes` unless the file refuses some; then the bytes before
// `Transfer::bytes` are in the file and none after them.
Transfer write_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

}  // namespace positional_io
