/*
 * Gathers an image's state once, through the read-only open, into plain fields, then renders them
 * as aligned text rows or as ordered JSON. of() does all the reading; text() and json() only
 * format, so both show the same snapshot. The DSC file's state is judged by its size against
 * kDscSize. The DAT file's length and allocation are measured from the file itself, apart from the
 * image object.
 */
#include "tools/files/image_report.h"

#include <algorithm>

#include "image/hard_disk_image.h"
#include "tools/files/open_file.h"
#include "tools/text/hex_bytes.h"
#include "ui/scsi_hard_disc_ui.h"

namespace fs = std::filesystem;

namespace {

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// Pads the label with its colon to 15 characters, always leaving at least one space: "Heads:" gets
// 9 spaces, while a 20-character label gets one.
std::string row(const std::string& name, const std::string& value) {
    std::string padded = name + ":";
    padded.resize(std::max<std::size_t>(padded.size() + 1, 15), ' ');
    return padded + value + "\n";
}

}  // namespace

ImageReport ImageReport::of(const fs::path& dat_path) {
    const auto image = HardDiskImage::open_for_reading(dat_path);
    ImageReport report;
    report.dat_path_ = image->dat_path();
    report.dsc_path_ = image->dsc_path();
    std::error_code error;
    // Filesystem errors go into `error` instead of throwing, so a DSC file that cannot be examined
    // is reported as absent.
    if (fs::exists(report.dsc_path_, error)) {
        report.dsc_size_ = fs::file_size(report.dsc_path_, error);
        // A DSC file shorter than kDscSize is kShort and is reported with its byte count.
        report.dsc_state_ =
            report.dsc_size_ < HardDiskImage::kDscSize ? DscState::kShort : DscState::kPresent;
    }
    report.cylinders_ = image->cylinders();
    report.heads_ = image->heads();
    report.total_sectors_ = image->total_sectors();
    report.read_only_ = image->is_read_only();
    report.dat_size_ = fs::file_size(report.dat_path_, error);
    report.dat_allocated_ = OpenFile::allocated_at(report.dat_path_);
    // The parameters the image holds, from the file or the defaults, are copied into the 22-byte
    // array that text and json format.
    const auto parameters = image->device_parameters();
    std::copy(parameters.begin(), parameters.end(), report.device_parameters_.begin());
    return report;
}

std::uint64_t ImageReport::expected_dat_size() const {
    // Widened to 64 bits before multiplying, so a large 32-bit sector count cannot overflow.
    return std::uint64_t{total_sectors_} * HardDiskImage::kSectorSize;
}

std::string ImageReport::dsc_state_text() const {
    switch (dsc_state_) {
        case DscState::kPresent: return "present";
        case DscState::kAbsent: return "absent; the geometry is the default for the DAT file's size";
        case DscState::kShort:
            return "only " + std::to_string(dsc_size_) +
                   " bytes; the geometry is the default for the DAT file's size";
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

std::string ImageReport::dat_size_text() const {
    const std::uint64_t expected = expected_dat_size();
    const std::string size = std::to_string(dat_size_) + " bytes";
    const std::string sectors = std::to_string(total_sectors_) + " sectors x 256 = " +
                                std::to_string(expected);
    // Example: 10 sectors and a 2048-byte DAT file give "2048 bytes (shorter than 10 sectors x 256
    // = 2560; the missing 512 bytes read as zeros)".
    if (dat_size_ == expected) return size + " (matches " + sectors + ")";
    if (dat_size_ < expected) {
        return size + " (shorter than " + sectors + "; the missing " +
               std::to_string(expected - dat_size_) + " bytes read as zeros)";
    }
    return size + " (longer than " + sectors + "; the last " +
           std::to_string(dat_size_ - expected) + " bytes are unused)";
}

std::string ImageReport::allocated_text() const {
    const std::string allocated = std::to_string(dat_allocated_) + " bytes allocated";
    // A file with holes has fewer bytes allocated than its length; an equal or larger allocation
    // gets no note.
    if (dat_allocated_ >= dat_size_) return allocated;
    return allocated + " (sparse: the unallocated parts read as zeros and take space when written)";
}

std::string ImageReport::text() const {
    return row("DAT file", dat_path_.string()) +
           row("DSC file", dsc_path_.string() + " (" + dsc_state_text() + ")") +
           row("Cylinders", std::to_string(cylinders_)) +
           row("Heads", std::to_string(heads_)) +
           row("Sectors/track", std::to_string(HardDiskImage::kSectorsPerTrack)) +
           row("Total sectors", std::to_string(total_sectors_)) +
           row("Capacity", ScsiHardDiscUi::format_capacity(total_sectors_) + " (" +
                               std::to_string(expected_dat_size()) + " bytes)") +
           row("Geometry", ScsiHardDiscUi::format_geometry(cylinders_, heads_)) +
           row("Read-only", yes_no(read_only_)) + row("DAT size", dat_size_text()) +
           row("DAT on disc", allocated_text()) +
           row("DSC bytes", HexBytes::format(device_parameters_) +
                                (dsc_state_ == DscState::kPresent ? "" : " (defaults, not from the file)"));
}

nlohmann::ordered_json ImageReport::json() const {
    // Indexed by the enum's value, so its order must stay that of DscState: kPresent, kAbsent,
    // kShort.
    static constexpr const char* kDscStates[] = {"present", "absent", "short"};
    const std::uint64_t expected = expected_dat_size();
    return {
        {"dat_path", dat_path_.string()},
        {"dsc_path", dsc_path_.string()},
        {"dsc_file", kDscStates[static_cast<std::size_t>(dsc_state_)]},
        {"geometry_source", dsc_state_ == DscState::kPresent ? "dsc" : "default"},
        {"cylinders", cylinders_},
        {"heads", heads_},
        {"sectors_per_track", HardDiskImage::kSectorsPerTrack},
        {"total_sectors", total_sectors_},
        {"capacity_bytes", expected},
        {"capacity_text", ScsiHardDiscUi::format_capacity(total_sectors_)},
        {"geometry_text", ScsiHardDiscUi::format_geometry(cylinders_, heads_)},
        {"read_only", read_only_},
        {"dat_size", dat_size_},
        {"dat_allocated", dat_allocated_},
        {"dat_size_status", dat_size_ == expected ? "exact" : dat_size_ < expected ? "short" : "long"},
        {"dsc_bytes", HexBytes::format(device_parameters_)},
    };
}
