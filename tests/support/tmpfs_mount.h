#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// A small tmpfs mounted for one test and unmounted after it: a real file
// system that fills up and then refuses to grow a file, as a person's full
// disc does. Mounting needs root; where it is refused, mounted() is false and
// refusal() says why.
class TmpfsMount {
public:
    static constexpr std::size_t kPage = 4096;

    explicit TmpfsMount(std::size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tamblix-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.c_str()) == 0) {
            mounted_ = true;
        } else {
            refusal_ = "cannot mount a tmpfs at " + dir_.path().string() + ": " + std::strerror(errno);
        }
    }
    ~TmpfsMount() {
        if (mounted_) {
            ::umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& refusal() const { return refusal_; }
    const TempDir& dir() const { return dir_; }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

    // Takes all the room that is left, but `spare_pages` pages, with one file.
    void fill(std::size_t spare_pages = 0) {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const std::vector<char> page(kPage, 'f');
        while (::write(fd, page.data(), page.size()) > 0) {
        }
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const auto spare = static_cast<off_t>(spare_pages * kPage);
        ::ftruncate(fd, size > spare ? size - spare : 0);
        ::close(fd);
    }
    // Gives back the room fill() took.
    void make_room() { std::filesystem::remove(filler()); }
    std::filesystem::path filler() const { return dir_ / "filler"; }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string refusal_;
};
