/*
 * Checks the tool's small parsing and formatting helpers one at a time, with no disc or bus
 * involved: size text to byte counts, byte counts to cylinder and head geometry, hex byte text in
 * both directions, hex dumps, SCSI code names and sense-data decoding. Each test feeds literal
 * inputs and compares them with hand-worked results, and each refusal test expects
 * std::invalid_argument. The helpers share no state, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/files/disc_geometry.h"
#include "tools/text/byte_size.h"
#include "tools/text/hex_bytes.h"
#include "tools/text/hex_dump.h"
#include "tools/text/scsi_texts.h"
#include "tools/text/sense_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of the size table: the text handed to ByteSize::parse and the byte count it must
// produce.
struct SizeCase {
    std::string text;
    std::uint64_t bytes;
};

// A bare number is bytes. A single letter or a letter with "B" is a power of ten, and "iB" is a
// power of two, in any letter case. Worked: 10MiB is 10 × 1,048,576 = 10,485,760, and 1.5KiB is
// 1.5 × 1024 = 1536. For "0.0001K", 0.0001 × 1000 = 0.1 bytes, which becomes 1.
TEST(ByteSizeTest, ReadsUnitsInPowersOfTenAndTwo) {
    const SizeCase cases[] = {
        {"4096", 4096},           {"0", 0},
        {"1k", 1000},             {"10M", 10'000'000},
        {"10MB", 10'000'000},     {"2G", 2'000'000'000},
        {"1KiB", 1024},           {"10MiB", 10'485'760},
        {"1gib", 1'073'741'824},  {"1.5G", 1'500'000'000},
        {"1.5KiB", 1536},         {"0.0001K", 1},  // a fraction of a byte rounds up
        {"512b", 512},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(ByteSize::parse(c.text), c.bytes) << c.text;
    }
}

// The refusals are empty text, a unit with no number, an unknown unit, a bare or trailing decimal
// point, a sign, an inner space and exponent notation. The last two are too big for 64 bits:
// twenty nines is about 10^20, and 20,000,000,000G is 2 × 10^19, both above 2^64 − 1 (about 1.8 ×
// 10^19).
TEST(ByteSizeTest, RefusesWhatIsNotASize) {
    for (const char* text : {"", "M", "10X", "1.", ".", "-5", "10 M", "1e6",
                             "99999999999999999999", "20000000000G"}) {
        EXPECT_THROW(ByteSize::parse(text), std::invalid_argument) << text;
    }
}

// A cylinder holds heads × 33 × 256 bytes, and the count rounds up. Exactly 118 cylinders' worth
// gives 118, and one byte more gives 119. 10,000,000 / 84,480 ≈ 118.4 also gives 119.
TEST(DiscGeometryTest, TakesTheFewestCylindersThatHoldTheSize) {
    constexpr std::uint64_t kCylinder10 = 10 * 33 * 256;  // 84,480 bytes
    EXPECT_EQ(DiscGeometry::holding(1, 10).cylinders(), 1);
    EXPECT_EQ(DiscGeometry::holding(kCylinder10 * 118, 10).cylinders(), 118);
    EXPECT_EQ(DiscGeometry::holding(kCylinder10 * 118 + 1, 10).cylinders(), 119);
    EXPECT_EQ(DiscGeometry::holding(10'000'000, 10).cylinders(), 119);
    // With 4 heads a cylinder is 4 × 33 × 256 = 33,792 bytes, and 10,340,352 / 33,792 = 306
    // exactly. That gives 306 × 4 × 33 = 40,392 sectors.
    const DiscGeometry four_heads = DiscGeometry::holding(10'340'352, 4);
    EXPECT_EQ(four_heads.cylinders(), 306);
    EXPECT_EQ(four_heads.heads(), 4);
    EXPECT_EQ(four_heads.total_sectors(), 40'392u);
    EXPECT_EQ(four_heads.bytes(), 10'340'352u);
    // The largest geometry accepted: 65535 × 255 × 33 = 551,477,025 sectors.
    const DiscGeometry largest = DiscGeometry::holding(65535ULL * 255 * 33 * 256, 255);
    EXPECT_EQ(largest.cylinders(), 65535);
    EXPECT_EQ(largest.total_sectors(), 551'477'025u);
}

// The size must be at least 1 byte and fit in 65535 cylinders, and the head count must be 1 to
// 255. One byte past 65535 × 84,480 would need a 65,536th cylinder at 10 heads. of() takes
// cylinders and heads directly and enforces the same ranges, including cylinders of at least 1.
TEST(DiscGeometryTest, RefusesWhatTheDscFileCannotHold) {
    EXPECT_THROW(DiscGeometry::holding(0, 10), std::invalid_argument);
    EXPECT_THROW(DiscGeometry::holding(65535ULL * 84480 + 1, 10), std::invalid_argument);
    EXPECT_THROW(DiscGeometry::holding(1000, 0), std::invalid_argument);
    EXPECT_THROW(DiscGeometry::holding(1000, 256), std::invalid_argument);
    EXPECT_NO_THROW(DiscGeometry::of(65535, 255));
    EXPECT_NO_THROW(DiscGeometry::of(1, 1));
    EXPECT_THROW(DiscGeometry::of(65536, 1), std::invalid_argument);
    EXPECT_THROW(DiscGeometry::of(0, 4), std::invalid_argument);
    EXPECT_THROW(DiscGeometry::of(10, 0), std::invalid_argument);
    EXPECT_THROW(DiscGeometry::of(10, 256), std::invalid_argument);
}

// Accepted spellings are spaced pairs, run-together pairs in either case, an 0x or 0X prefix, and
// ',' or ':' as separators. A lone separated digit such as "3" or "f" is a whole byte. The vector
// form reads each word as one byte, so "0" is 0x00. Text that is only blanks gives no bytes rather
// than an error.
TEST(HexBytesTest, ReadsBytesInTheUsualSpellings) {
    EXPECT_EQ(HexBytes::parse("12 00 00 00 24 00"), (Bytes{0x12, 0, 0, 0, 0x24, 0}));
    EXPECT_EQ(HexBytes::parse("deadBEEF"), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(HexBytes::parse("0x12,0X3:f"), (Bytes{0x12, 0x03, 0x0F}));
    EXPECT_EQ(HexBytes::parse(std::vector<std::string>{"28", "0", "0xff"}), (Bytes{0x28, 0, 0xFF}));
    EXPECT_TRUE(HexBytes::parse("  ").empty());
}

// A run of digits must split into whole pairs, so "123" and the three-digit group in "12 3 456"
// are refused. "0x" has no digits at all. In the vector form an empty word is refused, even though
// blank text is accepted.
TEST(HexBytesTest, RefusesWhatIsNotHex) {
    for (const char* text : {"123", "zz", "0x", "1g", "12 3 456"}) {
        EXPECT_THROW(HexBytes::parse(text), std::invalid_argument) << text;
    }
    EXPECT_THROW(HexBytes::parse(std::vector<std::string>{"12", ""}), std::invalid_argument);
}

// Two upper-case digits per byte, separated by single spaces, with no trailing space.
TEST(HexBytesTest, FormatsUpperCasePairs) {
    EXPECT_EQ(HexBytes::format(Bytes{0x00, 0x0A, 0xFF}), "00 0A FF");
    EXPECT_EQ(HexBytes::format(Bytes{}), "");
}

// Each line is an eight-digit hex offset, 16 bytes in two groups of eight, and the printable
// characters between bars, with '.' for the rest. A line equal to the one before it is folded into
// one "*". The last line is the total length as an offset: 256 zero bytes make 16 identical lines,
// so one line is shown, then "*", then 00000100.
TEST(HexDumpTest, ShowsOffsetsHexAndTextAndFoldsRepeatedLines) {
    const Bytes zeros(256, 0);
    EXPECT_EQ(HexDump::format(zeros),
              "00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
              "*\n"
              "00000100\n");
    // 18 bytes make one full line and a 2-byte line. The short line is padded so its bars sit in
    // the same column, and the end offset 0x12 is 18.
    const Bytes text{'A', 'C', 'O', 'R', 'N', ' ', ' ', ' ', 'T', 'A',
                     'M', 'B', 'L', 'I', 'X', ' ', 0x31, 0x00};
    EXPECT_EQ(HexDump::format(text),
              "00000000  41 43 4F 52 4E 20 20 20  54 41 4D 42 4C 49 58 20  |ACORN   TAMBLIX |\n"
              "00000010  31 00                                             |1.|\n"
              "00000012\n");
    // Empty input gives only the end offset.
    EXPECT_EQ(HexDump::format(Bytes{}), "00000000\n");
}

// 40 bytes: the zero line at 0x10 folds into "*". The line at 0x20 holds only 8 bytes, ending in
// 0x7F (shown as '.'), so it is not a repeat and is printed in full. The end offset 0x28 is 40.
TEST(HexDumpTest, ShowsTheLastLineAfterARepeatThatEndsShort) {
    Bytes bytes(40, 0);
    bytes.back() = 0x7F;
    EXPECT_EQ(HexDump::format(bytes),
              "00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
              "*\n"
              "00000020  00 00 00 00 00 00 00 7F                           |........|\n"
              "00000028\n");
}

// A fixed-format record (response 0x70): the key is read from byte 2, the information from bytes 3
// to 6 big-endian (00 00 98 1C, which is 0x981C = 38,940), and the ASC from byte 12. The
// additional length 0x0A lets the record run to byte 17, which covers both ASC and ASCQ.
TEST(SenseDecoderTest, NamesTheFieldsOfAFailedRead) {
    const Bytes sense{0x70, 0, 0x05, 0x00, 0x00, 0x98, 0x1C, 0x0A, 0, 0,
                      0,    0, 0x21, 0x00, 0,    0,    0,    0};
    const SenseDecoder decoded(sense);
    EXPECT_EQ(decoded.key(), 0x05);
    EXPECT_EQ(decoded.asc(), 0x21);
    EXPECT_EQ(decoded.information(), 38'940u);
    const std::string text = decoded.describe();
    EXPECT_NE(text.find("Sense key:   0x05 Illegal Request\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ASC/ASCQ:    0x21/0x00 Logical block address out of range\n"), std::string::npos) << text;
    EXPECT_NE(text.find("38940 (0x0000981C)"), std::string::npos) << text;
}

// Sense keys and ASC/ASCQ pairs get their standard mixed-case names. Opcodes 0x0F, 0xC8 and 0xCA
// get upper-case names of their own.
TEST(ScsiTextsTest, UsesTheStandardWordsAndKeepsTheDiscsOwnCommands) {
    EXPECT_EQ(ScsiTexts::sense_key(0x02), "Not Ready");
    EXPECT_EQ(ScsiTexts::sense_key(0x04), "Hardware Error");
    EXPECT_EQ(ScsiTexts::additional_sense(0x27, 0x00), "Write protected");
    EXPECT_EQ(ScsiTexts::additional_sense(0x31, 0x01), "Format command failed");
    // Codes outside the tables are still told apart.
    EXPECT_NE(ScsiTexts::additional_sense(0x99, 0x99).find("99"), std::string::npos);
    EXPECT_EQ(ScsiTexts::operation(0x28), "Read(10)");
    EXPECT_EQ(ScsiTexts::operation(0x25), "Read capacity(10)");
    EXPECT_EQ(ScsiTexts::operation(0x0F), "TRANSLATE");
    EXPECT_EQ(ScsiTexts::operation(0xC8), "READ F-CODE");
    EXPECT_EQ(ScsiTexts::operation(0xCA), "WRITE F-CODE");
}

// Four bytes reach only the key, so asc and information are nullopt, and describe() says how many
// bytes came. An empty record gives a single line and a JSON null key.
TEST(SenseDecoderTest, ReadsAShortRecordAsFarAsItGoes) {
    const SenseDecoder decoded(Bytes{0x70, 0x00, 0x05, 0x00});
    EXPECT_EQ(decoded.key(), 0x05);
    EXPECT_EQ(decoded.asc(), std::nullopt);
    EXPECT_EQ(decoded.information(), std::nullopt);
    EXPECT_EQ(decoded.describe(),
              "  Sense data:  70 00 05 00\n"
              "  Response:    0x70 current error, fixed format\n"
              "  Sense key:   0x05 Illegal Request\n"
              "  ASC/ASCQ:    not returned (only 4 bytes came)\n"
              "  Information: not returned (only 4 bytes came)\n");
    EXPECT_EQ(SenseDecoder(Bytes{}).describe(), "  (no sense data returned)\n");
    EXPECT_EQ(SenseDecoder(Bytes{}).json()["sense_key"], nullptr);
}

// Response 0xF0 is 0x70 with the 0x80 valid bit set, hence information_valid(). The additional
// length 4 makes the record 8 + 4 = 12 bytes, so the ASC sent at byte 12 is ignored.
TEST(SenseDecoderTest, TheAdditionalLengthEndsTheRecord) {
    const Bytes sense{0xF0, 0, 0x05, 0x00, 0x00, 0x98, 0x1C, 0x04, 0, 0, 0, 0, 0x21, 0x00, 0, 0, 0, 0};
    const SenseDecoder decoded(sense);
    EXPECT_EQ(decoded.record_length(), 12u);
    EXPECT_EQ(decoded.asc(), std::nullopt);
    EXPECT_TRUE(decoded.information_valid());
    const std::string text = decoded.describe();
    EXPECT_NE(text.find("ASC/ASCQ:    not in the record (its additional sense length, 0x04, ends it after byte 11)"),
              std::string::npos) << text;
    EXPECT_NE(text.find("Information: 38940 (0x0000981C), marked valid\n"), std::string::npos) << text;
    // Only the ASC came: the meaning is the one for ASCQ 0, and says so.
    const Bytes thirteen(sense.begin(), sense.begin() + 13);
    Bytes longer = thirteen;
    longer[7] = 0x0A;
    EXPECT_EQ(SenseDecoder(longer).ascq(), std::nullopt);
    EXPECT_NE(SenseDecoder(longer).describe().find(
                  "ASC/ASCQ:    0x21/-- Logical block address out of range (ASCQ not returned (only 13 bytes came); "
                  "taken as 0x00)"),
              std::string::npos);
    // Descriptor format: key and ASC/ASCQ in bytes 1 to 3, no information field.
    const SenseDecoder descriptor(Bytes{0x72, 0x05, 0x21, 0x00, 0, 0, 0, 0});
    EXPECT_EQ(descriptor.key(), 0x05);
    EXPECT_EQ(descriptor.asc(), 0x21);
    EXPECT_EQ(descriptor.information(), std::nullopt);
    EXPECT_EQ(descriptor.describe().find("Information"), std::string::npos);
}

}  // namespace
