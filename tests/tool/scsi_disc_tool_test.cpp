// The scsi-disc tool run as a process on temporary directories, as a user
// runs it: exit statuses, what it prints, and what it leaves in the files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "tool/file_names.h"
#include "tool/sector_bytes.h"
#include "tool/tool_process.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes per sector in a DAT file, so an image of C cylinders and H heads at 33 sectors a track is
// C * H * 33 * 256 bytes long; 306 x 4 gives 40,392 sectors, or 10,340,352 bytes.
constexpr std::size_t kSector = 256;

// Each test gets its own empty temporary directory in dir_, so file names can repeat across tests,
// and files() can show what a command left behind.
class ScsiDiscToolTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Names of the entries in the test directory; several tests expect this to be empty after a
    // refused or self-cleaning command.
    std::vector<std::string> files() const { return names_in(dir_.path()); }

    // A 306 x 4 disc (40,392 sectors), made by the tool itself.
    std::string make_disc(const std::string& name = "disc.dat") const {
        // EXPECT rather than ASSERT, so a failed create is reported but the path is still returned
        // and the test goes on to fail on whatever uses it.
        const ToolRun run = run_tool({"create", path(name), "--cylinders", "306", "--heads", "4"});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return path(name);
    }

    TempDir dir_;
};

// One create request and the geometry and capacity texts both create and info must print for it.
struct CreateCase {
    std::vector<std::string> options;
    int cylinders;
    int heads;
    std::string geometry_text;
    std::string capacity_text;
};

TEST_F(ScsiDiscToolTest, CreateThenInfoAgreeOnSizeAndGeometry) {
    // Worked numbers: 1MiB at 4 heads is 1,048,576 / (4 * 33 * 256 = 33,792) = 31.03 cylinders,
    // rounded up to 32, giving 1,081,344 bytes shown as "1.1 MB"; one track of one head is 33 *
    // 256 = 8,448 bytes, shown as "8.4 KB". The texts use powers of 1000.
    const CreateCase cases[] = {
        // 1,000,000 bytes need 11.8 cylinders of 10 heads: 12 are made.
        {{"--size", "1M"}, 12, 10, "12 cyl x 10 heads x 33 spt", "1 MB"},
        {{"--size", "1MiB", "--heads", "4"}, 32, 4, "32 cyl x 4 heads x 33 spt", "1.1 MB"},
        {{"--cylinders", "306", "--heads", "4"}, 306, 4, "306 cyl x 4 heads x 33 spt", "10.3 MB"},
        {{"--cylinders", "1", "--heads", "1"}, 1, 1, "1 cyl x 1 head x 33 spt", "8.4 KB"},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.geometry_text);
        // Each case has a distinct cylinders x heads pair, so each gets its own DAT file and
        // create never meets an existing image.
        const std::string dat = path(std::to_string(c.cylinders) + "x" + std::to_string(c.heads) + ".dat");
        std::vector<std::string> args{"create", dat};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun created = run_tool(args);
        ASSERT_EQ(created.exit_status, 0) << created.err;
        EXPECT_TRUE(contains(created.out, c.geometry_text)) << created.out;
        EXPECT_TRUE(contains(created.out, c.capacity_text)) << created.out;

        // Computed in 64 bits so the product and the byte count below cannot overflow an int.
        const std::uint64_t sectors = std::uint64_t(c.cylinders) * std::uint64_t(c.heads) * 33;
        EXPECT_EQ(fs::file_size(dat), sectors * kSector);
        const Bytes dsc = read_file(fs::path(dat).replace_extension(".dsc"));
        // The DSC file is 22 bytes; only bytes 13 and 14 (cylinders, high byte first, e.g. 306 is
        // 0x01, 0x32) and byte 15 (heads) change with the geometry, and every other byte must
        // match these fixed values.
        const Bytes expected_dsc{0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 1, 0, 1,
                                 static_cast<std::uint8_t>(c.cylinders >> 8),
                                 static_cast<std::uint8_t>(c.cylinders),
                                 static_cast<std::uint8_t>(c.heads), 0, 0x80, 0, 0x80, 0, 0};
        EXPECT_EQ(dsc, expected_dsc);

        const ToolRun info = run_tool({"info", dat});
        ASSERT_EQ(info.exit_status, 0) << info.err;
        EXPECT_TRUE(contains(info.out, "(present)")) << info.out;
        // The labels carry their exact padding, so a change in the alignment of info's text output
        // fails here.
        EXPECT_TRUE(contains(info.out, "Geometry:      " + c.geometry_text)) << info.out;
        EXPECT_TRUE(contains(info.out, "Capacity:      " + c.capacity_text)) << info.out;
        EXPECT_TRUE(contains(info.out, "Read-only:     no")) << info.out;

        const ToolRun json_run = run_tool({"info", dat, "--json"});
        ASSERT_EQ(json_run.exit_status, 0) << json_run.err;
        // Parsing throws on anything that is not JSON, which fails the test with the output
        // unshown.
        const auto json = nlohmann::json::parse(json_run.out);
        EXPECT_EQ(json["cylinders"], c.cylinders);
        EXPECT_EQ(json["heads"], c.heads);
        EXPECT_EQ(json["total_sectors"], sectors);
        EXPECT_EQ(json["capacity_text"], c.capacity_text);
        EXPECT_EQ(json["geometry_text"], c.geometry_text);
        EXPECT_EQ(json["dsc_file"], "present");
        EXPECT_EQ(json["dat_size"], sectors * kSector);
        EXPECT_EQ(json["dat_size_status"], "exact");
        EXPECT_EQ(json["read_only"], false);
    }
}

TEST_F(ScsiDiscToolTest, InfoTellsWhereTheGeometryCameFromAndHowTheDatSizeFits) {
    // No DSC file: 10,000,000 bytes give the default 118 cylinders of 10 heads
    // (9,968,640 bytes), with the last 31,360 bytes unused.
    write_file(path("plain.dat"), Bytes(10'000'000, 0));
    // The exit status is not checked here; only the JSON fields are.
    auto json = nlohmann::json::parse(run_tool({"info", path("plain.dat"), "--json"}).out);
    EXPECT_EQ(json["dsc_file"], "absent");
    EXPECT_EQ(json["geometry_source"], "default");
    EXPECT_EQ(json["cylinders"], 118);
    EXPECT_EQ(json["dat_size_status"], "long");
    EXPECT_FALSE(fs::exists(path("plain.dsc"))) << "info must not write a DSC file";
    const ToolRun plain = run_tool({"info", path("plain.dat")});
    EXPECT_TRUE(contains(plain.out, "absent")) << plain.out;
    EXPECT_TRUE(contains(plain.out, "the last 31360 bytes are unused")) << plain.out;

    // A DAT file cut short: the geometry still comes from the DSC file.
    const std::string dat = make_disc();
    // Cut to 1,000 bytes, the 306 x 4 image is short by 10,340,352 - 1,000 = 10,339,352 bytes, the
    // number info must report.
    fs::resize_file(dat, 1000);
    const ToolRun cut = run_tool({"info", dat});
    EXPECT_TRUE(contains(cut.out, "Cylinders:     306")) << cut.out;
    EXPECT_TRUE(contains(cut.out, "the missing 10339352 bytes read as zeros")) << cut.out;

    // A DSC file too short to use, and a DAT file without its write bit.
    write_file(path("plain.dsc"), Bytes(10, 0xFF));
    // Only read bits remain, so info must report the image as read-only.
    fs::permissions(path("plain.dat"), fs::perms::owner_read | fs::perms::group_read);
    json = nlohmann::json::parse(run_tool({"info", path("plain.dat"), "--json"}).out);
    EXPECT_EQ(json["dsc_file"], "short");
    EXPECT_EQ(json["geometry_source"], "default");
    EXPECT_EQ(json["cylinders"], 118);
    EXPECT_EQ(json["read_only"], true);
}

// Refusal must leave the 306 x 4 image at its full 10,340,352 bytes, while the forced 1M create
// makes it 12 x 10 x 33 x 256 = 1,013,760 bytes.
TEST_F(ScsiDiscToolTest, CreateReplacesAnImageOnlyWithForce) {
    const std::string dat = make_disc();
    const ToolRun refused = run_tool({"create", dat, "--size", "1M"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_TRUE(contains(refused.err, "scsi-disc: " + dat + " already exists")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "--force")) << refused.err;
    EXPECT_EQ(fs::file_size(dat), 10'340'352u);

    const ToolRun forced = run_tool({"create", dat, "--size", "1M", "--force"});
    EXPECT_EQ(forced.exit_status, 0) << forced.err;
    EXPECT_EQ(fs::file_size(dat), 1'013'760u);

    // A DSC file alone is in the way too.
    write_file(path("lone.dsc"), Bytes(22, 0));
    const ToolRun lone = run_tool({"create", path("lone.dat"), "--size", "1M"});
    EXPECT_EQ(lone.exit_status, 1);
    EXPECT_TRUE(contains(lone.err, path("lone.dsc"))) << lone.err;
    EXPECT_FALSE(fs::exists(path("lone.dat")));
}

// A command's arguments after the subcommand, the exit status it must give and a piece of its
// error text.
struct RefusalCase {
    std::vector<std::string> args;
    int exit_status;
    std::string message;
};

TEST_F(ScsiDiscToolTest, CreateRefusesBadRequestsAndLeavesNoFiles) {
    const std::string dat = path("x.dat");
    // Exit status 2 marks a request refused from its arguments alone; 1 marks one the file system
    // turned down, here a directory that does not exist.
    const RefusalCase cases[] = {
        {{dat, "--cylinders", "65536", "--heads", "1"}, 2, "cylinders must be 1 to 65535"},
        {{dat, "--cylinders", "0", "--heads", "4"}, 2, "cylinders must be 1 to 65535"},
        {{dat, "--cylinders", "-5", "--heads", "4"}, 2, "(got -5)"},
        {{dat, "--cylinders", "10", "--heads", "256"}, 2, "heads must be 1 to 255"},
        {{dat, "--cylinders", "10", "--heads", "0"}, 2, "heads must be 1 to 255"},
        {{dat, "--size", "0"}, 2, "more than 0 bytes"},
        {{dat, "--size", "200G"}, 2, "more than the 65535 a DSC file holds"},
        {{dat, "--size", "10X"}, 2, "invalid size '10X'"},
        {{dat, "--size", "1M", "--cylinders", "5", "--heads", "2"}, 2, "excludes"},
        {{dat, "--cylinders", "5"}, 2, "requires --heads"},
        {{dat}, 2, "--size SIZE or --cylinders C --heads H"},
        {{path("x.dsc"), "--size", "1M"}, 2, "also the name of its DSC file"},
        {{path("missing/x.dat"), "--size", "1M"}, 1, "Cannot create DAT file: " + path("missing/x.dat")},
    };
    for (const RefusalCase& c : cases) {
        std::vector<std::string> args{"create"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = run_tool(args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run.exit_status, c.exit_status);
        // rfind from position 0 only matches at the start, so this checks the message begins with
        // the tool's prefix.
        EXPECT_EQ(run.err.rfind("scsi-disc: ", 0), 0u) << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        // Checked after every case, so no refused request may leave a DAT or DSC file, nor create
        // the missing directory.
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(ScsiDiscToolTest, AMissingImageIsReportedInTheImagesOwnWords) {
    const std::string missing = path("none.dat");
    // Each of the three commands that take an image must give exactly the same one-line message
    // and status 1 for a missing DAT file.
    for (const auto& args : {std::vector<std::string>{"info", missing},
                             std::vector<std::string>{"raw", missing, "00", "00", "00", "00", "00", "00"},
                             std::vector<std::string>{"demo", missing}}) {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.exit_status, 1) << args[0];
        EXPECT_EQ(run.err, "scsi-disc: DAT file not found: " + missing + "\n") << args[0];
    }
    EXPECT_TRUE(files().empty());
}

TEST_F(ScsiDiscToolTest, RawInquiryShowsTheDiscsIdentity) {
    // INQUIRY (opcode 0x12) with an allocation length of 0x24 asks for 36 bytes, matching the
    // data-in count checked below.
    const ToolRun run = run_tool({"raw", make_disc(), "12", "00", "00", "00", "24", "00"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "Status:  0x00 GOOD")) << run.out;
    EXPECT_TRUE(contains(run.out, "Data in: 36 bytes")) << run.out;
    // Rows of the hex dump's text column: the first 8 bytes are unprintable and shown as dots,
    // followed by the vendor field; the next row is the product field.
    EXPECT_TRUE(contains(run.out, "|........ACORN   |")) << run.out;
    EXPECT_TRUE(contains(run.out, "|TAMBLIX HDD     |")) << run.out;
    EXPECT_FALSE(contains(run.out, "Sense")) << run.out;
}

// Hex words of a command that must end in CHECK CONDITION, whether its image is made read-only
// first, and the sense texts expected.
struct FailingCommandCase {
    std::vector<std::string> words;
    bool read_only;
    std::string key;
    std::string meaning;
    std::string information;
};

TEST_F(ScsiDiscToolTest, RawDecodesTheSenseOfAFailedCommand) {
    // The first CDB places the big-endian block address 0x00009DC8 in bytes 2 to 5; the last
    // writes one block at sector 5 on a read-only image, its one data byte padded out to a full
    // sector.
    const FailingCommandCase cases[] = {
        // READ(10) of sector 40,392, one past the last of a 306 x 4 disc.
        {{"28", "00", "00", "00", "9D", "C8", "00", "00", "01", "00"}, false,
         "0x05 Illegal Request", "0x21/0x00 Logical block address out of range", "40392 (0x00009DC8)"},
        {{"C0", "00", "00", "00", "00", "00"}, false,
         "0x05 Illegal Request", "0x20/0x00 Invalid command operation code", "0 (0x00000000)"},
        {{"0A", "00", "00", "05", "01", "00", "--data-out-hex", "AA"}, true,
         "0x02 Not Ready", "0x27/0x00 Write protected", "0 (0x00000000)"},
    };
    // A fresh image per case, with its own name because create refuses an existing file and a
    // read-only image must not carry over into later cases.
    int made = 0;
    for (const FailingCommandCase& c : cases) {
        SCOPED_TRACE(c.meaning);
        const std::string dat = make_disc("disc" + std::to_string(++made) + ".dat");
        if (c.read_only) fs::permissions(dat, fs::perms::owner_read);
        std::vector<std::string> args{"raw", dat};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const ToolRun run = run_tool(args);
        // Status 3 is the tool's exit status when the disc answers CHECK CONDITION.
        EXPECT_EQ(run.exit_status, 3) << run.err;
        EXPECT_TRUE(contains(run.out, "Status:  0x02 CHECK CONDITION")) << run.out;
        EXPECT_TRUE(contains(run.out, "Sense key:   " + c.key)) << run.out;
        EXPECT_TRUE(contains(run.out, "ASC/ASCQ:    " + c.meaning)) << run.out;
        EXPECT_TRUE(contains(run.out, "Information: " + c.information)) << run.out;
    }
}

TEST_F(ScsiDiscToolTest, RawWriteReachesTheDatFileAndReadBringsItBack) {
    const std::string dat = make_disc();
    const Bytes data = pattern(kSector, 0x5A);
    write_file(path("sector.bin"), data);
    // WRITE(6) of one block at sector 5; lower-case hex words are accepted.
    const ToolRun write = run_tool({"raw", dat, "0a", "00", "00", "05", "01", "00", "--data-out", path("sector.bin")});
    EXPECT_EQ(write.exit_status, 0) << write.err << write.out;
    EXPECT_EQ(sector_of(dat, 5), data);
    // The untouched sector before it shows the write landed on sector 5 itself, not on a
    // neighbour.
    EXPECT_EQ(sector_of(dat, 4), Bytes(kSector, 0));

    // READ(6) of the same block, with --out saving the data-in bytes to a file.
    const ToolRun read = run_tool({"raw", dat, "08", "00", "00", "05", "01", "00", "--out", path("back.bin")});
    EXPECT_EQ(read.exit_status, 0) << read.err;
    EXPECT_EQ(read_file(path("back.bin")), data);

    // Fewer data-out bytes than the command sends are padded with zeros.
    const ToolRun short_write = run_tool({"raw", dat, "0A", "00", "00", "06", "01", "00", "--data-out-hex", "de ad be ef"});
    EXPECT_EQ(short_write.exit_status, 0) << short_write.err;
    Bytes expected(kSector, 0);
    std::copy_n(Bytes{0xDE, 0xAD, 0xBE, 0xEF}.begin(), 4, expected.begin());
    EXPECT_EQ(sector_of(dat, 6), expected);
}

TEST_F(ScsiDiscToolTest, RawRefusesMalformedCommandsBeforeTouchingTheDisc) {
    const std::string dat = make_disc();
    // Snapshot of the whole image; none of the refused commands below may change a byte of it.
    const Bytes before = read_file(dat);
    write_file(path("big.bin"), Bytes(kSector + 1, 1));
    // Usage errors give 2; an unreadable data-out file gives 1. big.bin is one byte more than the
    // single block the WRITE(6) sends.
    const RefusalCase cases[] = {
        {{"12", "00", "00", "00", "24"}, 2, "takes a 6-byte CDB; 5 bytes given"},
        {{"28", "00", "00", "00", "00", "00"}, 2, "takes a 10-byte CDB"},
        {{"12", "zz", "00", "00", "24", "00"}, 2, "'zz' is not hex"},
        {{"00", "00", "00", "00", "00", "00", "--id", "8"}, 2, "--id"},
        {{"0A", "00", "00", "05", "01", "00"}, 2, "sends 256 data-out bytes"},
        {{"0A", "00", "00", "05", "01", "00", "--data-out", path("big.bin")}, 2, "257 given"},
        {{"0A", "00", "00", "05", "01", "00", "--data-out", path("none.bin")}, 1, path("none.bin")},
        {{"12", "00", "00", "00", "24", "00", "--data-out-hex", "00"}, 2, "takes no data-out bytes"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"raw", dat};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.exit_status, c.exit_status);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
    EXPECT_EQ(read_file(dat), before);
}

TEST_F(ScsiDiscToolTest, RawTraceShowsRegisterAccessesAndBusSteps) {
    const ToolRun run = run_tool({"raw", make_disc(), "00", "00", "00", "00", "00", "00", "--trace"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "SELECT(2)")) << run.out;
    EXPECT_TRUE(contains(run.out, "TEST UNIT READY cdb=00 00 00 00 00 00")) << run.out;
    EXPECT_TRUE(contains(run.out, "MESSAGE_IN -> BUS_FREE")) << run.out;
    // Same image as made above, through make_disc's default name; without --trace no bus steps are
    // printed.
    const ToolRun quiet = run_tool({"raw", path("disc.dat"), "00", "00", "00", "00", "00", "00"});
    EXPECT_FALSE(contains(quiet.out, "SELECT(2)")) << quiet.out;
}

TEST_F(ScsiDiscToolTest, ThePlugInCanBeNamedOrIsFoundBesideTheTool) {
    const std::string dat = make_disc();
    const std::vector<std::string> tur{"raw", dat, "00", "00", "00", "00", "00", "00"};
    EXPECT_EQ(run_tool(tur).exit_status, 0);
    // The second argument to run_tool adds environment variables; SCSI_DISC_PLUGIN naming the real
    // module must work like the default lookup beside the tool.
    EXPECT_EQ(run_tool(tur, {{"SCSI_DISC_PLUGIN", SCSI_DISC_MODULE}}).exit_status, 0);

    const ToolRun wrong_env = run_tool(tur, {{"SCSI_DISC_PLUGIN", path("nope.so")}});
    EXPECT_EQ(wrong_env.exit_status, 1);
    EXPECT_TRUE(contains(wrong_env.err, "plug-in not found: " + path("nope.so"))) << wrong_env.err;

    // Sixty-four zero bytes with a .so name exist but are not a loadable module, so the failure is
    // a load error rather than not found.
    write_file(path("fake.so"), Bytes(64, 0));
    std::vector<std::string> with_option = tur;
    with_option.insert(with_option.end(), {"--plugin", path("fake.so")});
    const ToolRun not_a_module = run_tool(with_option);
    EXPECT_EQ(not_a_module.exit_status, 1);
    EXPECT_TRUE(contains(not_a_module.err, "cannot load " + path("fake.so"))) << not_a_module.err;
}

TEST_F(ScsiDiscToolTest, DemoRunsOnItsOwnImageAndCleansUp) {
    // TMPDIR points into the test directory so the demo's own image is made there, letting files()
    // prove it was removed.
    const ToolRun run = run_tool({"demo"}, {{"TMPDIR", dir_.path().string()}});
    EXPECT_EQ(run.exit_status, 0) << run.err << run.out;
    EXPECT_TRUE(contains(run.out, "the 256 bytes came back as written")) << run.out;
    EXPECT_TRUE(contains(run.out, "Logical block address out of range")) << run.out;
    EXPECT_TRUE(contains(run.out, "hdd-0-activity-led (HDD 0) on")) << run.out;
    EXPECT_TRUE(contains(run.out, "hdd-0-activity-led (HDD 0) off")) << run.out;
    EXPECT_TRUE(contains(run.out, "[capacity] label \"Capacity: 540.7 KB\"")) << run.out;
    EXPECT_TRUE(files().empty()) << "the demo image must be removed";
}

TEST_F(ScsiDiscToolTest, DemoOnAGivenImagePutsTheWrittenSectorBack) {
    const std::string dat = make_disc();
    // The demo writes the last sector (40,391 of 306 x 4) and then restores it.
    const Bytes last = pattern(kSector, 0x33);
    {
        Bytes all = read_file(dat);
        // The last 256 bytes of the image are sector 40,391.
        std::copy(last.begin(), last.end(), all.end() - static_cast<std::ptrdiff_t>(kSector));
        write_file(dat, all);
    }
    const Bytes before = read_file(dat);
    const ToolRun run = run_tool({"demo", dat});
    EXPECT_EQ(run.exit_status, 0) << run.err << run.out;
    EXPECT_TRUE(contains(run.out, "the 256 bytes came back as written")) << run.out;
    // The whole file must equal the snapshot, so the demo restores the sector it wrote and changes
    // nothing else.
    EXPECT_EQ(read_file(dat), before);
}

}  // namespace
