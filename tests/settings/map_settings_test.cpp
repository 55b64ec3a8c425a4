// Where the fog applies, as settings: the kinds of the game's map types, and
// "map_kinds_off" and "maps_off" read tolerantly from settings.json and
// written back normalised.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"
#include "records/map_rules.h"
#include "tests/support/settings_test_host.h"
#include "tests/support/test_files.h"
#include "tests/support/settings_seams.h"

namespace mistveil {
namespace {

// One row of the read test: the file's text and the values expected from it. The range is the
// default 900 unless the row's text sets one; the rows with 1200 show that a malformed map key
// does not keep a later or earlier key from being read.
struct MapReadCase {
    const char* name;
    std::string text;
    std::vector<MapKind> kinds_off;
    std::vector<std::uint32_t> maps_off;
    float range = 900;  // the other keys are not affected
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages,
// which matters for the rows whose text holds a thousand ids.
void PrintTo(const MapReadCase& c, std::ostream* out) { *out << c.name; }

class MapSettingsRead : public ::testing::TestWithParam<MapReadCase> {};

TEST_P(MapSettingsRead, TakesEachKindAndMapAloneAndSkipsTheRest) {
    const MapReadCase& c = GetParam();
    const Settings got = load_settings(c.text);
    // The row's list goes through the same set type, so the order in which a row names its kinds
    // has no effect on the comparison.
    MapKindSet kinds;
    for (const MapKind kind : c.kinds_off) kinds.set(kind, true);
    EXPECT_EQ(got.map_kinds_off.bits, kinds.bits);
    // Compared as a sequence, so the stored ids must also be ascending and free of repeats,
    // whatever the order in the text.
    EXPECT_EQ(std::vector<std::uint32_t>(got.maps_off.begin(), got.maps_off.end()), c.maps_off);
    EXPECT_FLOAT_EQ(got.range, c.range);
}

// `count` ids from `first`, one apart, in a JSON array's text.
std::string id_array(std::int64_t first, int count, int step = 1) {
    std::string text = "[";
    // The product is taken in 64 bits. With first 1001, count 1001 and step -1 the ids run from
    // 1001 down to 1.
    for (int i = 0; i < count; ++i) text += (i > 0 ? "," : "") + std::to_string(first + std::int64_t{i} * step);
    return text + "]";
}

// Both ends are included: 2 to 1001 gives a thousand ids.
std::vector<std::uint32_t> id_range(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// The limit of a thousand applies in the order of the text, before sorting: ids 1001 down to 1
// keep 1001 to 2 and drop the 1. Repeats use up no place, so six 5s followed by 1 to 1000 still
// keep all thousand. The valid ids run from 1 to 2147483647 and must be written as integers, as
// 5.0 and 1e3 are skipped. When a key is repeated the last one counts, even if its type is wrong,
// which leaves the set empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapSettingsRead,
    ::testing::Values(
        MapReadCase{"absent", R"({"range": 1200})", {}, {}, 1200},
        MapReadCase{"empty", R"({"map_kinds_off": [], "maps_off": []})", {}, {}},
        MapReadCase{"kinds", R"({"map_kinds_off": ["world_pvp", "pvp"]})", {MapKind::pvp, MapKind::world_pvp}, {}},
        MapReadCase{"every_kind",
                    R"({"map_kinds_off": ["other", "world_pvp", "pvp", "instances", "open_world"]})",
                    {MapKind::open_world, MapKind::instances, MapKind::pvp, MapKind::world_pvp, MapKind::other},
                    {}},
        MapReadCase{"kinds_skipped_alone",
                    R"({"map_kinds_off": ["moon", 3, null, true, ["instances"], {"k": "other"}, "PvP", "pvp", ""],
                        "range": 1200})",
                    {MapKind::pvp},
                    {},
                    1200},
        MapReadCase{
            "kinds_not_an_array", R"({"map_kinds_off": "pvp", "maps_off": [12], "range": 1200})", {}, {12}, 1200},
        MapReadCase{"kinds_as_an_object", R"({"map_kinds_off": {"pvp": true}, "range": 1200})", {}, {}, 1200},
        MapReadCase{"kinds_repeated_key_last_wins",
                    R"({"map_kinds_off": ["pvp"], "map_kinds_off": ["other"]})",
                    {MapKind::other},
                    {}},
        MapReadCase{
            "kinds_repeated_key_of_the_wrong_type_last", R"({"map_kinds_off": ["pvp"], "map_kinds_off": 1})", {}, {}},
        MapReadCase{"maps_sorted_without_repeats", R"({"maps_off": [1155, 7, 1155, 30, 7]})", {}, {7, 30, 1155}},
        MapReadCase{"maps_skipped_alone",
                    R"({"maps_off": [0, -5, 2147483647, 2147483648, 18446744073709551615, 1e3, 5.0, "12", true,
                                     null, [3], {"id": 4}, 1], "range": 1200})",
                    {},
                    {1, 2147483647},
                    1200},
        MapReadCase{"maps_not_an_array",
                    R"({"maps_off": 1155, "map_kinds_off": ["pvp"], "range": 1200})",
                    {MapKind::pvp},
                    {},
                    1200},
        MapReadCase{"maps_repeated_key_last_wins", R"({"maps_off": [1, 2], "maps_off": [3]})", {}, {3}},
        MapReadCase{"nested_keys_ignored", R"({"other": {"maps_off": [5], "map_kinds_off": ["pvp"]}})", {}, {}},
        MapReadCase{"a_thousand_maps", R"({"maps_off": )" + id_array(1, 1000) + "}", {}, id_range(1, 1000)},
        MapReadCase{"the_first_thousand_in_the_files_order",
                    R"({"maps_off": )" + id_array(1001, 1001, -1) + R"(, "range": 1200})",
                    {},
                    id_range(2, 1001),
                    1200},
        MapReadCase{"repeats_do_not_count_toward_the_thousand",
                    R"({"maps_off": [5, 5, 5, 5, 5, 5)" + id_array(1, 1000).replace(0, 1, ",") + "}",
                    {},
                    id_range(1, 1000)}),
    [](const auto& info) { return std::string(info.param.name); });

// The member lines of the saved text between "enabled" and "minimap_opacity".
std::string map_members(const std::string& saved) {
    // The four leading spaces and the quotes tie the search to a member's own line in the indented
    // text.
    const std::size_t from = saved.find("    \"map_kinds_off\"");
    const std::size_t to = saved.find("    \"minimap_opacity\"");
    // If either key is missing the whole text is returned, so the failed comparison shows what was
    // saved.
    return from == std::string::npos || to == std::string::npos ? saved : saved.substr(from, to - from);
}

TEST(MapSettingsSave, WritesKindsInTheTablesOrderAndMapsAscendingAsTheLibraryDumpsThem) {
    // The kinds are out of order, and "PvP" is skipped because names are matched by case; the ids
    // are unsorted and repeat 1155. The saved text must show none of this.
    const Settings read = load_settings(
        R"({"map_kinds_off": ["world_pvp", "PvP", "pvp", "open_world"], "maps_off": [1155, 7, 1155, 30]})");
    const std::string saved = settings_to_json(read);
    EXPECT_EQ(map_members(saved),
              "    \"map_kinds_off\": [\n"
              "        \"open_world\",\n"
              "        \"pvp\",\n"
              "        \"world_pvp\"\n"
              "    ],\n"
              "    \"maps_off\": [\n"
              "        7,\n"
              "        30,\n"
              "        1155\n"
              "    ],\n");
    // Saving is stable: reading the normalised text and saving it again gives the same text.
    const Settings again = load_settings(saved);
    EXPECT_EQ(again.map_kinds_off, read.map_kinds_off);
    EXPECT_EQ(again.maps_off, read.maps_off);
    EXPECT_EQ(settings_to_json(again), saved);
}

TEST(MapSettingsSave, AThousandMapsFitTheFileAndReadBackWhole) {
    testing::TempFolder folder("map-settings");
    testing::SettingsTestHost host(folder.path);
    settings = Settings{};
    // The loop ends when insert refuses an id. A thousand steps of 1000003 take off about 1.0
    // billion, so the ids stay positive and keep ten digits, the longest an id can be.
    for (std::int64_t id = 2147483647; settings.maps_off.insert(id); id -= 1000003) {
    }
    // Tells a stop at the limit from an id refused for another reason, which would leave the size
    // check below too easy.
    ASSERT_TRUE(settings.maps_off.full());
    for (const MapKind kind : map_kinds) settings.map_kinds_off.set(kind, true);
    const Settings saved = settings;
    save_settings();
    // 64 KB is the most the addon reads of this file. At about 20 bytes a line, with indent, ten
    // digits, comma and line end, a thousand ids take some 20000 bytes.
    EXPECT_LT(testing::read_file(folder.path / "settings.json", std::ios::binary).size(), 64u * 1024u);
    // Back to the defaults first, so that the values compared below can come from nowhere but the
    // file.
    settings = Settings{};
    read_settings_file();
    EXPECT_EQ(settings.maps_off, saved.maps_off);
    EXPECT_EQ(settings.map_kinds_off, saved.map_kinds_off);
    EXPECT_TRUE(host.lines.empty());
    // settings is shared by the whole program, so the full list must not reach the next test.
    settings = Settings{};
}

}  // namespace
}  // namespace mistveil
