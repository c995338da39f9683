/*
 * Carries out the four snapshot actions through SnapshotStore, which holds the copies of one
 * image. run first checks that NAME, --json and --force fit the action, then calls save, list,
 * restore or remove, and each prints one summary. list also reads the image's current geometry and
 * SHA-256 once and compares them with each snapshot's stored values. It shows yes, no or unknown
 * for each snapshot, either in a table or in one JSON object.
 */
#include "tools/commands/snapshot_command.h"

#include <cstdio>
#include <exception>
#include <optional>

#include "tools/files/disc_checksum.h"
#include "tools/files/disc_source.h"
#include "tools/files/snapshot_store.h"
#include "tools/tool_error.h"
#include "ui/scsi_hard_disc_ui.h"

namespace {

// What the image holds now, to tell which snapshots match it; none when it
// cannot be read, with the reason.
struct Current {
    // Empty when the image could not be read, which matches turns into an unknown answer.
    std::optional<DiscSource::Geometry> geometry;
    std::string sha256;
    std::string unreadable;
};

// Reads the image once per list: its geometry, then its checksum over every sector. Only failures
// (kFailure) are kept as the unreadable reason.
Current current_of(const std::string& image) {
    Current current;
    try {
        const DiscSource disc = DiscSource::image(image);
        current.geometry = disc.geometry();
        current.sha256 = DiscChecksum::of(disc);
    } catch (const ToolError& error) {
        // Any ToolError with another exit status is rethrown unchanged and ends the command with
        // that status.
        if (error.exit_status() != ToolError::kFailure) throw;
        current.unreadable = error.what();
    }
    return current;
}

// Three answers. nullopt means unknown: the image is unreadable or the snapshot has an empty
// sha256. Otherwise the answer is true only when geometry and checksum both match.
std::optional<bool> matches(const SnapshotStore::Snapshot& snapshot, const Current& current) {
    if (!current.geometry || snapshot.sha256.empty()) return std::nullopt;
    // The snapshot's three fields are gathered into a DiscSource::Geometry so the whole geometry
    // compares with one ==.
    const DiscSource::Geometry geometry{snapshot.cylinders, snapshot.heads, snapshot.total_sectors};
    return geometry == *current.geometry && snapshot.sha256 == current.sha256;
}

std::string matches_text(const std::optional<bool>& matched) {
    if (!matched) return "unknown";
    return *matched ? "yes" : "no";
}

// "2026-12-16 11:02:03" of "2026-12-16T11:02:03.123456Z".
std::string seconds_of(const std::string& taken) {
    // Keeps the first 19 characters, the date and time to the second, and replaces the separator
    // at index 10 with a space. A string of 10 characters or fewer is returned as it is.
    std::string text = taken.substr(0, 19);
    if (text.size() > 10) text[10] = ' ';
    return text;
}

// Left-aligns text in a column at least width characters wide, followed by two spaces. Longer text
// is not cut, so it pushes the later columns right.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text + "  ";
}

}  // namespace

SnapshotCommand::SnapshotCommand(CLI::App& parent)
    : ToolCommand(parent, "snapshot", "Save, list, restore or delete copies of an image") {
    command_->add_option("ACTION", action_,
                         "save: copy the image as NAME; list: show every\n"
                         "snapshot and whether it matches the image now;\n"
                         "restore: put NAME back over the image; delete:\n"
                         "remove NAME")
        ->required()
        ->check(CLI::IsMember({"save", "list", "restore", "delete"}));
    command_->add_option("IMAGE", image_, "DAT file of the image")->required();
    // NAME is optional to CLI11; check_options decides for each action whether it must be given.
    command_->add_option("NAME", name_,
                         "The snapshot's name, for save, restore and\n"
                         "delete: one file name, no leading dot");
    command_->add_flag("--json", json_, "list: print one JSON object instead of a table");
    command_->add_flag("--force", force_, "save: replace a snapshot of the same name");
    command_->footer(
        "Snapshots live in a folder beside the image named after its DAT file\n"
        "(disc.dat.snapshots/ for disc.dat): NAME.dat and NAME.dsc, read-only, and\n"
        "NAME.json with the time taken (UTC), the geometry, and the SHA-256 of the disc\n"
        "as `scsi-disc checksum` prints it (taken when the snapshot is first listed, so\n"
        "that a save costs the same for any size of disc where blocks are shared).\n"
        "save shares the blocks (a reflink) on file systems that can, such as XFS and\n"
        "btrfs, and elsewhere copies the data and keeps the holes; it refuses while\n"
        "another process writes to the image. restore puts the DAT and DSC files back\n"
        "whole or not at all, and refuses while another process holds the image. list\n"
        "compares the image's checksum with each snapshot's.\n"
        "Exit status: 0 done, 1 a failure (nothing changed unless it says so), 2 a bad\n"
        "command line, 130 interrupted (nothing changed).");
}

void SnapshotCommand::check_options() const {
    // list is the only action that takes no NAME.
    const bool named = action_ != "list";
    if (named && name_.empty()) throw ToolError::usage("snapshot " + action_ + " needs IMAGE and NAME");
    if (!named && !name_.empty()) throw ToolError::usage("snapshot list takes no NAME");
    if (json_ && action_ != "list") throw ToolError::usage("--json goes with snapshot list");
    if (force_ && action_ != "save") throw ToolError::usage("--force goes with snapshot save");
    // The name is checked against the store's own rule before any file is touched.
    if (named) SnapshotStore::check_name(name_);
}

int SnapshotCommand::run() const {
    check_options();
    if (action_ == "save") return save();
    if (action_ == "list") return list();
    if (action_ == "restore") return restore();
    // Only "delete" reaches this line.
    return remove();
}

int SnapshotCommand::save() const {
    const SnapshotStore store(image_);
    // The result carries the snapshot's recorded fields and whether its blocks were shared or
    // copied.
    const auto saved = store.save(name_, force_);
    const auto& snapshot = saved.snapshot;
    std::printf("Saved %s as snapshot %s (%s, %s) in %s\n", image_.c_str(), name_.c_str(),
                ScsiHardDiscUi::format_geometry(snapshot.cylinders, snapshot.heads).c_str(),
                saved.method == CloneCopy::Method::kShared ? "blocks shared with the image"
                                                           : "copied",
                store.folder().c_str());
    return 0;
}

int SnapshotCommand::list() const {
    const SnapshotStore store(image_);
    const auto snapshots = store.list();
    // The image is read after the snapshots are listed, and only once however many snapshots there
    // are.
    const Current current = current_of(image_);
    if (json_) {
        nlohmann::ordered_json json{{"image", image_}, {"folder", store.folder().string()}, {"snapshots", nlohmann::ordered_json::array()}};
        for (const auto& snapshot : snapshots) {
            auto entry = snapshot.json();
            const auto matched = matches(snapshot, current);
            // JSON null stands for unknown.
            entry["matches_image"] = matched ? nlohmann::ordered_json(*matched) : nullptr;
            json["snapshots"].push_back(entry);
        }
        // The reason is added only when the image could not be read.
        if (!current.geometry) json["image_unreadable"] = current.unreadable;
        std::printf("%s\n", json.dump(2).c_str());
        return 0;
    }
    if (snapshots.empty()) {
        std::printf("No snapshots of %s\n", image_.c_str());
        return 0;
    }
    // Starts at 4, the width of the NAME heading, and widens to the longest snapshot name.
    std::size_t name_width = 4;
    for (const auto& snapshot : snapshots) name_width = std::max(name_width, snapshot.name.size());
    // TAKEN's width of 20 covers the 19 characters seconds_of keeps.
    std::printf("%s%s%s%s%s\n", padded("NAME", name_width).c_str(), padded("TAKEN (UTC)", 20).c_str(),
                padded("GEOMETRY", 26).c_str(), padded("DAT BYTES", 12).c_str(), "MATCHES IMAGE");
    for (const auto& snapshot : snapshots) {
        std::printf("%s%s%s%s%s\n", padded(snapshot.name, name_width).c_str(), padded(seconds_of(snapshot.taken), 20).c_str(),
                    padded(ScsiHardDiscUi::format_geometry(snapshot.cylinders, snapshot.heads), 26).c_str(),
                    padded(std::to_string(snapshot.dat_size), 12).c_str(),
                    matches_text(matches(snapshot, current)).c_str());
    }
    // In text output the reason the image could not be read follows the table.
    if (!current.geometry) std::printf("(the image cannot be read: %s)\n", current.unreadable.c_str());
    return 0;
}

int SnapshotCommand::restore() const {
    // restore returns the snapshot it put back, whose time and geometry the message shows.
    const auto snapshot = SnapshotStore(image_).restore(name_);
    std::printf("Restored %s from snapshot %s taken %s UTC (%s)\n", image_.c_str(), name_.c_str(),
                seconds_of(snapshot.taken).c_str(), ScsiHardDiscUi::format_geometry(snapshot.cylinders, snapshot.heads).c_str());
    return 0;
}

int SnapshotCommand::remove() const {
    // The message prints only after remove returns.
    SnapshotStore(image_).remove(name_);
    std::printf("Deleted snapshot %s of %s\n", name_.c_str(), image_.c_str());
    return 0;
}
