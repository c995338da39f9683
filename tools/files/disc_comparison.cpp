/*
 * Compares two DiscSources. of() records both sides and stops early for two images whose
 * geometries differ. Otherwise it walks both discs in 1 MiB steps up to the larger sector count,
 * skips runs where both read as zeros, and counts each 256-byte sector that differs. text() and
 * json() report the outcome from those fields.
 */
#include "tools/files/disc_comparison.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "tools/files/disc_source.h"
#include "tools/files/long_job.h"
#include "ui/scsi_hard_disc_ui.h"

namespace {

// A whole number of sectors, large enough that system calls cost little
// beside the comparing.
constexpr std::size_t kStep = 1024 * 1024;

// Rounds down to a sector start, e.g. 1000 gives 3 × 256 = 768.
std::uint64_t sector_floor(std::uint64_t offset) {
    return offset / DiscComparison::kSectorSize * DiscComparison::kSectorSize;
}

// Where the next bytes of `disc` that may not be zeros lie at or after `at`;
// `end` when none do (a disc shorter than the other reads as zeros past its end).
std::uint64_t zeros_until(const DiscSource& disc, std::uint64_t at, std::uint64_t end) {
    // Past a shorter disc's end only padding zeros remain.
    if (at >= disc.bytes()) return end;
    const std::uint64_t data = disc.next_data(at);
    // next_data answers bytes() when no data is left; that is mapped to `end` so both sides'
    // answers share one scale.
    return data >= disc.bytes() ? end : data;
}

// Fills `buffer` with the disc's bytes from `at`, and zeros past its end.
void read_padded(const DiscSource& disc, std::span<std::uint8_t> buffer, std::uint64_t at) {
    // At or past the disc's end nothing is read, and the whole buffer becomes zeros.
    const std::size_t got = at < disc.bytes() ? disc.read(buffer, at) : 0;
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), 0);
}

}  // namespace

std::string DiscComparison::Side::described() const {
    // Used in the geometry-differs report, where each side is shown either as a flat file's length
    // or as an image's geometry.
    if (!image) return path + ": a flat file of " + std::to_string(bytes) + " bytes";
    return path + ": " + ScsiHardDiscUi::format_geometry(cylinders, heads) + " (" +
           std::to_string(bytes / kSectorSize) + " sectors)";
}

nlohmann::ordered_json DiscComparison::Side::json() const {
    // ordered_json keeps insertion order, so the keys come out as path, kind, the geometry fields,
    // then bytes.
    nlohmann::ordered_json side{{"path", path}, {"kind", image ? "image" : "flat"}};
    if (image) {
        side["cylinders"] = cylinders;
        side["heads"] = heads;
        side["total_sectors"] = bytes / kSectorSize;
    }
    side["bytes"] = bytes;
    return side;
}

DiscComparison::Side DiscComparison::side_of(const DiscSource& disc) {
    Side side;
    side.path = disc.path().string();
    side.bytes = disc.bytes();
    // A flat file has no geometry, so its side keeps image false and zero cylinders and heads.
    if (disc.geometry()) {
        side.image = true;
        side.cylinders = disc.geometry()->cylinders;
        side.heads = disc.geometry()->heads;
    }
    return side;
}

DiscComparison DiscComparison::of(const DiscSource& a, const DiscSource& b) {
    DiscComparison comparison;
    comparison.a_ = side_of(a);
    comparison.b_ = side_of(b);
    // Only two images can differ in geometry; an image against a flat file always goes on to
    // sector comparison.
    if (a.geometry() && b.geometry() && *a.geometry() != *b.geometry()) {
        comparison.geometry_differs_ = true;
        return comparison;
    }
    comparison.compare_sectors(a, b);
    return comparison;
}

void DiscComparison::compare_sectors(const DiscSource& a, const DiscSource& b) {
    const std::uint64_t total = std::max(a.bytes(), b.bytes());
    // Each side rounds up to whole sectors: a 300-byte flat file counts as 2, so its last 212
    // bytes are compared against padding zeros.
    compared_sectors_ = std::max(a_.sectors(), b_.sectors());
    const std::uint64_t end = compared_sectors_ * kSectorSize;
    LongJob job("Comparing " + a_.path + " and " + b_.path, total);
    std::vector<std::uint8_t> a_bytes(kStep);
    std::vector<std::uint8_t> b_bytes(kStep);
    for (std::uint64_t at = 0; at < end;) {
        // Where both read as zeros, they are the same without reading.
        at = std::max(at, sector_floor(std::min(zeros_until(a, at, end), zeros_until(b, at, end))));
        if (at >= end) break;
        // end is a whole number of sectors and `at` stays aligned, so count is always a whole
        // number of sectors too.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, end - at));
        read_padded(a, std::span(a_bytes).first(count), at);
        read_padded(b, std::span(b_bytes).first(count), at);
        // One memcmp over the step skips the sector-by-sector walk when the whole step matches.
        if (std::memcmp(a_bytes.data(), b_bytes.data(), count) != 0) {
            note_differences(a_bytes.data(), b_bytes.data(), count, at);
        }
        at += count;
        // end can pass total when the longer side is not a whole number of sectors, so progress is
        // capped at total.
        job.advance(std::min(at, total));
    }
}

void DiscComparison::note_differences(const std::uint8_t* a, const std::uint8_t* b, std::size_t count,
                                      std::uint64_t at) {
    for (std::size_t offset = 0; offset < count; offset += kSectorSize) {
        if (std::memcmp(a + offset, b + offset, kSectorSize) == 0) continue;
        // Steps rise in order, so the first sector found differing has the lowest LBA.
        if (!first_differing_lba_) first_differing_lba_ = (at + offset) / kSectorSize;
        ++differing_sectors_;
    }
}

std::string DiscComparison::text() const {
    if (geometry_differs_) {
        return "Geometries differ:\n  " + a_.described() + "\n  " + b_.described() + "\n";
    }
    const std::string of_all = " of " + std::to_string(compared_sectors_) + " sectors";
    // Geometry was handled above, so same() fails here only for differing sectors.
    if (same()) return "Same disc: all " + std::to_string(compared_sectors_) + " sectors match\n";
    return "Discs differ: first at LBA " + std::to_string(*first_differing_lba_) + ", " +
           std::to_string(differing_sectors_) + of_all + " differ\n";
}

nlohmann::ordered_json DiscComparison::json() const {
    nlohmann::ordered_json json{{"same", same()}, {"a", a_.json()}, {"b", b_.json()},
                                {"geometry_differs", geometry_differs_}};
    if (geometry_differs_) {
        // The keys stay the same in both cases, with nulls when no sectors were compared.
        json["compared_sectors"] = nullptr;
        json["first_differing_lba"] = nullptr;
        json["differing_sectors"] = nullptr;
        return json;
    }
    json["compared_sectors"] = compared_sectors_;
    // null when no sector differs.
    json["first_differing_lba"] = first_differing_lba_ ? nlohmann::ordered_json(*first_differing_lba_) : nullptr;
    json["differing_sectors"] = differing_sectors_;
    return json;
}
