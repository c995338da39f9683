// The whole path a host takes: load the module, create the extension, attach
// it to an adapter, then reach the disc through the adapter's registers only.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "attach/adapter_driver.h"
#include "attach/fake_time.h"
#include "host/acorn_scsi_host_adapter.h"
#include "host/extension_context.h"
#include "host/peripheral_extension.h"
#include "plugin/loaded_module.h"
#include "support/temp_dir.h"

namespace {

// Every sector is 256 bytes; sector_of and the file-size check both slice the image by this value.
constexpr std::size_t kSectorSize = 256;
// The image file therefore holds 330 × 256 = 84,480 bytes, which is what the size check after the
// write expects to find.
constexpr std::size_t kDatSectors = 330;  // one cylinder of the default geometry
constexpr std::uint8_t kScsiId = 6;
constexpr std::uint8_t kRead6 = 0x08;
constexpr std::uint8_t kWrite6 = 0x0A;

// Byte i of sector lba is (i × 7 + lba × 13 + salt) truncated to 8 bits; for example, lba 5, salt
// 0, i 2 gives 14 + 65 = 79. A nonzero salt makes written data differ from the file's initial
// contents at the same sector.
std::vector<std::uint8_t> sector_pattern(std::size_t lba, std::uint8_t salt) {
    std::vector<std::uint8_t> bytes(kSectorSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + lba * 13 + salt);
    }
    return bytes;
}

// Returns bytes [lba × 256, lba × 256 + 256) of the file; the caller keeps lba below the file's
// sector count.
std::vector<std::uint8_t> sector_of(const std::vector<std::uint8_t>& file, std::size_t lba) {
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(lba * kSectorSize);
    return {begin, begin + static_cast<std::ptrdiff_t>(kSectorSize)};
}

class AttachModuleTest : public ::testing::Test {
protected:
    // Fills the image with salt-0 patterns before anything opens it, then gives the adapter the
    // indicator registry and registers it as the "scsi" provider under the empty id, which the
    // module's extension looks up.
    AttachModuleTest() {
        std::vector<std::uint8_t> dat;
        for (std::size_t lba = 0; lba < kDatSectors; ++lba) {
            const auto sector = sector_pattern(lba, 0);
            dat.insert(dat.end(), sector.begin(), sector.end());
        }
        write_file(dat_path_, dat);

        adapter_.init(&indicators_);
        context_.add_provider("scsi", "", &adapter_);
        context_.indicators = &indicators_;
    }

    // The module outlives the adapter, which destroys the module's disc.
    LoadedModule module_;
    TempDir dir_;
    // Built from dir_, so it must be declared after dir_.
    std::filesystem::path dat_path_ = dir_ / "disc.dat";
    FakeTime time_;
    // Takes time_.source(), which reads time_, so time_ must be constructed first.
    Indicators indicators_{time_.source()};
    AcornScsiHostAdapter adapter_;
    ExtensionContext context_;
};

// The extension is initialised before indicators_.start() because registering its light after
// start is refused. READ(6) and WRITE(6) carry the LBA in bytes 1–3 and the sector count in byte
// 4, so the CDBs address sectors 5 and 9, one sector each.
TEST_F(AttachModuleTest, ReadsAndWritesSectorsThroughTheRegisters) {
    ExtensionManifest manifest;
    manifest.id = "scsi-hard-disc";
    std::unique_ptr<Extension> extension = module_.create(manifest);
    auto* peripheral = dynamic_cast<PeripheralExtension*>(extension.get());
    ASSERT_NE(peripheral, nullptr);
    extension->config_ = {{"scsi-id", "6"}, {"image", dat_path_.string()}};
    peripheral->init(context_);
    indicators_.start();
    const std::uint16_t light = adapter_.target_indicator_id(kScsiId);
    AdapterDriver driver(adapter_);

    const std::array<std::uint8_t, 6> read_lba_5{kRead6, 0, 0, 5, 1, 0};
    driver.start(kScsiId, read_lba_5);
    EXPECT_TRUE(indicators_.is_lit(light));
    EXPECT_EQ(driver.transfer(), sector_pattern(5, 0));
    EXPECT_EQ(driver.finish(), 0x00);

    const auto written = sector_pattern(9, 0x5A);
    const std::array<std::uint8_t, 6> write_lba_9{kWrite6, 0, 0, 9, 1, 0};
    driver.start(kScsiId, write_lba_9);
    driver.transfer(written);
    EXPECT_TRUE(indicators_.is_lit(light));
    EXPECT_EQ(driver.finish(), 0x00);

    const auto dat = read_file(dat_path_);
    ASSERT_EQ(dat.size(), kDatSectors * kSectorSize);
    EXPECT_EQ(sector_of(dat, 9), written);
    // Sector 8 must still hold its original pattern, showing the write touched only sector 9.
    EXPECT_EQ(sector_of(dat, 8), sector_pattern(8, 0));

    // The light stays lit while a command is active; after finish it must last the 250 ms pulse
    // and then go dark.
    EXPECT_EQ(light_around_pulse_end(time_, indicators_, light), kPulseThenDark);

    // After shutdown and the extension's destruction, the disc is still on the bus; module_ stays
    // loaded because it is destroyed after the adapter.
    peripheral->shutdown();
    extension.reset();
    EXPECT_NE(adapter_.bus().target(kScsiId), nullptr);
}

}  // namespace
