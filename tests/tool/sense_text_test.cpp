// The tool's words for the sense data the disc records, held against what
// sg3-utils' sg_decode_sense prints for the same bytes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc/disc_files.h"
#include "image/hard_disk_image.h"
#include "scsi/scsi_hard_disc.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "tools/text/hex_bytes.h"
#include "tools/text/sense_decoder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The rest of the line after `label` in `text`, or "" when it is not there.
std::string after(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const std::size_t from = at + label.size();
    return text.substr(from, text.find('\n', from) - from);
}

// What sg_decode_sense prints for the bytes; empty when it cannot be run.
std::string sg_decode_sense(const Bytes& sense) {
    const std::string command = "sg_decode_sense " + HexBytes::format(sense) + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "";
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe.get()) != nullptr) output += chunk;
    return output;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool sg3_utils_installed() { return std::system("command -v sg_decode_sense > /dev/null 2>&1") == 0; }

enum class Image { kWritable, kReadOnly, kUnreadable, kFull };

struct FailureCase {
    std::string what;
    Image image;
    Bytes cdb;
    Bytes data_out;
    std::uint8_t asc;
};

// Runs the command straight on a disc on such an image and asks for the sense.
Bytes sense_after(const FailureCase& c) {
    const TempDir dir;
    fs::path dat;
    switch (c.image) {
        case Image::kWritable:
        case Image::kReadOnly:
            dat = disc_files::make_pair(dir, 10, 2, 10 * 2 * 33 * disc_files::kSector);
            if (c.image == Image::kReadOnly) disc_files::make_read_only(dat);
            break;
        case Image::kUnreadable: dat = disc_files::make_unreadable_dat(dir, 10, 2); break;
        case Image::kFull: dat = disc_files::make_full_dat(dir, 10, 2); break;
    }
    ScsiHardDisc disc(HardDiskImage::open(dat));
    {
        // A full file system still takes the holes a format makes; a file that
        // may not grow at all refuses those too.
        std::optional<FileSizeLimit> no_room;
        if (c.image == Image::kFull) no_room.emplace(0);
        EXPECT_EQ(disc.execute(c.cdb, c.data_out).status, 0x02) << "the command must fail";
    }
    const ScsiDataBytes sense = disc.execute(Bytes{0x03, 0, 0, 0, 18, 0}, {}).data_in;
    return {sense.begin(), sense.end()};
}

TEST(SenseTextTest, TheToolNamesTheDiscsSenseAsSgDecodeSenseDoes) {
    if (!sg3_utils_installed()) GTEST_SKIP() << "sg_decode_sense (sg3-utils) is not installed";
    SKIP_WITHOUT_FULL_FILE_SYSTEM();
    const Bytes sector(disc_files::kSector, 0x5A);
    const FailureCase cases[] = {
        {"out of range", Image::kWritable, {0x28, 0, 0, 0, 0x02, 0x94, 0, 0, 1, 0}, {}, 0x21},
        {"write protected", Image::kReadOnly, {0x0A, 0, 0, 5, 1, 0}, sector, 0x27},
        {"unrecovered read error", Image::kUnreadable, {0x08, 0, 0, 5, 1, 0}, {}, 0x11},
        {"write fault", Image::kFull, {0x0A, 0, 0, 5, 1, 0}, sector, 0x03},
        {"format failed", Image::kFull, {0x04, 0, 0, 0, 0, 0}, {}, 0x31},
        {"invalid opcode", Image::kWritable, {0xC0, 0, 0, 0, 0, 0}, {}, 0x20},
        // Fewer data-out bytes than the CDB's block count needs.
        {"parameter list length error", Image::kWritable, {0x0A, 0, 0, 5, 2, 0}, sector, 0x1A},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes sense = sense_after(c);
        ASSERT_EQ(sense.size(), 18u);
        ASSERT_EQ(sense[12], c.asc) << "the disc recorded another failure";
        const std::string tool = SenseDecoder(sense).describe();
        const std::string standard = sg_decode_sense(sense);
        const std::string key = after(standard, "Sense key: ");
        const std::string meaning = after(standard, "Additional sense: ");
        ASSERT_FALSE(key.empty()) << standard;
        ASSERT_FALSE(meaning.empty()) << standard;
        EXPECT_EQ(after(tool, "Sense key:   " + HexBytes::number(sense[2] & 0x0F) + " "), key) << tool;
        EXPECT_EQ(after(tool, "ASC/ASCQ:    " + HexBytes::number(sense[12]) + "/" + HexBytes::number(sense[13]) + " "),
                  meaning)
            << tool;
    }
}

// Short and truncated records: the tool shows a field exactly when
// sg_decode_sense does for the same bytes, with the same words, and marks
// the information field valid or not as it does.
TEST(SenseTextTest, ShortRecordsShowTheFieldsSgDecodeSenseShows) {
    if (!sg3_utils_installed()) GTEST_SKIP() << "sg_decode_sense (sg3-utils) is not installed";
    const Bytes full = sense_after({"out of range", Image::kWritable, {0x28, 0, 0, 0, 0x02, 0x94, 0, 0, 1, 0}, {}, 0x21});
    ASSERT_EQ(full.size(), 18u);
    std::vector<Bytes> records;
    for (std::ptrdiff_t length = 1; length <= std::ssize(full); ++length) {
        records.emplace_back(full.begin(), full.begin() + length);
    }
    // Whole records whose additional sense length (byte 7) ends them early.
    for (const std::uint8_t additional : {std::uint8_t{0}, std::uint8_t{4}, std::uint8_t{5}, std::uint8_t{6}}) {
        records.push_back(full);
        records.back()[7] = additional;
    }
    // The VALID bit set.
    records.push_back(full);
    records.back()[0] |= 0x80;
    records.emplace_back(records.back().begin(), records.back().begin() + 8);
    for (const Bytes& sense : records) {
        SCOPED_TRACE(HexBytes::format(sense));
        const std::string standard = sg_decode_sense(sense);
        const std::string tool = SenseDecoder(sense).describe();
        ASSERT_FALSE(standard.empty());
        const bool too_short = contains(standard, "too short");
        const std::string key = after(standard, "Sense key: ");
        if (too_short) {
            EXPECT_TRUE(after(tool, "Sense key:   ").starts_with("not returned")) << tool;
        } else {
            EXPECT_EQ(after(tool, "Sense key:   0x05 "), key) << tool << standard;
        }
        const std::string meaning = after(standard, "Additional sense: ");
        const std::string asc = after(tool, "ASC/ASCQ:    ");
        if (meaning.empty()) {
            EXPECT_TRUE(asc.starts_with("not")) << tool << standard;
        } else {
            EXPECT_TRUE(contains(asc, meaning)) << tool << standard;
        }
        const bool info_shown = contains(standard, "Info fld=0x294 [660]");
        const std::string information = after(tool, "Information: ");
        EXPECT_EQ(information.starts_with("660 (0x00000294)"), info_shown) << tool << standard;
        if (info_shown) {
            EXPECT_EQ(contains(information, "not marked valid"), contains(standard, "Valid=0")) << tool << standard;
        }
    }
}

}  // namespace
