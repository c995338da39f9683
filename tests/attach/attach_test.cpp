// ScsiHardDiscExtension::init and shutdown against a stand-in host: the
// adapter, a context that records which provider lookup was used, and an
// indicator registry on a fake clock.
#include <unistd.h>

#include <array>
#include <filesystem>
#include <ostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "attach/adapter_driver.h"
#include "attach/fake_target.h"
#include "attach/fake_time.h"
#include "attach/thrown.h"
#include "host/acorn_scsi_host_adapter.h"
#include "host/extension_context.h"
#include "host/extension_ui.pb.h"
#include "image/hard_disk_image.h"
#include "plugin/scsi_hard_disc_extension.h"
#include "support/temp_dir.h"

namespace {

// Six zero bytes form a TEST UNIT READY CDB, which moves no data, so start is followed directly by
// finish.
constexpr std::array<std::uint8_t, 6> kTestUnitReady{};

// Records every provider lookup as "kind" or "kind/id".
class RecordingContext : public ExtensionContext {
public:
    // Records the bare kind and then returns whatever the base context's lookup returns, so
    // recording never changes which provider is found.
    void* provider(std::string_view kind) const override {
        lookups.emplace_back(kind);
        return ExtensionContext::provider(kind);
    }
    // Records "kind/id", so a test can tell a named lookup from the default one.
    void* provider(std::string_view kind, std::string_view id) const override {
        lookups.push_back(std::string(kind) + "/" + std::string(id));
        return ExtensionContext::provider(kind, id);
    }

    // Mutable because the provider lookups it records in are const.
    mutable std::vector<std::string> lookups;
};

// Whether this process holds `path` open.
bool is_open(const std::filesystem::path& path) {
    // canonical resolves symlinks so the comparison matches the resolved targets of /proc/self/fd
    // links; it throws if the path does not exist.
    const auto wanted = std::filesystem::canonical(path);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // On error, the error_code overload yields an empty path, for example when a descriptor
        // closes during iteration, and an empty path never equals wanted.
        std::error_code ignored;
        if (std::filesystem::read_symlink(fd.path(), ignored) == wanted) {
            return true;
        }
    }
    return false;
}

class AttachTest : public ::testing::Test {
protected:
    static constexpr std::uint16_t kCylinders = 10;
    static constexpr std::uint8_t kHeads = 2;
    // 10 cylinders × 2 heads × 33 sectors per track = 660 sectors.
    static constexpr std::uint32_t kSectors = kCylinders * kHeads * 33;

    AttachTest() {
        adapter_.init(&indicators_);
        context_.add_provider("scsi", "", &adapter_);
        context_.indicators = &indicators_;
        // Stands in for what a rewiring would replace.
        adapter_.bus().set_target(7, &bystander_);
    }

    std::filesystem::path make_image(const std::string& name) {
        const auto path = dir_ / name;
        HardDiskImage::create(path, kCylinders, kHeads);
        return path;
    }
    // Replaces the whole configuration, so keys from an earlier call do not carry over.
    void configure(std::map<std::string, std::string> config) { extension_.config_ = std::move(config); }

    // True only if all eight registry slots are empty, the bystander is still on the bus (so no
    // wiring happened), no light was registered and the extension reports no geometry.
    bool nothing_attached() {
        for (std::uint8_t id = 0; id < 8; ++id) {
            if (adapter_.target_registry().target(id) != nullptr) {
                return false;
            }
        }
        return adapter_.bus().target(7) == &bystander_ && indicators_.size() == 0 &&
               extension_.total_sectors() == 0;
    }
    // Returns the status byte, where 0x00 is GOOD.
    std::uint8_t test_unit_ready(std::uint8_t scsi_id) {
        AdapterDriver driver(adapter_);
        driver.start(scsi_id, kTestUnitReady);
        return driver.finish();
    }

    TempDir dir_;
    FakeTime time_;
    Indicators indicators_{time_.source()};
    AcornScsiHostAdapter adapter_;
    RecordingContext context_;
    FakeTarget bystander_;
    // Declared last so it is destroyed first, before the adapter and registry it was attached to.
    ScsiHardDiscExtension extension_;
};

TEST_F(AttachTest, WithoutAnAdapterInitFails) {
    RecordingContext empty;
    EXPECT_EQ(thrown<std::runtime_error>([&] { extension_.init(empty); }),
              "ScsiHardDiscExtension: no SCSI adapter found (missing 'scsi' provider)");
    EXPECT_EQ(extension_.adapter(), nullptr);
}

// Inits the same extension twice: with adapter-id the two-argument lookup is used; without it only
// the one-argument lookup runs.
TEST_F(AttachTest, AdapterIdSelectsTheNamedProvider) {
    AcornScsiHostAdapter second;
    context_.add_provider("scsi", "second", &second);

    configure({{"adapter-id", "second"}});
    extension_.init(context_);
    EXPECT_EQ(extension_.adapter(), &second);
    EXPECT_EQ(context_.lookups, std::vector<std::string>{"scsi/second"});

    context_.lookups.clear();
    configure({});
    extension_.init(context_);
    EXPECT_EQ(extension_.adapter(), &adapter_);
    EXPECT_EQ(context_.lookups, std::vector<std::string>{"scsi"});
}

TEST_F(AttachTest, UnknownAdapterIdFindsNoAdapter) {
    configure({{"adapter-id", "missing"}});
    EXPECT_THROW(extension_.init(context_), std::runtime_error);
    EXPECT_EQ(extension_.adapter(), nullptr);
}

// With no image configured and no fallback set, init still finds the adapter but attaches nothing.
TEST_F(AttachTest, WithoutAnImageNothingIsTouched) {
    extension_.init(context_);
    EXPECT_EQ(extension_.adapter(), &adapter_);
    EXPECT_TRUE(nothing_attached());

    // An empty "image" entry hides the fallback path.
    extension_.set_image_path(make_image("fallback.dat"));
    configure({{"image", ""}});
    extension_.init(context_);
    EXPECT_TRUE(nothing_attached());
}

// Wiring copies all eight registry slots to the bus, empty ones included. The light is the
// registry's first entry, so its index is 0.
TEST_F(AttachTest, AttachesTheImageAtItsIdWithItsLight) {
    configure({{"scsi-id", "3"}, {"image", make_image("disc.dat").string()}});
    extension_.init(context_);

    ScsiTarget* disc = adapter_.target_registry().target(3);
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(disc->device_type(), "hard-disc");
    for (std::uint8_t id = 0; id < 8; ++id) {
        EXPECT_EQ(adapter_.bus().target(id), adapter_.target_registry().target(id));
    }
    EXPECT_EQ(extension_.total_sectors(), kSectors);
    EXPECT_EQ(extension_.cylinders(), kCylinders);
    EXPECT_EQ(extension_.heads(), kHeads);
    EXPECT_FALSE(extension_.read_only());

    ASSERT_EQ(indicators_.size(), 1u);
    EXPECT_EQ(adapter_.target_indicator_id(3), 0);
    EXPECT_EQ(indicators_.name(0), "hdd-3-activity-led");
    EXPECT_EQ(indicators_.attributes(0), (Indicators::Attributes{
                                             {"label", "HDD 3"}, {"color", "600nm"}, {"shape", "rectangular"}}));
    indicators_.set_active(0, true);
    indicators_.set_active(0, false);
    EXPECT_EQ(light_around_pulse_end(time_, indicators_, 0), kPulseThenDark);
    EXPECT_EQ(test_unit_ready(3), 0x00);
}

// With owner write removed, the panel still builds. Its two controls are a capacity line and a
// read_only control. 660 sectors × 256 = 168,960 bytes, shown as "169 KB".
TEST_F(AttachTest, PanelShowsTheOpenedImage) {
    const auto path = make_image("ro.dat");
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    extension_.set_image_path(path);
    extension_.init(context_);

    View view;
    extension_.ui()->build_view(&view);
    const Group& group = view.root().group();
    ASSERT_EQ(group.controls_size(), 2);
    EXPECT_EQ(group.controls(0).label().text(), "Capacity: 169 KB");
    EXPECT_EQ(group.controls(0).detail(), "10 cyl x 2 heads x 33 spt");
    EXPECT_EQ(group.controls(1).id(), "read_only");
}

// With neither scsi-id nor image configured, the disc goes to id 0 and the image set through
// set_image_path is opened.
TEST_F(AttachTest, FallbacksGiveIdZeroAndTheFallbackImage) {
    extension_.set_image_path(make_image("fallback.dat"));
    extension_.init(context_);
    EXPECT_NE(adapter_.target_registry().target(0), nullptr);
    EXPECT_EQ(indicators_.find("hdd-0-activity-led"), 0);
    EXPECT_EQ(indicators_.attributes(0).at("label"), "HDD 0");
}

// set_scsi_id takes 7 and throws out_of_range for 8 and 255, leaving 7 in place for the fallback
// attach.
TEST_F(AttachTest, FallbackIdKeepsToTheBusIds) {
    extension_.set_scsi_id(7);
    for (const std::uint8_t refused : {std::uint8_t{8}, std::uint8_t{255}}) {
        EXPECT_EQ(thrown<std::out_of_range>([&] { extension_.set_scsi_id(refused); }),
                  "ScsiHardDiscExtension: scsi-id out of range (0-7): " + std::to_string(refused));
    }
    extension_.set_image_path(make_image("fallback.dat"));
    extension_.init(context_);
    EXPECT_NE(adapter_.target_registry().target(7), nullptr);
    EXPECT_EQ(indicators_.find("hdd-7-activity-led"), 0);
}

// The adapter was given a registry, but the extension registers no light when the context has
// none.
TEST_F(AttachTest, WithoutAnIndicatorRegistryTheDiscStillAttaches) {
    context_.indicators = nullptr;
    configure({{"scsi-id", "2"}, {"image", make_image("disc.dat").string()}});
    extension_.init(context_);
    EXPECT_NE(adapter_.bus().target(2), nullptr);
    EXPECT_EQ(indicators_.size(), 0u);
    EXPECT_EQ(adapter_.target_indicator_id(2), AcornScsiHostAdapter::kNoIndicator);
}

// The throw comes after the disc is already on the bus and its geometry is read, so attaching
// comes before registering the light.
TEST_F(AttachTest, AdapterWithoutRegistryLeavesTheDiscWithoutALight) {
    AcornScsiHostAdapter bare;
    bare.init(nullptr);
    RecordingContext context;
    context.add_provider("scsi", "", &bare);
    context.indicators = &indicators_;
    configure({{"scsi-id", "1"}, {"image", make_image("disc.dat").string()}});

    EXPECT_EQ(thrown<std::runtime_error>([&] { extension_.init(context); }),
              "AcornScsiHostAdapter::register_target_indicator: no Indicators registry (init() "
              "must run first, and the machine must provide one)");
    EXPECT_NE(bare.bus().target(1), nullptr);
    EXPECT_EQ(extension_.total_sectors(), kSectors);
}

// As in the adapter-less case, the disc stays attached when the light is refused, and the refused
// light leaves the registry empty.
TEST_F(AttachTest, StartedRegistryRefusesTheLightAfterAttaching) {
    indicators_.start();
    configure({{"scsi-id", "4"}, {"image", make_image("disc.dat").string()}});
    EXPECT_EQ(thrown<std::logic_error>([&] { extension_.init(context_); }),
              "Indicators::register_indicator(\"hdd-4-activity-led\") called after start(); "
              "registration must complete before start()");
    EXPECT_NE(adapter_.bus().target(4), nullptr);
    EXPECT_EQ(indicators_.size(), 0u);
}

// The adapter lookup succeeds and is kept even though opening the image fails.
TEST_F(AttachTest, MissingImageAttachesNothing) {
    const auto missing = dir_ / "missing.dat";
    configure({{"image", missing.string()}});
    EXPECT_EQ(thrown<std::runtime_error>([&] { extension_.init(context_); }),
              "DAT file not found: " + missing.string());
    EXPECT_EQ(extension_.adapter(), &adapter_);
    EXPECT_TRUE(nothing_attached());
}

struct ScsiIdCase {
    const char* text;
    int id;              // the SCSI ID, or -1 when init throws
    const char* error;   // what() of the exception
};

// Makes gtest print each case as its quoted text.
void PrintTo(const ScsiIdCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

// The text as a test name: letters and digits as they are, the rest in words.
std::string spelled_out(std::string_view text) {
    if (text.empty()) {
        return "Empty";
    }
    std::string name;
    for (const char c : text) {
        switch (c) {
            case ' ': name += "Blank"; break;
            case '+': name += "Plus"; break;
            case '-': name += "Minus"; break;
            default: name += c;
        }
    }
    return name;
}

class ScsiIdTest : public AttachTest, public ::testing::WithParamInterface<ScsiIdCase> {};

// Leading blanks, a plus sign and trailing junk are accepted; "0x5" reads as 0 because conversion
// stops at the x. Range is checked after conversion, so 263 is refused instead of wrapping to 7 in
// a byte. On failure, nothing is attached, showing the ID is settled before the image is opened.
TEST_P(ScsiIdTest, ConvertsOrRefusesBeforeOpening) {
    const ScsiIdCase& c = GetParam();
    configure({{"scsi-id", c.text}, {"image", make_image("disc.dat").string()}});
    if (c.id < 0) {
        std::string message;
        try {
            extension_.init(context_);
        } catch (const std::invalid_argument& error) {
            message = error.what();
        } catch (const std::out_of_range& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.error);
        EXPECT_EQ(extension_.adapter(), &adapter_);
        EXPECT_TRUE(nothing_attached());
        return;
    }
    extension_.init(context_);
    const auto id = static_cast<std::uint8_t>(c.id);
    EXPECT_NE(adapter_.target_registry().target(id), nullptr);
    EXPECT_EQ(indicators_.find("hdd-" + std::to_string(c.id) + "-activity-led"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, ScsiIdTest,
    ::testing::Values(ScsiIdCase{"7", 7, ""}, ScsiIdCase{" 7", 7, ""}, ScsiIdCase{"+7", 7, ""},
                      ScsiIdCase{"7abc", 7, ""}, ScsiIdCase{"0x5", 0, ""},
                      ScsiIdCase{"03", 3, ""},
                      ScsiIdCase{"abc", -1, "stoi"}, ScsiIdCase{"", -1, "stoi"},
                      ScsiIdCase{"2147483648", -1, "stoi"},
                      ScsiIdCase{"8", -1, "ScsiHardDiscExtension: scsi-id out of range (0-7): 8"},
                      ScsiIdCase{"263", -1, "ScsiHardDiscExtension: scsi-id out of range (0-7): 263"},
                      ScsiIdCase{" -1", -1, "ScsiHardDiscExtension: scsi-id out of range (0-7):  -1"}),
    [](const auto& test) { return spelled_out(test.param.text); });

// A second init closes the first image and opens the second. It registers another light under the
// same name; find and the adapter's id for target 1 both give the newer index 1.
TEST_F(AttachTest, SecondInitReplacesTheDiscAndAddsALight) {
    const auto first = make_image("first.dat");
    configure({{"scsi-id", "1"}, {"image", first.string()}});
    extension_.init(context_);
    ASSERT_TRUE(is_open(first));

    const auto second = make_image("second.dat");
    extension_.config_["image"] = second.string();
    extension_.init(context_);

    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(second));
    EXPECT_EQ(adapter_.bus().target(1), adapter_.target_registry().target(1));
    ASSERT_EQ(indicators_.size(), 2u);
    EXPECT_EQ(indicators_.name(0), indicators_.name(1));
    EXPECT_EQ(indicators_.find("hdd-1-activity-led"), 1);
    EXPECT_EQ(adapter_.target_indicator_id(1), 1);
}

// Shutdown forgets the adapter, but the disc stays on the bus and still answers GOOD, and the
// geometry stays readable.
TEST_F(AttachTest, ShutdownLeavesTheDiscOnTheBus) {
    configure({{"scsi-id", "5"}, {"image", make_image("disc.dat").string()}});
    extension_.init(context_);
    extension_.shutdown();

    EXPECT_EQ(extension_.adapter(), nullptr);
    EXPECT_EQ(extension_.total_sectors(), kSectors);
    EXPECT_EQ(test_unit_ready(5), 0x00);
}

}  // namespace
