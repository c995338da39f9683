// CDBs of any length and content, with any data-out bytes, handed straight
// to ScsiHardDisc::execute on a small image. Every answer is GOOD or CHECK
// CONDITION; a CHECK CONDITION carries no data and leaves sense data the disc
// uses; reads and writes agree with a model of the disc's sectors.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/fuzz_fault.h"
#include "image/hard_disk_image.h"
#include "reliability/disc_model.h"
#include "scsi/scsi_hard_disc.h"
#include "scsi/scsi_values.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace op = scsi::opcode;

// A CDB can be 0 to 16 bytes long, and the empty case is checked on its own.
constexpr std::size_t kLongestCdb = 16;
constexpr std::size_t kLongestDataOut = 5 * DiscModel::kSector;
constexpr std::size_t kSenseLength = 18;

// The function-local static creates the directory once per process, and every input reuses it.
// fresh_disc rewrites the files for each input.
const TempDir& scratch() {
    static const TempDir dir;
    return dir;
}

// 1 cylinder x 2 heads: 66 sectors on a DAT file of 60.
Bytes initial_dat() {
    // The file holds 60 sectors, fewer than the disc's 66. Each byte mixes its index with its
    // sector number, so no two sectors are the same.
    Bytes dat(60 * DiscModel::kSector);
    for (std::size_t i = 0; i < dat.size(); ++i) {
        dat[i] = static_cast<std::uint8_t>(i * 7 + i / DiscModel::kSector);
    }
    return dat;
}

const Bytes kParameters{0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                        0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00};

// Both files are rewritten before opening, so nothing one input wrote carries into the next.
std::unique_ptr<ScsiHardDisc> fresh_disc(const Bytes& dat) {
    write_file(scratch() / "disc.dat", dat);
    write_file(scratch() / "disc.dsc", kParameters);
    return std::make_unique<ScsiHardDisc>(HardDiskImage::open(scratch() / "disc.dat"));
}

// Keeps a MODE SELECT's geometry at 3 cylinders and 7 heads at most, so a
// FORMAT UNIT stays cheap.
void keep_small(const Bytes& cdb, Bytes& data_out) {
    // Only MODE SELECT(6) data is changed.
    if (cdb.empty() || cdb[0] != op::kModeSelect6) {
        return;
    }
    const std::array<std::uint8_t, 3> limits{1, 4, 8};
    // Bytes 13 to 15 are reduced modulo 1, 4 and 8: byte 13 always becomes 0, and 0xFF in byte 14
    // becomes 3. The loop stops at the end of shorter data.
    for (std::size_t i = 0; i < limits.size() && 13 + i < data_out.size(); ++i) {
        data_out[13 + i] = static_cast<std::uint8_t>(data_out[13 + i] % limits[i]);
    }
}

// The most DATA IN bytes a GOOD answer may carry; reads are left to the model.
std::optional<std::size_t> data_in_limit(std::uint8_t opcode) {
    // Reads have no fixed cap here because the model compares their bytes. Any opcode not listed
    // must answer GOOD with no data at all.
    switch (opcode) {
    case op::kRead6:
    case op::kRead10: return std::nullopt;
    case op::kInquiry: return 36;
    case op::kModeSense6: return 22;
    case op::kRequestSense: return kSenseLength;
    case op::kReadCapacity: return 8;
    case op::kTranslate: return 4;
    default: return 0;
    }
}

// These are the only opcodes allowed to answer GOOD by asking for data out.
bool asks_for_data(std::uint8_t opcode) {
    return opcode == op::kWrite6 || opcode == op::kWrite10 || opcode == op::kWriteAndVerify ||
           opcode == op::kModeSelect6;
}

// Fixed-format sense data with a key the disc uses, and nothing in the bytes
// it never writes.
void check_sense(std::span<const std::uint8_t> sense, bool after_failure) {
    fuzz_require(sense.size() == kSenseLength, "sense data is not 18 bytes");
    // Only bytes 12 and 13 are left free apart from the key in byte 2; bytes 8 to 11 and 14 to 17
    // must be zero.
    fuzz_require(sense[0] == 0x70 && sense[1] == 0 && sense[7] == 0x0A, "sense header");
    const bool unused_zero = std::all_of(sense.begin() + 8, sense.begin() + 12, [](auto b) { return b == 0; }) &&
                             std::all_of(sense.begin() + 14, sense.end(), [](auto b) { return b == 0; });
    fuzz_require(unused_zero, "sense bytes the disc never writes are set");
    const std::uint8_t key = sense[2];
    const bool known = key == scsi::kSenseNotReady || key == scsi::kSenseMediumError ||
                       key == scsi::kSenseHardwareError || key == scsi::kSenseIllegalRequest;
    // The key is limited to the known set only after a failure. After a success any key passes
    // here.
    fuzz_require(!after_failure || known, "CHECK CONDITION with sense key " + std::to_string(key));
}

void check_answer(const ScsiHardDisc& disc, const Bytes& cdb, const Bytes& data_out,
                  const Bytes& sense_before, const ScsiCommandResult& result) {
    fuzz_require(result.message == scsi::kMessageCommandComplete, "message byte");
    if (result.status == scsi::kStatusCheckCondition) {
        // A CHECK CONDITION returns no data, asks for none and must leave valid sense data.
        fuzz_require(result.data_in.empty(), "CHECK CONDITION with data");
        fuzz_require(result.data_out_length == 0, "CHECK CONDITION asks for data");
        check_sense(disc.sense(), true);
        return;
    }
    fuzz_require(result.status == scsi::kStatusGood, "status " + std::to_string(result.status));
    const std::uint8_t opcode = cdb.at(0);
    if (result.data_out_length != 0) {
        // Asking for data is legal only when none was supplied and the opcode takes data, and the
        // answer must then carry no data.
        fuzz_require(data_out.empty() && asks_for_data(opcode), "asks for data it cannot take");
        fuzz_require(result.data_in.empty(), "asks for data and returns some");
    }
    if (const auto limit = data_in_limit(opcode)) {
        fuzz_require(result.data_in.size() <= *limit, "too much data in");
    }
    const Bytes sense_after(disc.sense().begin(), disc.sense().end());
    // REQUEST SENSE must clear the sense to the bare header with key 0, while every other
    // successful command must leave it unchanged.
    if (opcode == op::kRequestSense) {
        fuzz_require(sense_after == Bytes{0x70, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                     "REQUEST SENSE leaves sense behind");
    } else {
        fuzz_require(sense_after == sense_before, "a command that succeeded changed the sense");
    }
}

void check_against_model(DiscModel& model, const Bytes& cdb, const Bytes& data_out,
                         const ScsiCommandResult& result) {
    // The model returns nothing for commands it does not cover, and then only check_answer's
    // checks apply.
    const auto answer = model.apply(cdb, data_out);
    if (!answer) {
        return;
    }
    fuzz_require(result.status == answer->status, "status differs from the model's");
    // Bytes are compared only when the model produced data in.
    fuzz_require(!answer->data_in || std::ranges::equal(result.data_in, *answer->data_in),
                 "read differs from the model");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const Bytes dat = initial_dat();
    const std::unique_ptr<ScsiHardDisc> disc = fresh_disc(dat);
    DiscModel model(dat, kParameters);
    while (input.remaining_bytes() > 0) {
        // ConsumeBytes returns fewer bytes once the input runs out, so both lengths are upper
        // bounds.
        const Bytes cdb = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, kLongestCdb));
        Bytes data_out = input.ConsumeBytes<std::uint8_t>(
            input.ConsumeIntegralInRange<std::size_t>(0, kLongestDataOut));
        keep_small(cdb, data_out);
        // The sense is copied before execute, so check_answer can tell whether a successful
        // command changed it.
        const Bytes sense_before(disc->sense().begin(), disc->sense().end());
        const ScsiCommandResult result = disc->execute(cdb, data_out);
        // An empty CDB must fail with a hardware error. It skips the other checks, since cdb.at(0)
        // would throw on it.
        if (cdb.empty()) {
            fuzz_require(result.status == scsi::kStatusCheckCondition && disc->sense()[2] == scsi::kSenseHardwareError,
                         "empty CDB accepted");
            continue;
        }
        check_answer(*disc, cdb, data_out, sense_before, result);
        check_against_model(model, cdb, data_out, result);
    }
    // At the end the files on disc must match the model's bytes, which catches writes that reached
    // the file in a different way.
    fuzz_require(read_file(scratch() / "disc.dat") == model.dat(), "DAT file differs from the model");
    const Bytes parameters(model.parameters().begin(), model.parameters().end());
    fuzz_require(read_file(scratch() / "disc.dsc") == parameters, "DSC file differs from the model");
    return 0;
}
