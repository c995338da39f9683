// Long runs of mixed commands through the registers, checked against the
// model at every command and against the files at the end.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "disc/disc_files.h"
#include "reliability/mixed_command.h"
#include "reliability/model_checked_disc.h"
#include "scsi/scsi_bus.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 1 cylinder x 2 heads: 66 sectors, of which the DAT file holds the first 60,
// so reads and writes also cross the end of the file.
constexpr std::uint32_t kSectorsOnFile = 60;

Bytes initial_dat() {
    Bytes dat;
    for (std::uint32_t lba = 0; lba < kSectorsOnFile; ++lba) {
        const Bytes sector = disc_files::pattern(lba);
        dat.insert(dat.end(), sector.begin(), sector.end());
    }
    return dat;
}

class LongRun : public testing::Test {
protected:
    ModelCheckedDisc make_disc() {
        return ModelCheckedDisc(dir_ / "disc.dat", initial_dat(), disc_files::dsc_bytes(1, 2),
                                [](const std::string& fault) { ADD_FAILURE() << fault; });
    }

    TempDir dir_;
};

TEST_F(LongRun, HundredThousandMixedCommandsLeaveTheFilesEqualToTheModel) {
    constexpr int kCommands = 100'000;
    constexpr int kFileCheckEvery = 10'000;
    std::mt19937 random(0x5C5100);
    const auto pick = [&random](std::uint32_t below) {
        return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random);
    };
    ModelCheckedDisc disc = make_disc();
    for (int i = 1; i <= kCommands && !disc.failed(); ++i) {
        // Interrupts on and off now and then: the phases must read the same.
        if (pick(64) == 0) {
            disc.write(ScsiBus::kRegisterIrq, pick(2) == 0 ? 0xFF : 0x00);
        }
        const MixedCommand command = MixedCommand::make(pick, disc.model());
        disc.send(command.cdb, command.data_out);
        if (i % kFileCheckEvery == 0) {
            disc.check_files();
        }
    }
    disc.check_files();
    EXPECT_EQ(disc.commands(), std::uint64_t{kCommands});
}

// The checker itself: a sector changed behind the disc's back is caught at
// the next read of it, and in the files.
TEST_F(LongRun, CheckerNoticesASectorChangedBehindTheDisc) {
    std::vector<std::string> faults;
    ModelCheckedDisc disc(dir_ / "disc.dat", initial_dat(), disc_files::dsc_bytes(1, 2),
                          [&faults](const std::string& fault) { faults.push_back(fault); });
    Bytes dat = read_file(dir_ / "disc.dat");
    dat[5 * 256 + 7] ^= 0x01;
    write_file(dir_ / "disc.dat", dat);

    disc.send(Bytes{0x08, 0x00, 0x00, 0x04, 0x01, 0x00});
    EXPECT_TRUE(faults.empty()) << "sector 4 is untouched";
    disc.send(Bytes{0x08, 0x00, 0x00, 0x05, 0x01, 0x00});
    disc.check_files();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_NE(faults[0].find("read bytes that differ"), std::string::npos) << faults[0];
    EXPECT_NE(faults[1].find("differs from the model"), std::string::npos) << faults[1];
}

}  // namespace
