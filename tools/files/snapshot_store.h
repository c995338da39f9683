#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/files/clone_copy.h"

// The snapshots of one image: whole copies of its DAT and DSC files, kept in
// a folder beside it named after the DAT file (`disc.dat.snapshots/` for
// `disc.dat`), one `NAME.dat` + `NAME.dsc` pair each (an image in its own
// right, read-only) with `NAME.json`, which records when it was taken, its
// geometry and the SHA-256 of its disc (see DiscChecksum), the last taken
// when the snapshot is first listed. A snapshot counts
// once its record is in place; the files are written under hidden names and
// renamed in, the record last.
//
// Saving copies with a reflink where the file system shares blocks, else
// keeping holes; restoring replaces the image through ImageChange, so it is
// all or nothing and refused while another process holds the image. One
// save, restore or delete works on an image's snapshots at a time.
class SnapshotStore {
public:
    struct Snapshot {
        std::string name;
        std::string taken;   // UTC, as 2026-12-16T11:02:03.123456Z
        std::string sha256;  // empty until first listed
        std::uint16_t cylinders = 0;
        std::uint8_t heads = 0;
        std::uint32_t total_sectors = 0;
        std::uint64_t dat_size = 0;

        nlohmann::ordered_json json() const;
        static std::optional<Snapshot> from_json(const nlohmann::json& json);
    };
    struct Saved {
        Snapshot snapshot;
        CloneCopy::Method method;
    };

    explicit SnapshotStore(std::filesystem::path dat_path);

    static std::filesystem::path folder_of(const std::filesystem::path& dat_path);
    // Throws ToolError (exit 2) for a name that is empty, starts with a dot,
    // holds a path separator or a control character, or is too long.
    static void check_name(const std::string& name);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path dat_of(const std::string& name) const;

    // Each throws ToolError: exit 2 for a bad name, 1 for a failure (nothing
    // is left of the job but what it says), 128 + the signal's number when
    // interrupted.
    Saved save(const std::string& name, bool overwrite) const;
    // Every snapshot whose record reads, oldest first, each with its
    // checksum (taken and recorded now where the record has none).
    std::vector<Snapshot> list() const;
    Snapshot restore(const std::string& name) const;
    void remove(const std::string& name) const;

private:
    std::filesystem::path dsc_of(const std::string& name) const;
    std::filesystem::path record_of(const std::string& name) const;
    // The snapshots' records as they are, oldest first.
    std::vector<Snapshot> records() const;
    Snapshot snapshot_named(const std::string& name) const;
    void record_checksum(Snapshot& snapshot) const;

    std::filesystem::path dat_path_;
    std::filesystem::path folder_;
};
