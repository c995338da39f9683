#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

// What a path held before the tool wrote to it, so that a failed job removes
// only the files it made or changed and never one it left alone.
class FileSnapshot {
public:
    explicit FileSnapshot(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }
    bool existed() const { return existed_; }
    // True when the path now holds a regular file that was not there before,
    // or whose size or modification time differ from before.
    bool changed() const;
    // Removes the file if it changed; true when something was removed.
    bool remove_if_changed() const;

private:
    struct State {
        bool regular_file = false;
        std::uint64_t size = 0;
        std::filesystem::file_time_type modified{};
    };
    static State read_state(const std::filesystem::path& path, bool& exists);

    std::filesystem::path path_;
    bool existed_ = false;
    State before_;
};
