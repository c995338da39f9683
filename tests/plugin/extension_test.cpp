// The extension's own manifest, its fixed slots, and how it lists its disc.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/scsi_hard_disc_extension.h"
#include "support/temp_dir.h"

namespace {

// create() fills in the manifest itself. name() follows the module field here, not the display
// name. Version, path and every list stay empty, and no configuration comes with it.
TEST(ScsiHardDiscExtensionTest, CreateCarriesTheBuiltInManifest) {
    const auto extension = ScsiHardDiscExtension::create();
    // manifest_ and config_ are read and, further down, assigned straight from the tests, so they
    // must stay reachable from outside the class.
    const ExtensionManifest& manifest = extension->manifest_;

    EXPECT_EQ(extension->name(), "scsi-hard-disc");
    EXPECT_EQ(manifest.display_name, "SCSI Hard Disc");
    EXPECT_EQ(manifest.description, "SCSI hard disc target (DAT+DSC image)");
    EXPECT_EQ(manifest.module, "scsi-hard-disc");
    EXPECT_EQ(manifest.version, "");
    EXPECT_EQ(manifest.category, "peripheral");
    EXPECT_TRUE(manifest.path.empty());
    EXPECT_TRUE(manifest.parameters.empty());
    EXPECT_TRUE(manifest.machines.empty());
    EXPECT_TRUE(manifest.tags.empty());
    EXPECT_TRUE(extension->config_.empty());
}

// A value-initialised ExtensionManifest already has the category "peripheral", so that default
// comes from the manifest type rather than from create(). With no image, every cached figure is
// zero or false and there is no adapter.
TEST(ScsiHardDiscExtensionTest, DefaultConstructedHasDefaultManifestAndNoFigures) {
    const ScsiHardDiscExtension extension;

    EXPECT_EQ(extension.manifest_, ExtensionManifest{});
    EXPECT_EQ(extension.manifest_.category, "peripheral");
    EXPECT_EQ(extension.name(), "");
    EXPECT_EQ(extension.total_sectors(), 0u);
    EXPECT_EQ(extension.cylinders(), 0u);
    EXPECT_EQ(extension.heads(), 0u);
    EXPECT_FALSE(extension.read_only());
    EXPECT_EQ(extension.adapter(), nullptr);
}

TEST(ScsiHardDiscExtensionTest, StorageAndUiAreItsOwnParts) {
    const auto extension = ScsiHardDiscExtension::create();
    // The unique_ptr's raw pointer converts to ExtensionStorage*, so the extension is its own
    // storage part.
    ExtensionStorage* storage_part = extension.get();

    EXPECT_EQ(extension->storage(), storage_part);
    EXPECT_EQ(extension->ui(), extension->ui());
    // Comparing data() pointers checks that each call returns a view of the same storage, not a
    // freshly built sequence.
    EXPECT_EQ(extension->attaches_to().data(), extension->attaches_to().data());
    EXPECT_TRUE(extension->rpc_dispatchers().empty());
}

// Runs the test body in another working directory and returns to the old one.
class WorkingDirectory {
public:
    // The old directory is saved before changing, so the destructor can go back to it. The working
    // directory is process-wide, so tests using this must not run side by side in one process.
    explicit WorkingDirectory(const std::filesystem::path& path)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// config becomes config_, display_name goes into the manifest, and fallback_image is handed to
// set_image_path().
struct DeviceCase {
    const char* name;
    std::map<std::string, std::string> config;
    std::string display_name;
    std::string fallback_image;
    // Expected record; `path` relative to the working directory unless absolute.
    StorageDeviceInfo device;
    std::string default_label;
};

// When there is a scsi-id entry, even an empty or zero-padded one, it is used exactly as written.
// It yields "Hard Disc Drive " plus the id, an LED name and "Hard Disc (SCSI ID …)", and it
// outranks a label entry. Otherwise the label comes from a non-empty label entry, else the display
// name, or the id when the display name is empty; a label entry leaves the default label alone. An
// image entry, even an empty one, hides the fallback.
const std::vector<DeviceCase> kDeviceCases = {
    {"NoConfiguration", {}, "SCSI Hard Disc", "",
     {"", "SCSI Hard Disc", 0, "hard-disc", "", ""}, "SCSI Hard Disc"},
    {"NothingAtAll", {}, "", "", {"", "", 0, "hard-disc", "", ""}, ""},
    {"IdWithoutDisplayName", {{"id", "hd0"}}, "", "",
     {"hd0", "hd0", 0, "hard-disc", "", ""}, "hd0"},
    {"ScsiIdAndRelativeImage", {{"scsi-id", "3"}, {"image", "disc.dat"}}, "SCSI Hard Disc", "",
     {"", "Hard Disc Drive 3", 0, "hard-disc", "disc.dat", "hdd-3-activity-led"},
     "Hard Disc (SCSI ID 3)"},
    {"ParentAndDotElements", {{"image", "../images/./a.dat"}}, "SCSI Hard Disc", "",
     {"", "SCSI Hard Disc", 0, "hard-disc", "../images/a.dat", ""}, "SCSI Hard Disc"},
    {"AbsoluteImage", {{"image", "/data//x/../a.dat"}}, "", "",
     {"", "", 0, "hard-disc", "/data/a.dat", ""}, ""},
    {"EmptyImageHidesFallback", {{"image", ""}}, "", "fallback.dat",
     {"", "", 0, "hard-disc", "", ""}, ""},
    {"FallbackImage", {}, "", "fallback.dat",
     {"", "", 0, "hard-disc", "fallback.dat", ""}, ""},
    {"ScsiIdKeptAsWritten", {{"scsi-id", "03"}, {"id", "left"}}, "", "",
     {"left", "Hard Disc Drive 03", 0, "hard-disc", "", "hdd-03-activity-led"},
     "Hard Disc (SCSI ID 03)"},
    {"EmptyScsiId", {{"scsi-id", ""}}, "", "",
     {"", "Hard Disc Drive ", 0, "hard-disc", "", "hdd--activity-led"}, "Hard Disc (SCSI ID )"},
    {"LabelEntry", {{"label", "Work disc"}, {"image", "w.dat"}}, "SCSI Hard Disc", "",
     {"", "Work disc", 0, "hard-disc", "w.dat", ""}, "SCSI Hard Disc"},
    {"EmptyLabelEntry", {{"label", ""}}, "SCSI Hard Disc", "",
     {"", "SCSI Hard Disc", 0, "hard-disc", "", ""}, "SCSI Hard Disc"},
    {"ScsiIdOutranksLabel", {{"scsi-id", "2"}, {"label", "Work disc"}}, "", "",
     {"", "Hard Disc Drive 2", 0, "hard-disc", "", "hdd-2-activity-led"}, "Hard Disc (SCSI ID 2)"},
};

// GoogleTest prints a failing parameter through PrintTo, so only the case name appears instead of
// a byte dump of the struct.
void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.name; }

class DevicesTest : public ::testing::TestWithParam<DeviceCase> {};

// A fresh directory is used as the working directory, so relative image paths resolve against a
// known place.
TEST_P(DevicesTest, ReportsOneDeviceAndTheLabel) {
    const DeviceCase& c = GetParam();
    const TempDir dir;
    std::filesystem::create_directories(dir / "discs");
    const WorkingDirectory cwd(dir / "discs");
    ScsiHardDiscExtension extension;
    extension.manifest_.display_name = c.display_name;
    extension.config_ = c.config;
    extension.set_image_path(c.fallback_image);

    StorageDeviceInfo expected = c.device;
    // An empty expected path stays empty: with no image, devices() must not report the working
    // directory. A non-empty one is made absolute and normalised. For an absolute entry, operator/
    // drops current_path(), so "/data//x/../a.dat" comes out as "/data/a.dat".
    if (!expected.path.empty()) {
        expected.path =
            (std::filesystem::current_path() / expected.path).lexically_normal().string();
    }
    EXPECT_EQ(extension.devices(), std::vector<StorageDeviceInfo>{expected});
    EXPECT_EQ(extension.default_label(), c.default_label);
}

// Each instance is named after its case, so names in the table must be unique and valid as test
// names.
INSTANTIATE_TEST_SUITE_P(Config, DevicesTest, ::testing::ValuesIn(kDeviceCases),
                         [](const auto& test) { return std::string(test.param.name); });

// From dir/data/discs, "../images/./a.dat" must resolve to dir/data/images/a.dat. The expectation
// is built from current_path() rather than dir so that both sides spell the directory the same
// way.
TEST(DevicesTest, RelativePathFollowsTheWorkingDirectory) {
    const TempDir dir;
    std::filesystem::create_directories(dir / "data" / "discs");
    const WorkingDirectory cwd(dir / "data" / "discs");
    ScsiHardDiscExtension extension;
    extension.config_ = {{"image", "../images/./a.dat"}};

    const std::filesystem::path data = std::filesystem::current_path().parent_path();
    EXPECT_EQ(extension.devices().at(0).path, (data / "images" / "a.dat").string());
}

}  // namespace
