/*
 * Emulates a direct-access disc whose sectors live in a HardDiskImage. execute checks that there
 * is a CDB and a medium, then looks the opcode up in a compile-time table of handlers indexed by
 * the code and calls the one it finds. Every handler builds its answer from good(). Failures go
 * through fail, which rewrites sense_ and answers CHECK CONDITION; REQUEST SENSE hands those bytes
 * back and then resets them. A data-out handler called without its data answers only with the byte
 * count it expects, in data_out_length, and does the work when called with the bytes.
 */
#include "scsi/scsi_hard_disc.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "scsi/cdb_fields.h"
#include "scsi/scsi_values.h"

namespace {

using Bytes = ScsiHardDisc::Bytes;
using Handler = ScsiCommandResult (*)(ScsiHardDisc&, Bytes cdb, Bytes data_out);

// The table covers opcodes 0x00 to 0x2F. A code at or past 0x30, such as 0xC8, gets no handler,
// and execute answers ILLEGAL REQUEST with an invalid-opcode ASC.
constexpr std::size_t kOpcodeCount = 0x30;
constexpr std::size_t kSectorSize = HardDiskImage::kSectorSize;

// Each handler checks its CDB against its minimum before reading any field. A shorter CDB fails
// with ILLEGAL REQUEST and no ASC.
constexpr std::size_t kMinCdb6 = 6;
constexpr std::size_t kMinCdb10 = 10;
constexpr std::size_t kMinCdbTranslate = 4;

// Fixed-format sense data: response code for a current error, and the
// number of bytes that follow byte 7.
constexpr std::uint8_t kSenseCurrentFixed = 0x70;
// Eight header bytes plus these 10 make the 18 bytes of kSenseLength.
constexpr std::uint8_t kSenseAdditionalLength = 0x0A;

// These lengths are used when the CDB has no length byte. INQUIRY then gets all 36 bytes of
// kInquiryData, while REQUEST SENSE gets only the first 4 of the 18 sense bytes.
constexpr std::uint8_t kDefaultInquiryLength = 36;
constexpr std::uint8_t kDefaultSenseLength = 4;
constexpr std::uint8_t kDefaultModeSenseLength = HardDiskImage::kDscSize;

// INQUIRY answers with this table, cut to the allocation length.
constexpr std::array<std::uint8_t, 36> kInquiryData = {
    0x00, 0x00, 0x01, 0x00, 0x1F, 0x00, 0x00, 0x00,
    'A', 'C', 'O', 'R', 'N', ' ', ' ', ' ',
    'T', 'A', 'M', 'B', 'L', 'I', 'X', ' ', 'H', 'D', 'D', ' ', ' ', ' ', ' ', ' ',
    '1', '.', '0', ' '};

// Commands that a disc without moving parts can accept and forget.
ScsiCommandResult accept(ScsiHardDisc&, Bytes, Bytes) { return ScsiHardDisc::good(); }

// Every operation code the disc answers, indexed by the code itself.
constexpr std::array<Handler, kOpcodeCount> make_dispatch_table() {
    namespace op = scsi::opcode;
    // Value-initialised, so every opcode not set below stays nullptr, which execute treats as
    // unsupported.
    std::array<Handler, kOpcodeCount> table{};
    table[op::kTestUnitReady] = [](ScsiHardDisc& d, Bytes, Bytes) { return d.handle_test_unit_ready(); };
    table[op::kRezeroUnit] = accept;
    table[op::kRequestSense] = [](ScsiHardDisc& d, Bytes c, Bytes) { return d.handle_request_sense(c); };
    table[op::kFormatUnit] = [](ScsiHardDisc& d, Bytes, Bytes) { return d.handle_format_unit(); };
    table[op::kRead6] = [](ScsiHardDisc& d, Bytes c, Bytes) { return d.handle_read_6(c); };
    table[op::kWrite6] = [](ScsiHardDisc& d, Bytes c, Bytes o) { return d.handle_write_6(c, o); };
    table[op::kSeek] = accept;
    table[op::kTranslate] = [](ScsiHardDisc& d, Bytes c, Bytes) { return d.handle_translate(c); };
    table[op::kInquiry] = [](ScsiHardDisc& d, Bytes c, Bytes) { return d.handle_inquiry(c); };
    table[op::kModeSelect6] = [](ScsiHardDisc& d, Bytes c, Bytes o) { return d.handle_mode_select_6(c, o); };
    table[op::kModeSense6] = [](ScsiHardDisc& d, Bytes c, Bytes) { return d.handle_mode_sense_6(c); };
    table[op::kStartStopUnit] = accept;
    table[op::kSendDiagnostic] = accept;
    table[op::kReadCapacity] = [](ScsiHardDisc& d, Bytes, Bytes) { return d.handle_read_capacity(); };
    table[op::kRead10] = [](ScsiHardDisc& d, Bytes c, Bytes) { return d.handle_read_10(c); };
    table[op::kWrite10] = [](ScsiHardDisc& d, Bytes c, Bytes o) { return d.handle_write_10(c, o); };
    // WRITE AND VERIFY runs exactly the WRITE(10) handler; nothing is read back afterwards.
    table[op::kWriteAndVerify] = table[op::kWrite10];
    table[op::kVerify10] = [](ScsiHardDisc& d, Bytes c, Bytes) { return d.handle_verify_10(c); };
    return table;
}

// Built at compile time; the capture-free lambdas convert to plain function pointers.
constexpr std::array<Handler, kOpcodeCount> kDispatch = make_dispatch_table();

// Byte 4 of a CDB when it is there, else the command's default.
std::uint8_t length_byte_or(Bytes cdb, std::uint8_t fallback) {
    // For example, an INQUIRY whose byte 4 is 8 gets 8 bytes back, not 36.
    return cdb::has_length_byte(cdb) ? cdb[cdb::kLengthByte] : fallback;
}

// A data-in answer of `data`, cut to the initiator's allocation length.
ScsiCommandResult good_with(Bytes data, std::size_t allocation_length) {
    ScsiCommandResult result = ScsiHardDisc::good();
    // For example, 18 sense bytes with an allocation of 4 return 4 bytes. An allocation of 0 gives
    // GOOD with no data at all.
    const std::size_t length = std::min(data.size(), allocation_length);
    result.data_in.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    return result;
}

// The answer to a data-out command run before its data arrived.
ScsiCommandResult request_data_out(std::uint64_t length) {
    ScsiCommandResult result = ScsiHardDisc::good();
    // The status is GOOD and data_in is empty; only the expected length is set.
    result.data_out_length = length;
    return result;
}

// Worked out in 64 bits, so a count as large as 0xFFFFFFFF times the sector size cannot wrap.
std::uint64_t sector_bytes(std::uint32_t count) { return std::uint64_t{count} * kSectorSize; }

}  // namespace

ScsiHardDisc::ScsiHardDisc(std::unique_ptr<HardDiskImage> image)
    : image_(std::move(image)), description_("SCSI hard disc") {
    if (image_) {
        description_ += " (" + image_->dat_path().filename().string() + ")";
    }
    // Starts the sense data at NO SENSE, so a REQUEST SENSE before any failure still gets
    // well-formed bytes.
    set_sense(scsi::kSenseNoSense, scsi::kAscNone, 0, 0);
}

ScsiHardDisc::~ScsiHardDisc() { report_unsaved(close_image()); }

// With no image there is nothing to flush, and the empty string reports no failure.
std::string ScsiHardDisc::sync_image() const { return image_ ? image_->sync_to_storage() : std::string(); }

std::string ScsiHardDisc::close_image() {
    // The sync must come before reset so that written sectors are flushed while the image still
    // exists. After reset, is_present is false and execute answers HARDWARE ERROR.
    std::string failure = sync_image();
    image_.reset();
    return failure;
}

void ScsiHardDisc::report_unsaved(const std::string& failure) {
    if (!failure.empty()) {
        std::fprintf(stderr, "scsi-hard-disc: %s\n", failure.c_str());
    }
}

ScsiCommandResult ScsiHardDisc::execute(Bytes cdb, Bytes data_out) {
    // This runs before any handler, so no handler needs to test image_ for null.
    if (cdb.empty() || !image_) {
        return fail(scsi::kSenseHardwareError, scsi::kAscNone, 0, 0);
    }
    const std::uint8_t opcode = cdb[0];
    // The bounds test comes before indexing; opcodes are bytes, but the table has only 0x30
    // entries.
    const Handler handler = opcode < kOpcodeCount ? kDispatch[opcode] : nullptr;
    if (handler == nullptr) {
        return fail(scsi::kSenseIllegalRequest, scsi::kAscInvalidOpcode, 0, 0);
    }
    return handler(*this, cdb, data_out);
}

void ScsiHardDisc::set_sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                             std::uint32_t information) {
    // Grows the buffer to 18 bytes only on the first call. Bytes 1, 8 to 11 and 14 to 17 are never
    // written, so they stay zero.
    sense_.resize(kSenseLength);
    sense_[0] = kSenseCurrentFixed;
    sense_[2] = key;
    // The information field fills the four bytes from offset 3; read and write failures put the
    // failing sector here.
    cdb::put_be32(sense_, 3, information);
    sense_[7] = kSenseAdditionalLength;
    sense_[12] = asc;
    sense_[13] = ascq;
}

ScsiCommandResult ScsiHardDisc::good() {
    // Fields in order: status, message, data_in, data_out_length.
    return ScsiCommandResult{scsi::kStatusGood, scsi::kMessageCommandComplete, {}, 0};
}

ScsiCommandResult ScsiHardDisc::check_condition() {
    ScsiCommandResult result = good();
    result.status = scsi::kStatusCheckCondition;
    return result;
}

ScsiCommandResult ScsiHardDisc::fail(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                                     std::uint32_t information) {
    set_sense(key, asc, ascq, information);
    return check_condition();
}

ScsiCommandResult ScsiHardDisc::fail_short_cdb() {
    return fail(scsi::kSenseIllegalRequest, scsi::kAscNone, 0, 0);
}

ScsiCommandResult ScsiHardDisc::fail_write_protected() {
    return fail(scsi::kSenseNotReady, scsi::kAscWriteProtected, 0, 0);
}

ScsiCommandResult ScsiHardDisc::handle_test_unit_ready() { return good(); }

ScsiCommandResult ScsiHardDisc::handle_request_sense(Bytes cdb) {
    // The answer is copied before the reset, so it carries the last error. A second REQUEST SENSE
    // then reports NO SENSE.
    ScsiCommandResult result = good_with(sense_, length_byte_or(cdb, kDefaultSenseLength));
    set_sense(scsi::kSenseNoSense, scsi::kAscNone, 0, 0);
    return result;
}

ScsiCommandResult ScsiHardDisc::handle_inquiry(Bytes cdb) {
    return good_with(kInquiryData, length_byte_or(cdb, kDefaultInquiryLength));
}

ScsiCommandResult ScsiHardDisc::handle_mode_sense_6(Bytes cdb) {
    return good_with(image_->device_parameters(), length_byte_or(cdb, kDefaultModeSenseLength));
}

ScsiCommandResult ScsiHardDisc::handle_mode_select_6(Bytes cdb, Bytes data_out) {
    const std::uint8_t parameter_length = length_byte_or(cdb, 0);
    // The data is requested before the read-only test, so a write-protected disc still takes the
    // parameter bytes and only then fails. A length of 0 asks for no data phase.
    if (data_out.empty() && parameter_length != 0) {
        return request_data_out(parameter_length);
    }
    if (image_->is_read_only()) {
        return fail_write_protected();
    }
    if (data_out.empty()) {
        return good();
    }
    if (!image_->set_device_parameters(data_out)) {
        return fail(scsi::kSenseMediumError, scsi::kAscWriteFault, 0, 0);
    }
    return good();
}

ScsiCommandResult ScsiHardDisc::handle_read_capacity() {
    const std::uint32_t total = image_->total_sectors();
    std::array<std::uint8_t, 8> capacity{};
    // An image of 1000 sectors reports last block 999; an empty image reports 0 rather than
    // wrapping to 0xFFFFFFFF.
    cdb::put_be32(capacity, 0, total == 0 ? 0 : total - 1);
    cdb::put_be32(capacity, 4, static_cast<std::uint32_t>(kSectorSize));
    return good_with(capacity, capacity.size());
}

ScsiCommandResult ScsiHardDisc::handle_read_6(Bytes cdb) {
    if (cdb.size() < kMinCdb6) {
        return fail_short_cdb();
    }
    return read_sectors(cdb::lba21(cdb), cdb::blocks6(cdb));
}

ScsiCommandResult ScsiHardDisc::handle_read_10(Bytes cdb) {
    if (cdb.size() < kMinCdb10) {
        return fail_short_cdb();
    }
    return read_sectors(cdb::lba32(cdb), cdb::blocks10(cdb));
}

ScsiCommandResult ScsiHardDisc::handle_write_6(Bytes cdb, Bytes data_out) {
    if (cdb.size() < kMinCdb6) {
        return fail_short_cdb();
    }
    const std::uint32_t count = cdb::blocks6(cdb);
    if (data_out.empty()) {
        return request_data_out(sector_bytes(count));
    }
    return write_sectors(cdb::lba21(cdb), count, data_out);
}

ScsiCommandResult ScsiHardDisc::handle_write_10(Bytes cdb, Bytes data_out) {
    if (cdb.size() < kMinCdb10) {
        return fail_short_cdb();
    }
    const std::uint32_t count = cdb::blocks10(cdb);
    // A zero-block WRITE(10) skips the data request and goes straight to write_sectors, which
    // still refuses a read-only image.
    if (data_out.empty() && count != 0) {
        return request_data_out(sector_bytes(count));
    }
    return write_sectors(cdb::lba32(cdb), count, data_out);
}

ScsiCommandResult ScsiHardDisc::handle_verify_10(Bytes cdb) {
    if (cdb.size() < kMinCdb10) {
        return fail_short_cdb();
    }
    const std::uint32_t count = cdb::blocks10(cdb);
    // Zero blocks verify nothing and succeed, whatever the LBA.
    if (count == 0) {
        return good();
    }
    // Worked out in 64 bits so a range running past LBA 0xFFFFFFFF cannot
    // wrap round to a small, valid block.
    const std::uint64_t last = std::uint64_t{cdb::lba32(cdb)} + count - 1;
    if (last >= image_->total_sectors()) {
        return fail(scsi::kSenseIllegalRequest, scsi::kAscLbaOutOfRange, 0, 0);
    }
    return good();
}

ScsiCommandResult ScsiHardDisc::handle_format_unit() {
    if (image_->is_read_only()) {
        return fail_write_protected();
    }
    if (!image_->format()) {
        return fail(scsi::kSenseMediumError, scsi::kAscMediumFormatCorrupted,
                    scsi::kAscqFormatCommandFailed, 0);
    }
    return good();
}

ScsiCommandResult ScsiHardDisc::handle_translate(Bytes cdb) {
    if (cdb.size() < kMinCdbTranslate) {
        return fail_short_cdb();
    }
    const std::uint32_t lba = cdb::lba21(cdb);
    // Least significant byte first, unlike every other field of the command set.
    const std::array<std::uint8_t, 4> address = {
        static_cast<std::uint8_t>(lba), static_cast<std::uint8_t>(lba >> 8),
        static_cast<std::uint8_t>(lba >> 16), 0x00};
    return good_with(address, address.size());
}

ScsiCommandResult ScsiHardDisc::read_sectors(std::uint32_t lba, std::uint32_t count) {
    // Left unset: the read fills every byte of the run, past the end of the
    // DAT file with zeros, or the command fails and the bytes are dropped.
    ScsiDataBytes data(sector_bytes(count));
    // The image returns how many sectors, counted from lba, it delivered.
    const std::uint32_t read = image_->read_sectors(data, lba);
    if (read < count) {
        // The run stopped at the first sector that failed; it lies inside the
        // disc only when the medium failed to deliver it.
        const std::uint32_t sector = lba + read;
        if (!image_->is_valid_lba(sector)) {
            return fail(scsi::kSenseIllegalRequest, scsi::kAscLbaOutOfRange, 0, sector);
        }
        return fail(scsi::kSenseMediumError, scsi::kAscUnrecoveredReadError, 0, sector);
    }
    ScsiCommandResult result = good();
    result.data_in = std::move(data);
    return result;
}

ScsiCommandResult ScsiHardDisc::write_sectors(std::uint32_t lba, std::uint32_t count, Bytes data) {
    if (image_->is_read_only()) {
        return fail_write_protected();
    }
    // Too few bytes for count sectors fail before anything is written. Any bytes past count
    // sectors are ignored by first().
    if (data.size() < sector_bytes(count)) {
        return fail(scsi::kSenseIllegalRequest, scsi::kAscParameterListLengthError, 0, 0);
    }
    const std::uint32_t written = image_->write_sectors(data.first(sector_bytes(count)), lba);
    if (written < count) {
        // The information field names the first sector that was not written.
        return fail(scsi::kSenseMediumError, scsi::kAscWriteFault, 0, lba + written);
    }
    return good();
}
