#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "image/device_parameters.h"
#include "image/image_lock.h"

// One emulated hard disc kept in two host files: the DAT file of raw 256-byte
// sectors and the 22-byte DSC file of device parameters (the geometry).
class HardDiskImage {
public:
    static constexpr std::size_t kSectorSize = 256;
    static constexpr std::size_t kDscSize = DeviceParameters::kSize;
    static constexpr std::uint32_t kSectorsPerTrack = 33;
    // Heads of the geometry a DAT file without a DSC file is given.
    static constexpr std::uint8_t kDefaultHeads = 10;

    // Outcome of a sector read, so the disc can tell a bad address from a
    // medium that fails to deliver.
    enum class ReadResult { kOk, kInvalidLba, kReadError };

    // Opens an image for a disc: read-only exactly when the DAT file's
    // owner-write bit is clear, else for reading and writing. A DAT or DSC
    // file that is a FIFO, a socket or a character device is refused, never
    // waited on. Throws runtime_error, "Cannot open DAT file: " or "Cannot
    // open DSC file: " and the path as an ImageFileError, which also tells
    // the system's reason. Files a replacement of the DSC file left behind
    // in a process that died are removed (FileReplacer::remove_stale_beside).
    static std::unique_ptr<HardDiskImage> open(const std::filesystem::path& dat_path);
    // The same for a job that only reads: the DAT file is opened for reading
    // whatever its permission bits say, so any image the process may read
    // opens, also on read-only media or when it belongs to someone else.
    // is_read_only() still tells what the bits say; every write is refused.
    static std::unique_ptr<HardDiskImage> open_for_reading(const std::filesystem::path& dat_path);
    // Makes a zero-filled DAT file and its DSC file. Throws runtime_error, and
    // leaves no DAT file behind, when either cannot be written whole.
    static std::unique_ptr<HardDiskImage> create(const std::filesystem::path& dat_path,
                                                 std::uint16_t cylinders, std::uint8_t heads);
    static std::filesystem::path derive_dsc_filepath(const std::filesystem::path& dat_path);

    ~HardDiskImage();
    HardDiskImage(const HardDiskImage&) = delete;
    HardDiskImage& operator=(const HardDiskImage&) = delete;

    std::uint16_t cylinders() const;
    std::uint8_t heads() const;
    std::uint32_t total_sectors() const;
    bool is_valid_lba(std::uint32_t lba) const;
    bool is_read_only() const { return read_only_; }

    const std::filesystem::path& dat_path() const { return dat_path_; }
    const std::filesystem::path& dsc_path() const { return dsc_path_; }
    std::span<const std::uint8_t, kDscSize> device_parameters() const { return dsc_; }

    // Reads one sector; false for an invalid LBA, no stream or a read error.
    // Bytes past the end of the DAT file read as zeros.
    bool read_sector(std::span<std::uint8_t, kSectorSize> buffer, std::uint32_t lba);
    // The same, telling why a read failed.
    ReadResult read_sector_checked(std::span<std::uint8_t, kSectorSize> buffer, std::uint32_t lba);
    // Writes one sector; true only when all 256 bytes reached the file.
    bool write_sector(std::span<const std::uint8_t, kSectorSize> buffer, std::uint32_t lba);

    // A run of sectors from `lba` on, as many as `buffer` holds whole, moved
    // with one positional read or write on the DAT file's descriptor, which
    // reads what the file holds at that moment and writes straight into it.
    // They return how many sectors from the first went through; when that is
    // fewer than the run, the next sector failed as it would have alone, and
    // nothing after it was moved (the failing sector itself may be partly
    // written). Reads fill sectors past the end of the DAT file with zeros.
    std::uint32_t read_sectors(std::span<std::uint8_t> buffer, std::uint32_t lba);
    std::uint32_t write_sectors(std::span<const std::uint8_t> buffer, std::uint32_t lba);
    // Rewrites the DAT file as total_sectors() x 256 zero bytes: emptied and
    // extended, so that where the file system keeps holes it holds no blocks
    // and takes as long at any size; zeros written where it refuses. False
    // when the image is read-only, has no stream, or the rewrite fails.
    bool format();
    // Copies up to 22 bytes over the parameters and writes the DSC file. When the
    // file cannot be written the parameters keep their previous values.
    bool set_device_parameters(std::span<const std::uint8_t> bytes);
    // Replaces the DSC file's contents with the 22 parameter bytes; on failure
    // the file keeps exactly what it held (see FileReplacer).
    bool write_dsc();
    void generate_default_dsc(std::uint64_t dat_size);

    // Makes everything written to the DAT and DSC files so far reach stable
    // storage (fsync), as a disc does before its files are closed. Empty when
    // it did, or when nothing can have been written; else the failure, as
    // "Cannot sync DAT file: " or "Cannot sync DSC file: ", the path and the
    // system's reason in brackets.
    std::string sync_to_storage() const;

    // Locks the DAT file against other processes for as long as this image
    // lives: exclusively when it is writable, shared when read-only. The lock
    // is on the file the image has open, whatever its path names by then, and
    // follows the file when format opens the path again. Throws
    // runtime_error "Image in use by another process: " + DAT path when
    // another process has it in a way that conflicts.
    void lock_against_other_processes();

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

    enum class Access { kAsPermitted, kReadingOnly };

    explicit HardDiskImage(std::filesystem::path dat_path);
    static std::unique_ptr<HardDiskImage> open_with(const std::filesystem::path& dat_path,
                                                    Access access);
    bool writes_refused() const { return read_only_ || opened_for_reading_; }
    void load_dsc();
    // Moves the lock, when one is held, to the file open as `descriptor`;
    // false when another process holds that file or it cannot be locked.
    bool move_lock_to(int descriptor);
    // The same for the file the DAT path names now; true when none does.
    bool lock_follows_path();
    // How many sectors of a run of `count` from `lba` lie inside the geometry.
    std::uint32_t sectors_inside(std::uint32_t lba, std::size_t count) const;

    std::filesystem::path dat_path_;
    std::filesystem::path dsc_path_;
    FilePtr file_;
    std::array<std::uint8_t, kDscSize> dsc_{};
    bool read_only_ = false;
    bool opened_for_reading_ = false;
    ImageLock lock_;
};
