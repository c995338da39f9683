// Bus captures written by the consumer thread while a real disc runs
// commands through the adapter's registers, read back as a reader would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/acorn_scsi_host_adapter.h"
#include "image/hard_disk_image.h"
#include "scsi/scsi_event_queue.h"
#include "scsi/scsi_hard_disc.h"
#include "scsi/scsi_values.h"
#include "support/temp_dir.h"
#include "tools/capture/trace_capture.h"
#include "tools/capture/trace_selection.h"
#include "tools/capture/vcd_trace_writer.h"
#include "tools/host/register_cpu.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;

// The ID the disc is attached at in the fixture and the one every command selects.
constexpr std::uint8_t kDiscId = 0;
// 10 cylinders × 2 heads × 33 sectors = 660, matching the 10 × 2 image the fixture creates.
constexpr std::uint32_t kSectors = 10 * 2 * 33;
// READ(6): opcode 0x08, LBA 0x000010 = 16 in bytes 1 to 3, one block in byte 4.
const Bytes kReadSector16{0x08, 0x00, 0x00, 0x10, 0x01, 0x00};

// Byte i is (i × 7 + 3) mod 256, so the first bytes are 3, 10, 17. Since 7 is odd, any 256
// consecutive bytes are all different, so data taken from the wrong offset or in the wrong order
// fails a comparison.
Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// The bytes as a capture's "data" gives them: two hex digits each.
std::string hex(const Bytes& bytes) {
    // High nibble first, upper-case, no separators: 0x3A becomes "3A".
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// Lines come without their newline. A file that cannot be opened gives an empty vector.
std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A disc on a 10 x 2 image attached to an adapter that traces every register
// access, and the register-level CPU that drives it.
class CaptureTest : public ::testing::Test {
protected:
    // The image is created and its handle released at once, then overwritten with the pattern, so
    // every sector's contents are known, and only then opened for the disc. Trace events from the
    // adapter go into the queue that each capture drains.
    CaptureTest() {
        HardDiskImage::create(dir / "disc.dat", 10, 2).reset();
        write_file(dir / "disc.dat", contents);
        disc = std::make_unique<ScsiHardDisc>(HardDiskImage::open(dir / "disc.dat"));
        adapter.bus().set_target(kDiscId, disc.get());
        adapter.attach_trace(&queue, true);
    }

    // Runs the commands with a capture into `name` and returns its path.
    fs::path capture(const std::string& name, const std::vector<Bytes>& commands,
                     const std::vector<Bytes>& data_out = {}, const TraceSelection& selection = {}) {
        const fs::path path = dir / name;
        TraceCapture capture(queue, path, {}, TraceCapture::Echo{}, selection);
        // The observer lets the capture drain the queue while the commands run rather than only at
        // finish(); the small-queue test depends on this.
        cpu.set_observer([&capture] { capture.keep_up(); });
        for (std::size_t i = 0; i < commands.size(); ++i) {
            // Command i gets data_out[i] if there is one; a missing entry sends no data.
            cpu.run(kDiscId, commands[i], i < data_out.size() ? data_out[i] : Bytes{});
        }
        // finish() writes what is left and the end line. The file appears only after it (see the
        // test below).
        capture.finish();
        return path;
    }

    TempDir dir;
    // 660 sectors of 256 bytes, the block size the tests use when they compute sector offsets.
    Bytes contents = pattern(kSectors * scsi::kBlockSize);
    std::unique_ptr<ScsiHardDisc> disc;
    ScsiEventQueue queue;
    AcornScsiHostAdapter adapter;
    // Declared after adapter because it is built from it, and members are initialised in
    // declaration order.
    RegisterCpu cpu{adapter};
};

// The JSON Lines a READ(6) of one sector makes, event by event.
class ExpectedLines {
public:
    // seq is the position in the list, so expected lines are numbered from 0 in the order they are
    // added, as the capture numbers its own.
    void add(Json line) {
        line["seq"] = lines_.size();
        lines_.push_back(line);
    }
    void access(const char* direction, std::uint8_t offset, std::uint8_t value, const char* phase) {
        // Only offsets 0 to 2 are named; at() throws on any other, so a mistyped offset in a test
        // fails loudly.
        static const std::map<std::uint8_t, const char*> kNames{{0, "DATA"}, {1, "STATUS"}, {2, "SELECT"}};
        add({{"kind", "register_access"}, {"direction", direction}, {"offset", offset},
             {"register_name", kNames.at(offset)}, {"value", value}, {"phase", phase}});
    }
    void phase(const char* from, const char* to) { add({{"kind", "phase_change"}, {"from", from}, {"to", to}}); }
    // Each transfer here is one 256-byte IN phase. It is logged once when the phase starts (0
    // transferred, no data) and again when complete, carrying the bytes as hex.
    void transfer(bool complete, const std::string& data = {}) {
        Json line{{"kind", "data_transfer"}, {"direction", "IN"}, {"length", 256},
                  {"transferred", complete ? 256 : 0}, {"complete", complete}};
        if (complete) line["data"] = data;
        add(line);
    }
    const std::vector<Json>& lines() const { return lines_; }

private:
    std::vector<Json> lines_;
};

TEST_F(CaptureTest, JsonLinesHoldEveryEventOfAReadInOrder) {
    const std::vector<std::string> lines = lines_of(capture("read.jsonl", {kReadSector16}));

    ExpectedLines expected;
    // The CPU's two register writes come before the selection event they lead to.
    expected.access("WRITE", 0, 0x01, "BUS_FREE");
    expected.access("WRITE", 2, 0x00, "BUS_FREE");
    expected.add({{"kind", "selection"}, {"target_id", 0}, {"success", true}});
    expected.phase("SELECTION", "COMMAND");
    expected.access("READ", 1, 0xA2, "COMMAND");
    for (const std::uint8_t byte : kReadSector16) expected.access("WRITE", 0, byte, "COMMAND");
    expected.add({{"kind", "command"}, {"target_id", 0}, {"opcode", 0x08}, {"name", "READ(6)"},
                  {"cdb", kReadSector16}, {"lba", 16}, {"blocks", 1}});
    expected.phase("COMMAND", "DATA_IN");
    expected.transfer(false);
    // Each of the 256 bytes is a STATUS read followed by a DATA read. For the last byte, the
    // events that read causes (transfer complete, the phase change and the status) are logged
    // before the access itself, which is already tagged STATUS.
    for (std::size_t i = 0; i < scsi::kBlockSize; ++i) {
        const bool last = i + 1 == scsi::kBlockSize;
        expected.access("READ", 1, 0x62, "DATA_IN");
        if (last) {
            expected.transfer(true, hex(Bytes(contents.begin() + 16 * 256, contents.begin() + 17 * 256)));
            expected.phase("DATA_IN", "STATUS");
            expected.add({{"kind", "status"}, {"target_id", 0}, {"status", 0}, {"name", "GOOD"}, {"message", 0}});
        }
        // Byte i of sector 16 of the pattern.
        expected.access("READ", 0, contents[16 * scsi::kBlockSize + i], last ? "STATUS" : "DATA_IN");
    }
    // The remaining reads take the bus through MESSAGE_IN back to BUS_FREE. Each phase change
    // appears before the first access tagged with the new phase.
    expected.access("READ", 1, 0xE2, "STATUS");
    expected.phase("STATUS", "MESSAGE_IN");
    expected.access("READ", 0, 0x00, "MESSAGE_IN");
    expected.access("READ", 1, 0xE3, "MESSAGE_IN");
    expected.phase("MESSAGE_IN", "BUS_FREE");
    expected.access("READ", 0, 0x00, "BUS_FREE");
    expected.access("READ", 1, 0x20, "BUS_FREE");

    // One line more than expected: the end line.
    ASSERT_EQ(lines.size(), expected.lines().size() + 1);
    for (std::size_t i = 0; i < expected.lines().size(); ++i) {
        const Json line = Json::parse(lines[i]);
        ASSERT_EQ(line, expected.lines()[i]) << "line " << i + 1;
        // JSON equality ignores key order, so the raw text is also checked to begin with seq and
        // then kind.
        EXPECT_EQ(lines[i].rfind(R"({"seq":)" + std::to_string(i) + R"(,"kind":)", 0), 0u) << lines[i];
    }
    const Json end = Json::parse(lines.back());
    // The end line has its own seq after the last event, the event count and the number dropped.
    EXPECT_EQ(end, (Json{{"seq", expected.lines().size()}, {"kind", "end"}, {"events", expected.lines().size()},
                         {"dropped", 0}}));
}

// What the data bus and the phase signals hold each time ACK rises.
struct Handshake {
    std::uint8_t byte;
    bool control;  // C/D
    bool input;    // I/O
    bool message;  // MSG
    bool busy;     // BSY
    bool operator==(const Handshake&) const = default;
};

// Lets gtest print a mismatch readably; int{h.byte} prints the number rather than a character.
std::ostream& operator<<(std::ostream& out, const Handshake& h) {
    return out << "byte " << int{h.byte} << " C/D " << h.control << " I/O " << h.input << " MSG "
               << h.message << " BSY " << h.busy;
}

// Reads a Value Change Dump as a waveform viewer does: the declared wires, and
// their values as time goes on.
struct VcdReading {
    std::vector<std::string> wires;
    std::string timescale;
    std::vector<Handshake> handshakes;
    std::vector<std::uint64_t> ack_times;
    int selections = 0;
    bool ever_busy = false;
    std::map<std::string, bool> at_end;
};

// Before $enddefinitions, each $var must be a one-bit wire, and its one-character ID is mapped to
// its name. After it, "#n" sets the time, and a change is "0" or "1" followed by the ID. A rise is
// a 1 when the last value was 0, and a wire not yet seen counts as 0. Each ACK rise samples DB0 to
// DB7 (DBn is bit n) and the phase wires into a Handshake.
VcdReading read_vcd(const fs::path& path) {
    VcdReading reading;
    std::map<char, std::string> names;
    std::map<std::string, bool> value;
    std::uint64_t time = 0;
    bool in_body = false;
    for (const std::string& line : lines_of(path)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (!in_body) {
            if (first == "$var") {
                std::string type, width, id, name;
                words >> type >> width >> id >> name;
                EXPECT_EQ(type + " " + width, "wire 1") << line;
                names[id.at(0)] = name;
                reading.wires.push_back(name);
            } else if (first == "$timescale") {
                std::getline(words, reading.timescale);
            } else if (first == "$enddefinitions") {
                in_body = true;
            }
            continue;
        }
        // Skips blank lines and body keywords such as $dumpvars.
        if (first.empty() || first[0] == '$') continue;
        if (first[0] == '#') {
            time = std::stoull(first.substr(1));
            continue;
        }
        // at() throws on an ID the header never declared.
        const std::string& name = names.at(first.at(1));
        const bool rises = first[0] == '1' && !value[name];
        value[name] = first[0] == '1';
        if (rises && name == "SEL") ++reading.selections;
        if (rises && name == "BSY") reading.ever_busy = true;
        if (rises && name == "ACK") {
            std::uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                if (value["DB" + std::to_string(bit)]) byte = static_cast<std::uint8_t>(byte | 1 << bit);
            }
            reading.handshakes.push_back({byte, value["C/D"], value["I/O"], value["MSG"], value["BSY"]});
            reading.ack_times.push_back(time);
        }
    }
    // The last value of every wire seen or looked up.
    reading.at_end = value;
    return reading;
}

// Read sector 16, then WRITE(6) of the pattern to sector 5, then REQUEST SENSE for 18 (0x12)
// bytes. Expected phase lines: a CDB has C/D set and I/O clear, data in has I/O set, data out has
// both clear, status has C/D and I/O set, and the message has all three set, with BSY high
// throughout.
TEST_F(CaptureTest, VcdShowsEachByteOnTheDataBusAsAckRisesInItsPhase) {
    const Bytes request_sense{0x03, 0x00, 0x00, 0x00, 0x12, 0x00};
    const Bytes write_sector{0x0A, 0x00, 0x00, 0x05, 0x01, 0x00};
    const Bytes written = pattern(scsi::kBlockSize);
    const VcdReading vcd = read_vcd(capture("bus.vcd", {kReadSector16, write_sector, request_sense},
                                            {{}, written, {}}));

    EXPECT_EQ(vcd.wires, (std::vector<std::string>{"BSY", "SEL", "C/D", "I/O", "MSG", "REQ", "ACK", "DB0",
                                                   "DB1", "DB2", "DB3", "DB4", "DB5", "DB6", "DB7"}));
    EXPECT_EQ(vcd.timescale, " 1 ns $end");
    std::vector<Handshake> expected;
    const auto phase_bytes = [&expected](const Bytes& bytes, bool control, bool input, bool message) {
        for (const std::uint8_t byte : bytes) expected.push_back({byte, control, input, message, true});
    };
    const auto ending = [&](std::uint8_t status) {
        phase_bytes({status}, true, true, false);
        phase_bytes({scsi::kMessageCommandComplete}, true, true, true);
    };
    phase_bytes(kReadSector16, true, false, false);
    phase_bytes(Bytes(contents.begin() + 16 * 256, contents.begin() + 17 * 256), false, true, false);
    ending(scsi::kStatusGood);
    phase_bytes(write_sector, true, false, false);
    phase_bytes(written, false, false, false);
    ending(scsi::kStatusGood);
    phase_bytes(request_sense, true, false, false);
    // After good commands the 18 sense bytes are zero apart from response 0x70 and additional
    // length 10.
    Bytes sense(18, 0);
    sense[0] = 0x70;
    sense[7] = 10;
    phase_bytes(sense, false, true, false);
    ending(scsi::kStatusGood);
    EXPECT_EQ(vcd.handshakes, expected);

    // One SEL rise per command.
    EXPECT_EQ(vcd.selections, 3);
    // One tick per register access: every ACK rises at the same point of its tick.
    for (const std::uint64_t time : vcd.ack_times) ASSERT_EQ(time % VcdTraceWriter::kTickLength, 4u) << time;
    // Every wire, data lines included, is low once the bus is free.
    for (const auto& [name, high] : vcd.at_end) EXPECT_FALSE(high) << name << " still set at bus free";
}

// No target answers at ID 5: SEL rises once, BSY never rises and no ACK is recorded.
TEST_F(CaptureTest, VcdShowsASelectionNobodyAnswersAsSelAlone) {
    const fs::path path = dir / "nobody.vcd";
    TraceCapture capture(queue, path);
    EXPECT_FALSE(cpu.run(5, Bytes(6, 0)).selected);
    capture.finish();
    const VcdReading vcd = read_vcd(path);
    EXPECT_EQ(vcd.selections, 1);
    EXPECT_FALSE(vcd.ever_busy);
    EXPECT_TRUE(vcd.handshakes.empty());
    for (const auto& [name, high] : vcd.at_end) EXPECT_FALSE(high) << name;
}

// The .txt name selects the text format. The END count equals the number of lines before it.
TEST_F(CaptureTest, TextCaptureIsTheTraceLinesEndedByTheCounts) {
    const std::vector<std::string> lines = lines_of(capture("read.txt", {kReadSector16}));
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "REGISTER WRITE DATA(0) 0x01 phase=BUS_FREE");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "COMMAND  id=0 READ(6) lba=16 blocks=1 cdb=08 00 00 10 01 00"),
              lines.end());
    EXPECT_EQ(lines.back(), "END      events=" + std::to_string(lines.size() - 1) + " dropped=0");
}

// A capacity of 4 forces the writer to keep up. The CDB reads 16 blocks (byte 4 = 0x10) from LBA
// 0, giving more than 8,192 lines; an unbroken seq from 0 and dropped = 0 show nothing was
// skipped.
TEST_F(CaptureTest, ASmallQueueLosesNothingBecauseTheCpuWaitsForTheWriter) {
    queue.capacity = 4;
    // 16 sectors: 4,096 bytes, two register accesses each.
    const std::vector<std::string> lines =
        lines_of(capture("long.jsonl", {{0x08, 0x00, 0x00, 0x00, 0x10, 0x00}}));
    ASSERT_GT(lines.size(), 2u * 4096u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(Json::parse(lines[i]).at("seq"), i);
    }
    EXPECT_EQ(Json::parse(lines.back()).at("dropped"), 0);
}

// catch_up() writes what is queued, yet no file exists until finish(). Destroying an unfinished
// capture leaves the directory with only its two earlier entries.
TEST_F(CaptureTest, TheFileAppearsOnlyWhenComplete) {
    const fs::path path = dir / "bus.vcd";
    {
        TraceCapture unfinished(queue, path);
        cpu.run(kDiscId, kReadSector16);
        unfinished.catch_up();
        EXPECT_FALSE(fs::exists(path));
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left.size(), 2u) << "only disc.dat and disc.dsc may be left";
    EXPECT_FALSE(fs::exists(path));
}

// Without the register events a capture still holds every byte that crossed
// the bus: the CDBs, each data phase as one hex string on the event that
// completes it, and the status and message bytes.
TEST_F(CaptureTest, JsonLinesWithoutRegisterEventsKeepEveryByte) {
    // WRITE(6) of two blocks at LBA 5. The REQUEST SENSE below asks for 4 bytes, so the third data
    // phase is 70 00 00 00.
    const Bytes write_sectors{0x0A, 0x00, 0x00, 0x05, 0x02, 0x00};
    const Bytes written = pattern(2 * scsi::kBlockSize);
    const Bytes request_sense{0x03, 0x00, 0x00, 0x00, 0x04, 0x00};
    const fs::path path = capture("bytes.ndjson", {kReadSector16, write_sectors, request_sense},
                                  {{}, written, {}}, TraceSelection::of_events("-register_access"));

    std::vector<Json> lines;
    for (const std::string& line : lines_of(path)) lines.push_back(Json::parse(line));
    std::vector<Json> completed;
    std::vector<Bytes> cdbs;
    std::uint64_t last_seq = 0;
    // The end line is excluded. seq rises but skips the omitted register accesses: the last seq
    // exceeding 2 × 512 shows those accesses still took numbers.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const Json& line = lines[i];
        ASSERT_NE(line["kind"], "register_access");
        if (i > 0) {
            EXPECT_GT(line["seq"].get<std::uint64_t>(), last_seq) << "in the bus's order";
        }
        last_seq = line["seq"];
        if (line["kind"] == "command") cdbs.push_back(line["cdb"].get<Bytes>());
        if (line["kind"] == "data_transfer" && line["complete"]) completed.push_back(line);
        if (line["kind"] == "data_transfer" && !line["complete"]) {
            EXPECT_FALSE(line.contains("data"));
        }
        if (line["kind"] == "status") {
            EXPECT_EQ(line["status"], 0);
        }
    }
    EXPECT_EQ(cdbs, (std::vector<Bytes>{kReadSector16, write_sectors, request_sense}));
    ASSERT_EQ(completed.size(), 3u);
    EXPECT_EQ(completed[0]["direction"], "IN");
    EXPECT_EQ(completed[0]["data"], hex(Bytes(contents.begin() + 16 * 256, contents.begin() + 17 * 256)));
    EXPECT_EQ(completed[1]["direction"], "OUT");
    EXPECT_EQ(completed[1]["data"], hex(written));
    EXPECT_EQ(completed[2]["data"], "70000000");
    EXPECT_EQ(lines.back()["kind"], "end");
    EXPECT_EQ(lines.back()["events"], lines.size() - 1);
    EXPECT_EQ(lines.back()["dropped"], 0);
    EXPECT_GT(lines.back()["seq"], last_seq) << "the end line is numbered after every event";
    EXPECT_GT(last_seq, 2u * written.size()) << "numbered among all the bus's events";
}

// Only the kinds asked for, in any format; the text lines and the picture
// follow the same choice.
TEST_F(CaptureTest, OnlyTheSelectedKindsAreWritten) {
    // Only command and status lines are written; the end line is always written.
    const TraceSelection commands = TraceSelection::of_events("command,status");
    std::vector<std::string> kinds;
    for (const std::string& line : lines_of(capture("c.jsonl", {kReadSector16, kReadSector16}, {}, commands))) {
        kinds.push_back(Json::parse(line)["kind"]);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"command", "status", "command", "status", "end"}));

    TraceSelection as_text = TraceSelection::of_events("command");
    as_text.set_format(TraceSelection::Format::kText);
    // The name ends in .jsonl, but the format that was set wins over the name.
    const std::vector<std::string> text = lines_of(capture("c.jsonl", {kReadSector16}, {}, as_text));
    EXPECT_EQ(text, (std::vector<std::string>{"COMMAND  id=0 READ(6) lba=16 blocks=1 cdb=08 00 00 10 01 00",
                                              "END      events=1 dropped=0"}));
}

// An empty written list means the text must be refused.
struct SelectionCase {
    std::string events;
    std::vector<std::string> written;  // empty: an error
};

// Empty text selects every kind. Kinds come out in kKinds order whatever order they are listed in,
// and a trailing comma is ignored. A list of only "-kind" entries starts from every kind. A later
// "-status" cancels an earlier "status". Names must match exactly, so "commands" and "-Command"
// are refused.
TEST(TraceSelection, KindsAreNamedLeftOutOrBoth) {
    const std::vector<std::string> all(TraceSelection::kKinds.begin(), TraceSelection::kKinds.end());
    const SelectionCase cases[] = {
        {"", all},
        {"command", {"command"}},
        {"status,command,", {"command", "status"}},
        {"-register_access", {"phase_change", "selection", "command", "data_transfer", "status"}},
        {"-register_access,-phase_change,-selection", {"command", "data_transfer", "status"}},
        {"command,status,-status", {"command"}},
        {"commands", {}},
        {"-Command", {}},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.events);
        if (c.written.empty()) {
            EXPECT_THROW(TraceSelection::of_events(c.events), std::invalid_argument);
            continue;
        }
        const TraceSelection selection = TraceSelection::of_events(c.events);
        std::vector<std::string> written;
        for (std::size_t kind = 0; kind < all.size(); ++kind) {
            if (selection.includes(kind)) written.push_back(all[kind]);
        }
        EXPECT_EQ(written, c.written);
    }
}

// The VCD extension matches in any case. .jsonl, .json and .ndjson mean JSON Lines, and .txt and
// "-" mean text; a set format wins over the name. format_named takes "jsonl" but refuses "json".
// JSON Lines needs register accesses even when they are left out, while VCD without them does not.
TEST(TraceSelection, TheFormatFollowsTheNameUnlessOneIsGiven) {
    using Format = TraceSelection::Format;
    const TraceSelection by_name;
    EXPECT_EQ(by_name.format_for("bus.vcd"), Format::kVcd);
    EXPECT_EQ(by_name.format_for("bus.VCD"), Format::kVcd);
    for (const char* name : {"bus.jsonl", "bus.json", "bus.ndjson"}) {
        EXPECT_EQ(by_name.format_for(name), Format::kJsonLines) << name;
    }
    EXPECT_EQ(by_name.format_for("bus.txt"), Format::kText);
    EXPECT_EQ(by_name.format_for("-"), Format::kText);
    TraceSelection given;
    given.set_format(TraceSelection::format_named("vcd"));
    EXPECT_EQ(given.format_for("bus.jsonl"), Format::kVcd);
    EXPECT_EQ(TraceSelection::format_named("jsonl"), Format::kJsonLines);
    EXPECT_THROW(TraceSelection::format_named("json"), std::invalid_argument);
    EXPECT_TRUE(by_name.needs_register_accesses("bus.txt"));
    const TraceSelection without = TraceSelection::of_events("-register_access");
    EXPECT_TRUE(without.needs_register_accesses("bus.jsonl")) << "its data bytes come from them";
    EXPECT_FALSE(without.needs_register_accesses("bus.vcd"));
}

// A missing directory or a directory path fails when the capture is constructed. /dev/full opens
// but fails on write, which surfaces at finish().
TEST_F(CaptureTest, FilesThatCannotBeWrittenAreToolErrors) {
    EXPECT_THROW(TraceCapture(queue, dir / "missing" / "bus.vcd"), ToolError);
    EXPECT_THROW(TraceCapture(queue, dir.path()), ToolError);
    // A device is written in place; one that is always full fails the capture.
    TraceCapture full(queue, "/dev/full");
    cpu.run(kDiscId, kReadSector16);
    EXPECT_THROW(full.finish(), ToolError);
}

}  // namespace
