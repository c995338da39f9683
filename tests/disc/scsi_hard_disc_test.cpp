/*
 * Drives ScsiHardDisc through execute the way a bus would, with a CDB and any data-out bytes. Each
 * test checks the status, the data-in bytes, the requested data-out length and the sense left for
 * REQUEST SENSE. The fixture builds a 1 cylinder by 2 head image whose DAT file is two sectors
 * short, and opens it on the first command. attach reopens it after a test rewrites the DSC file.
 * Sense is read back through REQUEST SENSE, which clears it, so each sense check also changes the
 * disc's state.
 */
#include "scsi/scsi_hard_disc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <span>
#include <vector>

#include "disc/disc_files.h"
#include "scsi/cdb_fields.h"
#include "support/sense.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace disc_files;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The SCSI status bytes GOOD and CHECK CONDITION.
constexpr std::uint8_t kGood = 0x00;
constexpr std::uint8_t kCheckCondition = 0x02;

// A Sense is compared as key, additional sense code, qualifier and information field, and all
// zeros means no sense.
const Sense kNoSense{0x00, 0x00, 0x00, 0};
// A CDB shorter than its command is an illegal request with no additional sense code.
const Sense kShortCdb{0x05, 0x00, 0x00, 0};
const Sense kWriteProtected{0x02, 0x27, 0x00, 0};

// A 6-byte CDB puts the LBA big-endian in bytes 1 to 3, and the casts drop bits above 23. byte4 is
// the transfer or allocation length.
Bytes cdb6(std::uint8_t opcode, std::uint32_t lba, std::uint8_t byte4) {
    return {opcode, static_cast<std::uint8_t>(lba >> 16), static_cast<std::uint8_t>(lba >> 8),
            static_cast<std::uint8_t>(lba), byte4, 0x00};
}

// A 10-byte CDB holds a 32-bit big-endian LBA in bytes 2 to 5 and a 16-bit count in bytes 7 and 8,
// with the other bytes zero.
Bytes cdb10(std::uint8_t opcode, std::uint32_t lba, std::uint16_t count) {
    return {opcode, 0x00,
            static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
            static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba),
            0x00, static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0x00};
}

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// A disc over a DAT+DSC pair in a directory of its own, driven through
// execute as the bus would drive it.
class DiscTest : public testing::Test {
protected:
    // 1 cylinder x 2 heads: 66 sectors, in a DAT file that holds only 64.
    static constexpr std::uint32_t kTotal = 66;

    // 64 sectors of DAT file against 66 in the geometry, so LBAs 64 and 65 lie past the file's
    // end.
    void SetUp() override { dat_ = make_pair(dir_, 1, 2, 64 * kSector); }

    // Replaces any earlier disc, so the image is reopened and picks up DSC changes written since.
    void attach() { disc_ = std::make_unique<ScsiHardDisc>(HardDiskImage::open(dat_)); }

    // Opening on first use lets a test prepare its files before any command runs.
    ScsiCommandResult run(const Bytes& cdb, const Bytes& data_out = {}) {
        if (!disc_) {
            attach();
        }
        return disc_->execute(cdb, data_out);
    }

    Bytes request_sense(std::uint8_t length = 18) { return data_in_of(run(cdb6(0x03, 0, length))); }

    static Bytes data_in_of(const ScsiCommandResult& result) { return {result.data_in.begin(), result.data_in.end()}; }

    Sense sense() {
        const Bytes s = request_sense();
        EXPECT_EQ(s.size(), 18u);
        // In fixed-format sense, byte 2 is the key, bytes 3 to 6 hold the big-endian information
        // field, and bytes 12 and 13 hold the additional sense code and qualifier.
        return {s.at(2), s.at(12), s.at(13), cdb::be32(s, 3)};
    }

    // Runs a command that must fail, and returns the sense it left.
    Sense failure(const Bytes& cdb, const Bytes& data_out = {}) {
        // A failing command must carry neither data-in nor a data-out request.
        const auto result = run(cdb, data_out);
        EXPECT_EQ(result.status, kCheckCondition);
        EXPECT_TRUE(result.data_in.empty());
        EXPECT_EQ(result.data_out_length, 0u);
        return sense();
    }

    void expect_good(const ScsiCommandResult& result, const Bytes& data_in = {}) {
        EXPECT_EQ(result.status, kGood);
        EXPECT_EQ(result.message, 0x00);
        EXPECT_EQ(data_in_of(result), data_in);
        EXPECT_EQ(result.data_out_length, 0u);
    }

    Bytes dat() const { return read_file(dat_); }
    Bytes dsc() const { return read_file(dir_ / "disc.dsc"); }

    TempDir dir_;
    fs::path dat_;
    std::unique_ptr<ScsiHardDisc> disc_;
};

// --- identity, dispatch and sense ---

TEST_F(DiscTest, FreshDiscNamesItselfAndHasNoSense) {
    // Fresh sense is 18 bytes: response code 0x70, additional length 0x0A, and the rest zero. The
    // description names the DAT file.
    attach();
    EXPECT_TRUE(disc_->is_present());
    EXPECT_EQ(disc_->device_type(), "hard-disc");
    EXPECT_EQ(disc_->description(), "SCSI hard disc (disc.dat)");
    EXPECT_EQ(request_sense(),
              (Bytes{0x70, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DiscWithoutImage, AnswersEveryCommandWithHardwareError) {
    // With no image, every command fails with sense key 0x04, REQUEST SENSE included.
    ScsiHardDisc disc(nullptr);
    EXPECT_FALSE(disc.is_present());
    EXPECT_EQ(disc.description(), "SCSI hard disc");
    for (const Bytes& cdb : {Bytes{0x00, 0, 0, 0, 0, 0}, Bytes{0x03, 0, 0, 0, 18, 0}}) {
        const auto result = disc.execute(cdb, {});
        EXPECT_EQ(result.status, kCheckCondition);
        EXPECT_TRUE(result.data_in.empty());
        EXPECT_EQ(disc.sense()[2], 0x04);
    }
}

TEST_F(DiscTest, EmptyCdbIsAHardwareError) {
    EXPECT_EQ(failure({}), (Sense{0x04, 0x00, 0x00, 0}));
}

TEST_F(DiscTest, UnknownOperationCodesAreIllegal) {
    // Opcodes the disc does not support fail with 0x05/0x20, and reading that sense clears it.
    for (const std::uint8_t opcode : Bytes{0x02, 0x05, 0x2B, 0x2C, 0x30, 0xC8, 0xFF}) {
        EXPECT_EQ(failure({opcode, 0, 0, 0, 0, 0, 0, 0, 0, 0}), (Sense{0x05, 0x20, 0x00, 0}))
            << "opcode " << int{opcode};
        EXPECT_EQ(sense(), kNoSense) << "reading the sense clears it";
    }
}

TEST_F(DiscTest, RequestSenseIsCutToItsAllocationAndClearsAnyway) {
    // 0x2B is unsupported, so running it leaves a known 0x05/0x20 sense.
    run({0x2B});
    // An allocation of 4 returns the first four bytes, yet the whole sense is cleared.
    EXPECT_EQ(request_sense(4), (Bytes{0x70, 0x00, 0x05, 0x00}));
    EXPECT_EQ(sense(), kNoSense);

    run({0x2B});
    // An allocation of 0 returns nothing and still clears the sense.
    expect_good(run(cdb6(0x03, 0, 0)));
    EXPECT_EQ(sense(), kNoSense);

    run({0x2B});
    // A CDB that ends before byte 4 returns four bytes, and an allocation of 255 is cut to the 18
    // that exist.
    EXPECT_EQ(data_in_of(run({0x03, 0, 0, 0})), (Bytes{0x70, 0x00, 0x05, 0x00}));
    EXPECT_EQ(request_sense(255).size(), 18u);
}

TEST_F(DiscTest, SenseOutlivesLaterSuccessfulCommands) {
    // Reading one sector at LBA 66 fails, and the GOOD commands after it leave that sense in
    // place.
    EXPECT_EQ(run(cdb10(0x28, kTotal, 1)).status, kCheckCondition);
    expect_good(run(cdb6(0x00, 0, 0)));
    EXPECT_EQ(run(cdb6(0x12, 0, 36)).status, kGood);
    EXPECT_EQ(sense(), (Sense{0x05, 0x21, 0x00, kTotal}));
}

TEST_F(DiscTest, AcceptOnlyCommandsIgnoreTheirBytesAndKeepTheSense) {
    // These opcodes succeed with any bytes after the opcode, or none, and leave the sense alone.
    for (const std::uint8_t opcode : Bytes{0x00, 0x01, 0x0B, 0x1B, 0x1D}) {
        run({0x2B});
        expect_good(run({opcode, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
        expect_good(run({opcode}));
        EXPECT_EQ(sense(), (Sense{0x05, 0x20, 0x00, 0})) << "opcode " << int{opcode};
    }
}

TEST_F(DiscTest, CdbsShorterThanTheCommandAreIllegal) {
    // Each CDB is one byte short of its command length, or three bytes long for 0x0F. Data-out is
    // supplied, but LBA 0 stays zero.
    const Bytes data = pattern_run(0, 1);
    for (const Bytes& cdb : {Bytes{0x08, 0, 0, 0, 1}, Bytes{0x0A, 0, 0, 0, 1},
                             Bytes{0x28, 0, 0, 0, 0, 0, 0, 0, 1}, Bytes{0x2A, 0, 0, 0, 0, 0, 0, 0, 1},
                             Bytes{0x2E, 0, 0, 0, 0, 0, 0, 0, 1}, Bytes{0x2F, 0, 0, 0, 0, 0, 0, 0, 1},
                             Bytes{0x0F, 0, 0}}) {
        EXPECT_EQ(failure(cdb, data), kShortCdb) << "opcode " << int{cdb[0]};
    }
    EXPECT_EQ(sector_of(dat(), 0), Bytes(kSector, 0));
}

// --- identity and parameter data ---

TEST_F(DiscTest, InquiryIsCutToItsAllocationLength) {
    const Bytes identity = {0x00, 0x00, 0x01, 0x00, 0x1F, 0x00, 0x00, 0x00,
                            'A',  'C',  'O',  'R',  'N',  ' ',  ' ',  ' ',
                            'T',  'A',  'M',  'B',  'L',  'I',  'X',  ' ',
                            'H',  'D',  'D',  ' ',  ' ',  ' ',  ' ',  ' ',
                            '1',  '.',  '0',  ' '};
    // An allocation of 255 is cut to the 36 identity bytes, 5 gives five bytes, and 0 gives none.
    expect_good(run(cdb6(0x12, 0, 36)), identity);
    expect_good(run(cdb6(0x12, 0, 255)), identity);
    expect_good(run({0x12, 0x01, 0xFF, 0}), identity);  // no allocation byte: all of it
    expect_good(run(cdb6(0x12, 0, 5)), Bytes(identity.begin(), identity.begin() + 5));
    expect_good(run(cdb6(0x12, 0, 0)));
}

TEST_F(DiscTest, ModeSenseReturnsTheStoredParameters) {
    // The 22 stored parameter bytes are cut to the allocation length, and a CDB without byte 4
    // gets them all.
    const Bytes parameters = dsc_bytes(1, 2);
    expect_good(run(cdb6(0x1A, 0, 255)), parameters);
    expect_good(run({0x1A, 0, 0x3F, 0}), parameters);
    expect_good(run(cdb6(0x1A, 0, 12)), Bytes(parameters.begin(), parameters.begin() + 12));
}

TEST_F(DiscTest, ReadCapacityGivesTheLastLbaAndBlockLength) {
    // The last LBA and the block length, both big-endian: 66 - 1 = 65 = 0x41, and 256 = 0x100. For
    // 118 x 10 x 33 = 38,940 sectors the last LBA is 38,939 = 0x981B. With 0 cylinders it is
    // reported as 0 rather than wrapping.
    expect_good(run({0x25}), (Bytes{0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x01, 0x00}));

    write_file(dir_ / "disc.dsc", dsc_bytes(118, 10));
    attach();
    expect_good(run({0x25}), (Bytes{0x00, 0x00, 0x98, 0x1B, 0x00, 0x00, 0x01, 0x00}));

    write_file(dir_ / "disc.dsc", dsc_bytes(0, 10));
    attach();
    expect_good(run({0x25}), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
}

TEST_F(DiscTest, TranslateTurnsTheAddressLittleEndian) {
    // Bytes 1 to 3 are reversed into a four-byte little-endian value. The top three bits of byte 1
    // are dropped, so 0xFF becomes 0x1F.
    expect_good(run({0x0F, 0x01, 0x02, 0x03}), (Bytes{0x03, 0x02, 0x01, 0x00}));
    expect_good(run({0x0F, 0xFF, 0xFE, 0xFD, 0, 0}), (Bytes{0xFD, 0xFE, 0x1F, 0x00}));
}

// --- reads ---

TEST_F(DiscTest, ReadsReturnWhatWasWritten) {
    write_file(dat_, pattern_run(0, 64));
    // READ(6) at LBA 3 for 2 sectors and READ(10) at LBA 10 for 5 sectors return the pattern
    // written there.
    expect_good(run(cdb6(0x08, 3, 2)), pattern_run(3, 2));
    expect_good(run(cdb10(0x28, 10, 5)), pattern_run(10, 5));
    // The top three bits of byte 1 are not part of the LBA.
    expect_good(run({0x08, 0xE0, 0x00, 0x07, 0x01, 0x00}), pattern(7));
}

TEST_F(DiscTest, ReadPastTheEndOfTheFileIsZeros) {
    write_file(dat_, pattern_run(0, 64));
    // LBA 63 is the last sector in the file. LBAs 64 and 65 are inside the geometry but past the
    // file, so they read as zeros.
    Bytes expected = pattern(63);
    expected.resize(3 * kSector, 0x00);
    expect_good(run(cdb10(0x28, 63, 3)), expected);
}

TEST_F(DiscTest, ReadBeyondTheDiscFailsWithTheFirstBadLba) {
    // The information field holds the first LBA outside the disc: 66 when a read starts at 65, or
    // the start itself when that is already outside. A zero-length read checks nothing.
    EXPECT_EQ(failure(cdb10(0x28, kTotal - 1, 2)), (Sense{0x05, 0x21, 0x00, kTotal}));
    EXPECT_EQ(failure(cdb10(0x28, 0xFFFFFFFF, 2)), (Sense{0x05, 0x21, 0x00, 0xFFFFFFFF}));
    EXPECT_EQ(failure(cdb6(0x08, 0x1FFFFF, 1)), (Sense{0x05, 0x21, 0x00, 0x1FFFFF}));
    expect_good(run(cdb10(0x28, 0xFFFFFFFF, 0)));
}

TEST_F(DiscTest, LargestTransfersFillOneBuffer) {
    // 200 x 10 x 33 = 66,000 sectors. READ(6) with count 0 moves 256 sectors (65,536 bytes), and
    // READ(10) with 65,535 moves 16,776,960 bytes.
    write_file(dir_ / "disc.dsc", dsc_bytes(200, 10));  // 66,000 sectors
    attach();
    const auto read6 = run(cdb6(0x08, 0, 0));
    EXPECT_EQ(read6.status, kGood);
    EXPECT_EQ(read6.data_in.size(), 65'536u);
    const auto read10 = run(cdb10(0x28, 0, 65'535));
    EXPECT_EQ(read10.status, kGood);
    EXPECT_EQ(read10.data_in.size(), 16'776'960u);
    EXPECT_TRUE(all_zero(read10.data_in));
}

TEST(DiscFaults, StreamReadErrorIsAMediumError) {
    TempDir dir;
    ScsiHardDisc disc(HardDiskImage::open(make_unreadable_dat(dir, 1, 2)));
    // A failed stream read gives key 0x03 with ASC 0x11 and the starting LBA, 5, in the
    // information field, and returns no data.
    const auto result = disc.execute(cdb10(0x28, 5, 2), {});
    EXPECT_EQ(result.status, kCheckCondition);
    EXPECT_TRUE(result.data_in.empty());
    const Bytes expected_sense = {0x70, 0, 0x03, 0, 0, 0, 5, 0x0A, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(expected_sense.begin(), expected_sense.end(), disc.sense().begin()));
    disc.execute(cdb10(0x28, 66, 1), {});
    EXPECT_EQ(disc.sense()[2], 0x05) << "an LBA outside the disc is still the initiator's fault";
}

// --- writes ---

TEST_F(DiscTest, EveryWriteCommandStoresItsSectors) {
    // WRITE(6) of 2 sectors at LBA 2, WRITE(10) of 3 at LBA 20, and opcode 0x2E of 1 at LBA 40.
    // LBA 4, between them, stays zero.
    const Bytes write6 = cdb6(0x0A, 2, 2);
    const Bytes write10 = cdb10(0x2A, 20, 3);
    const Bytes write_and_verify = cdb10(0x2E, 40, 1);
    expect_good(run(write6, pattern_run(2, 2)));
    expect_good(run(write10, pattern_run(20, 3)));
    expect_good(run(write_and_verify, pattern_run(40, 1)));

    const Bytes file = dat();
    for (const std::uint32_t lba : {2u, 3u, 20u, 21u, 22u, 40u}) {
        EXPECT_EQ(sector_of(file, lba), pattern(lba)) << "LBA " << lba;
    }
    EXPECT_EQ(sector_of(file, 4), Bytes(kSector, 0));
}

TEST_F(DiscTest, WriteRunningOffTheDiscKeepsTheSectorsBefore) {
    // LBAs 64 and 65 are written, growing the file to 66 sectors, before LBA 66 fails with
    // 0x03/0x03 and 66 in the information field.
    EXPECT_EQ(failure(cdb10(0x2A, kTotal - 2, 4), pattern_run(kTotal - 2, 4)),
              (Sense{0x03, 0x03, 0x00, kTotal}));
    const Bytes file = dat();
    ASSERT_EQ(file.size(), kTotal * kSector);
    EXPECT_EQ(sector_of(file, kTotal - 2), pattern(kTotal - 2));
    EXPECT_EQ(sector_of(file, kTotal - 1), pattern(kTotal - 1));
}

TEST_F(DiscTest, WritesWithoutDataAskForIt) {
    // Leaves a sense that the data requests below must not clear.
    run({0x2B});
    // With no data-out, each command returns GOOD and asks for its byte count. WRITE(6) count 0
    // means 256 sectors, or 65,536 bytes, and 3 sectors are 768 bytes. Opcode 0x15 asks for its
    // 22-byte length. Zero counts ask for nothing.
    for (const auto& [cdb, length] : {std::pair<Bytes, std::uint64_t>{cdb6(0x0A, 0, 0), 65'536},
                                      {cdb6(0x0A, 0, 3), 768},
                                      {cdb10(0x2A, 0, 2), 512},
                                      {cdb10(0x2E, 0, 65'535), 16'776'960},
                                      {cdb6(0x15, 0, 22), 22}}) {
        const auto result = run(cdb);
        EXPECT_EQ(result.status, kGood);
        EXPECT_TRUE(result.data_in.empty());
        EXPECT_EQ(result.data_out_length, length) << "opcode " << int{cdb[0]};
    }
    expect_good(run(cdb10(0x2A, 0, 0)));
    expect_good(run(cdb6(0x15, 0, 0)));
    EXPECT_EQ(sense(), (Sense{0x05, 0x20, 0x00, 0})) << "asking for data leaves the sense alone";
    EXPECT_TRUE(all_zero(dat()));
    EXPECT_EQ(dsc(), dsc_bytes(1, 2));
}

TEST_F(DiscTest, ShortDataOutIsRefusedBeforeAnythingIsWritten) {
    // One byte short of two sectors, and 255 sectors where WRITE(6) count 0 needs 256: both fail
    // with 0x05/0x1A before any byte is written.
    Bytes data = pattern_run(0, 2);
    data.pop_back();
    EXPECT_EQ(failure(cdb10(0x2A, 0, 2), data), (Sense{0x05, 0x1A, 0x00, 0}));
    EXPECT_EQ(failure(cdb6(0x0A, 0, 0), pattern_run(0, 255)), (Sense{0x05, 0x1A, 0x00, 0}));
    EXPECT_TRUE(all_zero(dat()));
}

TEST_F(DiscTest, ReadOnlyImageRefusesEveryChange) {
    make_read_only(dat_);
    // Every write, including zero-length WRITE(10), opcode 0x04 and opcode 0x15, fails as
    // write-protected. Reads and READ CAPACITY still work, and neither file changes.
    for (const auto& [cdb, data] : {std::pair<Bytes, Bytes>{cdb6(0x0A, 0, 1), pattern_run(0, 1)},
                                    {cdb10(0x2A, 0, 1), pattern_run(0, 1)},
                                    {cdb10(0x2A, 0, 0), {}},
                                    {cdb10(0x2E, 0, 1), pattern_run(0, 1)},
                                    {Bytes{0x04, 0, 0, 0, 0, 0}, {}},
                                    {cdb6(0x15, 0, 22), dsc_bytes(100, 4)}}) {
        EXPECT_EQ(failure(cdb, data), kWriteProtected) << "opcode " << int{cdb[0]};
    }
    EXPECT_EQ(dat(), Bytes(64 * kSector, 0));
    EXPECT_EQ(dsc(), dsc_bytes(1, 2));
    expect_good(run({0x25}), (Bytes{0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x01, 0x00}));
    expect_good(run(cdb6(0x08, 0, 1)), Bytes(kSector, 0));
}

TEST(DiscFaults, FailedFlushIsAWriteFault) {
    SKIP_WITHOUT_FULL_FILE_SYSTEM();
    TempDir dir;
    ScsiHardDisc disc(HardDiskImage::open(make_full_dat(dir, 1, 2)));
    // Sense byte 6 is the low byte of the information field, here LBA 9, with key 0x03 and ASC
    // 0x03.
    const auto result = disc.execute(cdb6(0x0A, 9, 1), pattern(9));
    EXPECT_EQ(result.status, kCheckCondition);
    EXPECT_EQ(disc.sense()[2], 0x03);
    EXPECT_EQ(disc.sense()[6], 9);
    EXPECT_EQ(disc.sense()[12], 0x03);
}

// --- verify ---

TEST_F(DiscTest, VerifyChecksOnlyTheEndOfItsRange) {
    // Only the range's last LBA is checked, and the range must not wrap. 65 + 1 - 1 = 65 passes,
    // 65 + 2 - 1 = 66 fails, and 0xFFFFFFFF + 2 - 1 would wrap to 0. A zero count passes at any
    // LBA, and the information field stays 0.
    expect_good(run(cdb10(0x2F, kTotal - 1, 1)));
    expect_good(run(cdb10(0x2F, 0xFFFFFFFF, 0)));
    const Sense out_of_range{0x05, 0x21, 0x00, 0};
    EXPECT_EQ(failure(cdb10(0x2F, kTotal - 1, 2)), out_of_range);
    EXPECT_EQ(failure(cdb10(0x2F, 0xFFFFFFFF, 2)), out_of_range) << "the range must not wrap to 0";
    EXPECT_EQ(failure(cdb10(0x2F, 0xFFFF0000, 0xFFFF)), out_of_range);
}

// --- geometry changes and format ---

TEST_F(DiscTest, ModeSelectThenFormatResizesTheDisc) {
    write_file(dat_, pattern_run(0, 64));
    Bytes parameters = dsc_bytes(0x64, 4);
    parameters[16] = 0x5A;  // stored as given, not checked
    // The 22 bytes go to the DSC file, and the geometry changes at once: 100 x 4 x 33 = 13,200
    // sectors, so the last LBA is 13,199 = 0x338F.
    expect_good(run(cdb6(0x15, 0, 22), parameters));

    EXPECT_EQ(dsc(), parameters);
    expect_good(run(cdb6(0x1A, 0, 22)), parameters);
    expect_good(run({0x25}), (Bytes{0x00, 0x00, 0x33, 0x8F, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(fs::file_size(dat_), 64 * kSector) << "the DAT file waits for FORMAT UNIT";
    // LBA 13,199 lies past the 64-sector file yet reads as zeros before formatting.
    expect_good(run(cdb10(0x28, 13'199, 1)), Bytes(kSector, 0));

    // Opcode 0x04 sizes the file to 3,379,200 bytes of zeros and discards the old pattern.
    expect_good(run({0x04, 0, 0, 0, 0, 0}));
    const Bytes file = dat();
    EXPECT_EQ(file.size(), 3'379'200u);
    EXPECT_TRUE(all_zero(file));
    expect_good(run(cdb10(0x28, 0, 2)), Bytes(2 * kSector, 0));
}

// The largest geometry the DSC file holds, 65,535 x 255 (141 GB): FORMAT
// UNIT answers at once, and the DAT file has its size but holds no block.
TEST_F(DiscTest, FormatOfTheLargestGeometryLeavesOnlyHoles) {
    write_file(dat_, pattern_run(0, 64));
    expect_good(run(cdb6(0x15, 0, 22), dsc_bytes(65'535, 255)));
    // 65,535 x 255 x 33 = 551,477,025 sectors, so the last LBA is 551,477,024.
    constexpr std::uint32_t kLast = 65'535u * 255 * 33 - 1;

    expect_good(run({0x04, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fs::file_size(dat_), (std::uint64_t{kLast} + 1) * kSector);
    struct stat status {};
    ASSERT_EQ(::stat(dat_.c_str(), &status), 0);
    // No blocks are allocated, so the whole file is holes and the old patterned blocks are gone.
    EXPECT_EQ(status.st_blocks, 0);
    expect_good(run(cdb10(0x28, 0, 4)), Bytes(4 * kSector, 0));
    expect_good(run(cdb10(0x28, kLast - 1, 2)), Bytes(2 * kSector, 0));
    // The last sector can still be written and read back.
    expect_good(run(cdb10(0x2A, kLast, 1), pattern(kLast)));
    expect_good(run(cdb10(0x28, kLast, 1)), pattern(kLast));
}

TEST_F(DiscTest, ModeSelectThatCannotSaveKeepsTheOldGeometry) {
    attach();
    fs::remove(dir_ / "disc.dsc");
    fs::create_directory(dir_ / "disc.dsc");

    // The DSC path is a directory, so saving fails with 0x03/0x03. Mode sense and capacity still
    // show the 1 x 2 geometry.
    EXPECT_EQ(failure(cdb6(0x15, 0, 22), dsc_bytes(100, 4)), (Sense{0x03, 0x03, 0x00, 0}));
    expect_good(run(cdb6(0x1A, 0, 22)), dsc_bytes(1, 2));
    expect_good(run({0x25}), (Bytes{0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x01, 0x00}));
}

TEST(DiscFaults, FormatThatCannotRewriteFails) {
    SKIP_WITHOUT_FULL_FILE_SYSTEM();
    TempDir dir;
    ScsiHardDisc disc(HardDiskImage::open(make_full_dat(dir, 1, 2)));
    // While no_room is in scope the file may not grow at all, so format fails with key 0x03 and
    // 0x31/0x01.
    const FileSizeLimit no_room(0);
    const auto result = disc.execute(Bytes{0x04, 0, 0, 0, 0, 0}, {});
    EXPECT_EQ(result.status, kCheckCondition);
    EXPECT_EQ(disc.sense()[2], 0x03);
    EXPECT_EQ(disc.sense()[12], 0x31);
    EXPECT_EQ(disc.sense()[13], 0x01);
}

TEST_F(DiscTest, FormatThatCannotReopenLeavesAFailingMedium) {
    attach();
    fs::remove(dat_);
    fs::create_directory(dat_);

    // Format fails with 0x31/0x01, and afterwards reads fail with ASC 0x11 and writes with ASC
    // 0x03, each giving its LBA.
    EXPECT_EQ(failure({0x04, 0, 0, 0, 0, 0}), (Sense{0x03, 0x31, 0x01, 0}));
    EXPECT_EQ(failure(cdb10(0x28, 4, 1)), (Sense{0x03, 0x11, 0x00, 4}));
    EXPECT_EQ(failure(cdb10(0x2A, 4, 1), pattern(4)), (Sense{0x03, 0x03, 0x00, 4}));
}

}  // namespace
