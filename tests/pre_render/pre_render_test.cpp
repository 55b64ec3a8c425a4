// The pre-render update over real link records, settings, slot table and
// handshake; the world fog it is handed is the stand-in below.
#include "addon/pre_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "addon/graphics_release.h"
#include "addon/settings.h"
#include "records/snapshots.h"
#include "link_records.h"
#include "stagehand/slots.h"

namespace mistveil {

namespace {

// What the Direct3D fog renderer would answer.
int setup_calls = 0;
// Set to false, this plays a device on which setup runs but makes no objects.
bool objects_made_by_setup = true;
bool objects_ready = false;

// The entries are plain function pointers, so the lambdas can't capture and work on the counters
// and flags above instead. The draw entry does nothing, since these tests look only at the
// snapshots.
const WorldFog stand_in_fog{
    [] { return objects_ready; },
    [](void*, LogFunction) {
        ++setup_calls;
        objects_ready = objects_made_by_setup;
    },
    [] { objects_ready = false; },
    [](const StageRecord&, const CameraBlock&, const FogParams&) {},
};

using testing::LinkRecords;

ReachSnapshot published_reach() { return read_reach(); }

// The members are public because the case tables hand a PreRender& to plain lambdas, which
// couldn't reach protected members through the base class.
class PreRender : public ::testing::Test {
public:
    // pre_render works on globals, so everything it reads or writes is reset here. Tests with a
    // case table call this again for each case.
    void SetUp() override {
        settings = Settings{};
        // With the state at none, the next pre_render runs the graphics setup, which is what turns
        // objects_ready on.
        graphics_state.store(static_cast<std::int32_t>(GraphicsState::none));
        setup_calls = 0;
        objects_made_by_setup = true;
        objects_ready = false;
        world_fog = stand_in_fog;
        frame_snapshot = FrameSnapshot{};
        compass_snapshot = CompassSnapshot{};
        publish_reach(ReachSnapshot{});

        // Host and oldest client version both equal ours, so the handshake succeeds with no room
        // on either side.
        table.host_version = stagehand_protocol_version;
        table.oldest_client_version = stagehand_protocol_version;
        slot_view = &table;
        own_slot = &table.slots[0];

        links.set_position(1.0f, 2.0f, 3.0f);
        links.set_ui_state(ui_compass_top_right | ui_compass_rotates);
        links.put<std::uint16_t>(link_compass_width_offset, 362);
        links.put<std::uint16_t>(link_compass_height_offset, 300);
        links.put(link_compass_rotation_offset, 1.25f);
        links.put(link_player_map_offset, 100.5f);
        // Positions on the map are two floats in a row, so y is four bytes after x.
        links.put(link_player_map_offset + 4, -200.25f);
        links.put(link_map_centre_offset, 110.0f);
        links.put(link_map_centre_offset + 4, -190.0f);
        links.put(link_map_scale_offset, 2.5f);
        // These point into the fixture's own records, so what a test writes to links is seen by
        // the next pre_render.
        mumble_link = links.mumble.data();
        host_link = links.host.data();
    }
    // The table and the records die with the fixture, so the globals must stop pointing at them
    // first.
    void TearDown() override {
        slot_view = nullptr;
        own_slot = nullptr;
        mumble_link = nullptr;
        host_link = nullptr;
        settings = Settings{};
    }

    SlotTable table{};
    LinkRecords links;
};

TEST_F(PreRender, AnActiveFrameFillsAllThreeSnapshots) {
    settings.range = 900.0f;
    settings.edge = 250.0f;
    settings.colour[0] = 0.5f;
    settings.colour[1] = 0.25f;
    settings.colour[2] = 0.75f;
    settings.mist = 0.6f;
    // The clock is read on both sides of the call, because the exact time inside can't be known;
    // the time must fall between the two.
    const std::int64_t before = monotonic_ns();
    pre_render();
    const std::int64_t after = monotonic_ns();

    ASSERT_TRUE(frame_snapshot.active);
    const FogParams& params = frame_snapshot.params;
    // The settings are in inches and the fog's parameters in metres: 900 × 0.0254 = 22.86.
    EXPECT_FLOAT_EQ(params.range_m, 22.86f);
    EXPECT_FLOAT_EQ(params.edge_m, 250.0f * 0.0254f);
    EXPECT_EQ(params.colour[0], 0.5f);
    EXPECT_EQ(params.colour[1], 0.25f);
    EXPECT_EQ(params.colour[2], 0.75f);
    EXPECT_EQ(params.mist, 0.6f);
    EXPECT_GE(params.time_s, static_cast<float>(before - load_time) / 1e9f);
    EXPECT_LE(params.time_s, static_cast<float>(after - load_time) / 1e9f);

    const ReachSnapshot reach = published_reach();
    ASSERT_TRUE(reach.valid);
    // The reach goes the other way, from metres to inches, and swaps axes. The link position (1,
    // 2, 3) becomes (1, 3, −2) × 39.37, so the link's height ends up as a negative z.
    EXPECT_NEAR(reach.x, 39.37f, 0.01f);
    EXPECT_NEAR(reach.y, 118.11f, 0.01f);
    EXPECT_NEAR(reach.z, -78.74f, 0.01f);
    EXPECT_EQ(reach.range, 900.0f);

    const CompassSnapshot& compass = compass_snapshot;
    ASSERT_TRUE(compass.valid);
    EXPECT_EQ(compass.width, 362.0f);
    EXPECT_EQ(compass.height, 300.0f);
    EXPECT_EQ(compass.rotation, 1.25f);
    EXPECT_TRUE(compass.rotation_enabled);
    EXPECT_TRUE(compass.top_right);
    EXPECT_EQ(compass.player_x, 100.5f);
    EXPECT_EQ(compass.player_y, -200.25f);
    EXPECT_EQ(compass.map_centre_x, 110.0f);
    EXPECT_EQ(compass.map_centre_y, -190.0f);
    EXPECT_EQ(compass.map_scale, 2.5f);
    // SetUp writes no identity, so this is the size in the records LinkRecords starts with. It
    // differs from 1, the answer for an unreadable identity.
    EXPECT_EQ(compass.ui_size, 2);
}

TEST_F(PreRender, CompassBitsAndLargeSizesAreReadAsTheyStand) {
    links.set_ui_state(0);
    links.put<std::uint16_t>(link_compass_width_offset, 65535);
    pre_render();
    ASSERT_TRUE(compass_snapshot.valid);
    EXPECT_FALSE(compass_snapshot.rotation_enabled);
    EXPECT_FALSE(compass_snapshot.top_right);
    // Read as a signed 16-bit number, the same bits would be −1.
    EXPECT_EQ(compass_snapshot.width, 65535.0f);  // zero-extended, not sign-extended
}

// The repeated identity and the return to 3 at the end would expose a stored result that is reused
// after the text has changed. An identity without the key gives 1, not the previous frame's size.
TEST_F(PreRender, TheUiSizeFollowsTheIdentityFromFrameToFrame) {
    const struct {
        const char16_t* identity;
        std::int32_t ui_size;
    } frames[] = {{u"{\"uisz\":3}", 3}, {u"{\"uisz\":3}", 3}, {u"{\"uisz\":0}", 0}, {u"{}", 1}, {u"{\"uisz\":3}", 3}};
    // There is no SetUp between the rounds, so anything pre_render remembers carries over from one
    // frame to the next.
    for (const auto& frame : frames) {
        links.set_identity(frame.identity);
        pre_render();
        ASSERT_TRUE(compass_snapshot.valid);
        EXPECT_EQ(compass_snapshot.ui_size, frame.ui_size);
    }
}

TEST_F(PreRender, TheGraphicsAreSetUpOnceOnTheFirstFrameEvenWhenTheyFail) {
    objects_made_by_setup = false;
    for (int frame = 0; frame < 3; ++frame) {
        pre_render();
    }
    EXPECT_EQ(setup_calls, 1);
    // The state records that setup was run, not that it succeeded. That is what stops a failing
    // setup from being tried again in each frame.
    EXPECT_EQ(static_cast<GraphicsState>(graphics_state.load()), GraphicsState::made);
    // Without the fog's objects, no name is hidden, frame after frame.
    EXPECT_TRUE(frame_snapshot.active);
    EXPECT_FALSE(published_reach().valid);
}

TEST_F(PreRender, AnInactiveFrameWritesOnlyTheFlagAndLeavesReachAndCompassInvalid) {
    struct Case {
        const char* name;
        void (*arrange)(PreRender&);
    };
    const Case cases[] = {
        {"fog switched off", [](PreRender&) { settings.enabled = false; }},
        {"no Mumble Link", [](PreRender&) { mumble_link = nullptr; }},
        {"no host link", [](PreRender&) { host_link = nullptr; }},
        {"loading screen", [](PreRender& t) { t.links.set_in_gameplay(false); }},
    };
    for (const Case& c : cases) {
        SetUp();
        // This leaves all the snapshots valid, so the checks after the second call show that they
        // were withdrawn, not that they were empty from the start.
        pre_render();  // a valid frame first
        ASSERT_TRUE(compass_snapshot.valid) << c.name;
        // No setting gives a negative range here, so the marker is lost if an inactive frame
        // writes the parameters.
        frame_snapshot.params.range_m = -1.0f;  // a marker that must survive

        c.arrange(*this);
        pre_render();
        EXPECT_FALSE(frame_snapshot.active) << c.name;
        EXPECT_EQ(frame_snapshot.params.range_m, -1.0f) << c.name;
        EXPECT_FALSE(published_reach().valid) << c.name;
        EXPECT_FALSE(compass_snapshot.valid) << c.name;
    }
}

// The minimap fog can be off while the world fog and the hiding of names go on, so the other two
// snapshots are checked as well.
TEST_F(PreRender, NoMinimapFogWithZeroOpacityOrAnOpenMap) {
    settings.minimap_opacity = 0.0f;
    pre_render();
    pre_render();
    EXPECT_FALSE(compass_snapshot.valid);
    EXPECT_TRUE(frame_snapshot.active);
    EXPECT_TRUE(published_reach().valid);

    // A small opacity above zero is enough to draw, which leaves the open map as the one reason
    // for the next invalid compass.
    settings.minimap_opacity = 0.01f;
    links.set_ui_state(ui_map_open | ui_compass_top_right);
    pre_render();
    EXPECT_FALSE(compass_snapshot.valid);
    EXPECT_TRUE(published_reach().valid);

    links.set_ui_state(ui_compass_top_right);
    pre_render();
    EXPECT_TRUE(compass_snapshot.valid);
}

TEST_F(PreRender, NamesAreHiddenOnlyWhileTheWorldFogCanBeDrawn) {
    struct Case {
        const char* name;
        void (*arrange)(PreRender&);
    };
    // The versions 3 and 5 are literals that must lie on either side of
    // stagehand_protocol_version, so changing that constant means changing these cases too.
    const Case cases[] = {
        {"Stagehand absent",
         [](PreRender& t) {
             t.table.host_version = 0;
             t.table.oldest_client_version = 0;
         }},
        {"Stagehand too old", [](PreRender& t) { t.table.host_version = 3; }},
        {"Stagehand no longer serves us",
         [](PreRender& t) {
             t.table.host_version = 5;
             t.table.oldest_client_version = 5;
         }},
        {"no table", [](PreRender&) { slot_view = nullptr; }},
        {"no slot", [](PreRender&) { own_slot = nullptr; }},
        {"fog objects not made", [](PreRender&) { objects_made_by_setup = false; }},
    };
    for (const Case& c : cases) {
        SetUp();
        pre_render();
        // Names are hidden in the first frame, so the later check proves that the case took the
        // reach back.
        ASSERT_TRUE(published_reach().valid) << c.name;

        // Resetting the state makes the second frame run setup again. Otherwise the case without
        // fog objects would keep those of the first frame.
        graphics_state.store(static_cast<std::int32_t>(GraphicsState::none));
        objects_ready = false;
        c.arrange(*this);
        pre_render();
        EXPECT_TRUE(frame_snapshot.active) << c.name;
        EXPECT_FALSE(published_reach().valid) << c.name;  // published, not valid
        // The compass needs neither Stagehand nor the fog's objects, so the minimap fog stays.
        EXPECT_TRUE(compass_snapshot.valid) << c.name;
    }
}

// Anything but a whole JSON document with an integer under this key gives the fallback, 1.
// Negative integers pass through unchanged, and 2.0 doesn't count as an integer.
TEST(ReadUiSize, TakesOnlyAnIntegerUisz) {
    struct Case {
        std::u16string identity;
        std::int32_t expected;
    };
    const Case cases[] = {
        {u"{\"name\":\"Tarn\",\"uisz\":3}", 3},
        {u"{\"uisz\":0}", 0},
        {u"{\"uisz\":-2}", -2},
        {u"{\"name\":\"Tarn\"}", 1},
        {u"{\"uisz\":2.0}", 1},
        {u"{\"uisz\":\"3\"}", 1},
        {u"{\"uisz\":null}", 1},
        {u"{\"uisz\":true}", 1},
        {u"[3]", 1},
        {u"3", 1},
        {u"not JSON", 1},
        {u"{\"uisz\":3} trailing", 1},
        {u"{\"uisz\":3 /* comment */}", 1},
        {u"", 1},
        {u"{\"name\":\"T\u00e4rn \u6cb3 \U0001F30A\",\"uisz\":4}", 4},  // two-, three- and four-byte UTF-8
        {std::u16string(u"{\"name\":\"\xD800\",\"uisz\":4}"), 1},       // an unpaired surrogate
    };
    for (const Case& c : cases) {
        LinkRecords links;
        links.set_identity(c.identity);
        EXPECT_EQ(read_ui_size(links.mumble.data()), c.expected) << std::string(c.identity.begin(), c.identity.end());
    }
}

TEST(ReadUiSize, ReadsAllTwoHundredFiftySixUnitsWhenNoneIsNul) {
    // Exactly 256 units: {"uisz":5,"p":"xxx…"} padded to fill the field.
    std::u16string text = u"{\"uisz\":5,\"p\":\"";
    // The opening takes 15 units and the closing 2, so 256 − 15 − 2 = 239 fillers bring the text
    // to exactly the size of the field, with no terminator.
    text += std::u16string(link_identity_units - text.size() - 2, u'x');
    text += u"\"}";
    ASSERT_EQ(text.size(), link_identity_units);
    LinkRecords links;
    links.set_identity(text);
    links.put<std::uint16_t>(link_identity_offset + 2 * link_identity_units, u'!');  // beyond: never read
    EXPECT_EQ(read_ui_size(links.mumble.data()), 5);

    // The brace was the last unit of the field, so overwriting it also proves that the reader
    // takes in that last unit.
    text.back() = u'x';  // no closing brace within the field: not JSON
    links.set_identity(text);
    EXPECT_EQ(read_ui_size(links.mumble.data()), 1);
}

}  // namespace
}  // namespace mistveil
