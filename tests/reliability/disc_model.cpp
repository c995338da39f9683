/*
 * Predicts a disc's DAT bytes and parameter bytes from the commands it completes. apply decodes
 * the opcode and block fields of a CDB and sends it to read, write, select_parameters or format;
 * dat_ and parameters_ persist across calls, so each answer depends on every earlier write,
 * parameter change and format. total_sectors derives the geometry from the current parameter
 * bytes.
 */
#include "reliability/disc_model.h"

#include <algorithm>
#include <utility>

#include "scsi/cdb_fields.h"
#include "scsi/scsi_values.h"

namespace {

// Cylinders are a big-endian 16-bit value at bytes 13 and 14, heads a single byte at 15.
constexpr std::size_t kCylindersAt = 13;
constexpr std::size_t kHeadsAt = 15;
constexpr std::size_t kCdb6 = 6;
constexpr std::size_t kCdb10 = 10;
constexpr std::uint32_t kSectorsPerTrack = 33;

DiscModel::Answer good() { return {scsi::kStatusGood, std::nullopt}; }
DiscModel::Answer check_condition() { return {scsi::kStatusCheckCondition, std::nullopt}; }

// Example: LBA 3 starts at byte 768.
std::size_t offset_of(std::uint64_t lba) { return static_cast<std::size_t>(lba * DiscModel::kSector); }

}  // namespace

DiscModel::DiscModel(Bytes dat, std::span<const std::uint8_t> parameters) : dat_(std::move(dat)) {
    // At most 22 bytes are taken; a shorter span leaves the remaining bytes at the zeros from
    // parameters_'s initializer, and a longer one is cut off.
    std::copy_n(parameters.begin(), std::min(parameters.size(), kParameterBytes), parameters_.begin());
}

std::uint32_t DiscModel::total_sectors() const {
    // Example: 1 cylinder and 2 heads give 1 * 2 * 33 = 66 sectors.
    return std::uint32_t{cdb::be16(parameters_, kCylindersAt)} * parameters_[kHeadsAt] *
           kSectorsPerTrack;
}

std::uint32_t DiscModel::sectors_inside(std::uint64_t lba, std::uint32_t count) const {
    const std::uint64_t total = total_sectors();
    // With 66 sectors: LBA 62 and count 4 give 4, LBA 64 and count 4 give 2, and LBA 66 or beyond
    // gives 0.
    return lba < total ? static_cast<std::uint32_t>(std::min<std::uint64_t>(count, total - lba)) : 0;
}

std::optional<DiscModel::Answer> DiscModel::apply(std::span<const std::uint8_t> cdb,
                                                  std::span<const std::uint8_t> data_out) {
    if (cdb.empty()) {
        return std::nullopt;
    }
    namespace op = scsi::opcode;
    const std::uint8_t opcode = cdb[0];
    // A CDB shorter than its opcode needs falls through to nullopt rather than reading past the
    // span.
    const bool full6 = cdb.size() >= kCdb6;
    const bool full10 = cdb.size() >= kCdb10;
    if (opcode == op::kRead6 && full6) {
        return read(cdb::lba21(cdb), cdb::blocks6(cdb));
    }
    if (opcode == op::kRead10 && full10) {
        return read(cdb::lba32(cdb), cdb::blocks10(cdb));
    }
    if (opcode == op::kWrite6 && full6) {
        return write(cdb::lba21(cdb), cdb::blocks6(cdb), data_out);
    }
    // WRITE AND VERIFY is modelled exactly as WRITE(10).
    if ((opcode == op::kWrite10 || opcode == op::kWriteAndVerify) && full10) {
        return write(cdb::lba32(cdb), cdb::blocks10(cdb), data_out);
    }
    if (opcode == op::kModeSelect6 && !data_out.empty()) {
        return select_parameters(data_out);
    }
    if (opcode == op::kFormatUnit) {
        return format();
    }
    return std::nullopt;
}

DiscModel::Answer DiscModel::read(std::uint64_t lba, std::uint32_t count) const {
    // Any sector outside the geometry fails the whole read.
    if (sectors_inside(lba, count) < count) {
        return check_condition();  // none of the sectors are returned
    }
    // Sectors past the end of the file read as zeros.
    Bytes data(std::size_t{count} * kSector, 0);
    // from is clamped to the file size so the subtraction below cannot wrap; with a 64-sector
    // file, reading LBA 63 for 2 sectors copies 256 stored bytes and leaves the second sector
    // zero.
    const std::size_t from = std::min(offset_of(lba), dat_.size());
    const std::size_t stored = std::min(data.size(), dat_.size() - from);
    std::copy_n(dat_.begin() + static_cast<std::ptrdiff_t>(from), stored, data.begin());
    return {scsi::kStatusGood, std::move(data)};
}

DiscModel::Answer DiscModel::write(std::uint64_t lba, std::uint32_t count,
                                   std::span<const std::uint8_t> data) {
    if (data.empty() && count != 0) {
        return good();  // a request for the data; nothing is written yet
    }
    // Too little data fails the command before any byte is stored.
    if (data.size() < std::size_t{count} * kSector) {
        return check_condition();
    }
    // A write running off the disc keeps the sectors before the first one outside.
    const std::uint32_t inside = sectors_inside(lba, count);
    if (inside > 0) {
        const std::size_t to = offset_of(lba);
        const std::size_t length = std::size_t{inside} * kSector;
        // A write past the end of the file grows it, filling any gap before the new sectors with
        // zeros.
        dat_.resize(std::max(dat_.size(), to + length), 0);
        std::copy_n(data.begin(), length, dat_.begin() + static_cast<std::ptrdiff_t>(to));
    }
    // Example with 66 sectors: LBA 64 and count 4 store 2 sectors and still return CHECK
    // CONDITION.
    return inside < count ? check_condition() : good();
}

DiscModel::Answer DiscModel::select_parameters(std::span<const std::uint8_t> data) {
    std::copy_n(data.begin(), std::min(data.size(), kParameterBytes), parameters_.begin());
    return good();
}

DiscModel::Answer DiscModel::format() {
    // The new size follows the geometry in force now, so a MODE SELECT before FORMAT UNIT changes
    // how long the blank file is.
    dat_.assign(std::size_t{total_sectors()} * kSector, 0);
    return good();
}
