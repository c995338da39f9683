#include "image/positional_io.h"

#include <unistd.h>

#include <cerrno>

namespace positional_io {

namespace {

off_t file_offset(std::uint64_t offset, std::size_t done) {
    return static_cast<off_t>(offset + done);
}

}  // namespace

// One call moves the whole run unless the file ends or fails part-way; the
// loop only carries on after a signal or a partial transfer.
Transfer read_at(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
    Transfer transfer;
    while (transfer.bytes < buffer.size()) {
        const ssize_t got = ::pread(fd, buffer.data() + transfer.bytes,
                                    buffer.size() - transfer.bytes, file_offset(offset, transfer.bytes));
        if (got > 0) {
            transfer.bytes += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            transfer.failed = true;
            break;
        }
    }
    return transfer;
}

Transfer write_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    Transfer transfer;
    while (transfer.bytes < bytes.size()) {
        const ssize_t put = ::pwrite(fd, bytes.data() + transfer.bytes,
                                     bytes.size() - transfer.bytes, file_offset(offset, transfer.bytes));
        if (put > 0) {
            transfer.bytes += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put == 0) {
            // A file that takes nothing, and says nothing, would never take the rest.
            errno = EIO;
        }
        transfer.failed = true;
        break;
    }
    return transfer;
}

}  // namespace positional_io
