// scsi-disc snapshot, compare and checksum, and the export/import streams,
// run as a process on real files: checked against sha256sum, cmp, qemu-img
// compare and zstd, on ext4, a mounted tmpfs and a loop-mounted XFS.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "disc/disc_files.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"
#include "support/xfs_loop_mount.h"
#include "tool/file_names.h"
#include "tool/sector_bytes.h"
#include "tool/tool_process.h"

namespace fs = std::filesystem;
using namespace disc_files;

namespace {

using Bytes = std::vector<std::uint8_t>;

// kDiffer and kFailure share the value 1, so a test reads which one is meant from the case, not
// from the status; 0 means the same disc and kUsage marks a bad command line.
constexpr int kDiffer = 1;
constexpr int kFailure = 1;
constexpr int kUsage = 2;
// 306 x 4 x 33 sectors, the geometry of the streams' example.
constexpr std::uint16_t kCylinders = 306;
constexpr std::uint8_t kHeads = 4;
// 306 × 4 × 33 is 40392 sectors, the count the expected text of compare names.
constexpr std::size_t kDiscBytes = std::size_t{kCylinders} * kHeads * 33 * kSector;

// exit_status stays -1 when popen fails or the shell ends by a signal, so such a run never matches
// a real status.
struct ShellRun {
    int exit_status = -1;
    std::string out;
};

// Runs `command` with /bin/sh and returns its exit status and standard output.
ShellRun shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[4096];
    // Reads to end of stream before pclose, so the child never blocks on a full pipe while pclose
    // waits for it.
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.out.append(chunk, got);
    // pclose waits for the shell and returns its wait status, which WIFEXITED and WEXITSTATUS take
    // apart.
    const int status = ::pclose(pipe);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Gives the bytes back as a string, as JSON parsing of a snapshot record needs.
std::string read_file_text(const fs::path& path) {
    const Bytes bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

// Built by appending: g++ 12 warns falsely of overlap in "'" + string at -O3.
std::string quoted(const fs::path& path) {
    std::string text(1, '\'');
    text.append(path.string()).append(1, '\'');
    return text;
}

// SCSI_DISC_TOOL is the tool's path, quoted for use in shell pipelines beside run_tool.
std::string tool() { return quoted(SCSI_DISC_TOOL); }

// The hex digest sha256sum gives for a file.
std::string sha256sum(const fs::path& path) { return shell("sha256sum " + quoted(path)).out.substr(0, 64); }

// Pads with zeros or truncates to exactly `size` bytes, which is how the tests build short, long
// and exact DAT files from one pattern.
Bytes with_size(Bytes bytes, std::size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

// Every sector of a disc of `sectors` sectors, as the test itself counts
// them: the first that differs and how many do, zeros past either's end.
struct SectorDifference {
    std::optional<std::size_t> first;
    std::size_t count = 0;
};

SectorDifference differing_sectors(Bytes a, Bytes b) {
    const std::size_t size = std::max(a.size(), b.size());
    // Rounds up, so a trailing partial sector is counted as a sector.
    const std::size_t sectors = (size + kSector - 1) / kSector;
    a.resize(sectors * kSector, 0);
    b.resize(sectors * kSector, 0);
    SectorDifference difference;
    for (std::size_t lba = 0; lba < sectors; ++lba) {
        if (std::memcmp(a.data() + lba * kSector, b.data() + lba * kSector, kSector) == 0) continue;
        // first is set once, at the lowest differing LBA; count keeps going over all sectors.
        if (!difference.first) difference.first = lba;
        ++difference.count;
    }
    return difference;
}

class ImageToolsTest : public testing::Test {
protected:
    // Every file a test makes lives under the fixture's own temporary directory.
    fs::path path(const std::string& name) const { return dir_ / name; }

    // disc.dat (or `name`) with `bytes` and the DSC file of the geometry.
    fs::path make_image(const Bytes& bytes, std::uint16_t cylinders = kCylinders, std::uint8_t heads = kHeads,
                        const std::string& name = "disc") const {
        // Rewriting a name in a loop replaces both files, so each case starts from its own image.
        write_file(path(name + ".dat"), bytes);
        write_file(path(name + ".dsc"), dsc_bytes(cylinders, heads));
        // The .dat path is what the tool is given; the .dsc beside it supplies the geometry.
        return path(name + ".dat");
    }

    TempDir dir_;
};

// ---- checksum ---------------------------------------------------------------

struct ChecksumCase {
    std::string name;
    // What the checksum case writes as disc.dat, of any length.
    Bytes dat;
    // The disc's bytes, which sha256sum is given as a file of their own.
    Bytes disc;
};

TEST_F(ImageToolsTest, ChecksumIsSha256sumOfEverySectorOfTheGeometry) {
    // Exactly one disc of bytes, so the cases below cut, pad or pass it through.
    const Bytes data = pattern(kDiscBytes, 3);
    const ChecksumCase cases[] = {
        {"exact", data, data},
        {"short DAT: the missing sectors count as zeros", with_size(data, 5000), with_size(with_size(data, 5000), kDiscBytes)},
        {"long DAT: bytes past the disc's end do not count", with_size(data, kDiscBytes + 777), data},
        {"empty DAT", {}, Bytes(kDiscBytes, 0)},
    };
    // The same disc.dat and disc.bytes are rewritten for each case.
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dat = make_image(c.dat);
        write_file(path("disc.bytes"), c.disc);
        const ToolRun run = run_tool({"checksum", dat.string()});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        // The tool's line keeps sha256sum's layout: digest, two spaces, the path as given,
        // newline.
        EXPECT_EQ(run.out, sha256sum(path("disc.bytes")) + "  " + dat.string() + "\n");
        // Only when the DAT file is exactly the disc's length is sha256sum of the file itself the
        // same digest, so only then is the whole line compared with sha256sum's own.
        if (c.dat.size() == kDiscBytes) {
            EXPECT_EQ(run.out, shell("sha256sum " + quoted(dat)).out);
        }
    }
}

TEST_F(ImageToolsTest, ChecksumOfASparseImageReadsItsHolesAsZeros) {
    // A hole, then data, then a hole to past the end of a short DAT file.
    const fs::path dat = path("disc.dat");
    // A sparse file half the disc long, all of it a hole to start with.
    make_sparse(dat, kDiscBytes / 2);
    {
        const int fd = ::open(dat.c_str(), O_WRONLY);
        const Bytes middle = pattern(70000, 9);
        // 70000 bytes at 1 MiB; what lies before and after stays unwritten, and the file ends at
        // half the disc.
        ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), 1 << 20), static_cast<ssize_t>(middle.size()));
        ::close(fd);
    }
    write_file(path("disc.dsc"), dsc_bytes(kCylinders, kHeads));
    // Reading the sparse file gives zeros in its holes, and padding to the disc's length adds the
    // zeros the tool must count past the file's end.
    write_file(path("disc.bytes"), with_size(read_file(dat), kDiscBytes));
    const ToolRun run = run_tool({"checksum", dat.string(), "--json"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["sha256"], sha256sum(path("disc.bytes")));
    EXPECT_EQ(json["cylinders"], kCylinders);
    EXPECT_EQ(json["heads"], kHeads);
    // total_sectors and bytes describe the geometry, not the half-length file.
    EXPECT_EQ(json["total_sectors"], kDiscBytes / kSector);
    EXPECT_EQ(json["bytes"], kDiscBytes);

    // info with --checksum reports the same digest in text and in JSON, so both paths must agree
    // with checksum's.
    const ToolRun info = run_tool({"info", dat.string(), "--checksum"});
    EXPECT_TRUE(contains(info.out, "SHA-256:       " + json["sha256"].get<std::string>() + "\n")) << info.out;
    const auto info_json = nlohmann::json::parse(run_tool({"info", dat.string(), "--json", "--checksum"}).out);
    EXPECT_EQ(info_json["sha256"], json["sha256"]);
    EXPECT_EQ(info_json["cylinders"], kCylinders);
}

TEST_F(ImageToolsTest, ChecksumNamesTheImageItCannotRead) {
    // Neither failure may print a partial result on standard output.
    const ToolRun missing = run_tool({"checksum", path("none.dat").string()});
    EXPECT_EQ(missing.exit_status, kFailure);
    EXPECT_TRUE(contains(missing.err, path("none.dat").string())) << missing.err;
    EXPECT_EQ(missing.out, "");
    // A directory named like a DAT file must be refused and named too.
    fs::create_directory(path("dir.dat"));
    const ToolRun directory = run_tool({"checksum", path("dir.dat").string()});
    EXPECT_EQ(directory.exit_status, kFailure);
    EXPECT_TRUE(contains(directory.err, path("dir.dat").string())) << directory.err;
}

// ---- compare ----------------------------------------------------------------

struct CompareCase {
    std::string name;
    Bytes a;
    Bytes b;
};

// Two images of one geometry, against cmp and qemu-img compare of their DAT
// files (of equal length, where all three mean the same by "the same") and
// against the test's own count of differing sectors.
TEST_F(ImageToolsTest, CompareAgreesWithCmpAndQemuImgOnTheDatFiles) {
    const Bytes data = pattern(kDiscBytes, 5);
    Bytes one_byte = data;
    // Flipping one bit of one byte makes exactly one sector differ.
    one_byte[700 * kSector + 255] ^= 1;  // the last byte of sector 700
    Bytes scattered = data;
    // LBA 40391 is the disc's last sector, so a difference at the very end must be counted.
    for (const std::size_t lba : {3u, 4u, 1000u, 40391u}) scattered[lba * kSector + 17] ^= 0xFF;
    const CompareCase cases[] = {
        {"same", data, data},
        {"one byte of one sector", data, one_byte},
        {"four sectors, the last among them", data, scattered},
        {"first byte", data, [&] { Bytes b = data; b[0] ^= 0x80; return b; }()},
        {"all zeros against data", Bytes(kDiscBytes, 0), data},
    };
    // a and b are rewritten for each case, so each compare sees only that case's pair.
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path a = make_image(c.a, kCylinders, kHeads, "a");
        const fs::path b = make_image(c.b, kCylinders, kHeads, "b");
        const ToolRun run = run_tool({"compare", a.string(), b.string(), "--json"});
        const ShellRun cmp = shell("cmp " + quoted(a) + " " + quoted(b));
        // -q keeps qemu-img quiet; -f raw and -F raw stop it from probing the files' formats.
        const ShellRun qemu = shell("qemu-img compare -q -f raw -F raw " + quoted(a) + " " + quoted(b));
        // cmp and qemu-img compare both exit 0 when the same and 1 when they differ, the values
        // the tool is checked against here.
        EXPECT_EQ(run.exit_status, cmp.exit_status) << run.err << cmp.out;
        EXPECT_EQ(run.exit_status, qemu.exit_status) << run.err;
        const auto json = nlohmann::json::parse(run.out);
        // The test's own sector count, independent of the tool, is what the JSON fields are held
        // to.
        const SectorDifference expected = differing_sectors(c.a, c.b);
        EXPECT_EQ(json["same"], !expected.first);
        EXPECT_EQ(json["differing_sectors"], expected.count);
        EXPECT_EQ(json["compared_sectors"], kDiscBytes / kSector);
        if (expected.first) {
            EXPECT_EQ(json["first_differing_lba"], *expected.first);
            // cmp counts bytes from 1: "a b differ: byte N, line M".
            const std::size_t at = cmp.out.find("byte ");
            ASSERT_NE(at, std::string::npos) << cmp.out;
            // Byte N counted from 1 lies in LBA (N - 1) / kSector, so byte 1 lies in LBA 0.
            EXPECT_EQ((std::stoull(cmp.out.substr(at + 5)) - 1) / kSector, *expected.first);
            // The text form without --json is checked as a whole line, counts included.
            const ToolRun text = run_tool({"compare", a.string(), b.string()});
            EXPECT_EQ(text.out, "Discs differ: first at LBA " + std::to_string(*expected.first) + ", " +
                                    std::to_string(expected.count) + " of 40392 sectors differ\n");
        } else {
            EXPECT_TRUE(json["first_differing_lba"].is_null());
            EXPECT_EQ(run_tool({"compare", a.string(), b.string()}).out, "Same disc: all 40392 sectors match\n");
        }
    }
}

// DAT files of other lengths hold the same disc when what one lacks is zeros,
// as qemu-img compare (not in strict mode) finds for raw files; cmp, which
// stops at the end of the shorter file, says they differ.
TEST_F(ImageToolsTest, CompareCountsSectorsPastAShortDatFileAsZeros) {
    // 9000 bytes of pattern followed by zeros out to the disc's length.
    const Bytes data = with_size(pattern(9000, 1), kDiscBytes);
    const fs::path a = make_image(data, kCylinders, kHeads, "a");
    // b holds only the 9000 bytes; its missing sectors read as the zeros a has.
    const fs::path b = make_image(with_size(data, 9000), kCylinders, kHeads, "b");
    EXPECT_EQ(run_tool({"compare", a.string(), b.string()}).exit_status, 0);
    EXPECT_EQ(shell("qemu-img compare -q -f raw -F raw " + quoted(a) + " " + quoted(b)).exit_status, 0);

    // A long DAT file's tail lies past the disc: it does not count.
    write_file(b, with_size(data, kDiscBytes + 4096));
    {
        const int fd = ::open(b.c_str(), O_WRONLY);
        // Offset kDiscBytes + 100 lies past the last sector, so compare ignores it and still exits
        // 0.
        ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(kDiscBytes + 100)), 4);
        ::close(fd);
    }
    EXPECT_EQ(run_tool({"compare", a.string(), b.string()}).exit_status, 0);
}

TEST_F(ImageToolsTest, CompareOfOtherGeometriesPrintsBoth) {
    // 612 × 2 equals 306 × 4, so both images hold 40392 sectors of the same bytes.
    const Bytes data = pattern(kDiscBytes, 2);
    const fs::path a = make_image(data, kCylinders, kHeads, "a");
    // The same bytes, as 612 cylinders of 2 heads.
    const fs::path b = make_image(data, 612, 2, "b");
    const ToolRun run = run_tool({"compare", a.string(), b.string()});
    // Differing geometry alone makes the discs differ, even though every byte matches.
    EXPECT_EQ(run.exit_status, kDiffer);
    EXPECT_EQ(run.out, "Geometries differ:\n  " + a.string() + ": 306 cyl x 4 heads x 33 spt (40392 sectors)\n  " +
                           b.string() + ": 612 cyl x 2 heads x 33 spt (40392 sectors)\n");
    const auto json = nlohmann::json::parse(run_tool({"compare", a.string(), b.string(), "--json"}).out);
    EXPECT_EQ(json["same"], false);
    EXPECT_EQ(json["geometry_differs"], true);
    EXPECT_EQ(json["a"]["cylinders"], kCylinders);
    EXPECT_EQ(json["b"]["cylinders"], 612);
    // No sectors are compared when geometries differ, so there is no first differing LBA.
    EXPECT_TRUE(json["first_differing_lba"].is_null());
}

// A file without a DSC file beside it is flat: its bytes against the
// image's sectors.
TEST_F(ImageToolsTest, CompareTakesAFlatFileByItsBytes) {
    const Bytes data = with_size(pattern(30000, 4), kDiscBytes);
    const fs::path image = make_image(data);
    // export writes the disc's sectors as a flat file, with no DSC file beside it.
    ASSERT_EQ(run_tool({"export", image.string(), path("flat.img").string()}).exit_status, 0);
    const ToolRun exported = run_tool({"compare", image.string(), path("flat.img").string(), "--json"});
    EXPECT_EQ(exported.exit_status, 0) << exported.out << exported.err;
    const auto json = nlohmann::json::parse(exported.out);
    EXPECT_EQ(json["b"]["kind"], "flat");
    EXPECT_EQ(json["a"]["kind"], "image");

    // Without the trailing zeros: the same disc, either way round.
    write_file(path("cut.img"), with_size(data, 30000));
    // The flat file may be the first argument as well as the second.
    EXPECT_EQ(run_tool({"compare", path("cut.img").string(), image.string()}).exit_status, 0);
    // Data past the disc's end in the flat file differs, at its sector.
    Bytes longer = with_size(data, kDiscBytes + 2 * kSector);
    longer.back() = 1;
    write_file(path("long.img"), longer);
    const ToolRun run = run_tool({"compare", image.string(), path("long.img").string(), "--json"});
    EXPECT_EQ(run.exit_status, kDiffer);
    const auto long_json = nlohmann::json::parse(run.out);
    // The disc's sectors are 0 to 40391; the extra ones are 40392 and 40393, and only 40393 holds
    // a nonzero byte, so it is the first and only differing sector.
    EXPECT_EQ(long_json["first_differing_lba"], kDiscBytes / kSector + 1);
    EXPECT_EQ(long_json["differing_sectors"], 1);
}

TEST_F(ImageToolsTest, CompareNamesAFileItCannotReadAndRefusesABadCommandLine) {
    // One sector of zeros is enough; the test is about the other argument.
    const fs::path image = make_image(Bytes(kSector, 0));
    // A missing file and a directory, each put in both positions on the command line.
    for (const std::string& bad : {path("none.dat").string(), dir_.path().string()}) {
        SCOPED_TRACE(bad);
        for (const auto& args : {std::vector<std::string>{"compare", image.string(), bad},
                                 std::vector<std::string>{"compare", bad, image.string()}}) {
            const ToolRun run = run_tool(args);
            EXPECT_EQ(run.exit_status, kFailure);
            EXPECT_EQ(run.out, "");
            // Errors carry the tool's prefix and the path that failed.
            EXPECT_TRUE(contains(run.err, "scsi-disc: ") && contains(run.err, bad)) << run.err;
        }
    }
    // compare needs two paths; one is a usage error.
    EXPECT_EQ(run_tool({"compare", image.string()}).exit_status, kUsage);
    // --strict is not an option compare takes, so it is refused as usage rather than run.
    EXPECT_EQ(run_tool({"compare", image.string(), image.string(), "--strict"}).exit_status, kUsage);
}

// ---- snapshots --------------------------------------------------------------

class SnapshotTest : public ImageToolsTest {
protected:
    // Each test starts from disc.dat holding original_ and the standard geometry's DSC file.
    void SetUp() override { dat_ = make_image(original_); }

    // Prefixes "snapshot" to the action and its arguments.
    ToolRun snapshot(const std::vector<std::string>& words) const {
        std::vector<std::string> args{"snapshot"};
        args.insert(args.end(), words.begin(), words.end());
        return run_tool(args);
    }
    nlohmann::json list_json() const {
        const ToolRun run = snapshot({"list", dat_.string(), "--json"});
        // Any list failure is reported here, so tests can index the result directly.
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return nlohmann::json::parse(run.out);
    }
    // Snapshots of an image go in a folder named after its DAT file plus ".snapshots".
    fs::path folder() const { return path("disc.dat.snapshots"); }
    // Checks both files of the image, so a restore that missed the DSC file would fail here.
    void expect_original() const {
        EXPECT_EQ(read_file(dat_), original_);
        EXPECT_EQ(read_file(path("disc.dsc")), dsc_bytes(kCylinders, kHeads));
    }

    // 50000 pattern bytes padded to three sectors short of the disc, so the DAT file is shorter
    // than the disc and dat_size can be told from the disc's size.
    const Bytes original_ = with_size(pattern(50000, 8), kDiscBytes - 3 * kSector);
    fs::path dat_;
};

TEST_F(SnapshotTest, SaveChangeRestoreGivesBackBothFilesAndListSaysWhatMatches) {
    const ToolRun saved = snapshot({"save", dat_.string(), "before"});
    ASSERT_EQ(saved.exit_status, 0) << saved.err;
    // The checksum of the image as saved, kept to check what list records for "before".
    const std::string checksum = run_tool({"checksum", dat_.string()}).out.substr(0, 64);
    EXPECT_TRUE(contains(saved.out, "Saved " + dat_.string() + " as snapshot before (306 cyl x 4 heads x 33 spt")) << saved.out;
    // A snapshot is three files: the DAT copy, the DSC copy and a JSON record.
    EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"before.dat", "before.dsc", "before.json"}));
    EXPECT_EQ(read_file(folder() / "before.dat"), original_);
    // The saved DAT copy is read-only for all.
    EXPECT_EQ(fs::status(folder() / "before.dat").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // A program wrecks the disc: other sectors and another geometry.
    write_file(dat_, pattern(kDiscBytes * 2, 99));
    write_file(path("disc.dsc"), dsc_bytes(612, 4));
    ASSERT_EQ(snapshot({"save", dat_.string(), "after"}).exit_status, 0);
    // list compares each snapshot with the current image: "after" matches, "before" does not.
    nlohmann::json list = list_json();
    ASSERT_EQ(list["snapshots"].size(), 2u);
    EXPECT_EQ(list["snapshots"][0]["name"], "before");
    EXPECT_EQ(list["snapshots"][0]["matches_image"], false);
    EXPECT_EQ(list["snapshots"][0]["sha256"], checksum);
    // Taken at the first list, and kept in the record.
    EXPECT_EQ(nlohmann::json::parse(read_file_text(folder() / "before.json"))["sha256"], checksum);
    EXPECT_EQ(list["snapshots"][0]["cylinders"], kCylinders);
    EXPECT_EQ(list["snapshots"][0]["dat_size"], original_.size());
    EXPECT_EQ(list["snapshots"][1]["name"], "after");
    EXPECT_EQ(list["snapshots"][1]["matches_image"], true);
    EXPECT_EQ(list["snapshots"][1]["cylinders"], 612);
    // What jq reads of it, as a script would.
    EXPECT_EQ(shell(tool() + " snapshot list " + quoted(dat_) + " --json | jq -r '.snapshots[0].taken'").out,
              list["snapshots"][0]["taken"].get<std::string>() + "\n");

    // Restoring brings back the old DAT file, shorter than the current one, and the old
    // 306-cylinder DSC file.
    const ToolRun restored = snapshot({"restore", dat_.string(), "before"});
    ASSERT_EQ(restored.exit_status, 0) << restored.err;
    expect_original();
    // Nothing but the image, its DSC file and the snapshot folder is left in the directory
    // afterwards.
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"disc.dat", "disc.dat.snapshots", "disc.dsc"}));
    list = list_json();
    EXPECT_EQ(list["snapshots"][0]["matches_image"], true);
    EXPECT_EQ(list["snapshots"][1]["matches_image"], false);
    // The text listing shows the name, the geometry and the DAT file's size.
    const ToolRun text = snapshot({"list", dat_.string()});
    EXPECT_TRUE(contains(text.out, "before  ")) << text.out;
    EXPECT_TRUE(contains(text.out, "306 cyl x 4 heads x 33 spt")) << text.out;
    EXPECT_TRUE(contains(text.out, std::to_string(original_.size()))) << text.out;

    ASSERT_EQ(snapshot({"delete", dat_.string(), "after"}).exit_status, 0);
    EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"before.dat", "before.dsc", "before.json"}));
    ASSERT_EQ(snapshot({"delete", dat_.string(), "before"}).exit_status, 0);
    // Deleting the last snapshot removes the folder itself.
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(snapshot({"list", dat_.string()}).out, "No snapshots of " + dat_.string() + "\n");
    // Deleting snapshots never touches the image.
    expect_original();
}

TEST_F(SnapshotTest, NamesThatAreNotOneFileNameAreRefused) {
    // The empty name, a hidden name, a parent reference, names with a slash or a newline, and a
    // name of 201 characters.
    const std::vector<std::string> names{"", ".hidden", "..", "a/b", "../up", "line\nbreak", std::string(201, 'x')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        for (const char* action : {"save", "restore", "delete"}) {
            const ToolRun run = snapshot({action, dat_.string(), name});
            EXPECT_EQ(run.exit_status, kUsage) << run.err;
        }
    }
    // No refused name may create the snapshot folder.
    EXPECT_FALSE(fs::exists(folder()));
    // "../up" would have landed beside the image as up.dat.
    EXPECT_FALSE(fs::exists(path("up.dat")));
    // Spaces and non-ASCII letters are accepted as one file name.
    ASSERT_EQ(snapshot({"save", dat_.string(), "with space and ünïcode"}).exit_status, 0);
    EXPECT_TRUE(fs::exists(folder() / "with space and ünïcode.dat"));
    // save needs a name; list takes none and no --force; an unknown action is a usage error.
    EXPECT_EQ(snapshot({"save", dat_.string()}).exit_status, kUsage);
    EXPECT_EQ(snapshot({"list", dat_.string(), "name"}).exit_status, kUsage);
    EXPECT_EQ(snapshot({"list", dat_.string(), "--force"}).exit_status, kUsage);
    EXPECT_EQ(snapshot({"undo", dat_.string(), "name"}).exit_status, kUsage);
}

TEST_F(SnapshotTest, SaveReplacesOnlyWithForceAndRestoreNeedsAKnownName) {
    ASSERT_EQ(snapshot({"save", dat_.string(), "s"}).exit_status, 0);
    // The image changes so the replaced snapshot can be told from the first.
    write_file(dat_, pattern(1000, 1));
    const ToolRun again = snapshot({"save", dat_.string(), "s"});
    EXPECT_EQ(again.exit_status, kFailure);
    EXPECT_TRUE(contains(again.err, "already exists; give --force")) << again.err;
    // The refused save leaves the earlier snapshot's DAT file as it was.
    EXPECT_EQ(read_file(folder() / "s.dat"), original_);
    ASSERT_EQ(snapshot({"save", dat_.string(), "s", "--force"}).exit_status, 0);
    EXPECT_EQ(read_file(folder() / "s.dat"), pattern(1000, 1));
    // Replacing leaves no extra files in the folder.
    EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"s.dat", "s.dsc", "s.json"}));

    const ToolRun unknown = snapshot({"restore", dat_.string(), "t"});
    EXPECT_EQ(unknown.exit_status, kFailure);
    EXPECT_TRUE(contains(unknown.err, "no snapshot t of " + dat_.string())) << unknown.err;
    EXPECT_EQ(snapshot({"delete", dat_.string(), "t"}).exit_status, kFailure);
    // Failed restore and delete leave the image as it was.
    EXPECT_EQ(read_file(dat_), pattern(1000, 1));

    // A snapshot whose DAT file went before its checksum was taken: listed,
    // matching nothing known; restoring it fails and leaves the image.
    ASSERT_EQ(snapshot({"save", dat_.string(), "gone"}).exit_status, 0);
    // Removed before any list ran, so its record holds no checksum.
    fs::remove(folder() / "gone.dat");
    const auto list = list_json();
    ASSERT_EQ(list["snapshots"].size(), 2u);
    EXPECT_TRUE(list["snapshots"][1]["sha256"].is_null());
    EXPECT_TRUE(list["snapshots"][1]["matches_image"].is_null());
    // s was saved with --force from the current image, so it matches.
    EXPECT_EQ(list["snapshots"][0]["matches_image"], true);
    const ToolRun gone = snapshot({"restore", dat_.string(), "gone"});
    EXPECT_EQ(gone.exit_status, kFailure);
    // The error names the snapshot DAT file that is missing.
    EXPECT_TRUE(contains(gone.err, (folder() / "gone.dat").string())) << gone.err;
    EXPECT_EQ(read_file(dat_), pattern(1000, 1));
}

TEST_F(SnapshotTest, SaveKeepsTheHolesOfASparseImage) {
    const fs::path big = path("big.dat");
    // A 1 GiB sparse image with a geometry of 12710 cylinders of 10 heads.
    make_sparse(big, 1ULL << 30);
    write_file(path("big.dsc"), dsc_bytes(12710, 10));
    {
        const int fd = ::open(big.c_str(), O_WRONLY);
        const Bytes sector = pattern(kSector, 3);
        // One sector of data at 300 MiB; the rest of the file stays a hole.
        ASSERT_EQ(::pwrite(fd, sector.data(), sector.size(), 300 << 20), static_cast<ssize_t>(kSector));
        ::close(fd);
    }
    const ToolRun saved = snapshot({"save", big.string(), "sparse"});
    ASSERT_EQ(saved.exit_status, 0) << saved.err;
    const fs::path copy = path("big.dat.snapshots") / "sparse.dat";
    EXPECT_EQ(fs::file_size(copy), 1ULL << 30);
    struct stat status {};
    ASSERT_EQ(::stat(copy.c_str(), &status), 0);
    // st_blocks counts 512-byte units, so the copy has less than 1 MiB allocated though it is 1
    // GiB long.
    EXPECT_LT(status.st_blocks * 512, 1 << 20);
    // Changing the DSC file before the restore checks that restore puts it back: compare below
    // exits 0 only if the geometries match again.
    write_file(path("big.dsc"), dsc_bytes(1, 10));
    ASSERT_EQ(snapshot({"restore", big.string(), "sparse"}).exit_status, 0);
    ASSERT_EQ(::stat(big.c_str(), &status), 0);
    // The restored image keeps its holes as well.
    EXPECT_LT(status.st_blocks * 512, 1 << 20);
    EXPECT_EQ(run_tool({"compare", big.string(), copy.string()}).exit_status, 0);
}

// The test process holds the lock a disc attached in an emulator holds.
TEST_F(SnapshotTest, RestoreWaitsForNoOneAndSaveOnlyForAWriter) {
    ASSERT_EQ(snapshot({"save", dat_.string(), "s"}).exit_status, 0);
    write_file(dat_, pattern(4096, 2));
    const Bytes changed = read_file(dat_);
    // First a shared lock, as a reader holds, then an exclusive one, as a writer holds.
    for (const int held : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(held == LOCK_SH ? "a reader" : "a writer");
        // O_CLOEXEC keeps the descriptor, and with it the lock, out of the tool processes started
        // below.
        const int fd = ::open(dat_.c_str(), O_RDONLY | O_CLOEXEC);
        // LOCK_NB makes the test fail at once rather than wait if the lock cannot be taken.
        ASSERT_EQ(::flock(fd, held | LOCK_NB), 0);
        const ToolRun restore = snapshot({"restore", dat_.string(), "s"});
        // Restore is refused under either lock, with the exact message, and the image is left as
        // changed.
        EXPECT_EQ(restore.exit_status, kFailure);
        EXPECT_EQ(restore.err, "scsi-disc: Image in use by another process: " + dat_.string() + "\n");
        EXPECT_EQ(read_file(dat_), changed);
        const ToolRun save = snapshot({"save", dat_.string(), "t"});
        // Save succeeds beside a reader and fails beside a writer.
        EXPECT_EQ(save.exit_status, held == LOCK_SH ? 0 : kFailure) << save.err;
        const auto list = list_json();
        // Under a writer's lock list cannot compare the image, so matches_image is null; under a
        // reader it is known.
        EXPECT_EQ(list["snapshots"][0]["matches_image"].is_null(), held == LOCK_EX);
        ::close(fd);
        // Clears t for the next pass; when the save failed there is nothing to delete and the
        // result is not checked.
        snapshot({"delete", dat_.string(), "t"});
    }
    // Neither pass leaves stray files beside the image.
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"disc.dat", "disc.dat.snapshots", "disc.dsc"}));
    ASSERT_EQ(snapshot({"restore", dat_.string(), "s"}).exit_status, 0);
    expect_original();
}

// Where the file system shares blocks, a snapshot of a large image takes
// next to no room; elsewhere (tmpfs) it is a copy.
TEST(SnapshotFileSystemTest, SaveSharesBlocksOnXfsAndCopiesOnTmpfs) {
    const XfsLoopMount xfs;
    // Without a loop-mounted XFS file system the test is skipped, with the reason the mount gave.
    if (!xfs.mounted()) GTEST_SKIP() << xfs.refusal();
    // 64 MiB of data, so a full copy would take far more than the 8 MiB allowed below.
    const Bytes data = pattern(64 << 20, 6);
    write_file(xfs / "disc.dat", data);
    write_file(xfs / "disc.dsc", dsc_bytes(7944, 1));
    const auto free_space = [&] { return fs::space(xfs / "disc.dat").available; };
    const auto before = static_cast<double>(free_space());
    const ToolRun saved = run_tool({"snapshot", "save", (xfs / "disc.dat").string(), "shared"});
    ASSERT_EQ(saved.exit_status, 0) << saved.err;
    EXPECT_TRUE(contains(saved.out, "blocks shared with the image")) << saved.out;
    // Free space falls by less than 8 MiB, so the snapshot shares the image's blocks.
    EXPECT_LT(before - static_cast<double>(free_space()), 8 << 20);
    write_file(xfs / "disc.dat", pattern(1000, 7));
    ASSERT_EQ(run_tool({"snapshot", "restore", (xfs / "disc.dat").string(), "shared"}).exit_status, 0);
    // Restoring from the shared snapshot gives back the full 64 MiB.
    EXPECT_EQ(read_file(xfs / "disc.dat"), data);

    // A 32 MiB tmpfs, large enough for the image and one copy of it.
    TmpfsMount tmpfs(32 << 20);
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.refusal();
    write_file(tmpfs / "disc.dat", pattern(kDiscBytes, 1));
    write_file(tmpfs / "disc.dsc", dsc_bytes(kCylinders, kHeads));
    const ToolRun copied = run_tool({"snapshot", "save", (tmpfs / "disc.dat").string(), "copied"});
    ASSERT_EQ(copied.exit_status, 0) << copied.err;
    // On tmpfs the tool reports a copy.
    EXPECT_TRUE(contains(copied.out, ", copied)")) << copied.out;
    // Too little room for a second copy: nothing of it is left.
    tmpfs.fill(4);
    const ToolRun full = run_tool({"snapshot", "save", (tmpfs / "disc.dat").string(), "full"});
    EXPECT_EQ(full.exit_status, kFailure);
    EXPECT_TRUE(contains(full.err, "No space left on device")) << full.err;
    // The failed save leaves only the earlier snapshot's three files.
    EXPECT_EQ(names_in(tmpfs / "disc.dat.snapshots"), (std::vector<std::string>{"copied.dat", "copied.dsc", "copied.json"}));
}

// ---- streams ----------------------------------------------------------------

TEST_F(ImageToolsTest, ExportAndImportRoundTripThroughZstd) {
    const Bytes data = with_size(pattern(300000, 4), kDiscBytes);
    const fs::path image = make_image(data);
    // The export's note on standard error is discarded; only the disc's bytes enter zstd.
    const ShellRun packed = shell(tool() + " export " + quoted(image) + " - 2>/dev/null | zstd -q > " + quoted(path("disc.zst")));
    ASSERT_EQ(packed.exit_status, 0);
    // The pattern fills only 300000 bytes and zeros follow, so it compresses to well under a
    // quarter.
    EXPECT_LT(fs::file_size(path("disc.zst")), kDiscBytes / 4);
    // The image's DAT file is exactly the disc's length, so its digest equals that of the stream.
    EXPECT_EQ(shell("zstdcat " + quoted(path("disc.zst")) + " | sha256sum").out.substr(0, 64), sha256sum(image));

    // The geometry given by cylinders and heads, or by size and heads; the size must yield 306
    // cylinders of 4 heads, as the Geometry line checks.
    for (const std::string& geometry : {std::string("--cylinders 306 --heads 4"), std::string("--size 10340352 --heads 4")}) {
        SCOPED_TRACE(geometry);
        const ShellRun unpacked = shell("zstdcat " + quoted(path("disc.zst")) + " | " + tool() + " import - " +
                                        quoted(path("copy.dat")) + " --force " + geometry);
        ASSERT_EQ(unpacked.exit_status, 0) << unpacked.out;
        EXPECT_TRUE(contains(unpacked.out, "Geometry: 306 cyl x 4 heads x 33 spt")) << unpacked.out;
        // import writes both the DAT file and the DSC file of the given geometry.
        EXPECT_EQ(read_file(path("copy.dat")), data);
        EXPECT_EQ(read_file(path("copy.dsc")), dsc_bytes(kCylinders, kHeads));
        EXPECT_EQ(run_tool({"compare", image.string(), path("copy.dat").string()}).exit_status, 0);
    }
    // The export's note goes to standard error, never into the stream.
    EXPECT_EQ(shell(tool() + " export " + quoted(image) + " - 2>/dev/null | wc -c").out, std::to_string(kDiscBytes) + "\n");
    // A stream longer than the geometry given is refused; nothing is left.
    const ShellRun too_long = shell("zstdcat " + quoted(path("disc.zst")) + " | " + tool() + " import - " +
                                    quoted(path("small.dat")) + " --size 1M 2>&1");
    // A stream longer than the size given is a usage error, and no DAT file is left behind.
    EXPECT_EQ(too_long.exit_status, kUsage) << too_long.out;
    EXPECT_FALSE(fs::exists(path("small.dat")));
    // Heads alone do not set a geometry, so import refuses before reading anything.
    EXPECT_EQ(run_tool({"import", "-", path("h.dat").string(), "--heads", "4"}).exit_status, kUsage);
}

}  // namespace
