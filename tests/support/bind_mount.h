#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

// A file or directory mounted over another for one test and unmounted after
// it, as a container is given a host's file: the mounted path is a mount
// point of its own, which a rename cannot replace. Read-only, it stands for
// read-only media. Mounting needs root; where it is refused, mounted() is
// false and refusal() says why.
class BindMount {
public:
    enum class Access { kWritable, kReadOnly };

    BindMount(const std::filesystem::path& source, const std::filesystem::path& target,
              Access access = Access::kWritable)
        : target_(target) {
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            refusal_ = "cannot bind-mount " + source.string() + ": " + std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (access == Access::kReadOnly &&
            ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            refusal_ = "cannot make " + target.string() + " read-only: " + std::strerror(errno);
        }
    }
    ~BindMount() {
        if (mounted_) {
            ::umount2(target_.c_str(), MNT_DETACH);
        }
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    // Mounted as asked.
    bool ready() const { return mounted_ && refusal_.empty(); }
    const std::string& refusal() const { return refusal_; }

private:
    std::filesystem::path target_;
    bool mounted_ = false;
    std::string refusal_;
};
