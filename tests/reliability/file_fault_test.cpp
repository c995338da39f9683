// Faults of the DAT and DSC files, provoked for real and met by a driver that
// sees only the bus's registers: each must end in a clear answer, with the
// bus free again and no acknowledged write lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "bus/bus_driver.h"
#include "disc/disc_files.h"
#include "host/acorn_scsi_host_adapter.h"
#include "host/extension_context.h"
#include "image/hard_disk_image.h"
#include "plugin/scsi_hard_disc_extension.h"
#include "reliability/command_mirror.h"
#include "support/file_size_limit.h"
#include "scsi/cdb_fields.h"
#include "scsi/scsi_bus.h"
#include "scsi/scsi_hard_disc.h"
#include "scsi/scsi_values.h"
#include "support/sense.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"

namespace fs = std::filesystem;
using namespace disc_files;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kGood = scsi::kStatusGood;
constexpr std::uint8_t kCheckCondition = scsi::kStatusCheckCondition;
// 1 cylinder x 2 heads.
constexpr std::uint32_t kTotal = 66;
const Bytes kFormatUnit{0x04, 0, 0, 0, 0, 0};
const Bytes kTestUnitReady(6, 0);

const Sense kWriteFault{0x03, 0x03, 0x00, 0};
const Sense kFormatFailed{0x03, 0x31, 0x01, 0};
const Sense kWriteProtected{0x02, 0x27, 0x00, 0};

Bytes cdb6(std::uint8_t opcode, std::uint32_t lba, std::uint8_t byte4) {
    Bytes cdb{opcode, static_cast<std::uint8_t>(lba >> 16), 0, 0, byte4, 0};
    cdb::put_be16(cdb, 2, static_cast<std::uint16_t>(lba));
    return cdb;
}

Bytes cdb10(std::uint8_t opcode, std::uint32_t lba, std::uint16_t count) {
    Bytes cdb(10, 0);
    cdb[0] = opcode;
    cdb::put_be32(cdb, 2, lba);
    cdb::put_be16(cdb, 7, count);
    return cdb;
}

// `count` sectors from `first` on, each unlike the ones `pattern` makes.
Bytes fresh(std::uint32_t first, std::uint32_t count) {
    Bytes bytes(std::size_t{count} * kSector);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(0xA5 ^ (first + i / kSector) ^ (i * 3));
    }
    return bytes;
}

Bytes patterns(std::uint32_t first, std::uint32_t count) {
    Bytes bytes;
    for (std::uint32_t lba = first; lba < first + count; ++lba) {
        const Bytes sector = pattern(lba);
        bytes.insert(bytes.end(), sector.begin(), sector.end());
    }
    return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

Bytes sectors_of(const Bytes& bytes, std::uint32_t first, std::uint32_t count) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(std::size_t{first} * kSector);
    return {begin, begin + static_cast<std::ptrdiff_t>(std::size_t{count} * kSector)};
}

// The bytes of storage a file holds (none for a hole).
std::uint64_t allocated_bytes(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

class FileFaults : public testing::Test {
protected:
    // A DAT file of 64 patterned sectors, two short of the geometry.
    fs::path make_patterned_pair() {
        const fs::path dat = make_pair(dir_, 1, 2, 0);
        write_file(dat, patterns(0, 64));
        return dat;
    }

    void attach(const fs::path& dat) {
        disc_ = std::make_unique<ScsiHardDisc>(HardDiskImage::open(dat));
        bus_.set_target(0, disc_.get());
    }

    BusDriver::Exchange run(const Bytes& cdb, const Bytes& data_out = {}) {
        const BusDriver::Exchange exchange = cpu_.command(0x01, cdb, data_out);
        EXPECT_EQ(exchange.message, 0x00);
        EXPECT_EQ(cpu_.status() & CommandMirror::kPhaseBits, CommandMirror::kBusFree);
        return exchange;
    }

    Bytes read10(std::uint32_t lba, std::uint16_t count) {
        const BusDriver::Exchange exchange = run(cdb10(0x28, lba, count));
        EXPECT_EQ(exchange.status, kGood);
        return exchange.data_in;
    }

    void write10(std::uint32_t lba, const Bytes& data) {
        const auto count = static_cast<std::uint16_t>(data.size() / kSector);
        EXPECT_EQ(run(cdb10(0x2A, lba, count), data).status, kGood);
    }

    Sense sense() {
        const Bytes s = run(cdb6(0x03, 0, 18)).data_in;
        EXPECT_EQ(s.size(), 18u);
        return s.size() < 18 ? Sense{} : Sense::of(s);
    }

    // Runs a command that must fail: CHECK CONDITION with no data. Returns its sense.
    Sense failure(const Bytes& cdb, const Bytes& data_out = {}) {
        const BusDriver::Exchange exchange = run(cdb, data_out);
        EXPECT_EQ(exchange.status, kCheckCondition);
        EXPECT_TRUE(exchange.data_in.empty());
        return sense();
    }

    TempDir dir_;
    ScsiBus bus_;
    BusDriver cpu_{bus_};
    std::unique_ptr<ScsiHardDisc> disc_;
};

TEST_F(FileFaults, FullDiscAcknowledgesNoWriteAndNoFormat) {
    SKIP_WITHOUT_FULL_FILE_SYSTEM();
    attach(make_full_dat(dir_, 1, 2));
    EXPECT_EQ(failure(cdb6(0x0A, 9, 2), fresh(9, 2)), (Sense{0x03, 0x03, 0x00, 9}));
    EXPECT_EQ(failure(cdb10(0x2E, 0, 1), fresh(0, 1)), kWriteFault);
    {
        // The holes of a format need no room; a file that may not grow at all
        // refuses them.
        const FileSizeLimit no_room(0);
        EXPECT_EQ(failure(kFormatUnit), kFormatFailed);
    }
    EXPECT_EQ(run(kTestUnitReady).status, kGood);
}

// A file that cannot grow, as on a disc that has filled up: sectors inside it
// are still written, and a write that runs past its end reports the first
// sector that is not wholly in the file. Every sector before it holds the new data.
TEST_F(FileFaults, WriteThatCannotGrowTheFileVouchesOnlyForWhatIsStored) {
    const fs::path dat = make_patterned_pair();
    attach(dat);
    const Bytes data = fresh(62, 4);
    {
        const FileSizeLimit full(64 * kSector + 100);
        EXPECT_EQ(failure(cdb10(0x2A, 62, 4), data), (Sense{0x03, 0x03, 0x00, 64}))
            << "sector 64 did not fit";
        const Bytes file = read_file(dat);
        EXPECT_EQ(sectors_of(file, 0, 62), patterns(0, 62));
        EXPECT_EQ(sectors_of(file, 62, 2), sectors_of(data, 0, 2));

        write10(10, fresh(10, 2));
        EXPECT_EQ(read10(10, 2), fresh(10, 2)) << "the file still takes writes inside it";
    }
    write10(62, data);
    EXPECT_EQ(read10(62, 4), data);
    EXPECT_EQ(sectors_of(read_file(dat), 62, 4), data);
}

// A 30-sector WRITE(10) from LBA 0 into an empty DAT file that may grow only
// to the given size: the sense names the first sector not wholly in the
// file, the sectors before it hold the data, and nothing after it is there.
class CutShortWrite : public FileFaults, public testing::WithParamInterface<rlim_t> {};

constexpr std::uint16_t kCutRun = 30;

TEST_P(CutShortWrite, NamesExactlyTheFirstSectorNotInTheFile) {
    const fs::path dat = make_pair(dir_, 1, 2, 0);
    attach(dat);
    const Bytes data = fresh(0, kCutRun);
    const rlim_t limit = GetParam();
    const auto stored = static_cast<std::uint32_t>(std::min<rlim_t>(limit / kSector, kCutRun));
    {
        const FileSizeLimit full(limit);
        if (stored == kCutRun) {
            EXPECT_EQ(run(cdb10(0x2A, 0, kCutRun), data).status, kGood);
        } else {
            EXPECT_EQ(failure(cdb10(0x2A, 0, kCutRun), data), (Sense{0x03, 0x03, 0x00, stored}));
        }
    }
    const Bytes file = read_file(dat);
    EXPECT_LE(file.size(), std::min<rlim_t>(limit, kCutRun * kSector));
    EXPECT_EQ(sectors_of(file, 0, stored), sectors_of(data, 0, stored));
    EXPECT_EQ(read10(0, static_cast<std::uint16_t>(stored)), sectors_of(data, 0, stored));
}

INSTANTIATE_TEST_SUITE_P(Limits, CutShortWrite,
                         testing::Values(0, 255, 256, 5000, 5120, 5130, 7679, 7680, 100'000),
                         [](const auto& limit) { return "Limit" + std::to_string(limit.param); });

TEST_F(FileFaults, ReadErrorEndsTheCommandBeforeAnyData) {
    attach(make_unreadable_dat(dir_, 1, 2));
    cpu_.select(0x01);
    cpu_.send(cdb6(0x08, 5, 2));
    EXPECT_EQ(cpu_.status() & CommandMirror::kPhaseBits, CommandMirror::kStatus) << "no DATA IN phase";
    EXPECT_EQ(cpu_.complete().status, kCheckCondition);
    EXPECT_EQ(sense(), (Sense{0x03, 0x11, 0x00, 5}));
    EXPECT_EQ(failure(cdb10(0x28, kTotal, 1)), (Sense{0x05, 0x21, 0x00, kTotal}))
        << "outside the disc is still the computer's mistake";
    EXPECT_EQ(run(kTestUnitReady).status, kGood);
}

// The parameters are saved before they are used: a MODE SELECT whose DSC file
// cannot be written changes nothing, and goes through once it can.
TEST_F(FileFaults, ModeSelectThatCannotSaveKeepsTheGeometryInUse) {
    const fs::path dat = make_patterned_pair();
    const fs::path dsc = dir_ / "disc.dsc";
    attach(dat);
    fs::remove(dsc);
    fs::create_symlink("/dev/full", dsc);  // opens, but the bytes never land

    EXPECT_EQ(failure(cdb6(0x15, 0, 22), dsc_bytes(3, 4)), kWriteFault);
    EXPECT_EQ(run(cdb6(0x1A, 0, 22)).data_in, dsc_bytes(1, 2));
    EXPECT_EQ(run(cdb10(0x25, 0, 0)).data_in, (Bytes{0, 0, 0, kTotal - 1, 0, 0, 1, 0}));
    write10(kTotal - 1, fresh(kTotal - 1, 1));

    fs::remove(dsc);
    EXPECT_EQ(run(cdb6(0x15, 0, 22), dsc_bytes(3, 4)).status, kGood);
    EXPECT_EQ(read_file(dsc), dsc_bytes(3, 4));
    EXPECT_EQ(HardDiskImage::open(dat)->total_sectors(), 3u * 4 * 33);
}

TEST_F(FileFaults, UnreadableDscFileAttachesNothing) {
    const fs::path dat = make_patterned_pair();
    const fs::path dsc = dir_ / "disc.dsc";
    fs::remove(dsc);
    fs::create_directory(dsc);
    AcornScsiHostAdapter adapter;
    ExtensionContext context;
    context.add_provider("scsi", "", &adapter);
    ScsiHardDiscExtension extension;
    extension.config_ = {{"image", dat.string()}};

    try {
        extension.init(context);
        ADD_FAILURE() << "init attached a disc without its parameters";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "Cannot open DSC file: " + dsc.string());
    }
    EXPECT_EQ(adapter.bus().target(0), nullptr);
    EXPECT_EQ(read_file(dat), patterns(0, 64));
}

// A failed rewrite leaves a disc that is blank as far as it got, still
// answering, and a later FORMAT UNIT with room completes it.
TEST_F(FileFaults, FormatWhoseRewriteFailsLeavesAWorkingDisc) {
    const fs::path dat = make_patterned_pair();
    attach(dat);
    {
        const FileSizeLimit full(32 * kSector);
        EXPECT_EQ(failure(kFormatUnit), kFormatFailed);
        EXPECT_EQ(read10(0, 2), Bytes(2 * kSector, 0));
        EXPECT_EQ(read10(40, 2), Bytes(2 * kSector, 0));
        write10(1, fresh(1, 1));
        EXPECT_EQ(read10(1, 1), fresh(1, 1));
    }
    EXPECT_EQ(run(kFormatUnit).status, kGood);
    EXPECT_EQ(read_file(dat), Bytes(kTotal * kSector, 0));
}

TEST_F(FileFaults, ReadOnlyDatFileTakesTheDataOutAndRefusesIt) {
    const fs::path dat = make_patterned_pair();
    make_read_only(dat);
    attach(dat);
    for (const auto& [cdb, data] : {std::pair<Bytes, Bytes>{cdb6(0x0A, 0, 0), fresh(0, 256)},
                                    {cdb10(0x2A, 3, 2), fresh(3, 2)},
                                    {kFormatUnit, {}},
                                    {cdb6(0x15, 0, 22), dsc_bytes(3, 4)}}) {
        EXPECT_EQ(failure(cdb, data), kWriteProtected) << "opcode " << int{cdb[0]};
    }
    EXPECT_EQ(read_file(dat), patterns(0, 64));
    EXPECT_EQ(read_file(dir_ / "disc.dsc"), dsc_bytes(1, 2));
    EXPECT_EQ(read10(0, 64), patterns(0, 64));
}

// Cut short under the open stream, the file reads as zeros past its new end,
// even where the disc read it before; writes past the end grow it again.
TEST_F(FileFaults, DatFileCutShortWhileAttached) {
    const fs::path dat = make_patterned_pair();
    attach(dat);
    EXPECT_EQ(read10(0, 8), patterns(0, 8));

    fs::resize_file(dat, 2 * kSector);
    Bytes expected = patterns(0, 2);
    expected.resize(8 * kSector, 0);
    EXPECT_EQ(read10(0, 8), expected);

    write10(5, fresh(5, 1));
    const Bytes file = read_file(dat);
    ASSERT_EQ(file.size(), 6 * kSector);
    EXPECT_EQ(sectors_of(file, 2, 3), Bytes(3 * kSector, 0));
    EXPECT_EQ(sectors_of(file, 5, 1), fresh(5, 1));
    EXPECT_EQ(read10(4, 2), sectors_of(file, 4, 2));
}

// Unlinked while attached, the DAT file lives on as long as the disc holds it
// open: writes reach it and read back, and no new file appears at the path
// until FORMAT UNIT makes one.
TEST_F(FileFaults, DatFileUnlinkedWhileAttached) {
    const fs::path dat = make_patterned_pair();
    attach(dat);
    fs::remove(dat);

    write10(3, fresh(3, 2));
    EXPECT_EQ(read10(2, 4), joined({patterns(2, 1), fresh(3, 2), patterns(5, 1)}));
    EXPECT_FALSE(fs::exists(dat));

    EXPECT_EQ(run(kFormatUnit).status, kGood);
    EXPECT_EQ(read_file(dat), Bytes(kTotal * kSector, 0));
    EXPECT_EQ(read10(3, 2), Bytes(2 * kSector, 0));
}

// The same faults on a real file system that fills up: a small tmpfs of the
// test's own, filled but for the room each case leaves.
class FullFileSystem : public FileFaults {
protected:
    static constexpr std::size_t kTmpfsBytes = 64 * 1024;
    static constexpr std::uint32_t kSectorsPerPage = TmpfsMount::kPage / kSector;

    void SetUp() override {
        if (!tmpfs_.mounted()) {
            GTEST_SKIP() << tmpfs_.refusal();
        }
    }

    std::set<std::string> names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmpfs_.dir().path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path dsc() const { return tmpfs_ / "disc.dsc"; }

    TmpfsMount tmpfs_{kTmpfsBytes};
};

// A 40-sector write into an empty DAT file with room for 0, 16 or 32 sectors.
TEST_F(FullFileSystem, WriteNamesExactlyTheFirstSectorNotStored) {
    constexpr std::uint16_t kRun = 40;
    for (const std::size_t spare_pages : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << spare_pages << " pages spare");
        const fs::path dat = make_pair(tmpfs_.dir(), 1, 2, 0);
        attach(dat);
        tmpfs_.fill(spare_pages);
        const Bytes data = fresh(0, kRun);
        const auto stored = static_cast<std::uint32_t>(spare_pages * kSectorsPerPage);

        EXPECT_EQ(failure(cdb10(0x2A, 0, kRun), data), (Sense{0x03, 0x03, 0x00, stored}));
        const Bytes file = read_file(dat);
        EXPECT_EQ(file.size(), stored * kSector) << "nothing after the failing sector";
        EXPECT_EQ(sectors_of(file, 0, stored), sectors_of(data, 0, stored));
        EXPECT_EQ(run(kTestUnitReady).status, kGood);

        tmpfs_.make_room();
        write10(0, data);
        EXPECT_EQ(read_file(dat), data);
        fs::remove(dat);
    }
}

// On a full file system the DSC file is overwritten where it lies; one that
// is not there yet cannot be made, and nothing is left trying.
TEST_F(FullFileSystem, ModeSelectKeepsTheDscFileWhole) {
    const fs::path dat = make_pair(tmpfs_.dir(), 1, 2, 0);
    attach(dat);
    tmpfs_.fill();

    EXPECT_EQ(run(cdb6(0x15, 0, 22), dsc_bytes(3, 4)).status, kGood);
    EXPECT_EQ(read_file(dsc()), dsc_bytes(3, 4));

    fs::remove(dsc());
    tmpfs_.fill();
    EXPECT_EQ(failure(cdb6(0x15, 0, 22), dsc_bytes(5, 6)), kWriteFault);
    EXPECT_EQ(names(), (std::set<std::string>{"disc.dat", "filler"}));
    EXPECT_EQ(run(cdb6(0x1A, 0, 22)).data_in, dsc_bytes(3, 4)) << "the geometry in use stays";

    tmpfs_.make_room();
    EXPECT_EQ(run(cdb6(0x15, 0, 22), dsc_bytes(5, 6)).status, kGood);
    EXPECT_EQ(read_file(dsc()), dsc_bytes(5, 6));
}

// The DAT file of 64 sectors takes four pages; the disc's 66 would need a
// fifth, but FORMAT UNIT leaves holes, which need no room: on a full file
// system it answers GOOD, the disc reads as zeros and its file holds no page.
TEST_F(FullFileSystem, FormatNeedsNoRoomOnAFileSystemWithHoles) {
    const fs::path dat = make_pair(tmpfs_.dir(), 1, 2, 0);
    write_file(dat, patterns(0, 64));
    attach(dat);
    tmpfs_.fill();

    EXPECT_EQ(run(kFormatUnit).status, kGood);
    EXPECT_EQ(fs::file_size(dat), kTotal * kSector);
    EXPECT_EQ(allocated_bytes(dat), 0u);
    EXPECT_EQ(read10(0, kTotal), Bytes(kTotal * kSector, 0));
    EXPECT_EQ(read_file(dat), Bytes(kTotal * kSector, 0));

    // The room the old sectors took is free again; a write takes it and
    // reads back, and the rest of the disc still reads as zeros.
    write10(3, fresh(3, 1));
    EXPECT_EQ(read10(2, 3), joined({Bytes(kSector, 0), fresh(3, 1), Bytes(kSector, 0)}));
    tmpfs_.fill();
    EXPECT_EQ(failure(cdb10(0x2A, 40, 2), fresh(40, 2)), (Sense{0x03, 0x03, 0x00, 40}));
}

TEST_F(FullFileSystem, CreateThatCannotFillLeavesTheOldDscFileAndNoDatFile) {
    const fs::path dat = make_pair(tmpfs_.dir(), 1, 2, 0);
    tmpfs_.fill();
    try {
        HardDiskImage::create(dat, 1, 2);
        ADD_FAILURE() << "a short fill went unreported";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "Cannot fill DAT file: " + dat.string() + " (No space left on device)");
    }
    EXPECT_EQ(names(), (std::set<std::string>{"disc.dsc", "filler"}));
    EXPECT_EQ(read_file(dsc()), dsc_bytes(1, 2));
}

}  // namespace
