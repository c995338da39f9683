// The host's side that attachment relies on: the indicator registry and its
// filter, the target registry and the adapter's activity lights.
#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "attach/adapter_driver.h"
#include "attach/fake_target.h"
#include "attach/fake_time.h"
#include "attach/thrown.h"
#include "host/acorn_scsi_host_adapter.h"
#include "plugin/scsi_target_registry.h"
#include "scsi/scsi_bus.h"

namespace {

using namespace std::chrono_literals;

// Six zero bytes form a TEST UNIT READY CDB, so a command completes without a data phase.
constexpr std::array<std::uint8_t, 6> kTestUnitReady{};

Indicators::Attributes colour(const std::string& value) { return {{"color", value}}; }

class IndicatorsTest : public ::testing::Test {
protected:
    // Each entry uses a 250 ms retriggerable monostable, the pulse length that
    // light_around_pulse_end checks.
    std::uint16_t add(const std::string& name) {
        return indicators_.register_indicator(name, make_retriggerable_monostable_filter(250ms),
                                              colour("red"));
    }

    FakeTime time_;
    Indicators indicators_{time_.source()};
};

// A repeated name appends a new entry instead of reusing the old one, and find returns the latest
// index with that name.
TEST_F(IndicatorsTest, RepeatedNameGetsAFurtherEntryAndTheNameMapsToIt) {
    EXPECT_EQ(add("a"), 0);
    EXPECT_EQ(add("b"), 1);
    EXPECT_EQ(add("a"), 2);

    EXPECT_EQ(indicators_.size(), 3u);
    EXPECT_EQ(indicators_.find("a"), 2);
    EXPECT_EQ(indicators_.find("b"), 1);
    EXPECT_EQ(indicators_.name(0), "a");
    EXPECT_EQ(indicators_.attributes(2), colour("red"));
    EXPECT_EQ(indicators_.find("c"), std::nullopt);
}

// A refused registration adds nothing, so the size and lookup are unchanged.
TEST_F(IndicatorsTest, RegistrationAfterStartIsRefused) {
    add("a");
    indicators_.start();
    EXPECT_EQ(thrown<std::logic_error>([&] { add("hdd-1-activity-led"); }),
              "Indicators::register_indicator(\"hdd-1-activity-led\") called after start(); "
              "registration must complete before start()");
    EXPECT_EQ(indicators_.size(), 1u);
    EXPECT_EQ(indicators_.find("hdd-1-activity-led"), std::nullopt);
}

// Entry 0 is activated before 100 more entries are added; an hour later it must still be lit, so
// its active flag must stay with index 0 as storage grows.
TEST_F(IndicatorsTest, ActivityFlagsSurviveTheEntriesGrowing) {
    add("a");
    indicators_.set_active(0, true);
    for (int i = 0; i < 100; ++i) {
        add("more");
    }
    time_.advance(1h);
    EXPECT_TRUE(indicators_.is_lit(0));
}

// While active, the light stays on however much time passes; the pulse timing starts only on
// release.
TEST_F(IndicatorsTest, MonostableIsLitWhileActiveAndForThePulseAfter) {
    const std::uint16_t led = add("led");
    EXPECT_FALSE(indicators_.is_lit(led));

    indicators_.set_active(led, true);
    time_.advance(10s);
    EXPECT_TRUE(indicators_.is_lit(led)) << "a long command keeps the light on";

    indicators_.set_active(led, false);
    EXPECT_EQ(light_around_pulse_end(time_, indicators_, led), kPulseThenDark);
}

// The second release comes 200 ms after the first. Without a restart, the light would go dark 50
// ms later, but it must still show 249 ms after the second release.
TEST_F(IndicatorsTest, RetriggerRestartsThePulse) {
    const std::uint16_t led = add("led");
    indicators_.set_active(led, true);
    indicators_.set_active(led, false);
    time_.advance(200ms);
    indicators_.set_active(led, true);
    indicators_.set_active(led, false);
    EXPECT_EQ(light_around_pulse_end(time_, indicators_, led), kPulseThenDark);
}

// Index 99 has no entry; setting it changes nothing and it reads as unlit.
TEST_F(IndicatorsTest, ReleaseWithoutTriggerLightsNothing) {
    const std::uint16_t led = add("led");
    indicators_.set_active(led, false);
    EXPECT_FALSE(indicators_.is_lit(led));
    indicators_.set_active(99, true);  // unknown index: ignored
    EXPECT_FALSE(indicators_.is_lit(99));
}

// Every bus id is first pointed at a stale target. Wiring overwrites all eight, so the six empty
// registry slots clear theirs to null.
TEST(ScsiTargetRegistryTest, WiresAllEightIdsIncludingEmptyOnes) {
    ScsiTargetRegistry registry;
    registry.attach(1, std::make_unique<FakeTarget>());
    registry.attach(6, std::make_unique<FakeTarget>());
    ScsiBus bus;
    FakeTarget stale;
    for (std::uint8_t id = 0; id < 8; ++id) {
        bus.set_target(id, &stale);
    }

    registry.wire_to_bus(bus);

    for (std::uint8_t id = 0; id < 8; ++id) {
        EXPECT_EQ(bus.target(id), registry.target(id)) << "id " << int{id};
    }
    EXPECT_NE(bus.target(1), nullptr);
    EXPECT_NE(bus.target(6), nullptr);
}

// Attaching to an occupied slot destroys the previous target. An id beyond 0–7 is refused, and the
// target passed in is destroyed rather than kept.
TEST(ScsiTargetRegistryTest, AttachReplacesTheSlotAndDropsIdsWithoutOne) {
    ScsiTargetRegistry registry;
    bool first_destroyed = false;
    bool stray_destroyed = false;
    registry.attach(2, std::make_unique<FakeTarget>(&first_destroyed));
    auto second = std::make_unique<FakeTarget>();
    ScsiTarget* second_raw = second.get();

    registry.attach(2, std::move(second));
    registry.attach(8, std::make_unique<FakeTarget>(&stray_destroyed));

    EXPECT_TRUE(first_destroyed);
    EXPECT_TRUE(stray_destroyed);
    EXPECT_EQ(registry.target(2), second_raw);
    EXPECT_EQ(registry.target(8), nullptr);
}

class AdapterIndicatorTest : public ::testing::Test {
protected:
    AdapterIndicatorTest() { adapter_.init(&indicators_); }

    FakeTime time_;
    Indicators indicators_{time_.source()};
    AcornScsiHostAdapter adapter_;
};

// "other" takes index 0, so the disc light lands at index 1. Label, colour 600nm and rectangular
// shape are filled in by the adapter.
TEST_F(AdapterIndicatorTest, RegistersTheLightWithItsAttributesAndFilter) {
    indicators_.register_indicator("other", make_retriggerable_monostable_filter(1ms), {});
    adapter_.register_target_indicator(5, "hdd-5-activity-led", "HDD 5");

    EXPECT_EQ(adapter_.target_indicator_id(5), 1);
    EXPECT_EQ(adapter_.target_indicator_id(4), AcornScsiHostAdapter::kNoIndicator);
    EXPECT_EQ(indicators_.name(1), "hdd-5-activity-led");
    EXPECT_EQ(indicators_.attributes(1),
              (Indicators::Attributes{{"label", "HDD 5"}, {"color", "600nm"}, {"shape", "rectangular"}}));
}

// Id 8 is outside the eight bus ids; the refusal registers nothing.
TEST_F(AdapterIndicatorTest, RefusesIdsBeyondTheBus) {
    EXPECT_EQ(thrown<std::out_of_range>(
                  [&] { adapter_.register_target_indicator(8, "hdd-8-activity-led", "HDD 8"); }),
              "AcornScsiHostAdapter::register_target_indicator: LUN out of range");
    EXPECT_EQ(indicators_.size(), 0u);
}

TEST(AdapterWithoutIndicatorsTest, RefusesToRegister) {
    AcornScsiHostAdapter adapter;
    adapter.init(nullptr);
    EXPECT_EQ(thrown<std::runtime_error>(
                  [&] { adapter.register_target_indicator(0, "hdd-0-activity-led", "HDD 0"); }),
              "AcornScsiHostAdapter::register_target_indicator: no Indicators registry (init() "
              "must run first, and the machine must provide one)");
}

// The unrelated entry at index 0 makes the disc lights' indices differ from their SCSI ids.
// Selecting target 2 must light only its own indicator.
TEST_F(AdapterIndicatorTest, SelectionLightsTheTargetsOwnIndicator) {
    indicators_.register_indicator("unrelated", make_retriggerable_monostable_filter(250ms), {});
    adapter_.target_registry().attach(2, std::make_unique<FakeTarget>());
    adapter_.target_registry().attach(4, std::make_unique<FakeTarget>());
    adapter_.target_registry().wire_to_bus(adapter_.bus());
    adapter_.register_target_indicator(4, "hdd-4-activity-led", "HDD 4");
    adapter_.register_target_indicator(2, "hdd-2-activity-led", "HDD 2");
    AdapterDriver driver(adapter_);

    driver.start(2, kTestUnitReady);
    EXPECT_TRUE(indicators_.is_lit(adapter_.target_indicator_id(2)));
    EXPECT_FALSE(indicators_.is_lit(adapter_.target_indicator_id(4)));
    EXPECT_FALSE(indicators_.is_lit(0));
    driver.finish();
    EXPECT_EQ(light_around_pulse_end(time_, indicators_, adapter_.target_indicator_id(2)),
              kPulseThenDark);
}

}  // namespace
