#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

// An XFS file system with reflinks, made in a sparse file and loop-mounted
// for one test or benchmark, unmounted after it: a real file system that
// shares blocks between files. Needs root, mkfs.xfs and loop devices; where
// any is missing, mounted() is false and refusal() says why.
class XfsLoopMount {
public:
    // XFS wants at least 300 MiB; the file takes room only as it is written.
    static constexpr std::uint64_t kDefaultBytes = 2ULL * 1024 * 1024 * 1024;

    explicit XfsLoopMount(std::uint64_t bytes = kDefaultBytes) {
        const auto backing = dir_ / "xfs.img";
        std::filesystem::create_directory(mount_point());
        {
            write_file(backing, {});
            std::filesystem::resize_file(backing, bytes);
        }
        if (!succeeds("mkfs.xfs -q -m reflink=1 '" + backing.string() + "'")) {
            refusal_ = "mkfs.xfs cannot make an XFS file system with reflinks (is xfsprogs installed?)";
            return;
        }
        if (!succeeds("mount -o loop '" + backing.string() + "' '" + mount_point().string() + "'")) {
            refusal_ = "cannot loop-mount an XFS file system at " + mount_point().string() +
                       " (mounting needs root and a loop device)";
            return;
        }
        mounted_ = true;
    }
    ~XfsLoopMount() {
        if (mounted_) succeeds("umount '" + mount_point().string() + "'");
    }
    XfsLoopMount(const XfsLoopMount&) = delete;
    XfsLoopMount& operator=(const XfsLoopMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& refusal() const { return refusal_; }
    std::filesystem::path operator/(const std::string& name) const { return mount_point() / name; }

private:
    std::filesystem::path mount_point() const { return dir_ / "mnt"; }
    static bool succeeds(const std::string& command) {
        return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
    }

    TempDir dir_;
    bool mounted_ = false;
    std::string refusal_;
};
