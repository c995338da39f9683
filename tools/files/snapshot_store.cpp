/*
 * Keeps named copies of one disc image in a folder beside it, and restores and removes them. save
 * copies the DAT file through CloneCopy and writes the DSC bytes and a JSON record, each under a
 * hidden name; it syncs all three and renames them in, record last. list and snapshot_named read
 * the records back, and list fills in a missing checksum. restore copies a snapshot into the image
 * through ImageJob, and remove unlinks the record first. A flock on the folder keeps jobs apart:
 * exclusive for save, remove and recording a checksum, shared for restore.
 */
#include "tools/files/snapshot_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <span>

#include "image/file_directory.h"
#include "image/hard_disk_image.h"
#include "image/image_change.h"
#include "image/image_lock.h"
#include "tools/files/disc_checksum.h"
#include "tools/files/disc_source.h"
#include "tools/files/image_job.h"
#include "tools/files/interrupt_flag.h"
#include "tools/files/long_job.h"
#include "tools/files/open_file.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderSuffix = ".snapshots";
constexpr const char* kRecordExtension = ".json";
// Leaves room in a file name of 255 bytes for the hidden staging names.
constexpr std::size_t kLongestName = 200;
// Snapshots are kept, not written: an emulator that attaches one by mistake
// gets a read-only disc.
constexpr mode_t kSnapshotMode = 0444;

// To the microsecond, so that snapshots taken within a second list in order.
std::string now_utc() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    ::gmtime_r(&now.tv_sec, &parts);
    std::array<char, 40> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &parts);
    // strftime returns the length it wrote, and the fraction is appended there: a tv_nsec of
    // 123456789 becomes .123456Z. The fixed-width format makes string order time order, which
    // records relies on.
    std::snprintf(text.data() + length, text.size() - length, ".%06ldZ", now.tv_nsec / 1000);
    return text.data();
}

// A hidden name beside `path`, with nothing left there by a save cut short.
fs::path fresh_hidden_name(const fs::path& path) {
    std::string name(1, '.');
    name.append(path.filename().string()).append(".new");
    const fs::path hidden = file_directory::of(path) / name;
    ::unlink(hidden.c_str());
    return hidden;
}

// The folder locked for one job at a time on an image's snapshots.
class FolderLock {
public:
    FolderLock(const fs::path& folder, bool exclusive)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) {
            throw ToolError::failure("cannot open " + folder.string() + ": " + std::strerror(errno));
        }
        if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd_);
            throw ToolError::failure("Snapshots in use by another process: " + folder.string());
        }
    }
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

// A snapshot's file written under a hidden name beside its own, removed
// unless it was put in place.
class StagedFile {
public:
    // The members are declared path_, staged_, file_ in that order, so each initializer can use
    // the one before it.
    explicit StagedFile(fs::path path)
        : path_(std::move(path)),
          staged_(fresh_hidden_name(path_)),
          file_(staged_, O_RDWR | O_CREAT | O_TRUNC, kSnapshotMode) {}
    ~StagedFile() {
        if (!placed_) ::unlink(staged_.c_str());
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const OpenFile& file() const { return file_; }

    void write(std::span<const std::uint8_t> bytes) const {
        // The whole buffer goes in one write at offset zero, and a short write counts as a
        // failure.
        if (::pwrite(file_.fd(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
            file_.fail("write");
        }
    }
    void sync() const {
        if (::fsync(file_.fd()) != 0) file_.fail("write");
    }
    void place() {
        if (::rename(staged_.c_str(), path_.c_str()) != 0) {
            throw ToolError::failure("cannot write " + path_.string() + ": " + std::strerror(errno));
        }
        placed_ = true;
    }

private:
    fs::path path_;
    fs::path staged_;
    OpenFile file_;
    bool placed_ = false;
};

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void refuse_unfinished_change(const fs::path& dat_path) {
    if (ImageChange::find_unfinished(dat_path).record) {
        throw ToolError::failure("a change to " + dat_path.string() + " was cut short; `scsi-disc check --repair " +
                                 dat_path.string() + "` finishes it");
    }
}

std::unique_ptr<HardDiskImage> open_image(const fs::path& dat_path) {
    try {
        return HardDiskImage::open(dat_path);
    } catch (const std::exception& error) {
        throw ToolError::failure(error.what());
    }
}

ImageChange::DscBytes read_dsc(const fs::path& dsc_path) {
    ImageChange::DscBytes bytes{};
    const OpenFile file(dsc_path, O_RDONLY);
    // DscBytes has a fixed size, and a shorter file is refused rather than read in part.
    if (::pread(file.fd(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        throw ToolError::failure("cannot read " + dsc_path.string() + ": not a whole DSC file");
    }
    return bytes;
}

}  // namespace

nlohmann::ordered_json SnapshotStore::Snapshot::json() const {
    // An empty checksum is written as null, which from_json reads back as empty.
    return {{"name", name},       {"taken", taken},
            {"cylinders", cylinders}, {"heads", heads},
            {"total_sectors", total_sectors}, {"dat_size", dat_size},
            {"sha256", sha256.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(sha256)}};
}

std::optional<SnapshotStore::Snapshot> SnapshotStore::Snapshot::from_json(const nlohmann::json& json) {
    // at throws for a missing field and get for a wrong type. A record that failed to parse
    // arrives as a discarded value, on which at throws too. Each of these makes the record
    // unreadable rather than an error.
    try {
        Snapshot snapshot;
        snapshot.name = json.at("name").get<std::string>();
        snapshot.taken = json.at("taken").get<std::string>();
        snapshot.cylinders = json.at("cylinders").get<std::uint16_t>();
        snapshot.heads = json.at("heads").get<std::uint8_t>();
        snapshot.total_sectors = json.at("total_sectors").get<std::uint32_t>();
        snapshot.dat_size = json.at("dat_size").get<std::uint64_t>();
        const auto& sha256 = json.at("sha256");
        if (!sha256.is_null()) snapshot.sha256 = sha256.get<std::string>();
        return snapshot;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

SnapshotStore::SnapshotStore(fs::path dat_path) : dat_path_(std::move(dat_path)), folder_(folder_of(dat_path_)) {}

fs::path SnapshotStore::folder_of(const fs::path& dat_path) {
    std::string name = dat_path.filename().string();
    name.append(kFolderSuffix);
    return dat_path.parent_path() / name;
}

void SnapshotStore::check_name(const std::string& name) {
    // Bytes below 0x20, and 0x7F, count as control characters; bytes from 0x80 up, as in UTF-8
    // names, pass.
    const auto control = std::find_if(name.begin(), name.end(),
                                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    std::string problem;
    // The first failing check is the one named, so ".a/b" is reported as starting with a dot.
    if (name.empty()) {
        problem = "is empty";
    } else if (name.front() == '.') {
        problem = "starts with a dot";
    } else if (name.find('/') != std::string::npos) {
        problem = "holds a '/'";
    } else if (control != name.end()) {
        problem = "holds a control character";
    } else if (name.size() > kLongestName) {
        problem = "is longer than " + std::to_string(kLongestName) + " bytes";
    }
    if (!problem.empty()) throw ToolError::usage("the snapshot name \"" + name + "\" " + problem);
}

fs::path SnapshotStore::dat_of(const std::string& name) const { return folder_ / (name + ".dat"); }
fs::path SnapshotStore::dsc_of(const std::string& name) const { return folder_ / (name + ".dsc"); }
fs::path SnapshotStore::record_of(const std::string& name) const { return folder_ / (name + kRecordExtension); }

SnapshotStore::Saved SnapshotStore::save(const std::string& name, bool overwrite) const {
    check_name(name);
    const InterruptFlag interrupt;
    // Held shared to the end, so that no disc writes to the image meanwhile.
    const DiscSource reading = DiscSource::image(dat_path_);
    refuse_unfinished_change(dat_path_);
    // Opened for its geometry and device parameters, which the DSC file and the record take.
    const auto image = open_image(dat_path_);
    std::error_code error;
    fs::create_directory(folder_, error);
    if (error) throw ToolError::failure("cannot make " + folder_.string() + ": " + error.message());
    // Locked before the name is checked, so two saves of one name cannot both pass that check.
    const FolderLock lock(folder_, true);
    if (fs::exists(record_of(name), error) && !overwrite) {
        throw ToolError::failure("snapshot " + name + " of " + dat_path_.string() +
                                 " already exists; give --force to replace it");
    }
    const OpenFile source(dat_path_, O_RDONLY);
    const std::uint64_t dat_size = source.size();
    Saved saved;
    StagedFile dat(dat_of(name));
    {
        LongJob job("Saving " + dat_path_.string(), dat_size);
        saved.method = CloneCopy::copy(source, dat.file(), dat_size, job);
    }
    StagedFile dsc(dsc_of(name));
    dsc.write(image->device_parameters());
    Snapshot& snapshot = saved.snapshot;
    snapshot.name = name;
    snapshot.taken = now_utc();
    snapshot.cylinders = image->cylinders();
    snapshot.heads = image->heads();
    snapshot.total_sectors = image->total_sectors();
    snapshot.dat_size = dat_size;
    StagedFile record(record_of(name));
    record.write(bytes_of(snapshot.json().dump(2) + "\n"));
    // All three files are synced before any rename, so none is put in place with its data still
    // unwritten.
    for (const StagedFile* file : {&dat, &dsc, &record}) file->sync();
    // Checked before the first change to the old snapshot; a stop up to here leaves only staged
    // files, which their destructors unlink.
    InterruptFlag::check();
    // Without its record an old snapshot of the name is gone, never half new.
    fs::remove(record_of(name), error);
    // The record goes in last, so a snapshot is listed only once its DAT and DSC files are in
    // place.
    dat.place();
    dsc.place();
    record.place();
    file_directory::sync(folder_);
    return saved;
}

std::vector<SnapshotStore::Snapshot> SnapshotStore::list() const {
    std::vector<Snapshot> snapshots = records();
    for (Snapshot& snapshot : snapshots) {
        if (snapshot.sha256.empty()) record_checksum(snapshot);
    }
    return snapshots;
}

std::vector<SnapshotStore::Snapshot> SnapshotStore::records() const {
    std::vector<Snapshot> snapshots;
    std::error_code error;
    // With the error_code form, a missing folder yields no entries, so an image without snapshots
    // lists none.
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        const fs::path& path = entry.path();
        const std::string file_name = path.filename().string();
        // Only visible .json files are records; staging names start with a dot.
        if (path.extension() != kRecordExtension || file_name.front() == '.') continue;
        std::ifstream in(path);
        const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
        auto snapshot = Snapshot::from_json(json);
        // A record counts only when its name field matches its file name, so a renamed or copied
        // record file is ignored.
        if (snapshot && snapshot->name == path.stem().string()) snapshots.push_back(std::move(*snapshot));
    }
    std::sort(snapshots.begin(), snapshots.end(), [](const Snapshot& a, const Snapshot& b) {
        // taken is an ISO 8601 UTC time to the microsecond, so string order is time order; equal
        // times fall back to the name.
        return a.taken != b.taken ? a.taken < b.taken : a.name < b.name;
    });
    return snapshots;
}

// A save shares blocks and reads none, so it costs the same for any size of
// disc; the checksum is taken from the snapshot's own read-only files the
// first time it is asked for, and kept in the record. Where the record cannot
// be written (another job has the folder, or it is read-only) it is taken
// again next time; where the files cannot be read it stays empty.
void SnapshotStore::record_checksum(Snapshot& snapshot) const {
    try {
        // The long read runs without the folder lock, so other jobs are not kept out meanwhile.
        snapshot.sha256 = DiscChecksum::of(DiscSource::image(dat_of(snapshot.name)));
    } catch (const ToolError& error) {
        // A snapshot whose files are gone or unreadable lists without one.
        if (error.exit_status() != ToolError::kFailure) throw;
        return;
    }
    try {
        // If another job holds the folder, the failure is caught below, and the caller still gets
        // the checksum in snapshot.
        const FolderLock lock(folder_, true);
        StagedFile record(record_of(snapshot.name));
        record.write(bytes_of(snapshot.json().dump(2) + "\n"));
        record.sync();
        record.place();
    } catch (const ToolError& error) {
        if (error.exit_status() != ToolError::kFailure) throw;
    }
}

SnapshotStore::Snapshot SnapshotStore::snapshot_named(const std::string& name) const {
    check_name(name);
    // records() returns a temporary vector, and a match is returned by copy.
    for (Snapshot& snapshot : records()) {
        if (snapshot.name == name) return snapshot;
    }
    throw ToolError::failure("no snapshot " + name + " of " + dat_path_.string() + " (`scsi-disc snapshot list " +
                             dat_path_.string() + "` shows them)");
}

SnapshotStore::Snapshot SnapshotStore::restore(const std::string& name) const {
    const InterruptFlag interrupt;
    const Snapshot snapshot = snapshot_named(name);
    // Shared, so restores can run side by side, while a save or remove, which lock exclusively, is
    // kept out.
    const FolderLock lock(folder_, false);
    // A runtime_error from ImageLock, as when another process holds the snapshot's DAT file,
    // becomes a ToolError failure with exit 1.
    const ImageLock snapshot_lock = [&] {
        try {
            return ImageLock(dat_of(name), false);
        } catch (const std::runtime_error& in_use) {
            throw ToolError::failure(in_use.what());
        }
    }();
    const OpenFile source(dat_of(name), O_RDONLY);
    // Read before the image job starts, so a snapshot with a short DSC file is refused without
    // touching the image.
    const ImageChange::DscBytes dsc = read_dsc(dsc_of(name));
    ImageJob::run(dat_path_, [&](ImageChange& change) {
        // The copy goes into the staged DAT file the change provides, not into the image itself,
        // and its errors name the image's path.
        const auto staged = OpenFile::borrow(dat_path_, change.stage_dat());
        LongJob job("Restoring " + dat_path_.string(), source.size());
        CloneCopy::copy(source, *staged, source.size(), job);
        change.set_dsc(dsc);
    });
    return snapshot;
}

void SnapshotStore::remove(const std::string& name) const {
    // Called for its check: a bad or unknown name throws before anything is locked or unlinked.
    snapshot_named(name);
    const FolderLock lock(folder_, true);
    // The record first: a snapshot without it is no longer listed.
    for (const fs::path& path : {record_of(name), dat_of(name), dsc_of(name)}) {
        // A file already gone is passed over, so a removal that was cut short can be run again and
        // still finish.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            throw ToolError::failure("cannot remove " + path.string() + ": " + std::strerror(errno));
        }
    }
    file_directory::sync(folder_);
    std::error_code error;
    // The folder goes with its last snapshot; anything else in it keeps it.
    fs::remove(folder_, error);
}
