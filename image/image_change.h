#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/device_parameters.h"
#include "image/image_lock.h"

// One change to an image's DAT and DSC files, made so that whatever stops it
// (a failed write, a signal, a crash or a power cut) leaves the image as it
// was, as the change makes it, or with a record beside it from which
// `finish_unfinished` completes the change.
//
// The steps, in order:
//  1. A new DAT file is written beside the old one under a hidden name
//     (`.NAME.new`), if the change replaces the DAT file, and synced.
//  2. The record (`.NAME.change`) is written and synced with its directory:
//     from here a crash is finished, never undone.
//  3. The DAT file changes: the new one is renamed over it (the old one kept
//     under `.NAME.old` until the end), or it grows or is cut in place; a
//     growth comes before the DSC file, a cut after it, so that a failure in
//     between leaves no byte the disc had cut off.
//  4. The DSC file gets its new bytes through FileReplacer.
//  5. The record and the old DAT file are removed, and the directory synced.
// A failure before the DSC file is written undoes steps 1 to 3 at once; a
// failure after it puts the old DSC bytes back and undoes the rest. Only when
// that too fails is the record left for `scsi-disc check --repair`.
//
// The image is locked as an attached disc locks it to write, for as long as
// this object lives; the staged DAT file is locked too, so two changes to a
// new image do not meet.
class ImageChange {
public:
    using DscBytes = DeviceParameters::Bytes;
    // Writes the bytes a DAT file gains in place, [from, to), into `fd`; the
    // default makes a hole. May throw to stop the change, which is then undone.
    using Extender = std::function<void(int fd, std::uint64_t from, std::uint64_t to)>;

    // A failure that left the change on record beside the image, for
    // `finish_unfinished` to complete.
    class LeftOnRecord : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Locks the image if its DAT file exists. Throws std::runtime_error
    // "Image in use by another process: " and the path when a disc or a job
    // in another process has it, and when a change cut short is on record.
    explicit ImageChange(std::filesystem::path dat_path);
    // Undoes whatever commit() has not made final.
    ~ImageChange();
    ImageChange(const ImageChange&) = delete;
    ImageChange& operator=(const ImageChange&) = delete;

    const std::filesystem::path& dat_path() const { return dat_path_; }
    const std::filesystem::path& dsc_path() const { return dsc_path_; }
    // The DAT file's length when the change began; 0 when there was none.
    std::uint64_t old_dat_size() const { return old_dat_size_; }
    bool dat_exists() const { return dat_exists_; }

    // An empty new DAT file beside the old one, open for reading and writing,
    // that replaces it on commit. Throws std::runtime_error naming the DAT path.
    int stage_dat();
    // The DAT file keeps its bytes and is grown or cut in place to `size`.
    void resize_dat(std::uint64_t size, Extender extender = {});
    void set_dsc(std::span<const std::uint8_t, DeviceParameters::kSize> bytes);

    // Makes the change. Throws std::runtime_error naming the person's files:
    // the image is then as it was, unless the message says that the change is
    // on record for `scsi-disc check --repair`.
    void commit();

    // What a change cut short left beside the image at `dat_path`: a
    // complete record, which is finished, and the files no record holds,
    // which are removed. Files a running job holds are left out.
    struct Unfinished {
        bool record = false;
        std::vector<std::filesystem::path> leftovers;
        bool any() const { return record || !leftovers.empty(); }
    };
    static Unfinished find_unfinished(const std::filesystem::path& dat_path);
    // Completes a recorded change and removes what is left of one cut short,
    // under the image's lock; one line per step taken. Throws as commit().
    static std::vector<std::string> finish_unfinished(const std::filesystem::path& dat_path);

    // The hidden names beside the DAT file.
    static std::filesystem::path staged_dat_path(const std::filesystem::path& dat_path);
    static std::filesystem::path kept_dat_path(const std::filesystem::path& dat_path);
    static std::filesystem::path record_path(const std::filesystem::path& dat_path);

private:
    struct Record;
    void sync_staged() const;
    void write_record();
    void change_dat_before_dsc();
    void change_dat_after_dsc();
    void check_dsc_writable() const;
    bool undo_dat();
    std::string on_record() const;
    void finish();

    std::filesystem::path dat_path_;
    std::filesystem::path dsc_path_;
    ImageLock lock_;
    bool dat_exists_ = false;
    std::uint64_t old_dat_size_ = 0;
    // The DSC file's bytes when the change began; none when it had none.
    std::optional<std::vector<std::uint8_t>> old_dsc_;

    int staged_fd_ = -1;
    std::optional<std::uint64_t> new_dat_size_;
    Extender extender_;
    std::optional<DscBytes> new_dsc_;

    bool recorded_ = false;
    bool dat_changed_ = false;
    bool kept_old_dat_ = false;
    bool done_ = false;
};
