// Sessions of several commands in one run of `scsi-disc raw`, and the bus
// captures of `raw` and `demo` read back by the tools people open them with.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "tool/sector_bytes.h"
#include "tool/tool_process.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes per sector; the JSON test expects a one-block Write(6) to move this many data-out bytes.
constexpr std::size_t kSector = 256;
// READ(10) of sector 40,392, one past the last of a 306 x 4 disc.
const std::string kReadPastEnd = "28 00 00 00 9D C8 00 00 01 00";
// REQUEST SENSE with allocation length 0x12 = 18, the full sense record the sigrok test expects on
// the bus.
const std::string kRequestSense = "03 00 00 00 12 00";

// Copies the whole file through its stream buffer, so every byte, including trailing newlines, is
// kept for the exact comparison of standard-input output.
std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Asks the shell's `command -v`. Only a zero exit status counts as installed, so tests that need
// jq or sigrok-cli skip rather than fail.
bool installed(const std::string& program) {
    return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

class RawSessionTest : public ::testing::Test {
protected:
    // Each test starts from a newly created 306-cylinder, 4-head image in its own temporary
    // directory. A failed create is reported, and the test still runs.
    RawSessionTest() {
        const ToolRun run = run_tool({"create", dat(), "--cylinders", "306", "--heads", "4"});
        EXPECT_EQ(run.exit_status, 0) << run.err;
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string dat() const { return path("disc.dat"); }

    // Prepends "raw" and the fixture's image, so callers pass only the words after them.
    ToolRun raw(const std::vector<std::string>& args) const {
        std::vector<std::string> words{"raw", dat()};
        words.insert(words.end(), args.begin(), args.end());
        return run_tool(words);
    }

    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before any tool run reads it.
    void write_text(const std::string& name, const std::string& text) const {
        std::ofstream(path(name)) << text;
    }

    TempDir dir_;
};

// The failing read is followed at once by REQUEST SENSE, so the tool leaves the sense to that
// command. The command then reports ASC 0x21 and Information 40392 = 0x9DC8, the block
// kReadPastEnd asked for.
TEST_F(RawSessionTest, TheSenseOfAFailureIsThereForTheNextCommand) {
    const ToolRun run = raw({"--cdb", kReadPastEnd, "--cdb", kRequestSense});
    // Status 3 means some command in the session did not end GOOD.
    EXPECT_EQ(run.exit_status, 3) << run.err;
    EXPECT_TRUE(contains(run.out, "Command: Read(10) (28 00 00 00 9D C8 00 00 01 00) to SCSI ID 0\n"
                                  "Status:  0x02 CHECK CONDITION\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "Sense: left for the REQUEST SENSE that follows")) << run.out;
    EXPECT_TRUE(contains(run.out, "Command: Request Sense (03 00 00 00 12 00)")) << run.out;
    EXPECT_TRUE(contains(run.out, "ASC/ASCQ:    0x21/0x00 Logical block address out of range")) << run.out;
    EXPECT_TRUE(contains(run.out, "Information: 40392 (0x00009DC8)")) << run.out;
}

// Only a REQUEST SENSE that runs next gets a failure's sense: any other
// command between would replace it, so the tool fetches it first.
TEST_F(RawSessionTest, EveryFailuresSenseIsShownOnce) {
    const std::string small = path("small.dat");  // 30 x 4 x 33 = 3,960 sectors
    ASSERT_EQ(run_tool({"create", small, "--cylinders", "30", "--heads", "4"}).exit_status, 0);
    // The read starts at 0x0F77 = 3959 for two blocks, so its second block, 3960, is past the end.
    // Opcode 0x30 comes next and is expected to be rejected. REQUEST SENSE follows only that
    // second command.
    write_text("session.txt", "28 00 00 00 0F 77 00 00 02 00\n30 00 00 00 00 00 00 00 00 00\n" + kRequestSense + "\n");
    const ToolRun run = run_tool({"raw", small, "--script", path("session.txt")});
    EXPECT_EQ(run.exit_status, 3) << run.err;
    // Splits the output at the "Command: " headings: the read's block, the 0x30 command's block up
    // to the REQUEST SENSE, and the rest.
    const std::size_t read = run.out.find("Command: Read(10)");
    const std::size_t other = run.out.find("Command: ", read + 1);
    const std::size_t asked = run.out.find("Command: Request Sense");
    ASSERT_NE(asked, std::string::npos) << run.out;
    const std::string read_part = run.out.substr(read, other - read);
    const std::string other_part = run.out.substr(other, asked - other);
    const std::string asked_part = run.out.substr(asked);
    EXPECT_TRUE(contains(read_part, "Sense (from REQUEST SENSE):")) << read_part;
    EXPECT_TRUE(contains(read_part, "ASC/ASCQ:    0x21/0x00 Logical block address out of range")) << read_part;
    // The reported block is 3960 = 0x0F78, the first one past the end, not the start block 3959.
    EXPECT_TRUE(contains(read_part, "Information: 3960 (0x00000F78)")) << read_part;
    EXPECT_TRUE(contains(other_part, "Sense: left for the REQUEST SENSE that follows")) << other_part;
    // The REQUEST SENSE returns the 0x30 command's sense (0x20), not the read's (0x21), which the
    // tool had already fetched.
    EXPECT_TRUE(contains(asked_part, "ASC/ASCQ:    0x20/0x00 Invalid command operation code")) << asked_part;
    // The read's block must not claim its sense was left behind. If it did, that line would run
    // straight into the next command's heading, named Search.
    EXPECT_FALSE(contains(run.out, "left for the REQUEST SENSE that follows\n\nCommand: Search")) << run.out;
}

// REQUEST SENSE with a short allocation length: the fields it did not
// return are said to be missing, not shown as zeros.
TEST_F(RawSessionTest, AShortSenseRecordShowsOnlyTheFieldsItHolds) {
    // With only 4 bytes allowed, the sense key arrives, but ASC/ASCQ and Information lie past the
    // returned bytes.
    const ToolRun four = raw({"--cdb", kReadPastEnd, "--cdb", "03 00 00 00 04 00"});
    EXPECT_TRUE(contains(four.out, "Sense key:   0x05 Illegal Request\n")) << four.out;
    EXPECT_TRUE(contains(four.out, "ASC/ASCQ:    not returned (only 4 bytes came)\n")) << four.out;
    EXPECT_TRUE(contains(four.out, "Information: not returned (only 4 bytes came)\n")) << four.out;
    // Missing ASC/ASCQ bytes must not be decoded as 0x00/0x00.
    EXPECT_FALSE(contains(four.out, "No additional sense information")) << four.out;

    // Eight bytes hold the Information field but not ASC/ASCQ. The record's VALID bit is clear, so
    // the value is printed with that note.
    const ToolRun eight = raw({"--cdb", kReadPastEnd, "--cdb", "03 00 00 00 08 00"});
    EXPECT_TRUE(contains(eight.out, "ASC/ASCQ:    not returned (only 8 bytes came)\n")) << eight.out;
    EXPECT_TRUE(contains(eight.out, "Information: 40392 (0x00009DC8), not marked valid (VALID bit 0)\n")) << eight.out;
}

// Seven CDBs: Write(6) of block 0x10 from a 2-byte file, opcode 08 of that block into a file,
// Inquiry, the failing read, TEST UNIT READY, the failing read again, and an 8-byte REQUEST SENSE.
TEST_F(RawSessionTest, JsonHoldsAnObjectPerCommand) {
    write_file(path("hello.bin"), Bytes{'H', 'i'});
    const ToolRun run = raw({"--cdb", "0A 00 00 10 01 00", "--data-out", path("hello.bin"), "--cdb",
                             "08 00 00 10 01 00", "--out", path("back.bin"), "--cdb", "12 00 00 00 24 00", "--cdb",
                             kReadPastEnd, "--cdb", "00 00 00 00 00 00", "--cdb", kReadPastEnd, "--cdb",
                             "03 00 00 00 08 00", "--json"});
    EXPECT_EQ(run.exit_status, 3) << run.err;
    const nlohmann::json json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["dat_path"], dat());
    EXPECT_EQ(json["target_id"], 0);
    EXPECT_EQ(json["all_good"], false);
    EXPECT_EQ(json["trace_file"], nullptr);
    const nlohmann::json& commands = json["commands"];
    ASSERT_EQ(commands.size(), 7u) << run.out;
    EXPECT_EQ(commands[0]["name"], "Write(6)");
    EXPECT_EQ(commands[0]["cdb"], (nlohmann::json{0x0A, 0, 0, 0x10, 1, 0}));
    // The file gave 2 bytes, yet the transfer is the 256 bytes one block needs. "given" records
    // the shortfall.
    EXPECT_EQ(commands[0]["data_out"], (nlohmann::json{{"length", 256}, {"given", 2}}));
    EXPECT_EQ(commands[0]["status"], 0);
    EXPECT_EQ(commands[0]["status_name"], "GOOD");
    EXPECT_EQ(commands[0]["message_name"], "COMMAND COMPLETE");
    EXPECT_EQ(commands[1]["data_in"], (nlohmann::json{{"length", 256}, {"file", path("back.bin")}}));
    // Only the first four bytes of the Inquiry data, as spaced hex (11 characters), are compared.
    EXPECT_EQ(commands[2]["data_in"]["hex"].get<std::string>().substr(0, 11), "00 00 01 00");
    // The READ's sense, fetched by the tool before the next command.
    const nlohmann::json& read = commands[3];
    EXPECT_EQ(read["status"], 2);
    EXPECT_EQ(read["status_name"], "CHECK CONDITION");
    // The next command is not REQUEST SENSE, so the tool fetched this sense itself.
    EXPECT_EQ(read["sense_from"], "request_sense");
    EXPECT_EQ(read["sense"]["sense_key"], 5);
    EXPECT_EQ(read["sense"]["sense_key_name"], "Illegal Request");
    EXPECT_EQ(read["sense"]["asc"], 0x21);
    EXPECT_EQ(read["sense"]["additional_sense"], "Logical block address out of range");
    EXPECT_EQ(read["sense"]["information"], 40392);
    EXPECT_EQ(read["sense"]["information_valid"], false);
    EXPECT_EQ(commands[4]["sense"], nullptr) << "TEST UNIT READY ended GOOD";
    // The second failing read is followed directly by REQUEST SENSE. Its sense is left to that
    // command and shown as null here.
    EXPECT_EQ(commands[5]["sense_from"], "next_command");
    EXPECT_EQ(commands[5]["sense"], nullptr);
    // Eight bytes of sense: the key and information, no ASC or ASCQ.
    const nlohmann::json& eight = commands[6]["sense"];
    // REQUEST SENSE's own data-in is decoded as the sense record, here only 8 bytes long.
    EXPECT_EQ(commands[6]["sense_from"], "data_in");
    EXPECT_EQ(eight["length"], 8);
    EXPECT_EQ(eight["sense_key"], 5);
    EXPECT_EQ(eight["information"], 40392);
    EXPECT_EQ(eight["asc"], nullptr);
    EXPECT_EQ(eight["ascq"], nullptr);
    EXPECT_EQ(eight["additional_sense"], nullptr);
}

TEST_F(RawSessionTest, JqReadsTheJsonAndTheCaptureEndsWithASequenceNumber) {
    if (!installed("jq")) GTEST_SKIP() << "jq is not installed";
    const ToolRun run = raw({"--cdb", kReadPastEnd, "--cdb", "00 00 00 00 00 00", "--json", "--trace-out",
                             path("bus.jsonl")});
    ASSERT_EQ(run.exit_status, 3) << run.err;
    std::ofstream(path("out.json")) << run.out;
    // Runs jq -r with the filter in single quotes. Stderr is merged in, so a jq error shows up in
    // the compared string instead of vanishing. Captures `this` for path().
    const auto jq = [this](const std::string& filter, const std::string& file) {
        const std::string command = "jq -r '" + filter + "' " + path(file) + " 2>&1";
        // pclose is the deleter, so the pipe is closed and jq waited for when the lambda returns.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::string output;
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe.get()) != nullptr) output += chunk;
        return output;
    };
    // Only the failed read has a non-zero status, so its Information is the sole CSV value.
    EXPECT_EQ(jq("[.commands[] | select(.status != 0) | .sense.information] | @csv", "out.json"), "40392\n");
    EXPECT_EQ(jq(".trace_file", "out.json"), path("bus.jsonl") + "\n");
    // Every line of the capture, the last one too, carries its sequence number.
    EXPECT_EQ(jq("select(has(\"seq\") | not)", "bus.jsonl"), "");
    // seq counts from 0, so on the end line seq equals the number of events before it.
    EXPECT_EQ(jq("select(.kind == \"end\") | .seq == .events", "bus.jsonl"), "true\n");
}

// Each --data-out, --data-out-hex and --out applies to the --cdb just before it.
TEST_F(RawSessionTest, EachCdbTakesItsOwnDataFiles) {
    const Bytes five = pattern(kSector, 0x11);
    write_file(path("five.bin"), five);
    const ToolRun run = raw({"--cdb", "0A 00 00 05 01 00", "--data-out", path("five.bin"),
                             "--cdb", "0A 00 00 06 01 00", "--data-out-hex", "DE AD",
                             "--cdb", "08 00 00 05 01 00", "--out", path("back5.bin"),
                             "--cdb", "08 00 00 06 01 00", "--out", path("back6.bin")});
    EXPECT_EQ(run.exit_status, 0) << run.err << run.out;
    // "DE AD" gives two bytes, and the block is expected to hold them followed by 254 zeros.
    Bytes six(kSector, 0);
    six[0] = 0xDE;
    six[1] = 0xAD;
    EXPECT_EQ(sector_of(dat(), 5), five);
    EXPECT_EQ(sector_of(dat(), 6), six);
    EXPECT_EQ(read_file(path("back5.bin")), five);
    EXPECT_EQ(read_file(path("back6.bin")), six);
}

TEST_F(RawSessionTest, AScriptRunsLineByLineFromAFileOrStandardInput) {
    const Bytes five = pattern(kSector, 0x22);
    write_file(path("five.bin"), five);
    // Script syntax: '#' comments, blank lines and leading spaces are ignored. '< file' supplies
    // data-out and '>file' receives data-in, with or without a space after the sign.
    write_text("session.txt",
               "# put a sector down and read it back\n"
               "\n"
               "0A 00 00 05 01 00 < " + path("five.bin") + "\n"
               "  08 00 00 05 01 00 >" + path("back.bin") + "   # into a file\n" +
               kReadPastEnd + "\n" + kRequestSense + "\n");
    const ToolRun run = raw({"--script", path("session.txt")});
    EXPECT_EQ(run.exit_status, 3) << run.err;
    EXPECT_EQ(sector_of(dat(), 5), five);
    EXPECT_EQ(read_file(path("back.bin")), five);
    EXPECT_TRUE(contains(run.out, "Logical block address out of range")) << run.out;

    // Runs the binary named by SCSI_DISC_TOOL through the shell with "--script -" and the script
    // on standard input. Its combined output must match the file-script run byte for byte.
    const std::string command = std::string(SCSI_DISC_TOOL) + " raw " + dat() + " --script - < " +
                                path("session.txt") + " > " + path("stdin.out") + " 2>&1";
    // std::system returns a wait status, so WEXITSTATUS extracts the exit code.
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 3);
    EXPECT_EQ(text_of(path("stdin.out")), run.out);
}

// One bad script line, the exit status it should cause, and text that stderr must contain.
struct ScriptErrorCase {
    std::string line;
    int exit_status;
    std::string message;
};

TEST_F(RawSessionTest, AScriptLineThatDoesNotParseIsNamedAndNothingRuns) {
    write_file(path("sector.bin"), pattern(kSector, 0x33));
    const ScriptErrorCase cases[] = {
        {"12 zz 00 00 24 00", 2, "script line 3: 'zz' is not hex"},
        {"12 00 00 00 24", 2, "script line 3: opcode 0x12 (Inquiry) takes a 6-byte CDB; 5 bytes given"},
        {"0A 00 00 06 01 00", 2, "script line 3: Write(6) sends 256 data-out bytes"},
        {"12 00 00 00 24 00 <", 2, "script line 3: no file after '<'"},
        {"12 00 00 00 24 00 > a.bin 00", 2, "script line 3: '00' after a file"},
        {"< " + path("sector.bin"), 2, "script line 3: no CDB before the file"},
        {"0A 00 00 06 01 00 < " + path("none.bin"), 1, path("none.bin")},
    };
    // Snapshot of the whole image, to show that the first line's write to block 5 never reached
    // it.
    const Bytes before = read_file(dat());
    for (const ScriptErrorCase& c : cases) {
        SCOPED_TRACE(c.line);
        write_text("bad.txt", "# the first line writes a sector\n0A 00 00 05 01 00 < " + path("sector.bin") +
                                  "\n" + c.line + "\n");
        const ToolRun run = raw({"--script", path("bad.txt")});
        EXPECT_EQ(run.exit_status, c.exit_status);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_file(dat()), before) << "nothing may run";
    }
    write_text("empty.txt", "# nothing\n\n");
    // A script of only comments and blank lines is a usage error (2). A script file that does not
    // exist gives 1.
    EXPECT_EQ(raw({"--script", path("empty.txt")}).exit_status, 2);
    EXPECT_EQ(raw({"--script", path("missing.txt")}).exit_status, 1);
}

TEST_F(RawSessionTest, StopOnErrorEndsTheSessionAtTheFirstFailure) {
    // A failing read, then a Write(6) of block 5 whose data starts with 0x77.
    const std::vector<std::string> session{"--cdb", kReadPastEnd, "--cdb", "0A 00 00 05 01 00", "--data-out-hex", "77"};
    const ToolRun stopped = raw({session[0], session[1], session[2], session[3], session[4], session[5],
                                 "--stop-on-error"});
    EXPECT_EQ(stopped.exit_status, 3);
    EXPECT_TRUE(contains(stopped.out, "Stopped (--stop-on-error): 1 command(s) not run")) << stopped.out;
    // Stopping there, the tool asks for the sense itself.
    EXPECT_TRUE(contains(stopped.out, "Sense (from REQUEST SENSE):")) << stopped.out;
    // The write was the command left unrun, so block 5 is still all zeros.
    EXPECT_EQ(sector_of(dat(), 5), Bytes(kSector, 0));

    const ToolRun all = raw(session);
    // Without the flag, both commands run and the write lands. The session still exits 3 for the
    // read.
    EXPECT_EQ(all.exit_status, 3) << "one command did not end GOOD";
    EXPECT_EQ(sector_of(dat(), 5)[0], 0x77);
}

TEST_F(RawSessionTest, OptionsThatDoNotFitAreUsageErrors) {
    // Each should be refused with status 2 before anything prints: data before any --cdb, bare hex
    // words, two data-outs for one CDB, --trace with --trace-out, --script with --cdb,
    // --trace-events without --trace-out, an unaccepted event kind, an unaccepted format, and no
    // arguments.
    const std::vector<std::vector<std::string>> cases{
        {"--data-out-hex", "00", "--cdb", "0A 00 00 05 01 00"},
        {"12", "00", "00", "00", "24", "00", "--cdb", "00 00 00 00 00 00"},
        {"--cdb", "0A 00 00 05 01 00", "--data-out-hex", "00", "--data-out-hex", "01"},
        {"--cdb", "00 00 00 00 00 00", "--trace", "--trace-out", "x.txt"},
        {"--script", "s.txt", "--cdb", "00 00 00 00 00 00"},
        {"--cdb", "00 00 00 00 00 00", "--trace-events", "command"},
        {"--cdb", "00 00 00 00 00 00", "--trace-out", "x.jsonl", "--trace-events", "commands"},
        {"--cdb", "00 00 00 00 00 00", "--trace-out", "x.jsonl", "--trace-format", "json"},
        {},
    };
    for (const auto& args : cases) {
        const ToolRun run = raw(args);
        EXPECT_EQ(run.exit_status, 2) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// The decoder names each byte when the next ACK edge comes, so the last byte
// of a capture (the final message byte) is never listed.
std::vector<std::string> sigrok_bytes(const std::string& vcd) {
    // Decodes the VCD with sigrok's parallel decoder, clocked on ACK, with DB0..DB7 mapped to
    // d0..d7. Only item annotations are kept, and stderr is dropped.
    std::string command = "sigrok-cli -I vcd -i " + vcd + " -P parallel:clk=ACK";
    for (int bit = 0; bit < 8; ++bit) command += ":d" + std::to_string(bit) + "=DB" + std::to_string(bit);
    command += " -A parallel=items 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> bytes;
    char line[128];
    // A null pipe from a failed popen ends the loop at once and returns no bytes.
    while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        const std::string prefix = "parallel-1: ";
        // Keeps the two hex characters after the decoder's prefix. The expected list is built in
        // lowercase to match.
        if (text.rfind(prefix, 0) == 0) bytes.push_back(text.substr(prefix.size(), 2));
    }
    return bytes;
}

// Splits on whitespace and lowercases each word, so CDB strings written in uppercase compare with
// the decoder's output.
std::vector<std::string> hex_words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        for (char& c : word) c = static_cast<char>(std::tolower(c));
        words.push_back(word);
    }
    return words;
}

TEST_F(RawSessionTest, SigrokReadsTheCapturedBytesInOrder) {
    if (!installed("sigrok-cli")) GTEST_SKIP() << "sigrok-cli is not installed";
    const Bytes sector = pattern(kSector, 0x44);
    write_file(path("sector.bin"), sector);
    const ToolRun run = raw({"--cdb", "0A 00 00 07 01 00", "--data-out", path("sector.bin"), "--cdb",
                             kReadPastEnd, "--cdb", kRequestSense, "--trace-out", path("bus.vcd")});
    ASSERT_EQ(run.exit_status, 3) << run.err;
    EXPECT_TRUE(contains(run.out, "Bus trace written to " + path("bus.vcd"))) << run.out;

    // Expected bus order: the write CDB, its 256 data bytes, status and message, the read CDB,
    // status 02 and message, the REQUEST SENSE CDB, its 18-byte record, and the final status and
    // message.
    std::vector<std::string> expected = hex_words("0A 00 00 07 01 00");
    for (const std::uint8_t byte : sector) {
        char text[3];
        std::snprintf(text, sizeof text, "%02x", byte);
        expected.push_back(text);
    }
    const std::vector<std::string> rest{"00 00" /* GOOD, COMMAND COMPLETE */, kReadPastEnd, "02 00", kRequestSense,
                                        "70 00 05 00 00 9D C8 0A 00 00 00 00 21 00 00 00 00 00", "00 00"};
    for (const std::string& words : rest) {
        for (const std::string& word : hex_words(words)) expected.push_back(word);
    }
    expected.pop_back();  // the final message byte, see sigrok_bytes
    EXPECT_EQ(sigrok_bytes(path("bus.vcd")), expected);
    // The VCD file ends with a count of traced events and zero dropped.
    EXPECT_TRUE(contains(text_of(path("bus.vcd")), " events traced, 0 dropped $end\n")) << "the capture ends with the count";
}

// JSON Lines on standard output, among the tool's own lines, without the
// register events: the sector read is there as one hex string.
TEST_F(RawSessionTest, ACaptureOfChosenEventsGoesToStandardOutput) {
    const Bytes sector = pattern(kSector, 0x21);
    write_file(path("sector.bin"), sector);
    const ToolRun run = raw({"--cdb", "0A 00 00 07 01 00", "--data-out", path("sector.bin"), "--cdb", "08 00 00 07 01 00",
                             "--trace-out", "-", "--trace-format", "jsonl", "--trace-events=-register_access,-phase_change"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<nlohmann::json> events;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) {
        // Only lines starting with '{' are capture events; the tool's own report lines are
        // skipped.
        if (line.rfind("{", 0) == 0) events.push_back(nlohmann::json::parse(line));
    }
    std::string hex;
    for (const std::uint8_t byte : sector) {
        char text[3];
        // Builds uppercase hex with no spaces, unlike the spaced hex in --json data_in.
        std::snprintf(text, sizeof text, "%02X", byte);
        hex += text;
    }
    std::vector<std::string> data;
    for (const nlohmann::json& event : events) {
        EXPECT_NE(event["kind"], "register_access");
        EXPECT_NE(event["kind"], "phase_change");
        if (event.contains("data")) data.push_back(event["data"]);
    }
    // Exactly two events carry data: the written block and the same block read back.
    EXPECT_EQ(data, (std::vector<std::string>{hex, hex})) << "written, then read back";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["kind"], "end");
}

TEST_F(RawSessionTest, DemoCapturesOnlyTheKindsAskedFor) {
    const ToolRun captured = run_tool({"demo", dat(), "--trace-out", path("demo.txt"), "--trace-format", "jsonl",
                                       "--trace-events", "command"});
    ASSERT_EQ(captured.exit_status, 0) << captured.err;
    std::ifstream in(path("demo.txt"));
    std::vector<std::string> kinds;
    for (std::string line; std::getline(in, line);) kinds.push_back(nlohmann::json::parse(line)["kind"]);
    ASSERT_GT(kinds.size(), 3u);
    // Every line but the last is a command event.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "command"), static_cast<std::ptrdiff_t>(kinds.size() - 1));
    EXPECT_EQ(kinds.back(), "end");
}

TEST_F(RawSessionTest, DemoCapturesTheWholeTourAndStillShowsItsTrace) {
    const ToolRun plain = run_tool({"demo", dat()});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    const ToolRun captured = run_tool({"demo", dat(), "--trace-out", path("demo.jsonl")});
    ASSERT_EQ(captured.exit_status, 0) << captured.err;
    // Each run's stand-in for the image has a directory of its own.
    const auto masked = [](std::string text) {
        const std::string stand_in = "scsi-disc-demo-";
        // Searching from at + 1 moves past the occurrence just replaced.
        for (std::size_t at = text.find(stand_in); at != std::string::npos; at = text.find(stand_in, at + 1)) {
            text.replace(at + stand_in.size(), 6, "XXXXXX");
        }
        return text;
    };
    // The captured run must print the plain run's screen plus one final line naming the trace
    // file.
    EXPECT_EQ(masked(captured.out), masked(plain.out + "\nBus trace written to " + path("demo.jsonl") + "\n"))
        << "the screen shows the same tour, trace lines included";

    std::ifstream in(path("demo.jsonl"));
    std::uint64_t lines = 0;
    std::uint64_t commands = 0;
    nlohmann::json last;
    // The loop's increment counts lines, and `last` ends up holding the final one.
    for (std::string line; std::getline(in, line); ++lines) {
        last = nlohmann::json::parse(line);
        if (last["kind"] == "command") ++commands;
    }
    std::uint64_t headings = 0;
    // Counts lines starting "== ". The ++at moves past each match so the search does not find it
    // again.
    for (std::size_t at = 0; (at = plain.out.find("\n== ", at)) != std::string::npos; ++at) ++headings;
    // One command under each heading but the host's view.
    EXPECT_EQ(commands, headings - 1);
    // seq starts at 0, so the end line's seq and its events count both equal the number of lines
    // before it. Nothing was dropped.
    EXPECT_EQ(last, (nlohmann::json{{"seq", lines - 1}, {"kind", "end"}, {"events", lines - 1}, {"dropped", 0}}));
}

}  // namespace
