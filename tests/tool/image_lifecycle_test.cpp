// scsi-disc check, resize, import, export and create --sparse, run as a
// process on temporary directories: what they print, their exit statuses, and
// the bytes they leave in the DAT and DSC files.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "disc/disc_files.h"
#include "support/temp_dir.h"
#include "tool/file_names.h"
#include "tool/tool_process.h"

namespace fs = std::filesystem;
using namespace disc_files;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Exit statuses the tests expect from the tool: 1 when a job fails, 2 for arguments it refuses, 3
// when check finds the DAT and DSC files disagree; 0 is success.
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kInconsistent = 3;
// One cylinder of the default 10 heads.
constexpr std::size_t kCylinder10 = 330 * kSector;

// Bytes that differ from their neighbours and do not repeat every 256 bytes: the i / 251 term adds
// 1 or 2 between bytes i and i + 256, so a sector moved by a whole sector no longer compares
// equal.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

Bytes zeros(std::size_t size) { return Bytes(size, 0); }

// Takes head by value and appends tail to that copy, so calls nest without touching their
// arguments, e.g. joined(joined(a, b), c).
Bytes joined(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Lists the kind of each entry in the check report's "findings" array, in report order, so a case
// can compare the whole list at once.
std::vector<std::string> kinds_of(const nlohmann::json& check) {
    std::vector<std::string> kinds;
    for (const auto& finding : check["findings"]) kinds.push_back(finding["kind"]);
    return kinds;
}

class ImageLifecycleTest : public testing::Test {
protected:
    fs::path path(const std::string& name) const { return dir_ / name; }

    std::vector<std::string> files() const { return names_in(dir_.path()); }

    // Runs check with --json, optionally with --repair, and parses its standard output; a status
    // of 1 is flagged because it is used for a failed run, where 0 and 3 both still come with a
    // report.
    nlohmann::json check_json(const fs::path& dat, bool repair = false) const {
        std::vector<std::string> args{"check", dat.string(), "--json"};
        if (repair) args.push_back("--repair");
        const ToolRun run = run_tool(args);
        EXPECT_NE(run.exit_status, kFailure) << run.err;
        return nlohmann::json::parse(run.out);
    }

    // Each fixture test gets a fresh temporary directory; path() and files() both work inside it.
    TempDir dir_;
};

// ---- check and --repair --------------------------------------------------

struct CheckCase {
    // Shown by SCOPED_TRACE so a failing expectation names its case.
    std::string name;
    // Lays out disc.dat (and disc.dsc) in the directory.
    void (*make)(const TempDir& dir);
    // Finding kinds before any repair, in the order check reports them; an empty list means
    // consistent.
    std::vector<std::string> kinds;
    int exit_status;
    // After --repair: what is left, the exit status, and the files' bytes.
    std::vector<std::string> kinds_after_repair;
    // Status of the --repair run itself, which already reports what is left after its changes.
    int exit_after_repair;
    Bytes dat_after_repair;
    Bytes dsc_after_repair;
};

// 1,000 bytes are three whole 256-byte sectors (768 bytes) plus the first 232 bytes of sector 3.
const Bytes kData = pattern(1000, 0x41);

// Each case's make is a lambda without captures, so it converts to the plain function pointer
// CheckCase holds. The repair columns show which findings --repair mends: a missing or short DSC
// is written from the DAT size and a short DAT is padded with zeros, while a long DAT, a long DSC
// and zero heads are left as found.
const CheckCase kCheckCases[] = {
    {"consistent", [](const TempDir& d) { write_file(d / "disc.dat", zeros(kCylinder10)); write_file(d / "disc.dsc", dsc_bytes(1, 10)); },
     {}, 0, {}, 0, zeros(kCylinder10), dsc_bytes(1, 10)},
    // 10,000,000 bytes: the default geometry is 118 x 10 (9,968,640 bytes).
    {"no DSC, DAT longer than the default geometry", [](const TempDir& d) { write_file(d / "disc.dat", zeros(10'000'000)); },
     {"dsc_missing", "dat_long", "dat_partial_sector"}, kInconsistent, {"dat_long", "dat_partial_sector"},
     kInconsistent, zeros(10'000'000), dsc_bytes(118, 10)},
    // 1,000 bytes: one default cylinder, whose sectors past byte 1,000 read as zeros.
    {"no DSC, short partial DAT", [](const TempDir& d) { write_file(d / "disc.dat", kData); },
     {"dsc_missing", "dat_short", "dat_partial_sector"}, kInconsistent, {}, 0,
     joined(kData, zeros(kCylinder10 - kData.size())), dsc_bytes(1, 10)},
    {"DSC file too short", [](const TempDir& d) { write_file(d / "disc.dat", zeros(2 * kCylinder10)); write_file(d / "disc.dsc", Bytes(21, 0xEE)); },
     {"dsc_short"}, kInconsistent, {}, 0, zeros(2 * kCylinder10), dsc_bytes(2, 10)},
    {"DSC file too long", [](const TempDir& d) { write_file(d / "disc.dat", zeros(kCylinder10)); write_file(d / "disc.dsc", joined(dsc_bytes(1, 10), Bytes(8, 0xEE))); },
     {"dsc_long"}, kInconsistent, {"dsc_long"}, kInconsistent, zeros(kCylinder10), joined(dsc_bytes(1, 10), Bytes(8, 0xEE))},
    {"zero heads", [](const TempDir& d) { write_file(d / "disc.dat", Bytes{}); write_file(d / "disc.dsc", dsc_bytes(5, 0)); },
     {"no_sectors"}, kInconsistent, {"no_sectors"}, kInconsistent, Bytes{}, dsc_bytes(5, 0)},
    {"DAT short of its DSC geometry", [](const TempDir& d) { write_file(d / "disc.dat", kData); write_file(d / "disc.dsc", dsc_bytes(2, 1)); },
     {"dat_short", "dat_partial_sector"}, kInconsistent, {}, 0, joined(kData, zeros(2 * 33 * kSector - kData.size())), dsc_bytes(2, 1)},
};

TEST_F(ImageLifecycleTest, CheckFindsEveryDisagreementAndRepairMendsWhatLosesNoByte) {
    // Each case uses its own TempDir rather than the fixture's, so the DAT and DSC files of one
    // case never meet the next case.
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        c.make(dir);
        const fs::path dat = dir / "disc.dat";
        // The JSON report, the exit status of a plain check, the --repair run and a final JSON
        // check are compared in that order, the last one confirming what the repair left.
        const nlohmann::json before = check_json(dat);
        EXPECT_EQ(kinds_of(before), c.kinds);
        EXPECT_EQ(before["consistent"], c.kinds.empty());
        EXPECT_EQ(run_tool({"check", dat.string()}).exit_status, c.exit_status);

        const ToolRun repair = run_tool({"check", dat.string(), "--repair"});
        EXPECT_EQ(repair.exit_status, c.exit_after_repair) << repair.out << repair.err;
        EXPECT_EQ(read_file(dat), c.dat_after_repair);
        EXPECT_EQ(read_file(dir / "disc.dsc"), c.dsc_after_repair);
        EXPECT_EQ(kinds_of(check_json(dat)), c.kinds_after_repair);
    }
}

// For 1,000 bytes with no DSC: one default cylinder is 330 sectors; sectors 0 to 3 hold bytes, so
// 326 read as zeros; 1000 - 768 = 232 bytes start sector 3; padding is 84,480 - 1,000 = 83,480
// bytes.
TEST_F(ImageLifecycleTest, CheckSaysWhatTheDiscSeesAndRepairPrintsEachChange) {
    write_file(path("disc.dat"), kData);
    const ToolRun check = run_tool({"check", path("disc.dat").string()});
    EXPECT_EQ(check.exit_status, kInconsistent);
    EXPECT_TRUE(contains(check.out, "no DSC file: the disc takes the default geometry for the DAT "
                                    "file's size, 1 cyl x 10 heads x 33 spt")) << check.out;
    EXPECT_TRUE(contains(check.out, "the last 326 sectors read as zeros")) << check.out;
    EXPECT_TRUE(contains(check.out, "its last 232 bytes are the start of sector 3")) << check.out;
    EXPECT_TRUE(contains(check.out, "Result:   3 problems, 3 of them for --repair")) << check.out;

    const ToolRun repair = run_tool({"check", path("disc.dat").string(), "--repair"});
    EXPECT_TRUE(contains(repair.out, "Repaired: wrote " + path("disc.dsc").string())) << repair.out;
    EXPECT_TRUE(contains(repair.out, "Repaired: padded " + path("disc.dat").string() +
                                         " with 83480 zero bytes to 84480")) << repair.out;
    EXPECT_TRUE(contains(repair.out, "Result:   consistent")) << repair.out;

    // A second --repair finds nothing left to change, so its repairs list is empty and the DAT
    // stays at one cylinder.
    const nlohmann::json again = check_json(path("disc.dat"), true);
    EXPECT_EQ(again["repairs"], nlohmann::json::array());
    EXPECT_EQ(again["dat_size"], kCylinder10);
}

TEST_F(ImageLifecycleTest, CheckLeavesAReadOnlyImageAloneAndAMissingOneFails) {
    write_file(path("disc.dat"), kData);
    // With the DAT read-only, --repair reports a read_only finding and changes nothing: it neither
    // pads the DAT nor writes a DSC file.
    make_read_only(path("disc.dat"));
    const nlohmann::json repaired = check_json(path("disc.dat"), true);
    EXPECT_EQ(kinds_of(repaired),
              (std::vector<std::string>{"dsc_missing", "dat_short", "dat_partial_sector", "read_only"}));
    EXPECT_EQ(repaired["repairs"], nlohmann::json::array());
    EXPECT_EQ(read_file(path("disc.dat")), kData);
    EXPECT_FALSE(fs::exists(path("disc.dsc")));

    const ToolRun missing = run_tool({"check", path("none.dat").string()});
    EXPECT_EQ(missing.exit_status, kFailure);
    // The whole of stderr is compared, so any extra line from the tool would fail this test.
    EXPECT_EQ(missing.err, "scsi-disc: DAT file not found: " + path("none.dat").string() + "\n");
}

// A read-only note alone keeps an image consistent.
TEST_F(ImageLifecycleTest, AReadOnlyImageThatAgreesIsConsistent) {
    // Geometry and size agree, so the read-only state is reported as a note only and the status
    // stays 0.
    write_file(path("disc.dat"), zeros(kCylinder10));
    write_file(path("disc.dsc"), dsc_bytes(1, 10));
    make_read_only(path("disc.dat"));
    const ToolRun run = run_tool({"check", path("disc.dat").string()});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "Note:     the DAT file has no owner write permission")) << run.out;
}

// ---- resize ----------------------------------------------------------------

class ResizeTest : public ImageLifecycleTest {
protected:
    // A 4 x 2 disc (264 sectors) with data in sector 100.
    void SetUp() override {
        // 100 zero sectors, one patterned sector, then 163 zero sectors: 264 = 4 × 2 × 33, with
        // data only at byte 100 × 256 = 25,600.
        image_ = joined(joined(zeros(100 * kSector), pattern(kSector, 9)), zeros(163 * kSector));
        write_file(dat(), image_);
        write_file(path("disc.dsc"), dsc_bytes(4, 2));
    }

    fs::path dat() const { return path("disc.dat"); }
    // Puts "resize" and the DAT path before the given options.
    ToolRun resize(std::vector<std::string> args) const {
        args.insert(args.begin(), {"resize", dat().string()});
        return run_tool(args);
    }
    // Compares against image_, so a test that changes image_ moves this baseline too.
    void expect_unchanged() const {
        EXPECT_EQ(read_file(dat()), image_);
        EXPECT_EQ(read_file(path("disc.dsc")), dsc_bytes(4, 2));
    }
    // The first count sectors of image_, which is what a shrink to count sectors should leave.
    Bytes first_sectors(std::size_t count) const {
        return Bytes(image_.begin(), image_.begin() + static_cast<std::ptrdiff_t>(count * kSector));
    }

    Bytes image_;
};

TEST_F(ResizeTest, GrowingKeepsEverySectorAndAddsZeros) {
    // Growing from 4 to 10 cylinders of 2 heads appends 6 × 2 × 33 sectors of zeros and leaves the
    // existing 264 untouched.
    const ToolRun run = resize({"--cylinders", "10"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "from 4 cyl x 2 heads x 33 spt")) << run.out;
    EXPECT_TRUE(contains(run.out, "to 10 cyl x 2 heads x 33 spt")) << run.out;
    EXPECT_EQ(read_file(dat()), joined(image_, zeros(6 * 2 * 33 * kSector)));
    EXPECT_EQ(read_file(path("disc.dsc")), dsc_bytes(10, 2));

    // By size, keeping the image's heads: 100,000 bytes need 6 cylinders of 2.
    ASSERT_EQ(resize({"--size", "100000", "--shrink"}).exit_status, 0);
    // One cylinder of 2 heads is 2 × 33 × 256 = 16,896 bytes; 100,000 / 16,896 is about 5.9, so 6
    // cylinders, two more than the original four, and --shrink is allowed here yet nothing is cut.
    EXPECT_EQ(read_file(path("disc.dsc")), dsc_bytes(6, 2));
    EXPECT_EQ(read_file(dat()), joined(image_, zeros(2 * 2 * 33 * kSector)));
    // Asking for the geometry the image already has succeeds with status 0 and reports that
    // nothing changed.
    const ToolRun same = resize({"--cylinders", "6"});
    EXPECT_EQ(same.exit_status, 0);
    EXPECT_TRUE(contains(same.out, "nothing changed")) << same.out;
}

TEST_F(ResizeTest, GrowingMakesBytesPastTheEndTheNewSectors) {
    // 300 bytes past the disc's end, unreachable now, become sector 264 and
    // the start of 265; only the bytes the file lacks are added, as zeros.
    image_ = joined(image_, pattern(300, 3));
    // The file is now 264 × 256 + 300 = 67,884 bytes; 5 cylinders need 84,480, so 16,596 zeros are
    // added after the kept 300 bytes.
    write_file(dat(), image_);
    const ToolRun grown = resize({"--cylinders", "5"});
    ASSERT_EQ(grown.exit_status, 0) << grown.err;
    EXPECT_EQ(read_file(dat()), joined(image_, zeros(5 * 2 * 33 * kSector - image_.size())));
    EXPECT_EQ(read_file(path("disc.dsc")), dsc_bytes(5, 2));
}

TEST_F(ResizeTest, ShrinkingNeedsShrinkAndKeepsDataUnlessForced) {
    // Shrinking without --shrink is refused as a usage error before any file is touched.
    const ToolRun unasked = resize({"--cylinders", "3"});
    EXPECT_EQ(unasked.exit_status, kUsage);
    EXPECT_TRUE(contains(unasked.err, "give --shrink")) << unasked.err;
    expect_unchanged();

    // 1 x 2 keeps sectors 0 to 65; sector 100 holds data.
    const ToolRun refused = resize({"--cylinders", "1", "--shrink"});
    // Sector 100 lies past the 66 sectors of 1 × 2, so the shrink fails with status 1 and the
    // message names the sector and its byte offset.
    EXPECT_EQ(refused.exit_status, kFailure);
    EXPECT_TRUE(contains(refused.err, "sector 100 (byte 25600 of the DAT file) holds data and would be cut off"))
        << refused.err;
    expect_unchanged();

    // 2 x 2 keeps sectors 0 to 131, the data among them.
    ASSERT_EQ(resize({"--cylinders", "2", "--shrink"}).exit_status, 0);
    EXPECT_EQ(read_file(dat()), first_sectors(132));
    EXPECT_EQ(read_file(path("disc.dsc")), dsc_bytes(2, 2));

    // --force lets the shrink drop sector 100 with its data, leaving 66 sectors.
    ASSERT_EQ(resize({"--cylinders", "1", "--shrink", "--force"}).exit_status, 0);
    EXPECT_EQ(read_file(dat()), first_sectors(66));
    EXPECT_EQ(read_file(path("disc.dsc")), dsc_bytes(1, 2));
}

TEST_F(ResizeTest, RefusesWhatCreateRefusesAndReadOnlyImages) {
    // Each of these geometries is refused with the usage status, and the image is checked
    // unchanged after each one.
    for (const auto& args : {std::vector<std::string>{"--cylinders", "65536"},
                             std::vector<std::string>{"--cylinders", "10", "--heads", "256"},
                             std::vector<std::string>{"--size", "200G"},
                             std::vector<std::string>{"--heads", "3"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        EXPECT_EQ(resize(args).exit_status, kUsage);
        expect_unchanged();
    }
    // A read-only DAT makes an otherwise valid resize fail with status 1 and leaves both files as
    // they were.
    make_read_only(dat());
    const ToolRun read_only = resize({"--cylinders", "10"});
    EXPECT_EQ(read_only.exit_status, kFailure);
    EXPECT_TRUE(contains(read_only.err, "read-only")) << read_only.err;
    expect_unchanged();
}

// ---- import and export -------------------------------------------------------

TEST_F(ImageLifecycleTest, ImportThenExportGivesBackTheSourceAndZeros) {
    // 100,000 bytes are more than one cylinder of 10 heads (84,480) and fit in two (168,960), so
    // import picks 2 × 10 and pads the source with 68,960 zeros.
    const Bytes source = pattern(100'000, 0x11);
    write_file(path("drive.img"), source);
    const ToolRun imported = run_tool({"import", path("drive.img").string(), path("disc.dat").string()});
    ASSERT_EQ(imported.exit_status, 0) << imported.err;
    EXPECT_TRUE(contains(imported.out, "Geometry: 2 cyl x 10 heads x 33 spt")) << imported.out;
    const Bytes disc = joined(source, zeros(2 * kCylinder10 - source.size()));
    EXPECT_EQ(read_file(path("disc.dat")), disc);
    EXPECT_EQ(read_file(path("disc.dsc")), dsc_bytes(2, 10));
    EXPECT_TRUE(check_json(path("disc.dat"))["consistent"]);

    const ToolRun exported = run_tool({"export", path("disc.dat").string(), path("back.img").string()});
    ASSERT_EQ(exported.exit_status, 0) << exported.err;
    EXPECT_EQ(read_file(path("back.img")), disc);
    // Only the files the test made remain, so import and export leave no staging file behind.
    EXPECT_EQ(files(), (std::vector<std::string>{"back.img", "disc.dat", "disc.dsc", "drive.img"}));
}

TEST_F(ImageLifecycleTest, ImportTakesAGivenGeometryOnlyWhenTheSourceFits) {
    write_file(path("drive.img"), pattern(10'000, 1));
    // 1 × 1 holds 33 × 256 = 8,448 bytes, fewer than the 10,000 of the source, so the geometry is
    // refused and no file is created.
    const ToolRun too_small = run_tool({"import", path("drive.img").string(), path("disc.dat").string(),
                                        "--cylinders", "1", "--heads", "1"});
    EXPECT_EQ(too_small.exit_status, kUsage);
    EXPECT_TRUE(contains(too_small.err, "holds 10000 bytes, more than the 8448")) << too_small.err;
    EXPECT_EQ(files(), std::vector<std::string>{"drive.img"});

    // 3 × 1 holds 25,344 bytes, so the same source fits and the DAT is padded to that size.
    ASSERT_EQ(run_tool({"import", path("drive.img").string(), path("disc.dat").string(), "--cylinders",
                        "3", "--heads", "1"}).exit_status, 0);
    EXPECT_EQ(read_file(path("disc.dsc")), dsc_bytes(3, 1));
    EXPECT_EQ(fs::file_size(path("disc.dat")), 3u * 33 * kSector);

    write_file(path("empty.img"), {});
    // An empty source and a missing one both fail with status 1, and neither leaves an e.dat
    // behind.
    EXPECT_EQ(run_tool({"import", path("empty.img").string(), path("e.dat").string()}).exit_status, kFailure);
    EXPECT_EQ(run_tool({"import", path("none.img").string(), path("e.dat").string()}).exit_status, kFailure);
    EXPECT_FALSE(fs::exists(path("e.dat")));
}

TEST_F(ImageLifecycleTest, ExportWritesExactlyTheDiscsSectors) {
    // A DAT file short of its 1 x 1 geometry, and one longer than it.
    write_file(path("short.dat"), pattern(1000, 2));
    write_file(path("short.dsc"), dsc_bytes(1, 1));
    // The export is padded with zeros up to the 8,448 bytes of 1 × 1.
    ASSERT_EQ(run_tool({"export", path("short.dat").string(), path("short.img").string()}).exit_status, 0);
    EXPECT_EQ(read_file(path("short.img")), joined(pattern(1000, 2), zeros(33 * kSector - 1000)));

    write_file(path("long.dat"), pattern(33 * kSector + 500, 3));
    write_file(path("long.dsc"), dsc_bytes(1, 1));
    // The 500 bytes past the geometry are not part of the disc, so the export stops at 8,448
    // bytes.
    ASSERT_EQ(run_tool({"export", path("long.dat").string(), path("long.img").string()}).exit_status, 0);
    const Bytes whole = pattern(33 * kSector + 500, 3);
    EXPECT_EQ(read_file(path("long.img")), Bytes(whole.begin(), whole.begin() + 33 * kSector));
}

TEST_F(ImageLifecycleTest, ImportAndExportReplaceFilesOnlyWithForce) {
    write_file(path("drive.img"), pattern(5000, 4));
    write_file(path("disc.dat"), pattern(kCylinder10, 5));
    write_file(path("disc.dsc"), dsc_bytes(1, 10));
    // Without --force, import refuses an existing DAT and leaves its bytes as they were.
    const ToolRun refused = run_tool({"import", path("drive.img").string(), path("disc.dat").string()});
    EXPECT_EQ(refused.exit_status, kFailure);
    EXPECT_TRUE(contains(refused.err, "already exists; give --force")) << refused.err;
    EXPECT_EQ(read_file(path("disc.dat")), pattern(kCylinder10, 5));

    const ToolRun not_over = run_tool({"export", path("disc.dat").string(), path("drive.img").string()});
    EXPECT_EQ(not_over.exit_status, kFailure);
    EXPECT_EQ(read_file(path("drive.img")), pattern(5000, 4));
    // Exporting onto the image's own DAT is a usage error even with --force.
    const ToolRun itself = run_tool({"export", path("disc.dat").string(), path("disc.dat").string(), "--force"});
    EXPECT_EQ(itself.exit_status, kUsage);
    EXPECT_TRUE(contains(itself.err, "is a file of the image itself")) << itself.err;

    ASSERT_EQ(run_tool({"export", path("disc.dat").string(), path("drive.img").string(), "--force"}).exit_status, 0);
    EXPECT_EQ(read_file(path("drive.img")), pattern(kCylinder10, 5));
    ASSERT_EQ(run_tool({"import", path("drive.img").string(), path("disc.dat").string(), "--force"}).exit_status, 0);
    EXPECT_EQ(read_file(path("disc.dat")), pattern(kCylinder10, 5));
    // No leftover staging files in the directory after the forced replacements.
    EXPECT_EQ(files(), (std::vector<std::string>{"disc.dat", "disc.dsc", "drive.img"}));
}

// ---- create --sparse -----------------------------------------------------

TEST_F(ImageLifecycleTest, SparseCreateExtendsTheDatFileAndInfoAndCheckSaySo) {
    // 2,000 cylinders of 255 heads: 4.3 GB that take no room.
    const ToolRun run = run_tool({"create", path("big.dat").string(), "--cylinders", "2000", "--heads",
                                  "255", "--sparse"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // 2,000 × 255 × 33 × 256 = 4,308,480,000 bytes: the DAT has that length, while both info and
    // check report under 1,000,000 bytes allocated.
    EXPECT_TRUE(contains(run.out, "(4308480000 bytes, sparse)")) << run.out;
    EXPECT_EQ(fs::file_size(path("big.dat")), 4'308'480'000u);
    EXPECT_EQ(read_file(path("big.dsc")), dsc_bytes(2000, 255));

    const nlohmann::json info = nlohmann::json::parse(run_tool({"info", path("big.dat").string(), "--json"}).out);
    EXPECT_LT(info["dat_allocated"].get<std::uint64_t>(), 1'000'000u);
    const nlohmann::json check = check_json(path("big.dat"));
    EXPECT_TRUE(check["consistent"]);
    EXPECT_LT(check["dat_allocated"].get<std::uint64_t>(), 1'000'000u);
    EXPECT_TRUE(contains(run_tool({"info", path("big.dat").string()}).out, "sparse: the unallocated parts"));

    // The raw command reads its zeros like any sector.
    const ToolRun read = run_tool({"raw", path("big.dat").string(), "28", "00", "01", "00", "00", "00", "00", "00", "01", "00"});
    EXPECT_EQ(read.exit_status, 0) << read.err;
    EXPECT_TRUE(contains(read.out, "00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00")) << read.out;
}

// ---- holes: FORMAT UNIT, import and export ------------------------------------

constexpr std::uint64_t kMiB = 1024 * 1024;

// A file of `size` zeros with `island` written at `at`: as a sparse file
// (holes around the island) or written out zero by zero.
void make_island_file(const fs::path& file, std::uint64_t size, std::uint64_t at, const Bytes& island,
                      bool sparse) {
    // A sparse start has holes all round the island; the other start allocates every zero, and
    // import must give the same bytes either way.
    if (sparse) {
        make_sparse(file, size);
    } else {
        write_file(file, zeros(size));
    }
    // pwrite writes at the given offset without moving the file position, and the file keeps its
    // size since the island lies inside it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::pwrite(fd, island.data(), island.size(), static_cast<off_t>(at)), static_cast<ssize_t>(island.size()));
    ::close(fd);
}

std::uint64_t allocated(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    // st_blocks counts 512-byte units, so this is the space the file occupies, which holes make
    // smaller than its length.
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

const std::vector<std::string> kFormatUnit{"04", "00", "00", "00", "00", "00"};

// The tool run under strace, with every ftruncate refused as a file system
// without holes refuses to extend a file.
int run_tool_without_extension(const std::vector<std::string>& args) {
    // strace follows child processes (-f), keeps its log out of the way, and makes every ftruncate
    // fail with EOPNOTSUPP, so the tool sees a file system that cannot extend a file.
    std::string command = "strace -f -qq -o /dev/null -e trace=ftruncate -e inject=ftruncate:error=EOPNOTSUPP -- ";
    command += SCSI_DISC_TOOL;
    // Each argument is put in single quotes so the shell passes it as one word.
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // The tool's exit status, or -1 when the shell did not exit normally, e.g. after a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ImageLifecycleTest, FormatUnitLeavesHolesAndCreateReservesTheBlocks) {
    // 100 × 4 × 33 × 256 = 3,379,200 bytes; without --sparse create allocates them all.
    const ToolRun created = run_tool({"create", path("disc.dat").string(), "--cylinders", "100", "--heads", "4"});
    ASSERT_EQ(created.exit_status, 0) << created.err;
    const std::uint64_t size = 100u * 4 * 33 * kSector;
    EXPECT_GE(allocated(path("disc.dat")), size) << "create without --sparse writes its zeros";
    // Rewrites the DAT with a pattern so FORMAT UNIT has data to clear.
    write_file(path("disc.dat"), pattern(size, 8));

    std::vector<std::string> format{"raw", path("disc.dat").string()};
    format.insert(format.end(), kFormatUnit.begin(), kFormatUnit.end());
    const ToolRun formatted = run_tool(format);
    ASSERT_EQ(formatted.exit_status, 0) << formatted.err;
    EXPECT_TRUE(contains(formatted.out, "0x00 GOOD")) << formatted.out;
    // After the format the DAT reads as all zeros and has no blocks allocated: its zeros are
    // holes.
    EXPECT_EQ(read_file(path("disc.dat")), zeros(size));
    EXPECT_EQ(allocated(path("disc.dat")), 0u);

    // Where the file cannot be extended the zeros are written, as before.
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own runtime truncates files too, so the injected
    // failure would meet it rather than the format.
    GTEST_SKIP() << "ftruncate refused by strace meets the address sanitizer's runtime";
#endif
    write_file(path("disc.dat"), pattern(size, 9));
    // With ftruncate refused the format still succeeds, but it writes the zeros, so they take up
    // blocks.
    ASSERT_EQ(run_tool_without_extension(format), 0);
    EXPECT_EQ(read_file(path("disc.dat")), zeros(size));
    EXPECT_GE(allocated(path("disc.dat")), size);
}

struct HoleCase {
    const char* name;
    // Selects how the source's zeros are stored; each value names one instantiation below.
    bool sparse_source;  // holes, or zeros written out
};

class ImportExportHoles : public ImageLifecycleTest, public testing::WithParamInterface<HoleCase> {};

// 24 MiB of which 64 KiB are data: the zeros of the source become holes in the
// image and in the file exported from it, whether the source had them as
// holes or as written zeros.
TEST_P(ImportExportHoles, ZeroRunsBecomeHoles) {
    // A 64 KiB island at 5 MiB inside 24 MiB; under 1 MiB allocated holds only for the sparse
    // source, which confirms the setup before the import.
    const std::uint64_t size = 24 * kMiB;
    const Bytes island = pattern(64 * 1024, 10);
    make_island_file(path("drive.img"), size, 5 * kMiB, island, GetParam().sparse_source);
    ASSERT_EQ(allocated(path("drive.img")) < kMiB, GetParam().sparse_source);

    const ToolRun imported = run_tool({"import", path("drive.img").string(), path("disc.dat").string()});
    ASSERT_EQ(imported.exit_status, 0) << imported.err;
    const Bytes source = read_file(path("drive.img"));
    const Bytes dat = read_file(path("disc.dat"));
    // The DAT is the source padded with zeros up to a whole number of cylinders.
    ASSERT_GE(dat.size(), source.size());
    EXPECT_EQ(Bytes(dat.begin(), dat.begin() + static_cast<std::ptrdiff_t>(size)), source);
    EXPECT_EQ(Bytes(dat.begin() + static_cast<std::ptrdiff_t>(size), dat.end()), zeros(dat.size() - size));
    // The island, and the zeros padding the last cylinder.
    EXPECT_LE(allocated(path("disc.dat")), island.size() + kCylinder10 + 8192);

    const ToolRun exported = run_tool({"export", path("disc.dat").string(), path("back.img").string()});
    ASSERT_EQ(exported.exit_status, 0) << exported.err;
    EXPECT_EQ(read_file(path("back.img")), dat);
    // The export has the same bytes as the DAT, yet only about the island is allocated, with an
    // 8,192-byte margin, because its padding zeros become holes as well.
    EXPECT_LE(allocated(path("back.img")), island.size() + 8192);
}

// Names the instantiations from HoleCase::name, e.g.
// Sources/ImportExportHoles.ZeroRunsBecomeHoles/SparseSource.
INSTANTIATE_TEST_SUITE_P(Sources, ImportExportHoles,
                         testing::Values(HoleCase{"SparseSource", true}, HoleCase{"WrittenZeros", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- an image attached in another process --------------------------------

// The test process holds the lock a disc attached in it would hold, as an
// emulator does; the tool is a process of its own.
class LockedImageTest : public ImageLifecycleTest {
protected:
    void SetUp() override {
        // One patterned cylinder of 10 heads with its DSC, plus a three-cylinder source for the
        // import job.
        write_file(dat(), pattern(kCylinder10, 6));
        write_file(path("disc.dsc"), dsc_bytes(1, 10));
        write_file(path("drive.img"), pattern(3 * kCylinder10, 7));
    }
    // Opens the DAT read-only and takes a flock without waiting; the lock lasts until fd_ is
    // closed in TearDown.
    void hold(int operation) {
        fd_ = ::open(dat().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(fd_, operation | LOCK_NB), 0);
    }
    void TearDown() override {
        // fd_ stays -1 when hold() never ran, so only an opened descriptor is closed, which drops
        // the lock.
        if (fd_ >= 0) ::close(fd_);
    }
    fs::path dat() const { return path("disc.dat"); }
    void expect_unchanged() const {
        EXPECT_EQ(read_file(dat()), pattern(kCylinder10, 6));
        EXPECT_EQ(read_file(path("disc.dsc")), dsc_bytes(1, 10));
    }

    // -1 when this test holds no lock.
    int fd_ = -1;
};

TEST_F(LockedImageTest, NothingChangesAnImageAWriterHasAttached) {
    // With an exclusive lock held here, every job below that would write the image, and export
    // too, fails with the same one-line message and changes nothing.
    hold(LOCK_EX);
    const std::string d = dat().string();
    for (const auto& args : {std::vector<std::string>{"resize", d, "--cylinders", "2"},
                             std::vector<std::string>{"check", d, "--repair"},
                             std::vector<std::string>{"import", path("drive.img").string(), d, "--force"},
                             std::vector<std::string>{"create", d, "--size", "1M", "--force"},
                             std::vector<std::string>{"create", d, "--size", "1M", "--force", "--sparse"},
                             std::vector<std::string>{"export", d, path("out.img").string()}}) {
        SCOPED_TRACE(args[0]);
        // The DAT is cut to 1,000 bytes so --repair would have padding to do; after the refusal it
        // is still 1,000 bytes and is then restored.
        if (args[0] == "check") fs::resize_file(dat(), 1000);  // something to repair
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.exit_status, kFailure) << run.out;
        EXPECT_EQ(run.err, "scsi-disc: Image in use by another process: " + d + "\n");
        if (args[0] == "check") {
            EXPECT_EQ(fs::file_size(dat()), 1000u);
            write_file(dat(), pattern(kCylinder10, 6));
        }
        expect_unchanged();
    }
    // No staging file, and no out.img from the refused export.
    EXPECT_EQ(files(), (std::vector<std::string>{"disc.dat", "disc.dsc", "drive.img"}));
    // Reading the files only, check and info need no lock.
    EXPECT_EQ(run_tool({"check", d}).exit_status, 0);
    EXPECT_EQ(run_tool({"info", d}).exit_status, 0);
}

TEST_F(LockedImageTest, AReaderLetsExportThroughButNotResize) {
    // A shared lock admits export, which only reads the image, while resize is still refused with
    // status 1.
    hold(LOCK_SH);
    EXPECT_EQ(run_tool({"export", dat().string(), path("out.img").string()}).exit_status, 0);
    EXPECT_EQ(read_file(path("out.img")), pattern(kCylinder10, 6));
    EXPECT_EQ(run_tool({"resize", dat().string(), "--cylinders", "2"}).exit_status, kFailure);
    expect_unchanged();
}

}  // namespace
