#pragma once

#include <cstdint>

class LongJob;
class OpenFile;

// A whole copy of a file into an empty one that costs as little as the file
// system allows: the blocks shared (a reflink, FICLONE) on file systems that
// share them, such as XFS and btrfs; elsewhere only the runs of data copied,
// as they are and inside the kernel where it will, so that holes stay holes.
class CloneCopy {
public:
    enum class Method { kShared, kCopied };

    // Copies the `size` bytes of `from` into `to`, which ends exactly that
    // long. Throws ToolError naming the file that fails, or with
    // 128 + the signal's number when interrupted.
    static Method copy(const OpenFile& from, const OpenFile& to, std::uint64_t size, LongJob& job);
};
