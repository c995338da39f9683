/*
 * Tries a FICLONE reflink first; on any failure it falls back to FileBytes::copy.
 */
#include "tools/files/clone_copy.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include "tools/files/file_bytes.h"
#include "tools/files/long_job.h"
#include "tools/files/open_file.h"

CloneCopy::Method CloneCopy::copy(const OpenFile& from, const OpenFile& to, std::uint64_t size, LongJob& job) {
    if (::ioctl(to.fd(), FICLONE, from.fd()) == 0) {
        // The clone takes all of `from`, so `to` is then resized to exactly size.
        to.resize(size);
        job.advance(size);
        return Method::kShared;
    }
    FileBytes::copy(from, to, size, job, true);
    return Method::kCopied;
}
