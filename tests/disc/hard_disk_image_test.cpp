/*
 * Exercises HardDiskImage against real DAT and DSC files in a fresh TempDir. Opening takes the
 * geometry from a DSC file of at least 22 bytes, or otherwise from the DAT size at 10 heads, and
 * writes neither file. Sector reads and writes reach the DAT file at once through an open stream,
 * which format closes and reopens. set_device_parameters changes the geometry only when the DSC
 * file is written. Error paths use directories at file paths, cleared permission bits, /dev/full
 * and disc_files helpers that build full or unreadable images.
 */
#include "image/hard_disk_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "disc/disc_files.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace disc_files;

namespace {

using Sector = std::array<std::uint8_t, HardDiskImage::kSectorSize>;

// Every byte is filled, because a default-constructed std::array of bytes is left uninitialised.
Sector filled(std::uint8_t value) {
    Sector sector;
    sector.fill(value);
    return sector;
}

// Copies exactly kSectorSize bytes, so `bytes` must hold at least one sector; anything longer is
// cut.
Sector to_sector(const std::vector<std::uint8_t>& bytes) {
    Sector sector{};
    std::copy_n(bytes.begin(), sector.size(), sector.begin());
    return sector;
}

bool all_zero(const std::vector<std::uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Runs `action` and returns the message of the runtime_error it must throw.
template <typename Action>
std::string thrown_message(Action action) {
    // Any other exception type passes through to the test. When nothing is thrown, the test is
    // marked failed and the empty result makes the caller's EXPECT_EQ fail as well.
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    ADD_FAILURE() << "no runtime_error thrown";
    return {};
}

TEST(HardDiskImagePaths, DscPathReplacesTheLastExtension) {
    // Only the final extension is replaced, so "a.b.dat" keeps ".b", and a name with no extension
    // gains ".dsc".
    EXPECT_EQ(HardDiskImage::derive_dsc_filepath("work/disc1.dat"), fs::path("work/disc1.dsc"));
    EXPECT_EQ(HardDiskImage::derive_dsc_filepath("a.b.dat"), fs::path("a.b.dsc"));
    EXPECT_EQ(HardDiskImage::derive_dsc_filepath("disc1"), fs::path("disc1.dsc"));
}

// The expected geometry for a DAT file of dat_size bytes opened with no DSC file beside it.
struct SizeCase {
    std::uintmax_t dat_size;
    std::uint16_t cylinders;
    std::uint32_t total_sectors;
};

class GeometryFromDatSize : public testing::TestWithParam<SizeCase> {};

TEST_P(GeometryFromDatSize, WithoutDscFile) {
    TempDir dir;
    const auto dat = dir / "disc.dat";
    make_sparse(dat, GetParam().dat_size);

    const auto image = HardDiskImage::open(dat);

    EXPECT_EQ(image->cylinders(), GetParam().cylinders);
    EXPECT_EQ(image->heads(), 10);
    EXPECT_EQ(image->total_sectors(), GetParam().total_sectors);
    // total_sectors is one past the last valid LBA, so it is itself the first invalid one.
    EXPECT_FALSE(image->is_valid_lba(GetParam().total_sectors));
    const auto expected = dsc_bytes(GetParam().cylinders, 10);
    // Only the first dsc_bytes().size() bytes of device_parameters are compared, against the
    // defaults for the derived cylinders at 10 heads.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image->device_parameters().begin()));
    // Opening neither creates the DSC file nor changes the DAT file's size.
    EXPECT_FALSE(fs::exists(dir / "disc.dsc"));
    EXPECT_EQ(fs::file_size(dat), GetParam().dat_size);
}

// Cylinders are whole 84,480-byte units (10 heads x 33 sectors x 256 bytes), rounded down. A file
// holding at least one 256-byte sector gets at least one cylinder, and below 256 bytes there are
// none. For example, 10,000,000 / 84,480 = 118.37 gives 118 cylinders and 118 x 10 x 33 = 38,940
// sectors, while 2 x 84,480 - 1 bytes still gives 1 cylinder.
INSTANTIATE_TEST_SUITE_P(Sizes, GeometryFromDatSize,
                         testing::Values(SizeCase{0, 0, 0}, SizeCase{255, 0, 0},
                                         SizeCase{256, 1, 330}, SizeCase{84479, 1, 330},
                                         SizeCase{84480, 1, 330}, SizeCase{2 * 84480 - 1, 1, 330},
                                         SizeCase{10'000'000, 118, 38'940},
                                         // Past 65,535 cylinders the count keeps its low 16 bits.
                                         SizeCase{65'538ull * 84480, 2, 660}),
                         [](const auto& test) { return "Bytes" + std::to_string(test.param.dat_size); });

// The expected outcome for a DSC file of dsc_size bytes beside a 10,000,000-byte DAT file.
struct DscCase {
    std::size_t dsc_size;
    bool used;  // whether the file's own bytes become the parameters
};

class DscFileLength : public testing::TestWithParam<DscCase> {};

TEST_P(DscFileLength, ShortFilesGiveWayToDefaults) {
    TempDir dir;
    const auto dat = dir / "disc.dat";
    make_sparse(dat, 10'000'000);
    std::vector<std::uint8_t> dsc(GetParam().dsc_size);
    // Distinct byte values make a wrong offset or length show up in the comparison.
    for (std::size_t i = 0; i < dsc.size(); ++i) {
        dsc[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    write_file(dir / "disc.dsc", dsc);

    const auto image = HardDiskImage::open(dat);

    // A file of 22 bytes or more supplies its first 22. A shorter file is ignored in favour of the
    // defaults the DAT size gives, 118 cylinders at 10 heads.
    const auto expected =
        GetParam().used ? std::vector<std::uint8_t>(dsc.begin(), dsc.begin() + 22) : dsc_bytes(118, 10);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image->device_parameters().begin()));
    EXPECT_EQ(read_file(dir / "disc.dsc"), dsc) << "opening must not write the DSC file";
}

INSTANTIATE_TEST_SUITE_P(Lengths, DscFileLength,
                         testing::Values(DscCase{0, false}, DscCase{21, false}, DscCase{22, true},
                                         DscCase{30, true}),
                         [](const auto& test) { return "Bytes" + std::to_string(test.param.dsc_size); });

// The exception comes before anything is made, so the directory stays empty.
TEST(HardDiskImageOpen, MissingDatFileThrowsAndCreatesNothing) {
    TempDir dir;
    const auto dat = dir / "missing.dat";
    EXPECT_EQ(thrown_message([&] { HardDiskImage::open(dat); }),
              "DAT file not found: " + dat.string());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(HardDiskImageOpen, DatFileThatCannotBeOpenedThrows) {
    TempDir dir;
    const auto dat = dir / "disc.dat";
    fs::create_directory(dat);  // writable, so opened "r+b", which a directory refuses
    EXPECT_EQ(thrown_message([&] { HardDiskImage::open(dat); }),
              "Cannot open DAT file: " + dat.string());
}

// A DSC path that exists but cannot be read fails the open instead of falling back to defaults.
TEST(HardDiskImageOpen, DscFileThatCannotBeReadThrows) {
    TempDir dir;
    const auto dat = dir / "disc.dat";
    make_sparse(dat, 84480);
    fs::create_directory(dir / "disc.dsc");
    EXPECT_EQ(thrown_message([&] { HardDiskImage::open(dat); }),
              "Cannot open DSC file: " + (dir / "disc.dsc").string());
}

TEST(HardDiskImageOpen, MessagesKeepThePathAsGiven) {
    // The path is reported as given, ".." and all, and no part of it needs to exist.
    const fs::path dat = "no/such/dir/../disc.dat";
    EXPECT_EQ(thrown_message([&] { HardDiskImage::open(dat); }),
              "DAT file not found: no/such/dir/../disc.dat");
}

TEST(HardDiskImageOpen, OwnerWriteBitClearMeansReadOnly) {
    TempDir dir;
    // 1 cylinder x 1 head is 33 sectors, so this file exactly covers the geometry.
    const auto dat = make_pair(dir, 1, 1, 33 * kSector);
    std::vector<std::uint8_t> contents(33 * kSector);
    contents[kSector] = 0x5A;
    write_file(dat, contents);
    make_read_only(dat);

    const auto image = HardDiskImage::open(dat);

    // Reads still work, while write_sector and format both return false and leave the file byte
    // for byte as it was.
    ASSERT_TRUE(image->is_read_only());
    Sector sector{};
    EXPECT_TRUE(image->read_sector(sector, 1));
    EXPECT_EQ(sector[0], 0x5A);
    EXPECT_FALSE(image->write_sector(filled(0xFF), 0));
    EXPECT_FALSE(image->format());
    EXPECT_EQ(read_file(dat), contents);
}

// A 1 x 1 image (33 sectors) whose DAT file is one full sector of 0x11 plus 44 bytes. LBA 1 is
// partly in the file, LBAs 2 to 32 lie wholly past its end, and LBA 33 is the first invalid one.
class OpenedImage : public testing::Test {
protected:
    // Two sectors' worth of geometry beyond a file that ends in mid-sector.
    void SetUp() override {
        std::vector<std::uint8_t> contents(kSector + 44, 0x11);
        // make_pair sizes the DAT at 0 bytes, and write_file gives it its real contents before the
        // open.
        dat_ = make_pair(dir_, 1, 1, 0);
        write_file(dat_, contents);
        image_ = HardDiskImage::open(dat_);
    }

    TempDir dir_;
    fs::path dat_;
    std::unique_ptr<HardDiskImage> image_;
};

TEST_F(OpenedImage, ReadsPastTheEndOfTheFileAreZero) {
    Sector sector = filled(0xAA);
    // LBA 1 holds the 44 bytes from the file followed by zeros.
    ASSERT_TRUE(image_->read_sector(sector, 1));
    EXPECT_TRUE(std::all_of(sector.begin(), sector.begin() + 44, [](auto b) { return b == 0x11; }));
    EXPECT_TRUE(std::all_of(sector.begin() + 44, sector.end(), [](auto b) { return b == 0; }));

    sector = filled(0xAA);
    // LBA 32 lies past the file's end but inside the geometry, so it reads as kOk with zeros
    // rather than as an error.
    EXPECT_EQ(image_->read_sector_checked(sector, 32), HardDiskImage::ReadResult::kOk);
    EXPECT_EQ(sector, filled(0));
}

TEST_F(OpenedImage, LbaOutsideTheGeometryLeavesTheBufferAlone) {
    Sector sector = filled(0xAA);
    // Invalid LBAs, 0xFFFFFFFF included, fail without touching the 0xAA buffer. A write to LBA 33
    // neither succeeds nor grows the file.
    EXPECT_EQ(image_->read_sector_checked(sector, 33), HardDiskImage::ReadResult::kInvalidLba);
    EXPECT_FALSE(image_->read_sector(sector, 0xFFFFFFFF));
    EXPECT_EQ(sector, filled(0xAA));
    EXPECT_FALSE(image_->write_sector(filled(1), 33));
    EXPECT_EQ(fs::file_size(dat_), kSector + 44);
}

TEST_F(OpenedImage, WritesReachTheFileAtOnceAndGrowIt) {
    // Writing LBA 5 first grows the file to 6 x 256 bytes, and the later write to LBA 0 does not
    // shrink it.
    ASSERT_TRUE(image_->write_sector(to_sector(pattern(5)), 5));
    ASSERT_TRUE(image_->write_sector(to_sector(pattern(0)), 0));

    // Reading through a separate stream while the image is open shows that writes are not held
    // back in a buffer.
    const auto file = read_file(dat_);  // while the image is still open
    ASSERT_EQ(file.size(), 6 * kSector);
    EXPECT_EQ(sector_of(file, 0), pattern(0));
    EXPECT_EQ(sector_of(file, 5), pattern(5));
    Sector sector{};
    ASSERT_TRUE(image_->read_sector(sector, 5));
    EXPECT_EQ(sector, to_sector(pattern(5)));
}

TEST_F(OpenedImage, DeviceParametersReplaceOnlyTheBytesGiven) {
    const std::vector<std::uint8_t> five = {1, 2, 3, 4, 5};
    ASSERT_TRUE(image_->set_device_parameters(five));
    // The first five bytes of the current 1 x 1 parameters are replaced, the rest are kept, and
    // the DSC file is rewritten whole.
    auto expected = dsc_bytes(1, 1);
    std::copy(five.begin(), five.end(), expected.begin());
    EXPECT_EQ(read_file(dir_ / "disc.dsc"), expected);

    fs::remove(dir_ / "disc.dsc");
    // Removing the file first shows that an empty update still writes all 22 bytes out.
    ASSERT_TRUE(image_->set_device_parameters({}));
    EXPECT_EQ(read_file(dir_ / "disc.dsc"), expected) << "no bytes still rewrites the file";

    // Only the first 22 of the 40 bytes are stored, so byte 30 never reaches the file. The new
    // geometry gives 256 x 2 x 33 = 16,896 sectors, with 16,895 the last valid LBA.
    std::vector<std::uint8_t> forty(40, 0x00);
    forty[13] = 0x01;  // 256 cylinders
    forty[15] = 0x02;
    forty[30] = 0xEE;
    ASSERT_TRUE(image_->set_device_parameters(forty));
    EXPECT_EQ(read_file(dir_ / "disc.dsc"), std::vector<std::uint8_t>(forty.begin(), forty.begin() + 22));
    EXPECT_EQ(image_->cylinders(), 256);
    EXPECT_EQ(image_->heads(), 2);
    EXPECT_EQ(image_->total_sectors(), 256u * 2 * 33);
    EXPECT_TRUE(image_->is_valid_lba(256 * 2 * 33 - 1));
    EXPECT_EQ(fs::file_size(dat_), kSector + 44) << "the DAT file is resized only by format";
}

TEST_F(OpenedImage, UnwritableDscFileKeepsThePreviousParameters) {
    fs::remove(dir_ / "disc.dsc");
    fs::create_symlink("/dev/full", dir_ / "disc.dsc");  // opens, but every flush fails

    // The update and a plain write_dsc both report failure, and the failed update leaves the
    // geometry at 1 x 1.
    EXPECT_FALSE(image_->set_device_parameters(dsc_bytes(100, 4)));
    EXPECT_FALSE(image_->write_dsc());

    EXPECT_EQ(image_->cylinders(), 1);
    EXPECT_EQ(image_->heads(), 1);
}

TEST_F(OpenedImage, FormatWritesTheCurrentGeometryAsZeros) {
    // Format uses the geometry just set: 2 x 3 x 33 = 198 sectors, or 50,688 bytes of zeros.
    ASSERT_TRUE(image_->set_device_parameters(dsc_bytes(2, 3)));
    ASSERT_TRUE(image_->format());

    const auto file = read_file(dat_);
    EXPECT_EQ(file.size(), 2 * 3 * 33 * kSector);
    EXPECT_TRUE(all_zero(file));
    ASSERT_TRUE(image_->write_sector(to_sector(pattern(7)), 7)) << "the stream is open again";
    EXPECT_EQ(sector_of(read_file(dat_), 7), pattern(7));
}

TEST_F(OpenedImage, FormatThatCannotReopenLeavesNoStream) {
    fs::remove(dat_);
    fs::create_directory(dat_);  // neither "wb" nor "r+b" opens a directory

    // Format closes the stream and cannot open the directory again, so the image is left with no
    // stream at all.
    EXPECT_FALSE(image_->format());

    Sector sector{};
    // Without a stream, reads report kReadError, writes fail, and a second format fails too.
    EXPECT_EQ(image_->read_sector_checked(sector, 0), HardDiskImage::ReadResult::kReadError);
    EXPECT_FALSE(image_->write_sector(sector, 0));
    EXPECT_FALSE(image_->format());
}

TEST(HardDiskImageFaults, FullDiscFailsWritesButFormatsWithHoles) {
    SKIP_WITHOUT_FULL_FILE_SYSTEM();
    TempDir dir;
    const auto image = HardDiskImage::open(make_full_dat(dir, 1, 1));
    ASSERT_FALSE(image->is_read_only());

    // On a full file system a write that needs a new block fails, yet format can still give the
    // file its size by leaving holes.
    EXPECT_FALSE(image->write_sector(filled(0x42), 3));
    {
        // While no_room is in scope the file may not grow at all, so format fails even though
        // holes take no space. The limit holds only inside this block.
        const FileSizeLimit no_room(0);
        EXPECT_FALSE(image->format()) << "a file that may not grow takes no holes either";
    }
    EXPECT_TRUE(image->format());
    Sector sector{};
    // LBA 32, the last sector, reads back as zeros from a hole.
    EXPECT_TRUE(image->read_sector(sector, 32));
    EXPECT_EQ(sector, Sector{});
}

TEST(HardDiskImageFaults, StreamReadErrorIsNotZeros) {
    TempDir dir;
    const auto image = HardDiskImage::open(make_unreadable_dat(dir, 1, 1));

    Sector sector{};
    // A failing stream read reports kReadError instead of zero-filling. LBA 33 still gives
    // kInvalidLba, so the range check comes before any read.
    EXPECT_EQ(image->read_sector_checked(sector, 0), HardDiskImage::ReadResult::kReadError);
    EXPECT_FALSE(image->read_sector(sector, 32));
    EXPECT_EQ(image->read_sector_checked(sector, 33), HardDiskImage::ReadResult::kInvalidLba);
}

TEST(HardDiskImageCreate, WritesZeroDatAndDefaultDsc) {
    TempDir dir;
    const auto dat = dir / "new.dat";
    write_file(dat, std::vector<std::uint8_t>(4'000'000, 0x77));  // replaced, not kept

    // 100 x 4 x 33 = 13,200 sectors of 256 bytes is 3,379,200 bytes, and this replaces the
    // 4,000,000-byte file.
    const auto image = HardDiskImage::create(dat, 100, 4);

    const auto file = read_file(dat);
    EXPECT_EQ(file.size(), 3'379'200u);
    EXPECT_TRUE(all_zero(file));
    // The DSC file holds the 22-byte default parameters written for this geometry.
    EXPECT_EQ(read_file(dir / "new.dsc"),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x64, 0x04,
                                         0x00, 0x80, 0x00, 0x80, 0x00, 0x00}));
    EXPECT_EQ(image->total_sectors(), 13'200u);
    EXPECT_FALSE(image->is_read_only());
    // LBA 13,199, the last valid one, is writable at once.
    EXPECT_TRUE(image->write_sector(to_sector(pattern(13'199)), 13'199));
}

TEST(HardDiskImageCreate, EmptyGeometryMakesAnEmptyDisc) {
    TempDir dir;
    // Zero cylinders or zero heads each give zero sectors. The second create reuses the path and
    // replaces the first file.
    for (const auto& [cylinders, heads] : {std::pair<std::uint16_t, std::uint8_t>{0, 4}, {100, 0}}) {
        const auto image = HardDiskImage::create(dir / "empty.dat", cylinders, heads);
        EXPECT_EQ(fs::file_size(dir / "empty.dat"), 0u);
        EXPECT_EQ(image->total_sectors(), 0u);
        EXPECT_FALSE(image->is_valid_lba(0));
    }
}

TEST(HardDiskImageCreate, UncreatableDatFileThrows) {
    TempDir dir;
    // The parent directory does not exist, so the DAT file cannot be created.
    const auto dat = dir / "absent" / "new.dat";
    EXPECT_EQ(thrown_message([&] { HardDiskImage::create(dat, 1, 1); }),
              "Cannot create DAT file: " + dat.string());
}

TEST(HardDiskImageCreate, UnwritableDscFileThrowsAndLeavesNoDatFile) {
    TempDir dir;
    // A directory at the DSC path makes the DSC write fail, and create then leaves no DAT file
    // behind.
    fs::create_directory(dir / "new.dsc");
    EXPECT_EQ(thrown_message([&] { HardDiskImage::create(dir / "new.dat", 1, 1); }),
              "Cannot write DSC file: " + (dir / "new.dsc").string());
    EXPECT_FALSE(fs::exists(dir / "new.dat"));
}

}  // namespace
