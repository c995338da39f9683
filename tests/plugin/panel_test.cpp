// The status panel: its texts and the view tree it builds, checked on the wire.
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/extension_ui.pb.h"
#include "plugin/scsi_hard_disc_extension.h"

namespace {

struct CapacityCase {
    std::uint32_t sectors;
    const char* text;
};

// The texts fit 256 bytes per sector, with 1000-byte KB and MB, rounded to one decimal and a
// trailing ".0" dropped. So 1 sector is 256 bytes, which shows as "0.3 KB", and 3,907 sectors is
// 1,000,192 bytes, which switches to "1 MB". There is no unit above MB. The largest count makes
// about 1.1e12 bytes, so the product must not be taken in 32 bits.
TEST(PanelTextTest, FormatCapacity) {
    const std::vector<CapacityCase> cases = {
        {0, "No image"},          {1, "0.3 KB"},           {2, "0.5 KB"},
        {4, "1 KB"},              {33, "8.4 KB"},          {3'906, "999.9 KB"},
        {3'907, "1 MB"},          {26'400, "6.8 MB"},      {40'392, "10.3 MB"},
        {3'906'250, "1000 MB"},   {551'477'025, "141178.1 MB"},
        {4'294'967'295, "1099511.6 MB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScsiHardDiscUi::format_capacity(c.sectors), c.text) << c.sectors << " sectors";
    }
}

struct GeometryCase {
    std::uint16_t cylinders;
    std::uint8_t heads;
    const char* text;
};

// Sectors per track is always 33. Only exactly one head is singular, so zero heads stays plural.
// The 255-head case checks that an 8-bit head count prints as a number, not a character.
TEST(PanelTextTest, FormatGeometry) {
    const std::vector<GeometryCase> cases = {
        {306, 4, "306 cyl x 4 heads x 33 spt"},
        {1, 1, "1 cyl x 1 head x 33 spt"},
        {10, 0, "10 cyl x 0 heads x 33 spt"},
        {0, 0, "0 cyl x 0 heads x 33 spt"},
        {65535, 255, "65535 cyl x 255 heads x 33 spt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScsiHardDiscUi::format_geometry(c.cylinders, c.heads), c.text);
    }
}

// An extension whose image figures are set as init would set them.
class ExtensionWithImage : public ScsiHardDiscExtension {
public:
    // Exposes cache_image_facts to the tests through the subclass, without opening an image.
    void seed(std::uint32_t sectors, std::uint16_t cylinders, std::uint8_t heads, bool ro) {
        cache_image_facts(sectors, cylinders, heads, ro);
    }
};

class PanelViewTest : public ::testing::Test {
protected:
    // The view after a round trip through its serialised form.
    View built(View view) {
        extension_.ui()->build_view(&view);
        View parsed;
        EXPECT_TRUE(parsed.ParseFromString(view.SerializeAsString()));
        return parsed;
    }
    // If the root is not a group, group() hands back protobuf's empty default instance, so the
    // caller's size assertion still fails cleanly.
    const Group& controls_of(const View& view) {
        EXPECT_EQ(view.root().id(), "root");
        EXPECT_EQ(view.root().control_case(), Control::kGroup);
        return view.root().group();
    }

    ExtensionWithImage extension_;
};

TEST_F(PanelViewTest, NoImageShowsOnlyTheCapacity) {
    const View view = built(View{});
    const Group& group = controls_of(view);
    ASSERT_EQ(group.controls_size(), 1);
    const Control& capacity = group.controls(0);
    EXPECT_EQ(capacity.id(), "capacity");
    ASSERT_EQ(capacity.control_case(), Control::kLabel);
    EXPECT_EQ(capacity.label().text(), "Capacity: No image");
    // With zero cylinders and heads there is no geometry detail. The next tests show a non-zero
    // cylinder count alone brings it back.
    EXPECT_FALSE(capacity.has_detail());
}

TEST_F(PanelViewTest, WritableImageShowsCapacityAndGeometry) {
    extension_.seed(40'392, 306, 4, false);
    const View view = built(View{});
    const Group& group = controls_of(view);
    ASSERT_EQ(group.controls_size(), 1);
    EXPECT_EQ(group.controls(0).label().text(), "Capacity: 10.3 MB");
    EXPECT_EQ(group.controls(0).detail(), "306 cyl x 4 heads x 33 spt");
}

TEST_F(PanelViewTest, ReadOnlyImageAddsTheIndicator) {
    extension_.seed(40'392, 306, 4, true);
    const View view = built(View{});
    const Group& group = controls_of(view);
    // The read-only indicator follows the capacity row and is present only when the cached flag is
    // set.
    ASSERT_EQ(group.controls_size(), 2);
    const Control& read_only = group.controls(1);
    EXPECT_EQ(read_only.id(), "read_only");
    ASSERT_EQ(read_only.control_case(), Control::kIndicator);
    EXPECT_EQ(read_only.indicator().text(), "Read-only");
    EXPECT_EQ(read_only.indicator().state(), 2);
    EXPECT_FALSE(read_only.has_detail());
}

TEST_F(PanelViewTest, GeometryWithoutSectorsStillShown) {
    extension_.seed(0, 80, 0, false);
    const View view = built(View{});
    const Control& capacity = controls_of(view).controls(0);
    EXPECT_EQ(capacity.label().text(), "Capacity: No image");
    EXPECT_EQ(capacity.detail(), "80 cyl x 0 heads x 33 spt");
}

TEST_F(PanelViewTest, RootHoldingALabelIsReplacedByAGroup) {
    View view;
    view.mutable_root()->set_id("old");
    view.mutable_root()->mutable_label()->set_text("stale");
    // A root of another oneof case is swapped for a group, and its id "old" becomes "root".
    const View rebuilt = built(view);
    const Group& group = controls_of(rebuilt);
    ASSERT_EQ(group.controls_size(), 1);
    EXPECT_EQ(group.controls(0).id(), "capacity");
}

TEST_F(PanelViewTest, SecondBuildAppendsToTheExistingGroup) {
    extension_.seed(40'392, 306, 4, true);
    View view;
    view.mutable_root()->mutable_group()->add_controls()->set_id("host-row");
    // build_view never clears an existing group, so the host's row stays first and each build
    // appends its own rows. Callers wanting one copy must start from a fresh view.
    extension_.ui()->build_view(&view);
    const View twice = built(view);
    const Group& group = controls_of(twice);
    std::vector<std::string> ids;
    for (const Control& control : group.controls()) {
        ids.push_back(control.id());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"host-row", "capacity", "read_only", "capacity",
                                             "read_only"}));
}

// The top-level fields of a serialised message: number and payload (the bytes
// of a length-delimited field, the value of a varint as decimal text).
std::multimap<int, std::string> wire_fields(const std::string& bytes) {
    // Decodes only the top level of protobuf wire format. Wire type 0 is taken as a varint and
    // every other type as length-delimited, which suits messages holding only those two kinds.
    std::multimap<int, std::string> fields;
    std::size_t at = 0;
    const auto varint = [&] {
        std::uint64_t value = 0;
        // Seven bits per byte, low bits first; a clear high bit ends the number. For example, 0x96
        // 0x01 gives 0x16 | 1 << 7 = 150. A truncated varint stops at the end of the bytes.
        for (int shift = 0; at < bytes.size(); shift += 7) {
            const auto byte = static_cast<std::uint8_t>(bytes[at++]);
            value |= std::uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        return value;
    };
    while (at < bytes.size()) {
        const std::uint64_t key = varint();
        // For example, key 0x0A is field 1 with wire type 2, length-delimited.
        const auto number = static_cast<int>(key >> 3);
        if ((key & 7) == 0) {
            fields.emplace(number, std::to_string(varint()));
        } else {
            const std::uint64_t length = varint();
            // substr clamps a length that runs past the end. at then passes size(), which ends the
            // loop.
            fields.emplace(number, bytes.substr(at, length));
            at += length;
        }
    }
    return fields;
}

std::string only_field(const std::string& bytes, int number) {
    const auto fields = wire_fields(bytes);
    EXPECT_EQ(fields.count(number), 1u) << "field " << number;
    const auto found = fields.find(number);
    // An absent field yields an empty string, so chained lookups keep going and fail on their own
    // checks.
    return found != fields.end() ? found->second : std::string{};
}

TEST_F(PanelViewTest, OneOfAlternativesUseTheHostFieldNumbers) {
    extension_.seed(40'392, 306, 4, true);
    View view;
    extension_.ui()->build_view(&view);

    // Field numbers traced: View.root is 1, Control.group is 8, Group.controls is 1, label is 2,
    // indicator is 3, and in both label and indicator the text is 1 and the state is 2.
    const std::string root = only_field(view.SerializeAsString(), 1);
    const std::string group = only_field(root, 8);
    const auto rows = wire_fields(group);
    ASSERT_EQ(rows.count(1), 2u);
    // A multimap keeps equal keys in insertion order, so lower_bound and the element after it are
    // the rows in wire order.
    const std::string capacity = rows.lower_bound(1)->second;
    const std::string read_only = std::next(rows.lower_bound(1))->second;

    EXPECT_EQ(only_field(only_field(capacity, 2), 1), "Capacity: 10.3 MB");
    const std::string indicator = only_field(read_only, 3);
    EXPECT_EQ(only_field(indicator, 1), "Read-only");
    EXPECT_EQ(only_field(indicator, 2), "2");
}

TEST_F(PanelViewTest, EventsChangeNothing) {
    extension_.seed(40'392, 306, 4, true);
    const View before = built(View{});
    // A click on the indicator leaves the serialised view byte for byte the same.
    extension_.ui()->handle_event({"click", "read_only", "1"});
    EXPECT_EQ(built(View{}).SerializeAsString(), before.SerializeAsString());
}

}  // namespace
