// The pre-render update over real link records, settings, slot table and
// handshake; the world fog it is handed is the stand-in below.
#include "addon/pre_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "addon/fog_transition.h"
#include "addon/graphics.h"
#include "settings/settings.h"
#include "depth_hiding/shared_reach.h"
#include "tests/support/link_records.h"
#include "stagehand/slots.h"

namespace mistveil {

namespace {

// What the Direct3D fog renderer would answer.
int setup_calls = 0;
// Chosen by a test before the first frame: false lets setup run and be counted yet leave no
// objects behind.
bool objects_made_by_setup = true;
bool objects_ready = false;

// The lambdas capture nothing and keep their state in the three variables above, which outlive a
// test. SetUp therefore has to put all three back.
const WorldFog stand_in_fog{
    [] { return objects_ready; },
    [](void*, LogFunction) {
        // Counted before the outcome is known, so a failed attempt counts too.
        ++setup_calls;
        objects_ready = objects_made_by_setup;
    },
    [] { objects_ready = false; },
    [](const StageRecord&, const CameraBlock&, const FogParams&) {},
};

using testing::LinkRecords;

ReachSnapshot published_reach() { return read_reach(); }

// Each test gets its own slot table and link records, while pre_render works through globals that
// are pointed at them. The tests set settings or records, call pre_render once per frame, then
// read the frame, reach and compass snapshots.
class PreRender : public ::testing::Test {
public:
    // Table-driven tests also call this by hand at the start of each case, so it must assign the
    // globals afresh and not rely on what they held.
    void SetUp() override {
        settings = Settings{};
        // Forgets the on or off state seen by the previous test. Otherwise a change of
        // settings.enabled between tests could start a roll in the first frame.
        reset_fog_transition();
        graphics_handshake.finish([] {});  // as an unload leaves it
        setup_calls = 0;
        objects_made_by_setup = true;
        objects_ready = false;
        world_fog = stand_in_fog;
        // The three snapshots start blank, so a test cannot pass on what an earlier frame left in
        // them.
        frame_snapshot = FrameSnapshot{};
        compass_snapshot = CompassSnapshot{};
        publish_reach(ReachSnapshot{});

        // With both ends of the host's version range set to the client's own version, the table
        // serves this client. Tests move one or both ends to break that.
        table.host_version = stagehand_protocol_version;
        table.oldest_client_version = stagehand_protocol_version;
        slot_view = &table;
        own_slot = &table.slots[0];

        // Three different values, so that a swapped axis shows. In metres, they come out in the
        // reach snapshot as x, z and minus y in units.
        links.set_position(1.0f, 2.0f, 3.0f);
        links.set_ui_state(ui_compass_top_right | ui_compass_rotates);
        // The type is spelled out because a bare 362 would be deduced as int and written wider
        // than this 16-bit field.
        links.put<std::uint16_t>(link_compass_width_offset, 362);
        links.put<std::uint16_t>(link_compass_height_offset, 300);
        // This and the floats below have exact binary forms, so the tests can compare them with
        // EXPECT_EQ instead of a tolerance.
        links.put(link_compass_rotation_offset, 1.25f);
        links.put(link_player_map_offset, 100.5f);
        links.put(link_player_map_offset + 4, -200.25f);
        links.put(link_map_centre_offset, 110.0f);
        links.put(link_map_centre_offset + 4, -190.0f);
        links.put(link_map_scale_offset, 2.5f);
        mumble_link = links.mumble.data();
        host_link = links.host.data();
    }
    // The globals point into members of this fixture, which is destroyed after the test, so they
    // are cleared before they can dangle.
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
    // The clock is read on both sides of the call, so time_s can be bounded without replacing the
    // clock.
    const std::int64_t before = monotonic_ns();
    pre_render();
    const std::int64_t after = monotonic_ns();

    ASSERT_TRUE(frame_snapshot.active);
    const FogParams& params = frame_snapshot.params;
    // 900 units of 0.0254 m each make 22.86 m. The frame snapshot holds metres, while the reach
    // and the compass keep the 900 units.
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
    // The position (1, 2, 3) in metres is divided by 0.0254 and its axes rearranged: x gives
    // 39.37, the third value 3 gives y = 118.11, and the second value 2 gives z = -78.74.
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
    // SetUp writes no identity, so this 2 comes from the one LinkRecords starts with. It differs
    // from 1, the answer when no size can be read.
    EXPECT_EQ(compass.ui_size, 2);
    EXPECT_EQ(compass.range, 900.0f);
}

// SetUp turns both compass bits on, so clearing them here shows that each flag follows the record.
// As a signed 16-bit number the width 65535 would read as -1.
TEST_F(PreRender, CompassBitsAndLargeSizesAreReadAsTheyStand) {
    links.set_ui_state(0);
    links.put<std::uint16_t>(link_compass_width_offset, 65535);
    pre_render();
    ASSERT_TRUE(compass_snapshot.valid);
    EXPECT_FALSE(compass_snapshot.rotation_enabled);
    EXPECT_FALSE(compass_snapshot.top_right);
    EXPECT_EQ(compass_snapshot.width, 65535.0f);  // zero-extended, not sign-extended
}

TEST_F(PreRender, TheUiSizeFollowsTheIdentityFromFrameToFrame) {
    const struct {
        const char16_t* identity;
        // The sequence catches a stale value: a repeated identity keeps its size, a changed one
        // replaces it, and one without the key gives 1 rather than the 0 of the frame before. The
        // last entry returns to an identity seen earlier.
        std::int32_t ui_size;
    } frames[] = {{u"{\"uisz\":3}", 3}, {u"{\"uisz\":3}", 3}, {u"{\"uisz\":0}", 0}, {u"{}", 1}, {u"{\"uisz\":3}", 3}};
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
    // The state says that setup has run, not that it succeeded. Whether the objects exist is a
    // separate question to the world fog, which is why the reach below stays invalid.
    EXPECT_EQ(graphics_handshake.state(), GraphicsState::made);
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
        {"fog switched off at once",
         [](PreRender&) {
             // With a transition time above zero, switching off would start a roll and the next
             // frame would still be active.
             settings.transition = 0.0f;
             settings.enabled = false;
         }},
        {"no Mumble Link", [](PreRender&) { mumble_link = nullptr; }},
        {"no host link", [](PreRender&) { host_link = nullptr; }},
        {"loading screen", [](PreRender& t) { t.links.set_in_gameplay(false); }},
    };
    for (const Case& c : cases) {
        // Undoes the previous case, such as a link pointer set to null, before the valid frame
        // that each case starts from.
        SetUp();
        pre_render();  // a valid frame first
        ASSERT_TRUE(compass_snapshot.valid) << c.name;
        // No real range is negative, so the value can still be there afterwards only if the
        // inactive frame left the parameters alone.
        frame_snapshot.params.range_m = -1.0f;  // a marker that must survive

        c.arrange(*this);
        pre_render();
        EXPECT_FALSE(frame_snapshot.active) << c.name;
        EXPECT_EQ(frame_snapshot.params.range_m, -1.0f) << c.name;
        EXPECT_FALSE(published_reach().valid) << c.name;
        // It was valid one frame earlier, so the inactive frame must have cleared it. Merely
        // skipping the write would leave an old minimap fog standing.
        EXPECT_FALSE(compass_snapshot.valid) << c.name;
    }
}

TEST_F(PreRender, NoMinimapFogWithZeroOpacityOrAnOpenMap) {
    settings.minimap_opacity = 0.0f;
    pre_render();
    pre_render();
    EXPECT_FALSE(compass_snapshot.valid);
    EXPECT_TRUE(frame_snapshot.active);
    EXPECT_TRUE(published_reach().valid);

    // Opacity is now above zero, so the open map alone accounts for the invalid compass in the
    // next frame. The last step closes the map at the same opacity to confirm it.
    settings.minimap_opacity = 0.01f;
    links.set_ui_state(ui_map_open | ui_compass_top_right);
    pre_render();
    EXPECT_FALSE(compass_snapshot.valid);
    EXPECT_TRUE(published_reach().valid);

    links.set_ui_state(ui_compass_top_right);
    pre_render();
    EXPECT_TRUE(compass_snapshot.valid);
}

// The reach is what hides names. If it stayed valid while the world fog could not be drawn, names
// would vanish with no fog to explain it. The frame and the minimap do not depend on Stagehand and
// stay valid in each case.
TEST_F(PreRender, NamesAreHiddenOnlyWhileTheWorldFogCanBeDrawn) {
    struct Case {
        const char* name;
        void (*arrange)(PreRender&);
    };
    const Case cases[] = {
        {"Stagehand absent",
         [](PreRender& t) {
             t.table.host_version = 0;
             t.table.oldest_client_version = 0;
         }},
        {"Stagehand too old", [](PreRender& t) { t.table.host_version = 3; }},
        {"Stagehand no longer serves us",
         [](PreRender& t) {
             // The host versions 3 and 5 in these cases lie on either side of a client at version
             // 4. If stagehand_protocol_version rises to 5, this table would serve the client and
             // the case would fail, so the numbers must move with it.
             t.table.host_version = 5;
             t.table.oldest_client_version = 5;
         }},
        {"no table", [](PreRender&) { slot_view = nullptr; }},
        {"no slot", [](PreRender&) { own_slot = nullptr; }},
        {"fog objects not made", [](PreRender&) { objects_made_by_setup = false; }},
    };
    for (const Case& c : cases) {
        SetUp();
        // Proves that the reach is valid under the plain setup, so that the change made by the
        // case is what takes it away.
        pre_render();
        ASSERT_TRUE(published_reach().valid) << c.name;

        // Lets the next pre_render run setup again. Without this, the case whose setup makes no
        // objects would never reach the failing setup.
        graphics_handshake.finish([] {});  // as an unload leaves it
        objects_ready = false;
        c.arrange(*this);
        pre_render();
        EXPECT_TRUE(frame_snapshot.active) << c.name;
        EXPECT_FALSE(published_reach().valid) << c.name;  // published, not valid
        EXPECT_TRUE(compass_snapshot.valid) << c.name;
    }
}

// The map rule's level-4 lines of a recorded host.
std::vector<std::string> map_lines(const testing::RecordingHost& host) {
    std::vector<std::string> lines;
    for (const testing::LoggedLine& line : host.lines) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Other lines logged during the frames are passed over.
        if (line.message.rfind("the fog is", 0) == 0) {
            EXPECT_EQ(line.level, 4) << line.message;
            lines.push_back(line.message);
        }
    }
    return lines;
}

// The tests below show 5 treated as open world and 2 as PvP. The 99 used there matches none of the
// three and falls under MapKind::other.
constexpr std::uint32_t type_public = 5, type_pvp = 2, type_instance = 4;

TEST_F(PreRender, OnAMapWhoseKindOrIdIsOffTheFogIsOffAsIfDisabled) {
    struct Case {
        const char* name;
        std::vector<MapKind> kinds_off;
        std::vector<std::int64_t> maps_off;
        std::uint32_t map_id, map_type;
        bool on;
    };
    // The ids 1154 and 1156 are the neighbours of 1155 and must not affect it. In the "id off"
    // case the match sits between two other ids, so the whole set counts, not just its first or
    // last entry.
    const Case cases[] = {
        {"nothing off", {}, {}, 1155, type_public, true},
        {"kind off", {MapKind::open_world}, {}, 1155, type_public, false},
        {"an unknown type is other", {MapKind::other}, {}, 1155, 99, false},
        {"id off", {}, {30, 1155, 2000}, 1155, type_public, false},
        {"other kinds and ids off",
         {MapKind::pvp, MapKind::instances, MapKind::other},
         {30, 1154, 1156},
         1155,
         type_public,
         true},
        {"both off", {MapKind::pvp}, {350}, 350, type_pvp, false},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const MapKind kind : c.kinds_off) settings.map_kinds_off.set(kind, true);
        for (const std::int64_t id : c.maps_off) settings.maps_off.insert(id);
        links.set_map(c.map_id, c.map_type);
        frame_snapshot.params.range_m = -1.0f;  // a marker that an inactive frame leaves
        pre_render();
        EXPECT_EQ(frame_snapshot.active, c.on) << c.name;
        // The marker must survive exactly when the fog is off. An active frame has to overwrite it
        // with the real range.
        EXPECT_EQ(frame_snapshot.params.range_m == -1.0f, !c.on) << c.name;
        EXPECT_EQ(published_reach().valid, c.on) << c.name;
        EXPECT_EQ(compass_snapshot.valid, c.on) << c.name;
    }
}

TEST_F(PreRender, AChangeOfMapTakesEffectOnItsFirstFrameOfGameplayAndIsLoggedOnce) {
    settings.map_kinds_off.set(MapKind::pvp, true);
    // Map 1206 is used below with the instance type, which is not switched off, so only its id can
    // turn the fog off there.
    settings.maps_off.insert(1206);
    links.set_map(1155, type_public);
    pre_render();  // the rule's last answer is "on" from here, whatever an earlier test left
    // Created after the first frame, so a line about leaving an earlier test's map is not among
    // those compared at the end.
    testing::RecordingHost host;

    const struct {
        std::uint32_t id, type;
        bool in_gameplay;
        bool on;
    } frames[] = {
        {1155, type_public, true, true},    {1155, type_public, true, true},   {350, type_pvp, false, false},
        {350, type_pvp, true, false},       {350, type_pvp, true, false},      {549, type_pvp, true, false},
        {1206, type_instance, true, false}, {1155, type_public, false, false}, {1155, type_public, true, true},
        {1155, type_public, true, true},
    };
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        links.set_map(frames[i].id, frames[i].type);
        links.set_in_gameplay(frames[i].in_gameplay);
        pre_render();
        EXPECT_EQ(frame_snapshot.active, frames[i].on) << "frame " << i;
        EXPECT_EQ(published_reach().valid, frames[i].on) << "frame " << i;
    }
    // Off from PvP to another PvP map and to a map off by its id is no change.
    EXPECT_EQ(map_lines(host), (std::vector<std::string>{"the fog is off on this map (350, PvP)",
                                                         "the fog is on again (1155, open world)"}));
}

TEST_F(PreRender, WithoutALinkRecordTheMapRuleChangesNothing) {
    settings.map_kinds_off.set(MapKind::pvp, true);
    links.set_map(1155, type_public);
    pre_render();
    testing::RecordingHost host;
    // Each record is taken away in turn with the other in place. The fog goes off for want of
    // data, which must not count as an answer from the map rule, or an "on again" line would
    // follow when the record returns.
    mumble_link = nullptr;
    pre_render();
    EXPECT_FALSE(frame_snapshot.active);
    mumble_link = links.mumble.data();
    host_link = nullptr;
    pre_render();
    EXPECT_FALSE(frame_snapshot.active);
    host_link = links.host.data();
    pre_render();
    EXPECT_TRUE(frame_snapshot.active);
    EXPECT_TRUE(map_lines(host).empty());
    links.set_map(350, type_pvp);  // and with both back, the rule holds again
    pre_render();
    EXPECT_FALSE(frame_snapshot.active);
    EXPECT_EQ(map_lines(host), std::vector<std::string>{"the fog is off on this map (350, PvP)"});
}

// One frame's ranges: the world fog's (metres), the detours' and the minimap's (units).
struct FrameRanges {
    bool active;
    float world_m, reach, minimap;
};

// Runs one frame and gathers the three ranges. It also checks that the three snapshots agree on
// being valid, so this is tested in each frame of a roll.
FrameRanges frame_ranges() {
    pre_render();
    const ReachSnapshot reach = published_reach();
    EXPECT_EQ(reach.valid, frame_snapshot.active);
    EXPECT_EQ(compass_snapshot.valid, frame_snapshot.active);
    return {frame_snapshot.active, frame_snapshot.params.range_m, reach.range, compass_snapshot.range};
}

TEST_F(PreRender, DuringARollTheWorldFogTheReachAndTheMinimapAgreeFrameByFrameAndTheFogGoesOffAtItsEnd) {
    settings.transition = 0.05f;
    settings.range = 1000.0f;
    // Settles the fog as on. Without a frame before the change there would be no earlier state to
    // roll from.
    ASSERT_TRUE(frame_ranges().active);
    // Off comes first because each direction starts from the rest state that the one before it
    // reached.
    for (const bool on : {false, true}) {
        settings.enabled = on;
        // Taken before the first frame that sees the new setting, so the roll cannot have begun
        // earlier than this. The 50 ms minimum below is thus a fair bound.
        const std::int64_t change = monotonic_ns();
        std::vector<FrameRanges> frames;
        std::int64_t first_at_rest = 0;
        // Frames until the roll has ended, and two more.
        int at_rest = 0;
        // The roll runs on the real clock, so the number of frames varies. The upper limit ends
        // the loop if the fog never comes to rest.
        while (at_rest < 3 && frames.size() < 10000000) {
            frames.push_back(frame_ranges());
            // Rolling on has ended when the range is exactly the configured 1000. Rolling off has
            // ended when the frame turns inactive.
            if (on ? frames.back().reach == 1000.0f : !frames.back().active) {
                if (at_rest++ == 0) first_at_rest = monotonic_ns();
            }
        }
        // The last three frames are the ones at rest, so more than three means that at least one
        // frame of the roll was seen.
        ASSERT_GT(frames.size(), 3u) << "the roll ended in its first frame";
        if (!on) {
            EXPECT_GE(first_at_rest - change, 50 * 1000000) << "off before its time";
        }
        // Fog rolls away by widening from 1000 to 4000 units, four times the set range, and rolls
        // in by narrowing back. This is the start value, against which the first frame is
        // compared.
        float last = on ? 4000.0f : 1000.0f;
        // Stops short of the three frames at rest, because an inactive frame has no range to
        // compare.
        for (std::size_t i = 0; i + 3 < frames.size(); ++i) {
            const FrameRanges& f = frames[i];
            ASSERT_TRUE(f.active) << "off before the roll ended, frame " << i;
            EXPECT_EQ(f.world_m, f.reach * metres_per_unit) << i;
            EXPECT_EQ(f.minimap, f.reach) << i;
            // Never back, to the float's last bit.
            const float ulp = 1e-3f;
            EXPECT_TRUE(on ? f.reach <= last + ulp : f.reach >= last - ulp)
                << i << ": " << f.reach << " after " << last;
            EXPECT_GE(f.reach, 1000.0f);
            EXPECT_LE(f.reach, 4000.0f);
            last = f.reach;
        }
        EXPECT_EQ(frames.front().reach, on ? 4000.0f : 1000.0f) << "the frame of the change shows the start";
        EXPECT_EQ(frames.back().active, on);
        if (on) {
            EXPECT_EQ(frames.back().reach, 1000.0f);
        }
    }
}

TEST_F(PreRender, ALoadingScreenOrANewMapEndsARollAtOnce) {
    // Three seconds is a hundred times the 30 ms waited below, so the roll is still under way when
    // the case interrupts it.
    settings.transition = 3.0f;
    struct Case {
        const char* name;
        void (*arrange)(PreRender&);
        void (*restore)(PreRender&);
    };
    const Case cases[] = {
        {"loading screen", [](PreRender& t) { t.links.set_in_gameplay(false); },
         [](PreRender& t) { t.links.set_in_gameplay(true); }},
        {"new map",
         [](PreRender& t) {
             std::uint32_t map_id;
             // Copied out bytewise, since the record is raw storage. Adding one to the id gives a
             // different map while its type stays the same.
             std::memcpy(&map_id, t.links.mumble.data() + link_map_id_offset, sizeof map_id);
             t.links.put<std::uint32_t>(link_map_id_offset, map_id + 1);
         },
         [](PreRender&) {}},
    };
    for (const Case& c : cases) {
        for (const bool on : {false, true}) {
            // Each pass ends at rest in the state that the next one starts from, so this frame
            // starts no roll of its own and the change below does.
            settings.enabled = !on;
            pre_render();
            settings.enabled = on;
            pre_render();
            const std::int64_t changed = monotonic_ns();
            while (monotonic_ns() - changed < 30 * 1000000) {
            }
            pre_render();
            ASSERT_TRUE(frame_snapshot.active) << c.name << ": rolling";
            // Above the default range of 900 in both directions, which shows that a roll really is
            // in progress before it is interrupted.
            ASSERT_GT(published_reach().range, 900.0f) << c.name << ": rolling";
            c.arrange(*this);
            pre_render();
            c.restore(*this);
            pre_render();
            EXPECT_EQ(frame_snapshot.active, on) << c.name;
            if (on) {
                EXPECT_EQ(published_reach().range, 900.0f) << c.name;
                EXPECT_EQ(frame_snapshot.params.range_m, 900.0f * metres_per_unit) << c.name;
            }
        }
    }
}

TEST_F(PreRender, TheFirstFrameAfterALoadAndATransitionOfZeroSwitchAtOnce) {
    settings.enabled = false;  // as read at load: no roll at the first frame
    pre_render();
    EXPECT_FALSE(frame_snapshot.active);
    // Forgets that the fog was off. The next frame then counts as the first after a load and takes
    // the setting as it stands, at the full 900 and not at the wide start of a roll.
    reset_fog_transition();
    settings.enabled = true;
    pre_render();
    EXPECT_EQ(published_reach().range, 900.0f);

    settings.transition = 0.0f;
    settings.enabled = false;
    pre_render();
    EXPECT_FALSE(frame_snapshot.active);
    settings.enabled = true;
    pre_render();
    EXPECT_TRUE(frame_snapshot.active);
    EXPECT_EQ(published_reach().range, 900.0f);
    EXPECT_EQ(compass_snapshot.range, 900.0f);
}

// The answer is 1 whenever the identity is not valid JSON, is not an object, or has no integer
// under uisz. Integers pass through unclamped, even -2, while 2.0 is refused for its type although
// its value is whole.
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
        // The narrowing to char garbles text outside ASCII, but it serves only the failure
        // message.
        EXPECT_EQ(read_ui_size(links.mumble.data()), c.expected) << std::string(c.identity.begin(), c.identity.end());
    }
}

TEST(ReadUiSize, ReadsAllTwoHundredFiftySixUnitsWhenNoneIsNul) {
    // Exactly 256 units: {"uisz":5,"p":"xxx…"} padded to fill the field.
    std::u16string text = u"{\"uisz\":5,\"p\":\"";
    // The opening text has 15 units and the closing quote and brace 2, so 239 letters fill the
    // field of 256.
    text += std::u16string(link_identity_units - text.size() - 2, u'x');
    text += u"\"}";
    ASSERT_EQ(text.size(), link_identity_units);
    LinkRecords links;
    links.set_identity(text);
    // Written after the identity, directly behind the field. A reader that ran on would find text
    // after the closing brace and answer 1 instead of 5.
    links.put<std::uint16_t>(link_identity_offset + 2 * link_identity_units, u'!');  // beyond: never read
    EXPECT_EQ(read_ui_size(links.mumble.data()), 5);

    text.back() = u'x';  // no closing brace within the field: not JSON
    links.set_identity(text);
    EXPECT_EQ(read_ui_size(links.mumble.data()), 1);
}

}  // namespace
}  // namespace mistveil
