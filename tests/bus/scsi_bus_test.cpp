/*
 * Exercises ScsiBus mostly through its registers, with BusDriver playing the computer and
 * FakeTarget standing in for devices so each test can fix the reply and inspect the CDB and
 * data-out bytes the target was handed. The tests follow a command from selection through COMMAND,
 * optional DATA_IN or DATA_OUT, STATUS and MESSAGE IN back to BUS_FREE, checking the status
 * register at each step. Others cover how a mask picks a target, how the opcode fixes CDB length
 * and transfer, the interrupt flag, accesses made in the wrong phase and targets that throw. A
 * seeded random run checks the same rules over long arbitrary traffic.
 */
#include "scsi/scsi_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <utility>
#include <vector>

#include "bus/bus_driver.h"
#include "bus/fake_target.h"
#include "scsi/scsi_values.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Activity = std::vector<std::pair<std::uint8_t, bool>>;

// Offsets 0 to 3 are the only registers; the tests below expect every offset from 4 to 255 to read
// 0xFF.
constexpr std::uint8_t kData = ScsiBus::kRegisterData;
constexpr std::uint8_t kStatus = ScsiBus::kRegisterStatus;
constexpr std::uint8_t kSelect = ScsiBus::kRegisterSelect;
constexpr std::uint8_t kIrq = ScsiBus::kRegisterIrq;

// The status register value in each phase with interrupts off; when an interrupt is pending the
// bus ORs kInterruptBit on top, which is why BusDriver masks it out when comparing phases.
constexpr std::uint8_t kBusFreeStatus = 0x20;
constexpr std::uint8_t kCommandStatus = 0xA2;
constexpr std::uint8_t kDataInStatus = 0x62;
constexpr std::uint8_t kDataOutStatus = 0x22;
constexpr std::uint8_t kStatusStatus = 0xE2;
constexpr std::uint8_t kMessageInStatus = 0xE3;
constexpr std::uint8_t kInterruptBit = 0x10;

const Bytes kTestUnitReady{0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// READ(6) of one block at LBA 0x10; it decodes to 256 bytes of data in.
const Bytes kReadOneBlock{0x08, 0x00, 0x00, 0x10, 0x01, 0x00};

class BusTest : public ::testing::Test {
protected:
    // Every fixture test has the fake target at id 0, selected by mask 0x01, and records each (id,
    // active) report so tests can check that selection and bus free are reported once each.
    BusTest() {
        bus.set_target(0, &target);
        bus.set_activity_callback(
            [this](std::uint8_t id, bool active) { activity.emplace_back(id, active); });
    }

    ScsiBus bus;
    FakeTarget target;
    BusDriver cpu{bus};
    Activity activity;
};

// All 256 ids are probed, not just the eight slots, to show out-of-range ids read back as empty
// rather than failing.
TEST(ScsiBusStart, NewBusIsFreeWithEmptySlotsAndInterruptsOff) {
    ScsiBus bus;
    EXPECT_EQ(bus.phase(), ScsiPhase::BUS_FREE);
    EXPECT_EQ(bus.status_register(), kBusFreeStatus);
    EXPECT_EQ(bus.selected_id(), ScsiBus::kNoTarget);
    EXPECT_FALSE(bus.irq_pending());
    EXPECT_EQ(bus.event_queue(), nullptr);
    for (int id = 0; id < 256; ++id) {
        EXPECT_EQ(bus.target(static_cast<std::uint8_t>(id)), nullptr) << id;
    }
    // No callback installed: a whole command still runs.
    FakeTarget target;
    bus.set_target(0, &target);
    EXPECT_EQ(BusDriver(bus).command(0x01, kTestUnitReady).status, scsi::kStatusGood);
}

// Only ids 0 to 7 have slots: setting 8 or 0xFF is ignored, so those ids still read back null.
TEST_F(BusTest, SetTargetFillsAndEmptiesSlotsAndIgnoresIdsAbove7) {
    FakeTarget other;
    bus.set_target(7, &other);
    bus.set_target(8, &other);
    bus.set_target(0xFF, &other);
    EXPECT_EQ(bus.target(0), &target);
    EXPECT_EQ(bus.target(7), &other);
    EXPECT_EQ(bus.target(8), nullptr);
    EXPECT_EQ(bus.target(0xFF), nullptr);
    bus.set_target(0, nullptr);
    EXPECT_EQ(bus.target(0), nullptr);
}

// Each unmapped offset gets two different writes before the read, so a read of 0xFF cannot be a
// written value echoed back.
TEST_F(BusTest, OffsetsWithoutARegisterReadFFAndIgnoreWrites) {
    bus.write_register(kData, 0x5A);
    for (int offset = 4; offset < 256; ++offset) {
        const auto off = static_cast<std::uint8_t>(offset);
        bus.write_register(off, 0x01);
        bus.write_register(off, 0xFF);
        EXPECT_EQ(bus.read_register(off), 0xFF) << offset;
    }
    // The select and IRQ registers are write-only and read 0xFF; the status register ignores
    // writes, so the phase stays BUS_FREE.
    EXPECT_EQ(bus.read_register(kSelect), 0xFF);
    EXPECT_EQ(bus.read_register(kIrq), 0xFF);
    EXPECT_EQ(bus.read_register(kStatus), kBusFreeStatus);
    EXPECT_EQ(bus.read_register(kData), 0x5A);  // the latch is untouched
    bus.write_register(kStatus, 0x01);
    EXPECT_EQ(bus.phase(), ScsiPhase::BUS_FREE);
}

// Selection reports the target active at once; with no data phase the six CDB bytes lead straight
// to STATUS, and each data read consumes one byte: the status byte moves the bus to MESSAGE IN,
// the message byte frees it, clears the selected id and reports the target inactive.
TEST_F(BusTest, TestUnitReadyWalksThePhasesInTheStatusRegister) {
    cpu.select(0x01);
    EXPECT_EQ(cpu.status(), kCommandStatus);
    EXPECT_EQ(bus.selected_id(), 0);
    EXPECT_EQ(activity, (Activity{{0, true}}));
    cpu.send(kTestUnitReady);
    EXPECT_EQ(cpu.status(), kStatusStatus);
    EXPECT_EQ(cpu.read_data(), scsi::kStatusGood);
    EXPECT_EQ(cpu.status(), kMessageInStatus);
    EXPECT_EQ(cpu.read_data(), scsi::kMessageCommandComplete);
    EXPECT_EQ(cpu.status(), kBusFreeStatus);
    EXPECT_EQ(bus.selected_id(), ScsiBus::kNoTarget);
    EXPECT_EQ(activity, (Activity{{0, true}, {0, false}}));
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].cdb, kTestUnitReady);
    EXPECT_TRUE(target.calls[0].data_out.empty());
}

// Each mask bit names an id and the lowest id that has a present target wins. For 0x2E (bits 1, 2,
// 3, 5) slot 1 is empty and 2 absent, so 3 is chosen; for 0xC1 (bits 0, 6, 7) slot 0 has been
// emptied and 6 and 7 were never filled, so nobody is selected.
TEST_F(BusTest, SelectionTakesLowestPresentTargetInTheMask) {
    FakeTarget absent;
    FakeTarget three;
    FakeTarget five;
    absent.present = false;
    bus.set_target(0, nullptr);
    bus.set_target(2, &absent);
    bus.set_target(3, &three);
    bus.set_target(5, &five);
    struct Case {
        std::uint8_t mask;
        std::uint8_t selected;
    };
    // Slot 1 is empty and the target at 2 is absent.
    const Case cases[] = {{0x2E, 3}, {0xFF, 3}, {0x20, 5}, {0x26, 5},
                          {0x06, ScsiBus::kNoTarget}, {0x00, ScsiBus::kNoTarget},
                          {0xC1, ScsiBus::kNoTarget}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << int{c.mask});
        activity.clear();
        cpu.select(c.mask);
        EXPECT_EQ(bus.selected_id(), c.selected);
        // A failed selection leaves the bus free and reports nothing.
        if (c.selected == ScsiBus::kNoTarget) {
            EXPECT_EQ(cpu.status(), kBusFreeStatus);
            EXPECT_TRUE(activity.empty());
            continue;
        }
        EXPECT_EQ(cpu.status(), kCommandStatus);
        cpu.send(kTestUnitReady);
        cpu.complete();
        EXPECT_EQ(activity, (Activity{{c.selected, true}, {c.selected, false}}));
    }
    // Four masks select a target and each runs one command, so three and five together see four
    // calls and the absent target none.
    EXPECT_EQ(three.calls.size() + five.calls.size(), 4u);
    EXPECT_TRUE(absent.calls.empty());
}

// The data register latches the last byte written to it: it reads back 0x5A while free, and after
// a command it reads 0x77, the last CDB byte, since the status and message bytes read in between
// do not change the latch.
TEST_F(BusTest, DataReadWhileFreeReturnsLastByteWrittenToData) {
    bus.write_register(kData, 0x5A);
    bus.write_register(kSelect, 0);  // selects nobody: mask 0x5A names no slot with a target
    EXPECT_EQ(bus.read_register(kData), 0x5A);

    target.result = answer(scsi::kStatusCheckCondition);
    const Bytes cdb{0x00, 0x00, 0x00, 0x00, 0x00, 0x77};
    EXPECT_EQ(cpu.command(0x01, cdb).status, scsi::kStatusCheckCondition);
    EXPECT_EQ(bus.read_register(kData), 0x77);
}

// The opcode's top three bits fix the CDB length: 0x00 to 0x1F give 6, 0x20 to 0x5F give 10, 0xA0
// to 0xBF give 12, and every other group is taken as 6. The target must not run until the last
// byte arrives.
TEST_F(BusTest, OpcodeGroupFixesCdbLength) {
    const std::pair<std::uint8_t, std::size_t> cases[] = {
        {0x00, 6},  {0x1F, 6},  {0x20, 10}, {0x25, 10}, {0x5F, 10}, {0x60, 6},  {0x80, 6},
        {0x9F, 6},  {0xA0, 12}, {0xBF, 12}, {0xC0, 6},  {0xC8, 6},  {0xFF, 6},
    };
    for (const auto& [opcode, length] : cases) {
        SCOPED_TRACE(testing::Message() << "opcode " << int{opcode});
        target.calls.clear();
        Bytes cdb = pattern(length, 0x40);
        cdb[0] = opcode;
        cpu.select(0x01);
        cpu.send(std::span(cdb).first(length - 1));
        EXPECT_EQ(cpu.status(), kCommandStatus);
        EXPECT_TRUE(target.calls.empty());
        cpu.send(std::span(cdb).last(1));
        ASSERT_EQ(target.calls.size(), 1u);
        EXPECT_EQ(target.calls[0].cdb, cdb);
        EXPECT_EQ(cpu.status(), kStatusStatus);
        cpu.complete();
    }
}

// Short CDBs are included to show how missing bytes count. A READ(6) or WRITE(6) count of n means
// n blocks of 256 bytes and 0 means 256 blocks (0x0A with 5 gives 1280), while a CDB too short to
// hold the count gives 256. A missing allocation or parameter length gives 0, as does a READ(10)
// too short to hold bytes 7 and 8. For 0x28, bytes 7 and 8 of 0x0102 give 258 blocks, and 0xFFFF
// on 0x2E is capped at kMaxTransferBytes. Opcodes 0x0F and 0x25 have fixed lengths; 0xC8 and 0xCA
// always move 256 bytes.
TEST(ScsiBusDecodeTransfer, DirectionAndLengthByOpcode) {
    using enum TransferDirection;
    struct Case {
        Bytes cdb;
        TransferDirection direction;
        std::uint64_t length;
    };
    const Case cases[] = {
        {{}, NONE, 0},
        {{0x03, 0, 0, 0, 0x12, 0}, IN, 0x12},
        {{0x03, 0, 0, 0}, IN, 0},
        {{0x08, 0, 0, 0, 1, 0}, IN, 256},
        {{0x08, 0, 0, 0, 0, 0}, IN, 65536},
        {{0x08, 0, 0, 0}, IN, 256},
        {{0x0A, 0, 0, 0, 5, 0}, OUT, 1280},
        {{0x0A, 0, 0, 0, 0, 0}, OUT, 65536},
        {{0x0A}, OUT, 256},
        {{0x0F, 0, 0, 0, 0, 0}, IN, 4},
        {{0x12, 0, 0, 0, 0x24, 0}, IN, 0x24},
        {{0x15, 0, 0, 0, 16, 0}, OUT, 16},
        {{0x15, 0, 0, 0}, OUT, 0},
        {{0x1A, 0, 0, 0, 0xFF, 0}, IN, 0xFF},
        {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, IN, 8},
        {{0x28, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0}, IN, 0x0102 * 256},
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}, IN, 0},
        {{0x28, 0, 0, 0, 0, 0, 0, 0x01}, IN, 0},
        {{0x2A, 0, 0, 0, 0, 0, 0, 0x00, 0x03, 0}, OUT, 768},
        {{0x2E, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}, OUT, scsi::kMaxTransferBytes},
        {{0x2E, 0, 0, 0, 0, 0, 0, 0, 0, 0}, OUT, 0},
        {{0xC8, 0, 0, 0, 0, 0}, IN, 256},
        {{0xCA, 0, 0, 0, 0, 0}, OUT, 256},
        {{0x2F, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0}, NONE, 0},
        {{0x00, 0, 0, 0, 0, 0}, NONE, 0},
        {{0x04, 0, 0, 0, 0, 0}, NONE, 0},
        {{0xA0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0}, NONE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "opcode " << (c.cdb.empty() ? -1 : int{c.cdb[0]})
                                        << ", " << c.cdb.size() << " bytes");
        const ScsiTransfer transfer = ScsiBus::decode_transfer(c.cdb);
        EXPECT_EQ(transfer.direction, c.direction);
        EXPECT_EQ(transfer.length, c.length);
    }
}

// The target returns 300 bytes though the CDB decodes to 256, and all 300 reach the CPU: the
// DATA_IN length follows the result. The phase holds until the last byte is read, then moves to
// STATUS.
TEST_F(BusTest, DataInDeliversTheTargetsBytesThenStatus) {
    const Bytes sector = pattern(300, 7);
    target.result = answer(scsi::kStatusGood, sector);
    cpu.select(0x01);
    cpu.send(kReadOneBlock);
    EXPECT_EQ(cpu.status(), kDataInStatus);
    Bytes received;
    for (std::size_t i = 0; i + 1 < sector.size(); ++i) {
        received.push_back(cpu.read_data());
    }
    EXPECT_EQ(cpu.status(), kDataInStatus);
    received.push_back(cpu.read_data());
    EXPECT_EQ(received, sector);
    EXPECT_EQ(cpu.status(), kStatusStatus);
    const BusDriver::Exchange rest = cpu.complete();
    EXPECT_EQ(rest.status, scsi::kStatusGood);
    EXPECT_EQ(rest.message, scsi::kMessageCommandComplete);
}

// A DATA_IN phase needs both GOOD status and data: CHECK CONDITION with 256 bytes, GOOD with none
// and BUSY with one byte all go straight to STATUS. The message byte 0x07 set in the result is
// what MESSAGE IN delivers.
TEST_F(BusTest, DataInIsSkippedWhenTargetRejectsOrReturnsNothing) {
    const std::pair<std::uint8_t, Bytes> cases[] = {
        {scsi::kStatusCheckCondition, pattern(256)},
        {scsi::kStatusGood, {}},
        {scsi::kStatusBusy, pattern(1)},
    };
    for (const auto& [status, data] : cases) {
        target.result = answer(status, data);
        target.result.message = 0x07;
        cpu.select(0x01);
        cpu.send(kReadOneBlock);
        EXPECT_EQ(cpu.status(), kStatusStatus);
        const BusDriver::Exchange exchange = cpu.complete();
        EXPECT_TRUE(exchange.data_in.empty());
        EXPECT_EQ(exchange.status, status);
        EXPECT_EQ(exchange.message, 0x07);
        EXPECT_EQ(cpu.status(), kBusFreeStatus);
    }
}

// The bus gathers the full decoded length before calling the target: 65536 bytes for a WRITE(6)
// count of 0, 16 for MODE SELECT, 512 for two WRITE(10) blocks. The phase stays DATA_OUT and the
// target is uncalled until the last byte.
TEST_F(BusTest, DataOutCollectsEveryByteBeforeTheTargetRuns) {
    struct Case {
        Bytes cdb;
        std::size_t length;
        std::uint8_t status;
    };
    const Case cases[] = {
        {{0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, 65536, scsi::kStatusGood},
        {{0x15, 0x00, 0x00, 0x00, 0x10, 0x00}, 16, scsi::kStatusGood},
        {{0x2A, 0, 0, 0, 0, 0, 0, 0x00, 0x02, 0}, 512, scsi::kStatusGood},
        // A target that will reject the command still gets all its bytes first.
        {{0x0A, 0x1F, 0xFF, 0xFF, 0x01, 0x00}, 256, scsi::kStatusCheckCondition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "opcode " << int{c.cdb[0]});
        target.calls.clear();
        target.result = answer(c.status);
        const Bytes data = pattern(c.length, 3);
        cpu.select(0x01);
        cpu.send(c.cdb);
        EXPECT_EQ(cpu.status(), kDataOutStatus);
        cpu.send(std::span(data).first(c.length - 1));
        EXPECT_EQ(cpu.status(), kDataOutStatus);
        EXPECT_TRUE(target.calls.empty());
        cpu.send(std::span(data).last(1));
        ASSERT_EQ(target.calls.size(), 1u);
        EXPECT_EQ(target.calls[0].cdb, c.cdb);
        EXPECT_EQ(target.calls[0].data_out, data);
        EXPECT_EQ(cpu.status(), kStatusStatus);
        EXPECT_EQ(cpu.complete().status, c.status);
    }
}

// A data-out length of zero (transfer length 0 for 0x2A and 0x2E, parameter length 0 for 0x15)
// runs the target on the last CDB byte and goes straight to STATUS.
TEST_F(BusTest, DataOutOfNoBytesRunsTheCommandAtOnce) {
    const Bytes cases[] = {
        {0x2A, 0, 0, 0, 0x10, 0, 0, 0x00, 0x00, 0},
        {0x2E, 0, 0, 0, 0x10, 0, 0, 0x00, 0x00, 0},
        {0x15, 0, 0, 0, 0x00, 0},
    };
    for (const Bytes& cdb : cases) {
        SCOPED_TRACE(testing::Message() << "opcode " << int{cdb[0]});
        target.calls.clear();
        cpu.select(0x01);
        cpu.send(cdb);
        ASSERT_EQ(target.calls.size(), 1u);
        EXPECT_TRUE(target.calls[0].data_out.empty());
        EXPECT_EQ(cpu.status(), kStatusStatus);
        cpu.complete();
    }
}

TEST_F(BusTest, InterruptFlagFollowsIrqWritesAndStatusEntry) {
    // Writing 0xFF enables interrupts and sets the flag even on a free bus with no command;
    // writing 0x00 clears it.
    bus.write_register(kIrq, 0xFF);
    EXPECT_EQ(cpu.status(), kBusFreeStatus | kInterruptBit);
    bus.write_register(kIrq, 0x00);
    EXPECT_EQ(cpu.status(), kBusFreeStatus);

    // Disabled: entering STATUS leaves the flag clear.
    cpu.select(0x01);
    cpu.send(kTestUnitReady);
    EXPECT_EQ(cpu.status(), kStatusStatus);
    cpu.complete();

    // Any value other than 0xFF disables; enabling raises the flag at once,
    // and reading status and message leaves it set.
    bus.write_register(kIrq, 0xFE);
    EXPECT_FALSE(bus.irq_pending());
    bus.write_register(kIrq, 0xFF);
    cpu.select(0x01);
    EXPECT_EQ(cpu.status(), kCommandStatus | kInterruptBit);
    cpu.send(kTestUnitReady);
    EXPECT_EQ(cpu.status(), kStatusStatus | kInterruptBit);
    cpu.read_data();
    EXPECT_EQ(cpu.status(), kMessageInStatus | kInterruptBit);
    cpu.read_data();
    EXPECT_EQ(cpu.status(), kBusFreeStatus | kInterruptBit);
    bus.write_register(kIrq, 0x00);
    EXPECT_EQ(cpu.status(), kBusFreeStatus);
}

// Accesses that do not fit the phase, made between every step of a read and
// a write, must not change what the command moves.
class OutOfPhaseTest : public BusTest {
protected:
    // In COMMAND and DATA_OUT the bus takes data writes, so a data read there must give 0xFF
    // without consuming anything; in the other phases a data read would consume a byte, so the
    // stray access is a write instead. Either way the phase must not change.
    void disturb() {
        const ScsiPhase phase = bus.phase();
        bus.write_register(kStatus, 0x55);
        // A select write with mask 0 in the middle of a command must not start a new selection.
        bus.write_register(kSelect, 0x00);
        bus.write_register(4, 0x01);
        bus.write_register(0xFF, 0x01);
        EXPECT_EQ(bus.read_register(kSelect), 0xFF);
        EXPECT_EQ(bus.read_register(kIrq), 0xFF);
        EXPECT_EQ(bus.read_register(0x80), 0xFF);
        if (phase == ScsiPhase::COMMAND || phase == ScsiPhase::DATA_OUT) {
            EXPECT_EQ(bus.read_register(kData), 0xFF);
        } else {
            bus.write_register(kData, 0xAA);
        }
        EXPECT_EQ(bus.phase(), phase);
    }
    void send_disturbed(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t byte : bytes) {
            disturb();
            bus.write_register(kData, byte);
        }
    }
    // Reads until the bus is free, so the result holds any data-in bytes followed by the status
    // and message bytes.
    Bytes read_disturbed() {
        Bytes bytes;
        while (bus.phase() != ScsiPhase::BUS_FREE) {
            disturb();
            bytes.push_back(cpu.read_data());
        }
        return bytes;
    }
};

// The read delivers the 256 sector bytes, then status and message; the write CDB asks for one
// block, so the 256 sector bytes complete its data out. Two commands give two pairs of activity
// reports.
TEST_F(OutOfPhaseTest, ReadAndWriteSurviveStrayAccesses) {
    const Bytes sector = pattern(256, 9);
    target.result = answer(scsi::kStatusGood, sector);
    cpu.select(0x01);
    send_disturbed(kReadOneBlock);
    Bytes expected = sector;
    expected.insert(expected.end(), {scsi::kStatusGood, scsi::kMessageCommandComplete});
    EXPECT_EQ(read_disturbed(), expected);

    target.result = answer(scsi::kStatusGood);
    const Bytes write_cdb{0x0A, 0x00, 0x00, 0x10, 0x01, 0x00};
    cpu.select(0x01);
    send_disturbed(write_cdb);
    send_disturbed(sector);
    EXPECT_EQ(read_disturbed(), (Bytes{scsi::kStatusGood, scsi::kMessageCommandComplete}));
    ASSERT_EQ(target.calls.size(), 2u);
    EXPECT_EQ(target.calls[1].cdb, write_cdb);
    EXPECT_EQ(target.calls[1].data_out, sector);
    EXPECT_EQ(activity, (Activity{{0, true}, {0, false}, {0, true}, {0, false}}));
}

// The exception comes out of the write of the sixth CDB byte, which is the one that runs the
// target. Afterwards the bus stays in COMMAND: data reads give 0xFF, a select write does nothing,
// the target is not called again and no inactive report is made.
TEST_F(BusTest, TargetThatThrowsPassesTheExceptionOutAndLeavesAStableBus) {
    target.throws = true;
    cpu.select(0x01);
    cpu.send(std::span(kTestUnitReady).first(5));
    EXPECT_THROW(bus.write_register(kData, 0x00), std::runtime_error);
    EXPECT_EQ(bus.phase(), ScsiPhase::COMMAND);
    // Bytes beyond the CDB buffer are dropped, the target is not run again.
    cpu.send(pattern(40));
    EXPECT_EQ(bus.read_register(kData), 0xFF);
    bus.write_register(kSelect, 0);
    EXPECT_EQ(bus.phase(), ScsiPhase::COMMAND);
    EXPECT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(activity, (Activity{{0, true}}));
}

// The throw comes on the 256th data-out byte; the target was handed exactly the 256 bytes, and the
// 1000 sent later neither reach it nor move the bus out of DATA_OUT.
TEST_F(BusTest, TargetThatThrowsAfterDataOutKeepsTheBufferBounded) {
    target.throws = true;
    cpu.select(0x01);
    cpu.send(Bytes{0x0A, 0x00, 0x00, 0x00, 0x01, 0x00});
    const Bytes data = pattern(256);
    cpu.send(std::span(data).first(255));
    EXPECT_THROW(bus.write_register(kData, data.back()), std::runtime_error);
    EXPECT_EQ(bus.phase(), ScsiPhase::DATA_OUT);
    cpu.send(pattern(1000));
    EXPECT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].data_out, data);
}

// Random register traffic against a target that answers in every way: the
// bus always sits in a phase the status register describes, the CPU reads
// exactly the bytes the target returned, the target gets exactly the bytes
// the CPU wrote in DATA_OUT, and activity reports pair up.
class RandomTraffic {
public:
    // One target sits at ids 0 and 6 and an absent one at 3, so random masks can select, fall
    // through or miss. Each reply draws status 0x02 one time in three (else 0x00) and 0 to 599
    // seeded bytes of data in, kept in data_in_ with its read position reset, so read() can check
    // every byte the CPU gets.
    explicit RandomTraffic(std::uint32_t seed) : random_(seed) {
        absent_.present = false;
        bus_.set_target(0, &target_);
        bus_.set_target(3, &absent_);
        bus_.set_target(6, &target_);
        bus_.set_activity_callback(
            [this](std::uint8_t id, bool active) { activity.emplace_back(id, active); });
        target_.reply = [this](std::span<const std::uint8_t>) {
            const auto status = static_cast<std::uint8_t>(random_() % 3 == 0 ? 0x02 : 0x00);
            data_in_ = pattern(random_() % 600, static_cast<std::uint8_t>(random_()));
            data_in_pos_ = 0;
            return answer(status, data_in_);
        };
    }

    // One random word picks everything: roll % 10 indexes kOffsets, the 0xFF entry is replaced by
    // bits 8 to 15 (any offset), bit 30 chooses read or write, and the value comes from kLikely
    // when bit 20 or 21 is set, else from bits 22 up. For roll = 0x00100000: 1048576 % 10 = 6
    // gives offset 1, bit 20 gives kLikely[16 % 8] = 0x01, bit 30 is clear, so 0x01 is written to
    // offset 1.
    void step() {
        const auto roll = random_();
        std::uint8_t offset = kOffsets[roll % kOffsets.size()];
        offset = offset == 0xFF ? static_cast<std::uint8_t>(roll >> 8) : offset;
        const auto value = static_cast<std::uint8_t>(
            roll & 0x300000 ? kLikely[(roll >> 16) % kLikely.size()] : roll >> 22);
        if (roll & 0x40000000) {
            read(offset);
        } else {
            write(offset, value);
        }
        // The table lists, in enumerator order, the status each phase must show; the bound check
        // keeps an unexpected phase value from indexing past it.
        const auto phase = static_cast<std::size_t>(bus_.phase());
        ASSERT_LT(phase, kStatusByPhase.size());
        const std::uint8_t irq = bus_.irq_pending() ? kInterruptBit : 0;
        ASSERT_EQ(bus_.status_register(), kStatusByPhase[phase] | irq);
    }

    // Totals the test reads after a run to confirm data actually moved in both directions.
    Activity activity;
    std::size_t data_in_bytes = 0;
    std::size_t data_out_phases = 0;

private:
    static constexpr std::array<std::uint8_t, 7> kStatusByPhase{
        kBusFreeStatus, 0x22, kCommandStatus, kDataInStatus, kDataOutStatus, kStatusStatus,
        kMessageInStatus};
    // Mostly the data register, where the phases move on, and mostly opcodes
    // and small counts, so that commands run to their end.
    static constexpr std::array<std::uint8_t, 10> kOffsets{0, 0, 0, 0, 0, 0, 1, 2, 3, 0xFF};
    static constexpr std::array<std::uint8_t, 8> kLikely{0x01, 0x02, 0x03, 0x08,
                                                         0x12, 0x1A, 0x25, 0x28};

    void read(std::uint8_t offset) {
        // Whether this read takes a data-in byte is decided before the read, since reading the
        // last byte moves the bus on to STATUS. The bus must never deliver more bytes than the
        // reply held, nor any out of order.
        const bool data_in_byte = offset == kData && bus_.phase() == ScsiPhase::DATA_IN;
        const std::uint8_t value = bus_.read_register(offset);
        if (data_in_byte) {
            ASSERT_LT(data_in_pos_, data_in_.size());
            ASSERT_EQ(value, data_in_[data_in_pos_++]);
            ++data_in_bytes;
        }
    }

    void write(std::uint8_t offset, std::uint8_t value) {
        // Data-out bytes are recorded before the write, because the last one runs the target
        // inside write_register.
        if (offset == kData && bus_.phase() == ScsiPhase::DATA_OUT) {
            data_out_.push_back(value);
        }
        const std::size_t calls = target_.calls.size();
        bus_.write_register(offset, value);
        // A new call with data out must carry exactly the bytes gathered since the last such call;
        // calls with no data out leave the record alone.
        if (target_.calls.size() > calls && !target_.calls.back().data_out.empty()) {
            ASSERT_EQ(target_.calls.back().data_out, data_out_);
            data_out_.clear();
            ++data_out_phases;
        }
    }

    // Shared by step() and the reply, so one seed fixes the whole run and a failure can be
    // replayed.
    std::mt19937 random_;
    ScsiBus bus_;
    FakeTarget target_;
    FakeTarget absent_;
    Bytes data_in_;
    std::size_t data_in_pos_ = 0;
    Bytes data_out_;
};

TEST(ScsiBusRandomTraffic, KeepsTheBusConsistentAndLosesNoByte) {
    // Many short runs: a random write command can ask for megabytes, which
    // would hold one long run in DATA_OUT.
    std::size_t commands = 0;
    std::size_t data_in_bytes = 0;
    std::size_t data_out_phases = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        RandomTraffic traffic(seed);
        for (int i = 0; i < 50000; ++i) {
            ASSERT_NO_FATAL_FAILURE(traffic.step()) << "seed " << seed << " step " << i;
        }
        const Activity& activity = traffic.activity;
        // Reports must alternate active then inactive, and each inactive one must match the id of
        // the active report before it: for i = 5, i - i % 2 = 4. A run may stop mid-command,
        // leaving a last unmatched active report.
        for (std::size_t i = 0; i < activity.size(); ++i) {
            ASSERT_EQ(activity[i].second, i % 2 == 0) << "seed " << seed << " report " << i;
            ASSERT_EQ(activity[i].first, activity[i - i % 2].first) << "seed " << seed;
        }
        // Integer division counts only the completed pairs.
        commands += activity.size() / 2;
        data_in_bytes += traffic.data_in_bytes;
        data_out_phases += traffic.data_out_phases;
    }
    // Each counter must grow over the 40 runs, so the random traffic did complete commands and
    // move data both ways.
    EXPECT_GT(commands, 0u);
    EXPECT_GT(data_in_bytes, 0u);
    EXPECT_GT(data_out_phases, 0u);
}

}  // namespace
