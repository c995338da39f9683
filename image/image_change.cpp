/*
 * Carries out a change to a disc image's DAT and DSC files so that a crash at any step leaves the
 * old image, the new one, or a record from which `scsi-disc check --repair` finishes the change. A
 * job constructs an ImageChange, may write a whole new DAT file through stage_dat or ask for an
 * in-place size change with resize_dat, may set new DSC bytes with set_dsc, and then calls commit.
 * commit syncs the staged file, writes a hidden record, grows or replaces the DAT file, replaces
 * the DSC file, and only then shrinks the DAT file and removes the record. Hidden siblings named
 * after the DAT file hold the staged copy, a second name of the old file and the record, and
 * find_unfinished and finish_unfinished read them after a crash.
 */
#include "image/image_change.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "image/file_directory.h"
#include "image/file_replacer.h"
#include "image/hard_disk_image.h"
#include "image/hex_text.h"
#include "image/positional_io.h"

namespace fs = std::filesystem;

namespace {

// A file whose first line differs is never read as a record.
constexpr const char* kRecordHeader = "scsi-disc image change 1";
// Record::read refuses a file without this last line, which is how a record cut short during its
// write is told apart.
constexpr const char* kRecordEnd = "end";
// A DSC file longer than this is not kept to put back: no disc reads one.
constexpr std::uint64_t kLargestDscKept = 64 * 1024;

std::string reason(int error) { return std::strerror(error); }

// Hidden beside `path`, named after it so that whose it is shows.
fs::path beside(const fs::path& path, const char* suffix) {
    // Built by appending: g++ 12 warns falsely of overlap in "." + string.
    std::string name(1, '.');
    // Example: "/img/disc.dat" with ".new" gives "/img/.disc.dat.new", in the same directory, so a
    // rename between them stays on one file system.
    name.append(path.filename().string()).append(suffix);
    return path.parent_path() / name;
}

bool exists_at(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

void remove_file(const fs::path& path) {
    // The directory is synced only when an entry really went, so the removal survives a crash; a
    // missing file is ignored.
    if (::unlink(path.c_str()) == 0) file_directory::sync_holding(path);
}

// A file another job holds: its staged DAT file is locked for as long as the
// job lives.
bool held_by_a_job(const fs::path& path) {
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; a file that cannot be opened
    // counts as not held.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Only EWOULDBLOCK means another open file holds the lock; a lock this call did get is dropped
    // by the close, and other errors count as not held.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// New DSC files that FileReplacer wrote beside the DSC file and whose process
// is gone: it was killed between writing one and renaming it.
std::vector<fs::path> orphaned_dsc_siblings(const fs::path& dsc_path) {
    const fs::path final_file = FileReplacer::final_file_of(dsc_path);
    std::vector<fs::path> found;
    std::error_code error;
    // Errors go to `error`, so an unreadable directory yields no siblings instead of throwing.
    for (const auto& entry : fs::directory_iterator(file_directory::of(final_file), error)) {
        const int pid = FileReplacer::staging_process_of(final_file, entry.path());
        // Orphaned only when the sibling names a staging process and signal 0 reports no such
        // process; a live process, or one this process may not signal, keeps its file.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) found.push_back(entry.path());
    }
    return found;
}

std::optional<std::vector<std::uint8_t>> read_small_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::optional<std::vector<std::uint8_t>> bytes;
    // Only a regular file of at most kLargestDscKept bytes is read; O_NONBLOCK above keeps a FIFO
    // from blocking.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) <= kLargestDscKept) {
        std::vector<std::uint8_t> read(static_cast<std::size_t>(status.st_size));
        const auto transfer = positional_io::read_at(fd, read, 0);
        if (!transfer.failed) {
            // Trimmed to what was read, in case the file shrank after fstat.
            read.resize(transfer.bytes);
            bytes = std::move(read);
        }
    }
    ::close(fd);
    // None when the path is missing, not a regular file, too large or unreadable.
    return bytes;
}

std::optional<ImageChange::DscBytes> from_hex(const std::string& text) {
    ImageChange::DscBytes bytes{};
    // Two hex digits per byte, so 22 bytes need exactly 44; any other length is refused.
    if (text.size() != bytes.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned value = 0;
        // Each pair is parsed from its own offset, and "%2x" stops after two characters, so
        // neighbouring digits never run together.
        if (std::sscanf(text.c_str() + i * 2, "%2x", &value) != 1) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return bytes;
}

void replace_dsc(const fs::path& dsc_path, std::span<const std::uint8_t> bytes) {
    // Cleared so a failure that sets no errno gives a message without a stale reason.
    errno = 0;
    if (!FileReplacer(dsc_path).replace_with(bytes)) {
        const int error = errno;
        throw std::runtime_error("cannot write the DSC file " + dsc_path.string() +
                                 (error != 0 ? ": " + reason(error) : std::string()));
    }
}

void set_file_size(const fs::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // The new size must also reach stable storage; errno is taken before close can change it.
    const bool done = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!done) throw std::runtime_error("cannot resize " + path.string() + ": " + reason(error));
}

void rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw std::runtime_error("cannot replace " + to.string() + ": " + reason(errno));
    }
    // Syncing the directory makes the rename itself survive a crash.
    file_directory::sync_holding(to);
}

}  // namespace

// What the record beside the image holds: enough to finish the change after
// a crash, whatever step it reached.
struct ImageChange::Record {
    // True when the new DAT file was staged beside the image and renamed over it, false when it
    // was resized in place.
    bool staged = false;
    // The size the DAT file ends with; repair of an in-place change sets the file to it.
    std::uint64_t dat_size = 0;
    std::optional<DscBytes> dsc;

    std::string text() const {
        std::ostringstream out;
        // Example, an in-place growth to 1000 bytes keeping the DSC file: the header, "dat
        // in-place", "dat-size 1000", "dsc keep", "end".
        out << kRecordHeader << '\n'
            << "dat " << (staged ? "staged" : "in-place") << '\n'
            << "dat-size " << dat_size << '\n'
            << "dsc " << (dsc ? hex_text::lower(*dsc) : std::string("keep")) << '\n'
            << kRecordEnd << '\n';
        return out.str();
    }

    // None for a record cut short while it was written, which no step
    // followed.
    static std::optional<Record> read(const fs::path& path) {
        std::ifstream in(path);
        std::string header;
        std::string key;
        std::string dat;
        std::string dsc;
        std::string end;
        Record record;
        if (!std::getline(in, header) || header != kRecordHeader) return std::nullopt;
        // Fields come in fixed order as key and value; any missing, misnamed or cut field makes
        // the whole record unreadable.
        if (!(in >> key >> dat) || key != "dat") return std::nullopt;
        if (!(in >> key >> record.dat_size) || key != "dat-size") return std::nullopt;
        if (!(in >> key >> dsc) || key != "dsc") return std::nullopt;
        if (!(in >> end) || end != kRecordEnd) return std::nullopt;
        // Any word other than "staged" reads as in-place.
        record.staged = dat == "staged";
        if (dsc != "keep") {
            record.dsc = from_hex(dsc);
            if (!record.dsc) return std::nullopt;
        }
        return record;
    }
};

fs::path ImageChange::staged_dat_path(const fs::path& dat_path) { return beside(dat_path, ".new"); }
fs::path ImageChange::kept_dat_path(const fs::path& dat_path) { return beside(dat_path, ".old"); }
fs::path ImageChange::record_path(const fs::path& dat_path) { return beside(dat_path, ".change"); }

ImageChange::ImageChange(fs::path dat_path)
    : dat_path_(std::move(dat_path)), dsc_path_(HardDiskImage::derive_dsc_filepath(dat_path_)) {
    struct stat status {};
    dat_exists_ = ::stat(dat_path_.c_str(), &status) == 0;
    if (dat_exists_) {
        // A DAT path naming a directory, FIFO or device is refused; a missing one means a new
        // image.
        if (!S_ISREG(status.st_mode)) {
            throw std::runtime_error("Cannot open DAT file: " + dat_path_.string() + " (not a regular file)");
        }
        lock_ = ImageLock(dat_path_, true);
        // The size undo and the in-place shrink compare against.
        old_dat_size_ = static_cast<std::uint64_t>(status.st_size);
    }
    const Unfinished unfinished = find_unfinished(dat_path_);
    // A readable record means a change may be half made; this job refuses rather than build on it.
    if (unfinished.record) {
        throw std::runtime_error("a change to " + dat_path_.string() +
                                 " was cut short; `scsi-disc check --repair " + dat_path_.string() +
                                 "` finishes it");
    }
    // Leftovers come from changes cut short before their record was written, so removing them
    // leaves the image as it was.
    for (const fs::path& leftover : unfinished.leftovers) remove_file(leftover);
    // Kept so that a failed shrink can put the old geometry back.
    old_dsc_ = read_small_file(dsc_path_);
}

ImageChange::~ImageChange() {
    // Before the record exists an abandoned change just drops its staged file; once recorded, the
    // staged file must stay for repair.
    if (!done_ && !recorded_) {
        if (staged_fd_ >= 0) remove_file(staged_dat_path(dat_path_));
    }
    if (staged_fd_ >= 0) ::close(staged_fd_);
}

int ImageChange::stage_dat() {
    const fs::path path = staged_dat_path(dat_path_);
    // Opened without O_TRUNC: the file is emptied only after its lock is taken below, so another
    // job's staged file is never cut.
    staged_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (staged_fd_ < 0) {
        throw std::runtime_error("Cannot create DAT file: " + dat_path_.string() + " (" + reason(errno) + ")");
    }
    if (::flock(staged_fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(std::exchange(staged_fd_, -1));
        throw std::runtime_error("Image in use by another process: " + dat_path_.string());
    }
    struct stat old {};
    if (dat_exists_ && ::stat(dat_path_.c_str(), &old) == 0) {
        // The new file takes the old one's place, so it keeps its owner and mode.
        if (::fchown(staged_fd_, old.st_uid, old.st_gid) != 0) {
            // Only the owner or root may give a file away; the process's own is fine.
        }
        ::fchmod(staged_fd_, old.st_mode & 07777);
    }
    if (::ftruncate(staged_fd_, 0) != 0) {
        throw std::runtime_error("cannot write " + dat_path_.string() + ": " + reason(errno));
    }
    // The caller writes the new DAT contents here; the descriptor stays open, and so locked, until
    // destruction.
    return staged_fd_;
}

void ImageChange::resize_dat(std::uint64_t size, Extender extender) {
    // Only noted here; commit grows the file before the DSC file is replaced and cuts it after.
    new_dat_size_ = size;
    extender_ = std::move(extender);
}

void ImageChange::set_dsc(std::span<const std::uint8_t, DeviceParameters::kSize> bytes) {
    DscBytes copy{};
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    new_dsc_ = copy;
}

// Any throw from the first five steps undoes the DAT change and drops the record when possible;
// otherwise LeftOnRecord carries the first message and the repair hint. The shrink and finish run
// after and handle their own failures.
void ImageChange::commit() {
    try {
        sync_staged();
        if (new_dsc_) check_dsc_writable();
        write_record();
        change_dat_before_dsc();
        if (new_dsc_) replace_dsc(dsc_path_, *new_dsc_);
    } catch (const std::exception& error) {
        if (!undo_dat()) throw LeftOnRecord(std::string(error.what()) + on_record());
        throw;
    }
    change_dat_after_dsc();
    finish();
}

std::string ImageChange::on_record() const {
    return "; the change is on record beside it: `scsi-disc check --repair " + dat_path_.string() +
           "` finishes it";
}

void ImageChange::sync_staged() const {
    // Only a staged file is synced; an in-place change has written nothing yet.
    if (staged_fd_ >= 0 && ::fsync(staged_fd_) != 0) {
        throw std::runtime_error("cannot write " + dat_path_.string() + ": " + reason(errno));
    }
}

// Refused before anything changes, so that a DSC file that cannot take its
// new bytes never leaves a DAT file changed for it.
void ImageChange::check_dsc_writable() const {
    struct stat status {};
    if (::stat(dsc_path_.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            throw std::runtime_error("Cannot open DSC file: " + dsc_path_.string() + " (not a regular file)");
        }
        // Opened only to prove it can be written, never written here; O_NONBLOCK keeps a FIFO from
        // blocking.
        const int fd = ::open(dsc_path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("cannot write the DSC file " + dsc_path_.string() + ": " + reason(errno));
        }
        ::close(fd);
    } else if (::access(file_directory::of(dsc_path_).c_str(), W_OK) != 0) {
        throw std::runtime_error("cannot write the DSC file " + dsc_path_.string() + ": " + reason(errno));
    }
}

void ImageChange::write_record() {
    Record record;
    record.staged = staged_fd_ >= 0;
    // Without resize_dat the old size is recorded, so repair of an in-place change leaves the size
    // as it is.
    record.dat_size = new_dat_size_.value_or(old_dat_size_);
    record.dsc = new_dsc_;
    const std::string text = record.text();
    const fs::path path = record_path(dat_path_);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot write beside " + dat_path_.string() + ": " + reason(errno));
    }
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // The record must be on stable storage before any file changes; on failure it is unlinked
    // while nothing else has changed.
    const bool written = !positional_io::write_at(fd, bytes, 0).failed && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        throw std::runtime_error("cannot write beside " + dat_path_.string() + ": " + reason(error));
    }
    file_directory::sync_holding(path);
    // From here on the destructor leaves the staged file for repair.
    recorded_ = true;
}

void ImageChange::change_dat_before_dsc() {
    if (staged_fd_ >= 0) {
        // The old file stays reachable until the DSC file has its new bytes,
        // so that a failure there can put it back.
        kept_old_dat_ = dat_exists_ && ::link(dat_path_.c_str(), kept_dat_path(dat_path_).c_str()) == 0;
        // When the link failed or there was no old file, kept_old_dat_ stays false and undo can
        // only remove a new image's file.
        rename_over(staged_dat_path(dat_path_), dat_path_);
        dat_changed_ = true;
        return;
    }
    // In place, only growth happens here: cutting loses bytes that undo could not restore, so a
    // shrink waits until after the DSC file.
    if (!new_dat_size_ || *new_dat_size_ <= old_dat_size_) return;
    const int fd = ::open(dat_path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot write " + dat_path_.string() + ": " + reason(errno));
    // Set before the extender runs, so a failure part way through is undone by cutting back to
    // old_dat_size_.
    dat_changed_ = true;
    try {
        if (extender_) extender_(fd, old_dat_size_, *new_dat_size_);
        // ftruncate fixes the exact size whatever the extender wrote.
        if (::ftruncate(fd, static_cast<off_t>(*new_dat_size_)) != 0 || ::fsync(fd) != 0) {
            throw std::runtime_error("cannot grow " + dat_path_.string() + ": " + reason(errno));
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void ImageChange::change_dat_after_dsc() {
    // Only an in-place shrink is left for this point.
    if (staged_fd_ >= 0 || !new_dat_size_ || *new_dat_size_ >= old_dat_size_) return;
    try {
        set_file_size(dat_path_, *new_dat_size_);
    } catch (const std::exception& error) {
        // A file is cut in one step; when that step was made and only its
        // sync failed, the bytes are gone and the record stays to finish it.
        struct stat status {};
        if (::stat(dat_path_.c_str(), &status) != 0 ||
            static_cast<std::uint64_t>(status.st_size) != old_dat_size_) {
            throw LeftOnRecord(std::string(error.what()) + on_record());
        }
        // The cut failed whole: the old geometry goes back over the bytes
        // the DAT file still has.
        try {
            // No kept bytes means no DSC file to restore, so the new one is removed.
            if (old_dsc_) {
                replace_dsc(dsc_path_, *old_dsc_);
            } else {
                remove_file(dsc_path_);
            }
        } catch (const std::exception&) {
            throw LeftOnRecord(std::string(error.what()) + on_record());
        }
        // The old geometry is back over the uncut file, so the change is fully undone; the record
        // goes and the first error is rethrown.
        remove_file(record_path(dat_path_));
        recorded_ = false;
        throw;
    }
}

// Puts the DAT file back as it was and forgets the record; false where that
// cannot be done, and the record stays so that the change can be finished.
bool ImageChange::undo_dat() {
    bool undone = true;
    // After a rename the old file returns from its second name; an old file without one cannot be
    // restored, and the change stays on record.
    if (dat_changed_ && staged_fd_ >= 0) {
        if (kept_old_dat_) {
            undone = ::rename(kept_dat_path(dat_path_).c_str(), dat_path_.c_str()) == 0;
        } else {
            // A new image: the DAT file it put there goes.
            undone = !dat_exists_ && ::unlink(dat_path_.c_str()) == 0;
        }
        if (undone) file_directory::sync_holding(dat_path_);
        // Renamed back, the second name no longer exists.
        kept_old_dat_ = kept_old_dat_ && !undone;
    } else if (dat_changed_) {
        try {
            // An in-place growth is undone by cutting back to the old size.
            set_file_size(dat_path_, old_dat_size_);
        } catch (const std::exception&) {
            undone = false;
        }
    }
    // The staged file never took the old one's place, so it is simply removed.
    if (staged_fd_ >= 0 && !dat_changed_) {
        remove_file(staged_dat_path(dat_path_));
        // The rename failed: the old file is still in place, and its second
        // name goes.
        if (kept_old_dat_) remove_file(kept_dat_path(dat_path_));
        kept_old_dat_ = false;
    }
    // The record stays so that repair can finish the change.
    if (!undone) return false;
    dat_changed_ = false;
    if (recorded_) {
        remove_file(record_path(dat_path_));
        recorded_ = false;
    }
    return true;
}

// The record goes last, so that a second name of the old DAT file that
// cannot be removed stays on record for `scsi-disc check --repair`.
void ImageChange::finish() {
    // Set first, so the destructor leaves everything alone even when a removal below throws.
    done_ = true;
    for (const fs::path& path : {kept_dat_path(dat_path_), record_path(dat_path_)}) {
        if (path == kept_dat_path(dat_path_) && !kept_old_dat_) continue;
        // ENOENT is fine: the file is already gone.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            throw LeftOnRecord(dat_path_.string() + " has its new contents, but the record of the change beside it "
                               "cannot be removed: " + reason(errno) + "; `scsi-disc check --repair " +
                               dat_path_.string() + "` removes it");
        }
    }
    // One directory sync covers both removals, since every sibling lives beside the DAT file.
    file_directory::sync_holding(dat_path_);
    recorded_ = false;
}

ImageChange::Unfinished ImageChange::find_unfinished(const fs::path& dat_path) {
    Unfinished unfinished;
    const fs::path record = record_path(dat_path);
    // lstat, so a dangling link counts as present.
    if (exists_at(record)) {
        if (Record::read(record)) {
            unfinished.record = true;
            return unfinished;
        }
        // An unreadable record was cut short before any step followed, so it goes with the other
        // leftovers.
        unfinished.leftovers.push_back(record);
    }
    for (const fs::path& path : {staged_dat_path(dat_path), kept_dat_path(dat_path)}) {
        // A staged file locked by a live job is that job's work, not a leftover.
        if (exists_at(path) && !held_by_a_job(path)) unfinished.leftovers.push_back(path);
    }
    for (fs::path& path : orphaned_dsc_siblings(HardDiskImage::derive_dsc_filepath(dat_path))) {
        unfinished.leftovers.push_back(std::move(path));
    }
    return unfinished;
}

std::vector<std::string> ImageChange::finish_unfinished(const fs::path& dat_path) {
    std::vector<std::string> steps;
    ImageLock lock;
    std::error_code error;
    if (fs::is_regular_file(dat_path, error)) lock = ImageLock(dat_path, true);
    const std::optional<Record> record = Record::read(record_path(dat_path));
    if (record) {
        const fs::path staged = staged_dat_path(dat_path);
        // A staged change whose staged file is gone was already renamed into place.
        if (record->staged && exists_at(staged)) {
            rename_over(staged, dat_path);
        } else if (!record->staged) {
            // Growth by ftruncate reads as zeros; the extender is not run again.
            set_file_size(dat_path, record->dat_size);
        }
        if (record->dsc) replace_dsc(HardDiskImage::derive_dsc_filepath(dat_path), *record->dsc);
        steps.push_back("finished the change to " + dat_path.string() +
                        " that was cut short: the image now holds what that job made");
    }
    // The record goes only after every step above succeeded; a throw leaves it for another
    // attempt.
    std::vector<fs::path> left = {record_path(dat_path), staged_dat_path(dat_path), kept_dat_path(dat_path)};
    for (fs::path& path : orphaned_dsc_siblings(HardDiskImage::derive_dsc_filepath(dat_path))) {
        left.push_back(std::move(path));
    }
    std::size_t removed = 0;
    for (const fs::path& path : left) {
        if (!exists_at(path) || (path == staged_dat_path(dat_path) && held_by_a_job(path))) continue;
        remove_file(path);
        ++removed;
    }
    // With no record, whatever was removed came from a change cut short before it touched the
    // image.
    if (!record && removed > 0) {
        steps.push_back("removed what a change cut short before it was made left beside " + dat_path.string() +
                        "; the image is as it was");
    }
    return steps;
}
