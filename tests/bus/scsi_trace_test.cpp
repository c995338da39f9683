/*
 * Checks the event stream a ScsiBus pushes into a ScsiEventQueue as commands run, and the queue
 * itself. A BusDriver sends commands through the bus registers to a FakeTarget at id 0, and the
 * bus publishes selection, phase, command, data, status and, when enabled, register-access events.
 * Most tests drain the queue and compare the whole sequence. Others cover the name tables, the
 * queue's bounded capacity and drop count, timed and closed takes across threads, and a bus
 * without a queue that allocates nothing while tracing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "bus/allocation_counter.h"
#include "bus/bus_driver.h"
#include "bus/fake_target.h"
#include "scsi/scsi_bus.h"
#include "scsi/scsi_event_format.h"
#include "scsi/scsi_event_queue.h"
#include "scsi/scsi_values.h"

// Makes GoogleTest show a mismatched event as its formatted trace line.
void PrintTo(const ScsiEvent& event, std::ostream* out) { *out << format_scsi_event(event); }

namespace {

using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<ScsiEvent>;

constexpr std::uint8_t kData = ScsiBus::kRegisterData;
constexpr std::uint8_t kSelect = ScsiBus::kRegisterSelect;
// Opcode 0x08, block address 0x000010 = 16 in bytes 1 to 3 and one block in byte 4, the lba=16
// blocks=1 the command events expect; 0x0A below is the same request as WRITE(6).
const Bytes kReadOneBlock{0x08, 0x00, 0x00, 0x10, 0x01, 0x00};
const Bytes kWriteOneBlock{0x0A, 0x00, 0x00, 0x10, 0x01, 0x00};
const Bytes kTestUnitReady{0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

ScsiEvent phase(const char* from, const char* to) { return ScsiPhaseChangeEvent{from, to}; }
ScsiEvent selection(std::uint8_t id, bool success) { return ScsiSelectionEvent{id, success}; }
ScsiEvent command(const Bytes& cdb, const char* name, std::uint32_t lba, std::uint32_t blocks) {
    return ScsiCommandEvent{0, cdb[0], name, cdb, lba, blocks};
}
// An incomplete transfer reports 0 bytes moved and a complete one the full length, matching the
// first and last DATA events of a transfer.
ScsiEvent transfer(const char* direction, std::uint32_t length, bool complete) {
    return ScsiDataTransferEvent{direction, length, complete ? length : 0, complete};
}
ScsiEvent status(std::uint8_t value, const char* name) {
    return ScsiStatusEvent{0, value, name, scsi::kMessageCommandComplete};
}
ScsiEvent data_access(const char* direction, std::uint8_t value, const char* phase_name) {
    return ScsiRegisterAccessEvent{direction, kData, "DATA", value, phase_name};
}

Events drain(ScsiEventQueue& queue) {
    std::deque<ScsiEvent> taken = queue.drain();
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

class TraceTest : public ::testing::Test {
protected:
    TraceTest() {
        // Unbounded, so nothing is dropped and each test sees the bus's complete stream.
        queue.capacity = std::numeric_limits<std::uint64_t>::max();
        bus.set_target(0, &target);
        bus.set_event_queue(&queue);
    }

    ScsiEventQueue queue;
    ScsiBus bus;
    FakeTarget target;
    BusDriver cpu{bus};
};

TEST_F(TraceTest, ReadSixPublishesThePhaseMachineSteps) {
    target.result = answer(scsi::kStatusGood, pattern(256));
    cpu.command(0x01, kReadOneBlock);
    // Selection, command, then DATA_IN with one event before and one after the 256 bytes move,
    // status, and two phase steps back to BUS_FREE through MESSAGE_IN.
    const Events expected{
        selection(0, true),
        phase("SELECTION", "COMMAND"),
        command(kReadOneBlock, "READ(6)", 16, 1),
        phase("COMMAND", "DATA_IN"),
        transfer("IN", 256, false),
        transfer("IN", 256, true),
        phase("DATA_IN", "STATUS"),
        status(scsi::kStatusGood, "GOOD"),
        phase("STATUS", "MESSAGE_IN"),
        phase("MESSAGE_IN", "BUS_FREE"),
    };
    EXPECT_EQ(drain(queue), expected);
}

TEST_F(TraceTest, RegisterTracingPlacesWritesBeforeAndReadsAfterTheirEffects) {
    const Bytes sector = pattern(256, 0x80);
    target.result = answer(scsi::kStatusGood, sector);
    bus.set_trace_registers(true);

    // Writing 0x01 to DATA and then SELECT selects target 0; a write's event carries the phase
    // before its effect, so both show BUS_FREE and come before the selection.
    bus.write_register(kData, 0x01);
    bus.write_register(kSelect, 0x00);
    // Reads are logged after their effect, with the phase they leave behind; register 7 has no
    // name, shows as ? and reads 0xFF.
    bus.read_register(ScsiBus::kRegisterStatus);
    bus.read_register(7);
    Events expected{
        data_access("WRITE", 0x01, "BUS_FREE"),
        ScsiRegisterAccessEvent{"WRITE", kSelect, "SELECT", 0x00, "BUS_FREE"},
        selection(0, true),
        phase("SELECTION", "COMMAND"),
        ScsiRegisterAccessEvent{"READ", 1, "STATUS", 0xA2, "COMMAND"},
        ScsiRegisterAccessEvent{"READ", 7, "?", 0xFF, "COMMAND"},
    };
    // Each cdb byte is logged at COMMAND; the sixth completes the cdb, so the command event and
    // the switch to DATA_IN follow its register event.
    for (const std::uint8_t byte : kReadOneBlock) {
        bus.write_register(kData, byte);
        expected.push_back(data_access("WRITE", byte, "COMMAND"));
    }
    expected.insert(expected.end(), {command(kReadOneBlock, "READ(6)", 16, 1),
                                     phase("COMMAND", "DATA_IN"), transfer("IN", 256, false)});
    for (std::size_t i = 0; i + 1 < sector.size(); ++i) {
        bus.read_register(kData);
        expected.push_back(data_access("READ", sector[i], "DATA_IN"));
    }
    // After 255 plain reads: the last data byte finishes the transfer, reaching STATUS and
    // publishing the status before its own event; the status byte moves to MESSAGE_IN; the message
    // byte frees the bus.
    bus.read_register(kData);
    bus.read_register(kData);
    bus.read_register(kData);
    expected.insert(expected.end(), {
        transfer("IN", 256, true),
        phase("DATA_IN", "STATUS"),
        status(scsi::kStatusGood, "GOOD"),
        data_access("READ", sector.back(), "STATUS"),
        phase("STATUS", "MESSAGE_IN"),
        data_access("READ", scsi::kStatusGood, "MESSAGE_IN"),
        phase("MESSAGE_IN", "BUS_FREE"),
        data_access("READ", scsi::kMessageCommandComplete, "BUS_FREE"),
    });
    EXPECT_EQ(drain(queue), expected);
}

// The queue's lock is free whenever the bus hands control to its target or
// its owner, and the status event follows the target's run.
TEST_F(TraceTest, WriteSixPublishesStatusAfterTheTargetRanWithTheLockFree) {
    // Expected to be 6: selection, phase, command, phase to DATA_OUT and both transfer events came
    // first, so the target runs after the data has moved and before the phase change to STATUS.
    std::size_t queued_at_execute = 0;
    target.reply = [&](std::span<const std::uint8_t>) {
        // try_lock succeeds only if the bus is not holding the queue's lock while the target
        // executes; the activity callback below checks the same.
        EXPECT_TRUE(queue.mutex.try_lock());
        queued_at_execute = queue.events.size();
        queue.mutex.unlock();
        return answer(scsi::kStatusCheckCondition);
    };
    bus.set_activity_callback([&](std::uint8_t, bool) {
        EXPECT_TRUE(queue.mutex.try_lock());
        queue.mutex.unlock();
    });
    cpu.command(0x01, kWriteOneBlock, pattern(256));
    const Events expected{
        selection(0, true),
        phase("SELECTION", "COMMAND"),
        command(kWriteOneBlock, "WRITE(6)", 16, 1),
        phase("COMMAND", "DATA_OUT"),
        transfer("OUT", 256, false),
        transfer("OUT", 256, true),
        phase("DATA_OUT", "STATUS"),
        status(scsi::kStatusCheckCondition, "CHECK CONDITION"),
        phase("STATUS", "MESSAGE_IN"),
        phase("MESSAGE_IN", "BUS_FREE"),
    };
    EXPECT_EQ(drain(queue), expected);
    EXPECT_EQ(queued_at_execute, 6u);
}

TEST_F(TraceTest, FailedSelectionPublishesOneEventAndNoPhaseChange) {
    // Only target 0 is attached, so 0x02 selects nobody: one failed selection with kNoTarget and
    // no phase change.
    cpu.select(0x02);
    EXPECT_EQ(drain(queue), (Events{selection(ScsiBus::kNoTarget, false)}));
}

TEST_F(TraceTest, CommandEventDecodesBlocksOfReadsAndWritesOnly) {
    struct Case {
        Bytes cdb;
        const char* name;
        std::uint32_t lba;
        std::uint32_t blocks;
    };
    // READ(6) takes its address from the low five bits of byte 1 plus bytes 2 and 3, so 0xE1 &
    // 0x1F = 0x01 gives 0x010010 = 65552, and a count of 0 means 256. The ten-byte reads and
    // writes take bytes 2 to 5 and 7 to 8, where a count of 0 stays 0; VERIFY(10), unknown opcodes
    // and READ F-CODE give zeros.
    const Case cases[] = {
        {{0x08, 0xE1, 0x00, 0x10, 0x00, 0x00}, "READ(6)", 65552, 256},
        {{0x0A, 0x01, 0x02, 0x03, 0x04, 0x00}, "WRITE(6)", 0x010203, 4},
        {{0x28, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x05, 0x00}, "READ(10)", 0x01020304, 5},
        {{0x2A, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}, "WRITE(10)", 16, 0},
        {{0x2E, 0x00, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00}, "WRITE AND VERIFY",
         0xFF000001, 0x0102},
        {{0x2F, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x08, 0x00}, "VERIFY(10)", 0, 0},
        {{0x30, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x08, 0x00}, "UNKNOWN(0x30)", 0, 0},
        {{0xC8, 0x00, 0x00, 0x01, 0x01, 0x00}, "READ F-CODE", 0, 0},
    };
    // One fixed answer for every cdb; only the command event, index 2 after selection and the
    // phase change, is checked.
    target.result = answer(scsi::kStatusCheckCondition);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.command(0x01, c.cdb);
        const Events events = drain(queue);
        ASSERT_GT(events.size(), 2u);
        EXPECT_EQ(events[2], command(c.cdb, c.name, c.lba, c.blocks));
    }
}

TEST_F(TraceTest, StatusEventNamesUnlistedStatusUnknown) {
    // 0x18 is not in the status table, so the event names it UNKNOWN while keeping the raw status
    // and message bytes.
    target.result = answer(0x18);
    target.result.message = 0x04;
    cpu.command(0x01, kTestUnitReady);
    const Events events = drain(queue);
    // Index 4: selection, phase to COMMAND, the command, one phase change, then status, as TEST
    // UNIT READY moves no data.
    ASSERT_GT(events.size(), 4u);
    EXPECT_EQ(events[4], (ScsiEvent{ScsiStatusEvent{0, 0x18, "UNKNOWN", 0x04}}));
}

TEST(ScsiBusNames, PhaseCommandAndStatusTables) {
    const char* phases[] = {"BUS_FREE", "SELECTION", "COMMAND", "DATA_IN",
                            "DATA_OUT", "STATUS",    "MESSAGE_IN"};
    // Only the seven values 0 to 6 have names; 7 and 0xFF read UNKNOWN.
    for (std::uint8_t value = 0; value < 7; ++value) {
        EXPECT_EQ(ScsiBus::phase_name(static_cast<ScsiPhase>(value)), phases[value]);
    }
    EXPECT_EQ(ScsiBus::phase_name(static_cast<ScsiPhase>(7)), "UNKNOWN");
    EXPECT_EQ(ScsiBus::phase_name(static_cast<ScsiPhase>(0xFF)), "UNKNOWN");

    // Unlisted opcodes read as UNKNOWN with two upper-case hex digits; unlisted statuses below get
    // a plain UNKNOWN.
    const std::pair<std::uint8_t, const char*> commands[] = {
        {0x00, "TEST UNIT READY"}, {0x01, "REZERO UNIT"},     {0x03, "REQUEST SENSE"},
        {0x04, "FORMAT UNIT"},     {0x08, "READ(6)"},         {0x0A, "WRITE(6)"},
        {0x0B, "SEEK"},            {0x0F, "TRANSLATE"},       {0x12, "INQUIRY"},
        {0x15, "MODE SELECT(6)"},  {0x1A, "MODE SENSE(6)"},   {0x1B, "START/STOP UNIT"},
        {0x1D, "SEND DIAGNOSTIC"}, {0x25, "READ CAPACITY"},   {0x28, "READ(10)"},
        {0x2A, "WRITE(10)"},       {0x2E, "WRITE AND VERIFY"}, {0x2F, "VERIFY(10)"},
        {0xC8, "READ F-CODE"},     {0xCA, "WRITE F-CODE"},    {0x02, "UNKNOWN(0x02)"},
        {0x30, "UNKNOWN(0x30)"},   {0xAB, "UNKNOWN(0xAB)"},   {0xFF, "UNKNOWN(0xFF)"},
    };
    for (const auto& [opcode, name] : commands) {
        EXPECT_EQ(ScsiBus::command_name(opcode), name);
    }

    EXPECT_EQ(ScsiBus::status_name(0x00), "GOOD");
    EXPECT_EQ(ScsiBus::status_name(0x02), "CHECK CONDITION");
    EXPECT_EQ(ScsiBus::status_name(0x08), "BUSY");
    EXPECT_EQ(ScsiBus::status_name(0x18), "UNKNOWN");
    EXPECT_EQ(ScsiBus::status_name(0x01), "UNKNOWN");
}

TEST(ScsiEventQueue, FullQueueDropsTheOldestAndCountsIt) {
    ScsiEventQueue queue;
    queue.capacity = 2;
    // Capacity 2: the third push drops selection 1, the oldest; take_dropped returns the count and
    // resets it, so a second call gives 0.
    queue.push(selection(1, true));
    queue.push(selection(2, true));
    queue.push(selection(3, true));
    EXPECT_EQ(queue.take_dropped(), 1u);
    EXPECT_EQ(queue.take_dropped(), 0u);
    EXPECT_EQ(drain(queue), (Events{selection(2, true), selection(3, true)}));
}

TEST(ScsiEventQueue, TakeGivesOldestFirstAndNothingWhenEmpty) {
    ScsiEventQueue queue;
    EXPECT_FALSE(queue.take(std::chrono::milliseconds(0)).has_value());
    queue.push(selection(1, true));
    queue.push(selection(2, true));
    EXPECT_EQ(queue.take(std::chrono::milliseconds(0)), selection(1, true));
    EXPECT_EQ(queue.take(std::chrono::milliseconds(0)), selection(2, true));
    EXPECT_FALSE(queue.take(std::chrono::milliseconds(0)).has_value());
}

TEST_F(TraceTest, ClosedQueueTakesNothingAndCountsNothing) {
    // The queue is already full at capacity 1, so any of the command's events accepted after close
    // would have dropped one and raised the count.
    queue.capacity = 1;
    queue.push(selection(5, true));
    queue.close();
    cpu.command(0x01, kTestUnitReady);
    EXPECT_EQ(queue.take_dropped(), 0u);
    // A closed queue still hands out what it holds, then reports the end
    // without waiting.
    EXPECT_EQ(queue.take(std::chrono::hours(1)), selection(5, true));
    EXPECT_FALSE(queue.take(std::chrono::hours(1)).has_value());
}

// A consumer that waits "for ever" gets the next event, or nothing once the
// queue is closed; it never gives up by itself. The producer acts only after
// the consumer has started waiting, so a take that returned at once would
// come back empty before the event.
TEST(ScsiEventQueue, EndlessTakeWaitsForAnEventOrClose) {
    using Action = void (*)(ScsiEventQueue&);
    const std::vector<std::pair<Action, std::optional<ScsiEvent>>> cases{
        {[](ScsiEventQueue& queue) { queue.push(selection(4, true)); }, selection(4, true)},
        {[](ScsiEventQueue& queue) { queue.close(); }, std::nullopt},
    };
    for (const auto& [act, wanted] : cases) {
        ScsiEventQueue queue;
        std::atomic<bool> waiting{false};
        // Starts as a value neither case expects, so a take that never assigned still fails the
        // check.
        std::optional<ScsiEvent> got = selection(0, false);
        std::thread consumer([&] {
            waiting = true;
            // duration::max stands for no limit: the take may end only on the push or the close.
            got = queue.take(std::chrono::steady_clock::duration::max());
        });
        // Waits until the consumer is about to take, then 50 ms more so it is most likely blocked
        // inside take before the action.
        while (!waiting) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        act(queue);
        consumer.join();
        EXPECT_EQ(got, wanted);
    }
}

class SilentTarget : public ScsiTarget {
public:
    ScsiCommandResult execute(std::span<const std::uint8_t>,
                              std::span<const std::uint8_t>) override {
        return {};
    }
    bool is_present() const override { return true; }
    std::string_view device_type() const override { return "silent"; }
    std::string_view description() const override { return "silent"; }
};

TEST(ScsiBusWithoutQueue, CommandAllocatesNothingForTracing) {
    ScsiBus bus;
    SilentTarget target;
    bus.set_target(0, &target);
    // Register tracing is on but no queue is attached, so the command below must trace without a
    // single heap allocation.
    bus.set_trace_registers(true);
    AllocationCounter::start();
    // 0x01 then SELECT picks target 0, six zero bytes make TEST UNIT READY, and two reads take the
    // status and message bytes, ending at BUS_FREE.
    bus.write_register(kData, 0x01);
    bus.write_register(kSelect, 0);
    for (int i = 0; i < 6; ++i) {
        bus.write_register(kData, 0);
    }
    const std::uint8_t status_byte = bus.read_register(kData);
    bus.read_register(kData);
    const std::size_t allocations = AllocationCounter::stop();
    EXPECT_EQ(status_byte, scsi::kStatusGood);
    EXPECT_EQ(bus.phase(), ScsiPhase::BUS_FREE);
    EXPECT_EQ(allocations, 0u);
}

// A consumer thread takes events while the bus runs: what it receives is the
// bus's stream in order, and every event it misses is counted in `dropped`.
TEST(ScsiEventQueueConsumer, ReceivesTheStreamInOrderWithEveryGapCounted) {
    constexpr int kCommands = 60;
    const auto run_commands = [](ScsiEventQueue& queue) {
        ScsiBus bus;
        FakeTarget target;
        target.reply = [](std::span<const std::uint8_t> cdb) {
            // Gives the consumer a chance to catch up now and then.
            std::this_thread::yield();
            return answer(scsi::kStatusGood, pattern(256, cdb[3]));
        };
        bus.set_target(0, &target);
        bus.set_event_queue(&queue);
        bus.set_trace_registers(true);
        BusDriver cpu(bus);
        for (int lba = 0; lba < kCommands; ++lba) {
            cpu.command(0x01, Bytes{0x08, 0x00, 0x00, static_cast<std::uint8_t>(lba), 0x01, 0x00});
        }
    };

    // An unbounded reference run records the full stream, to compare against the same commands run
    // into a 64-event queue.
    ScsiEventQueue reference;
    reference.capacity = std::numeric_limits<std::uint64_t>::max();
    run_commands(reference);
    const Events expected = drain(reference);

    ScsiEventQueue queue;
    queue.capacity = 64;
    Events received;
    // Stops once close ends the stream, or after 30 s with nothing; yielding every 64 events lets
    // the producer overrun the queue so drops can occur.
    std::thread consumer([&] {
        while (std::optional<ScsiEvent> event = queue.take(std::chrono::seconds(30))) {
            received.push_back(std::move(*event));
            if (received.size() % 64 == 0) {
                std::this_thread::yield();
            }
        }
    });
    run_commands(queue);
    queue.close();
    consumer.join();

    // Greedy in-order match: each received event must appear in the reference after the previous
    // match, so order is kept and nothing extra appears.
    std::size_t next = 0;
    for (const ScsiEvent& event : received) {
        while (next < expected.size() && !(expected[next] == event)) {
            ++next;
        }
        ASSERT_LT(next, expected.size()) << "received out of order: " << format_scsi_event(event);
        ++next;
    }
    // Every event the consumer missed must be counted as dropped, no more and no fewer.
    EXPECT_EQ(expected.size() - received.size(), queue.take_dropped());
}

}  // namespace
