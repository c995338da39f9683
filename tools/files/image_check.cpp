/*
 * Builds a report on an image from its metadata alone. of opens the image read-only, copies its
 * geometry, sizes and permissions, then runs four finders in a fixed order, each appending
 * Findings: the DSC file, the geometry, the DAT size, and any unfinished change. Findings marked
 * as problems make the image inconsistent, while notes only inform. text and json render the same
 * fields and findings for people and for scripts.
 */
#include "tools/files/image_check.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "image/hard_disk_image.h"
#include "image/image_change.h"
#include "tools/files/disc_geometry.h"
#include "tools/files/open_file.h"
#include "ui/scsi_hard_disc_ui.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSector = HardDiskImage::kSectorSize;

// Picks the singular for exactly one: 1 gives "1 byte", and 0 or 2 gives "bytes".
std::string bytes_text(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string sectors_text(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " sector" : " sectors");
}

}  // namespace

ImageCheck ImageCheck::of(const fs::path& dat_path) {
    const auto image = HardDiskImage::open_for_reading(dat_path);
    ImageCheck check;
    check.dat_path_ = image->dat_path();
    check.dsc_path_ = image->dsc_path();
    check.cylinders_ = image->cylinders();
    check.heads_ = image->heads();
    check.total_sectors_ = image->total_sectors();
    check.read_only_ = image->is_read_only();
    std::error_code error;
    check.dat_size_ = fs::file_size(check.dat_path_, error);
    check.dat_allocated_ = OpenFile::allocated_at(check.dat_path_);
    // An error while checking counts as no DSC file, so it is reported as missing.
    const bool dsc_exists = fs::exists(check.dsc_path_, error);
    check.find_dsc_problems(dsc_exists ? fs::file_size(check.dsc_path_, error) : 0, dsc_exists);
    check.find_geometry_problems();
    check.find_dat_problems();
    check.find_unfinished_change();
    // The read-only note is appended after all problems. As a note, it leaves consistent() true.
    if (check.read_only_) {
        check.note("read_only",
                   "the DAT file has no owner write permission: the disc is read-only and "
                   "refuses writes (--repair changes nothing on it)");
    }
    return check;
}

// Widened to 64 bits before multiplying, since a 32-bit sector count times 256 can exceed 32 bits.
std::uint64_t ImageCheck::disc_bytes() const { return std::uint64_t{total_sectors_} * kSector; }

// Notes are ignored here, so an image with only notes is consistent.
bool ImageCheck::consistent() const {
    return std::none_of(findings_.begin(), findings_.end(), [](const Finding& f) { return f.problem; });
}

void ImageCheck::add(std::string kind, std::string message, bool repairable, std::string advice) {
    findings_.push_back({std::move(kind), std::move(message), true, repairable, std::move(advice)});
}

void ImageCheck::note(std::string kind, std::string message) {
    findings_.push_back({std::move(kind), std::move(message), false, false, ""});
}

// dsc_to_write_ is set only for a missing or short DSC file, the two cases where the disc falls
// back to the default geometry. A long file is never repairable. A file of exactly 22 bytes adds
// nothing. For example, 30 bytes reports that the last 8 bytes are ignored.
void ImageCheck::find_dsc_problems(std::uintmax_t dsc_size, bool dsc_exists) {
    const std::string geometry = ScsiHardDiscUi::format_geometry(cylinders_, heads_);
    // When both names are equal, the other DSC checks would be about the DAT file itself, so they
    // are skipped.
    if (dsc_path_ == dat_path_) {
        add("dsc_is_dat", "the DAT file's name is also its DSC file's: the disc takes its first " +
                              std::to_string(HardDiskImage::kDscSize) + " bytes as the parameters",
            false, "rename the image to end in .dat");
        return;
    }
    if (!dsc_exists) {
        dsc_to_write_ = true;
        add("dsc_missing",
            "no DSC file: the disc takes the default geometry for the DAT file's size, " + geometry,
            !read_only_, "--repair writes a DSC file with that geometry");
    } else if (dsc_size < HardDiskImage::kDscSize) {
        dsc_to_write_ = true;
        add("dsc_short",
            "the DSC file is " + bytes_text(dsc_size) + ", not 22: the disc ignores it and takes the "
            "default geometry for the DAT file's size, " + geometry,
            !read_only_, "--repair writes a DSC file with that geometry");
    } else if (dsc_size > HardDiskImage::kDscSize) {
        add("dsc_long",
            "the DSC file is " + bytes_text(dsc_size) + ", not 22: the disc uses its first 22 and "
            "ignores the last " + bytes_text(dsc_size - HardDiskImage::kDscSize),
            false, "--repair never cuts a file; keep the first 22 bytes by hand if they are right");
    }
}

void ImageCheck::find_geometry_problems() {
    if (cylinders_ != 0 && heads_ != 0) return;
    // Only one cause is named: with both at 0, the message says "0 cylinders".
    const std::string zero = cylinders_ == 0 ? "0 cylinders" : "0 heads";
    add("no_sectors", "the geometry has " + zero + ": the disc has no sectors at all", false,
        "give it a geometry with scsi-disc resize IMAGE --cylinders C --heads H");
}

void ImageCheck::find_dat_problems() {
    const std::uint64_t expected = disc_bytes();
    const std::string geometry_size = "the geometry's " + bytes_text(expected);
    if (dat_size_ < expected) {
        const std::uint64_t missing = expected - dat_size_;
        // Sectors the DAT file touches, even partly, are rounded up and subtracted. With 1000
        // sectors (256,000 bytes) and a 1000-byte file: 255,000 bytes short, ceil(1000/256) = 4
        // sectors touched, so the last 996 read as zeros.
        const std::uint64_t blank = total_sectors_ - (dat_size_ + kSector - 1) / kSector;
        add("dat_short",
            "the DAT file is " + bytes_text(dat_size_) + ", " + bytes_text(missing) + " short of " +
                geometry_size + ": the last " + sectors_text(blank) + " read as zeros",
            !read_only_, "--repair pads the DAT file with zeros");
    } else if (dat_size_ > expected) {
        add("dat_long",
            "the DAT file is " + bytes_text(dat_size_) + ", " + bytes_text(dat_size_ - expected) +
                " longer than " + geometry_size + ": the disc cannot reach them",
            false, resize_advice());
    }
    // Checked apart from the short and long cases, so a file can get both findings. Continuing the
    // example, 1000 % 256 = 232 bytes begin sector 3, and its other 24 read as zeros. Padding
    // mends this only when the file is short of the geometry.
    if (const std::uint64_t part = dat_size_ % kSector; part != 0) {
        const std::uint64_t lba = dat_size_ / kSector;
        add("dat_partial_sector",
            "the DAT file is not a whole number of sectors: its last " + bytes_text(part) +
                " are the start of sector " + std::to_string(lba) + ", whose other " +
                bytes_text(kSector - part) + " read as zeros",
            dat_size_ < expected && !read_only_,
            dat_size_ < expected ? "--repair pads the DAT file with zeros" : "outside the disc; left as it is");
    }
}

// A geometry of the same heads that reaches every byte of the DAT file;
// growing keeps the bytes, so the command works as it stands.
std::string ImageCheck::resize_advice() const {
    const std::string never_cuts = "--repair never cuts a file";
    // Without heads there is no geometry of the same heads to suggest.
    if (heads_ == 0) return never_cuts;
    try {
        // The advice keeps the current heads and offers the cylinder count DiscGeometry::holding
        // returns for the DAT size. If holding throws invalid_argument, the advice says no such
        // geometry exists.
        const DiscGeometry covering = DiscGeometry::holding(dat_size_, heads_);
        return never_cuts + "; scsi-disc resize " + dat_path_.string() + " --cylinders " +
               std::to_string(covering.cylinders()) + " gives the disc those bytes as sectors";
    } catch (const std::invalid_argument&) {
        return never_cuts + "; no geometry of " + std::to_string(heads_) + " heads reaches them all";
    }
}

void ImageCheck::find_unfinished_change() {
    const ImageChange::Unfinished unfinished = ImageChange::find_unfinished(dat_path_);
    // A change record left behind means the DAT and DSC files may come from different sides of the
    // change; --repair is offered to finish it.
    if (unfinished.record) {
        add("unfinished_change",
            "a change to the image was cut short (by a crash or a power cut): its DAT and DSC files "
            "may not belong together, and the record of the change is still beside them",
            true, "--repair finishes the change");
    }
    // The hidden names are the tool's own; the person is told what they are.
    if (const std::size_t left = unfinished.leftovers.size(); left > 0) {
        add("leftover_file",
            std::to_string(left) + (left == 1 ? " file" : " files") + " beside the image " +
                (left == 1 ? "was" : "were") + " left by a change cut short before it was made; the "
                "image is as it was",
            true, "--repair removes them");
    }
}

// Three header lines come first, then one line per finding. Advice is shown only for problems. The
// repairable count covers all findings, but notes are never repairable, so it counts problems
// only.
std::string ImageCheck::text() const {
    std::string text = "Image:    " + dat_path_.string() + " (DSC file " + dsc_path_.string() + ")\n" +
                       "Geometry: " + ScsiHardDiscUi::format_geometry(cylinders_, heads_) + ", " +
                       sectors_text(total_sectors_) + ", " + bytes_text(disc_bytes()) + "\n" +
                       "DAT file: " + bytes_text(dat_size_) + ", " + bytes_text(dat_allocated_) +
                       " allocated\n";
    std::size_t problems = 0;
    std::size_t repairable = 0;
    for (const Finding& finding : findings_) {
        text += (finding.problem ? "Problem:  " : "Note:     ") + finding.message;
        text += finding.advice.empty() || !finding.problem ? "\n" : " (" + finding.advice + ")\n";
        problems += finding.problem ? 1 : 0;
        repairable += finding.repairable ? 1 : 0;
    }
    if (problems == 0) return text + "Result:   consistent\n";
    return text + "Result:   " + std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
           ", " + std::to_string(repairable) + " of them for --repair\n";
}

// ordered_json keeps the keys in the order written here, so the output's field order is stable for
// scripts.
nlohmann::ordered_json ImageCheck::json() const {
    nlohmann::ordered_json findings = nlohmann::ordered_json::array();
    for (const Finding& finding : findings_) {
        findings.push_back({{"kind", finding.kind},
                            {"problem", finding.problem},
                            {"repairable", finding.repairable},
                            {"message", finding.message},
                            {"advice", finding.advice}});
    }
    return {
        {"dat_path", dat_path_.string()},
        {"dsc_path", dsc_path_.string()},
        {"cylinders", cylinders_},
        {"heads", heads_},
        {"total_sectors", total_sectors_},
        {"capacity_bytes", disc_bytes()},
        {"dat_size", dat_size_},
        {"dat_allocated", dat_allocated_},
        {"read_only", read_only_},
        {"consistent", consistent()},
        {"findings", findings},
    };
}
