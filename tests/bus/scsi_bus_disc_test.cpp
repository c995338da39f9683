// The bus driven through its registers against a real disc on an image.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bus/bus_driver.h"
#include "bus/fake_target.h"
#include "image/hard_disk_image.h"
#include "scsi/scsi_bus.h"
#include "scsi/scsi_hard_disc.h"
#include "scsi/scsi_values.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The driver selects with a mask of one bit per id, so id 2 is 0x04.
constexpr std::uint8_t kDiscId = 2;
constexpr std::uint8_t kDiscMask = 1 << kDiscId;
// 10 cylinders x 2 heads x 33 sectors.
constexpr std::uint16_t kCylinders = 10;
constexpr std::uint8_t kHeads = 2;
constexpr std::uint32_t kSectors = 660;
constexpr std::size_t kSector = scsi::kBlockSize;

// Six-byte CDB: LBA high byte first in bytes 1 to 3, then the count or allocation length and a
// zero control byte. cdb6(kRead6, 659, 1) gives {opcode, 0x00, 0x02, 0x93, 0x01, 0x00}.
Bytes cdb6(std::uint8_t opcode, std::uint32_t lba, std::uint8_t byte4) {
    return {opcode, static_cast<std::uint8_t>(lba >> 16), static_cast<std::uint8_t>(lba >> 8),
            static_cast<std::uint8_t>(lba), byte4, 0x00};
}

// The bytes a read of that range should return; slice(contents, 659, 1) is the last sector. The
// range must lie inside `bytes`.
Bytes slice(const Bytes& bytes, std::size_t first_sector, std::size_t sectors) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(first_sector * kSector);
    return {begin, begin + static_cast<std::ptrdiff_t>(sectors * kSector)};
}

class BusDiscTest : public ::testing::Test {
protected:
    // The file is filled with `contents` before it is opened, so every sector starts with known
    // bytes.
    BusDiscTest() {
        HardDiskImage::create(dir / "disc.dat", kCylinders, kHeads).reset();
        write_file(dir / "disc.dat", contents);
        disc = std::make_unique<ScsiHardDisc>(HardDiskImage::open(dir / "disc.dat"));
        bus.set_target(kDiscId, disc.get());
    }

    BusDriver::Exchange run(const Bytes& cdb, const Bytes& data_out = {}) {
        return cpu.command(kDiscMask, cdb, data_out);
    }

    // Destruction runs in reverse: the bus goes before the disc it points to, and the directory
    // outlives the disc's image.
    TempDir dir;
    Bytes contents = pattern(kSectors * kSector, 0x33);
    std::unique_ptr<ScsiHardDisc> disc;
    ScsiBus bus;
    BusDriver cpu{bus};
};

TEST_F(BusDiscTest, TestUnitReadyCompletesWithGood) {
    const BusDriver::Exchange exchange = run(Bytes(6, 0x00));
    EXPECT_TRUE(exchange.data_in.empty());
    EXPECT_EQ(exchange.status, scsi::kStatusGood);
    EXPECT_EQ(exchange.message, scsi::kMessageCommandComplete);
    EXPECT_EQ(bus.phase(), ScsiPhase::BUS_FREE);
}

TEST_F(BusDiscTest, ReadSixReturnsTheSectorsOfTheImage) {
    // Count 0 means 256 sectors, so lba 100 reads sectors 100 to 355.
    const std::pair<std::uint32_t, std::uint8_t> cases[] = {{16, 1}, {100, 0}, {659, 1}};
    for (const auto& [lba, count] : cases) {
        SCOPED_TRACE(testing::Message() << "lba " << lba << " count " << int{count});
        const BusDriver::Exchange exchange = run(cdb6(scsi::opcode::kRead6, lba, count));
        EXPECT_EQ(exchange.status, scsi::kStatusGood);
        EXPECT_EQ(exchange.data_in, slice(contents, lba, count == 0 ? 256 : count));
    }
}

TEST_F(BusDiscTest, WriteSixOfCountZeroTakesSixtyFiveThousandBytes) {
    const Bytes data = pattern(65536, 0x5C);
    cpu.select(kDiscMask);
    cpu.send(cdb6(scsi::opcode::kWrite6, 200, 0));
    // Count 0 asks for 65536 bytes; with one still missing the file is untouched, since the disc
    // runs only once all data out is in.
    cpu.send(std::span(data).first(65535));
    EXPECT_EQ(read_file(dir / "disc.dat"), contents);  // nothing written yet
    EXPECT_EQ(cpu.complete(std::span(data).last(1)).status, scsi::kStatusGood);

    std::copy(data.begin(), data.end(), contents.begin() + 200 * kSector);
    EXPECT_EQ(read_file(dir / "disc.dat"), contents);
    EXPECT_EQ(run(cdb6(scsi::opcode::kRead6, 200, 0)).data_in, data);
}

TEST_F(BusDiscTest, ModeSelectTakesSixteenParameterBytesThenRuns) {
    Bytes parameters = run(cdb6(scsi::opcode::kModeSense6, 0, 22)).data_in;
    ASSERT_EQ(parameters.size(), 22u);
    // Bytes 13 and 14 hold cylinders high byte first (0x0014 = 20), byte 15 the heads.
    parameters[13] = 0x00;  // 20 cylinders
    parameters[14] = 0x14;
    parameters[15] = 0x03;  // 3 heads
    parameters.resize(16);

    EXPECT_EQ(run(cdb6(scsi::opcode::kModeSelect6, 0, 16), parameters).status, scsi::kStatusGood);
    const Bytes capacity = run({scsi::opcode::kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}).data_in;
    // 20 x 3 x 33 = 1980 blocks, so the last LBA is 1979 = 0x07BB; the block length is 256.
    const std::uint32_t last_lba = 20 * 3 * 33 - 1;
    EXPECT_EQ(capacity, (Bytes{0x00, 0x00, static_cast<std::uint8_t>(last_lba >> 8),
                               static_cast<std::uint8_t>(last_lba), 0x00, 0x00, 0x01, 0x00}));
}

TEST_F(BusDiscTest, RejectedReadSkipsDataAndLeavesSense) {
    cpu.select(kDiscMask);
    cpu.send(cdb6(scsi::opcode::kRead6, kSectors, 1));
    // LBA 660 is one past the end; 0xE2 is STATUS, so the rejected read has no data phase.
    EXPECT_EQ(cpu.status(), 0xE2);
    const BusDriver::Exchange rejected = cpu.complete();
    EXPECT_TRUE(rejected.data_in.empty());
    EXPECT_EQ(rejected.status, scsi::kStatusCheckCondition);
    EXPECT_EQ(rejected.message, scsi::kMessageCommandComplete);

    // The rejected read's sense is still kept: key at byte 2, additional sense code at byte 12.
    const Bytes sense = run(cdb6(scsi::opcode::kRequestSense, 0, 18)).data_in;
    ASSERT_EQ(sense.size(), 18u);
    EXPECT_EQ(sense[2], scsi::kSenseIllegalRequest);
    EXPECT_EQ(sense[12], scsi::kAscLbaOutOfRange);
}

TEST_F(BusDiscTest, InquiryOfLengthZeroGoesStraightToStatus) {
    cpu.select(kDiscMask);
    cpu.send(cdb6(scsi::opcode::kInquiry, 0, 0));
    EXPECT_EQ(cpu.status(), 0xE2);
    EXPECT_EQ(cpu.complete().status, scsi::kStatusGood);

    const Bytes inquiry = run(cdb6(scsi::opcode::kInquiry, 0, 36)).data_in;
    ASSERT_EQ(inquiry.size(), 36u);
    // Additional length 0x1F = 31 counts the bytes after the first five, giving 36.
    EXPECT_EQ(Bytes(inquiry.begin(), inquiry.begin() + 5), (Bytes{0x00, 0x00, 0x01, 0x00, 0x1F}));
}

TEST_F(BusDiscTest, CommandsOfEveryLengthReachTheDisc) {
    struct Case {
        Bytes cdb;
        std::uint8_t status;
        std::size_t data_length;
    };
    // READ(10) with transfer length 2 returns 2 x 256 = 512 bytes.
    const Case cases[] = {
        {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, scsi::kStatusGood, 8},
        {{0x28, 0, 0, 0, 0, 0x05, 0, 0, 0x02, 0}, scsi::kStatusGood, 512},
        {{0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, scsi::kStatusCheckCondition, 0},
        {{0x80, 0, 0, 0, 0, 0}, scsi::kStatusCheckCondition, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "opcode " << int{c.cdb[0]});
        cpu.select(kDiscMask);
        cpu.send(std::span(c.cdb).first(c.cdb.size() - 1));
        // Still COMMAND one byte short shows the length came from the opcode.
        EXPECT_EQ(bus.phase(), ScsiPhase::COMMAND);
        cpu.send(std::span(c.cdb).last(1));
        const BusDriver::Exchange exchange = cpu.complete();
        EXPECT_EQ(exchange.status, c.status);
        EXPECT_EQ(exchange.data_in.size(), c.data_length);
    }
}

}  // namespace
