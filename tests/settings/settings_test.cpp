/*
 * Checks the settings on their way from text to record to disk: first load_settings on JSON texts
 * in memory, then read_settings_file and save_settings on a real folder. Both file calls work on
 * the global settings record, so a file test puts values in that record, runs a call, and looks at
 * the record, the bytes on disk and the names left in the folder. A SettingsTestHost, made on the
 * test's directory before the calls, collects the log lines, which are compared with the exact
 * warnings. Tables of cases drive the parameterised tests; the rest follow one story of several
 * reads and saves, where the order of the steps matters.
 */
#include "settings/key_chord.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#endif

#include "tests/support/settings_test_host.h"
#include "tests/support/test_files.h"
#include "tests/support/settings_seams.h"

namespace mistveil {
namespace {

using testing::names_in;
using testing::read_file;
using testing::SettingsTestHost;
using testing::TempFolder;

// One text and the whole record it must give. The name becomes part of the test's name, so it must
// be unique in the table and hold nothing but letters, digits and underscores.
struct ReadCase {
    const char* name;
    std::string text;
    Settings expected;
};

// Starts from the defaults and changes a few fields, so a case also checks that the fields it does
// not mention stay at their defaults. The parameter is a plain function pointer: a lambda passed
// here cannot capture anything.
Settings with(void (*change)(Settings&)) {
    Settings s;
    change(s);
    return s;
}

class SettingsRead : public ::testing::TestWithParam<ReadCase> {};

// Compares field by field, so a failure names the field that differs. A field added to Settings
// goes unchecked here until it gets a line of its own; the lists maps_off and map_kinds_off, which
// the file also holds, are not compared.
TEST_P(SettingsRead, GivesTheExpectedRecord) {
    const ReadCase& c = GetParam();
    const Settings got = load_settings(c.text);
    EXPECT_EQ(got.enabled, c.expected.enabled);
    EXPECT_FLOAT_EQ(got.range, c.expected.range);
    EXPECT_FLOAT_EQ(got.edge, c.expected.edge);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(got.colour[i], c.expected.colour[i]) << "colour " << i;
    }
    EXPECT_FLOAT_EQ(got.mist, c.expected.mist);
    EXPECT_FLOAT_EQ(got.minimap_opacity, c.expected.minimap_opacity);
    // The chord's name is added to the message because the raw key code and flags say little in a
    // failure.
    EXPECT_EQ(got.toggle_key, c.expected.toggle_key) << key_chord_name(got.toggle_key);
    EXPECT_FLOAT_EQ(got.transition, c.expected.transition);
}

// The flags come in the order ctrl, shift, alt, whatever order the text names them in: " alt +
// ctrl + num5 " is chord(0x65, true, false, true).
KeyChord chord(std::uint8_t key, bool ctrl = false, bool shift = false, bool alt = false) {
    return KeyChord{key, ctrl, shift, alt};
}

// A text that does not parse, or holds no object, gives the default record, while an unfit value
// costs only its own key. Numbers are clamped after parsing: 1e300 fits a double and ends at 3000,
// but 1e400 overflows a double, so the whole text fails and its enabled false is lost too. A
// boolean passes as a number, so range true counts as 1 and is raised to 100; a number does not
// pass as a boolean, so enabled 0 is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRead,
    ::testing::Values(
        ReadCase{"empty_text", "", Settings{}}, ReadCase{"not_json", "range: 5", Settings{}},
        ReadCase{"not_an_object", "[1, 2, 3]", Settings{}},
        ReadCase{"below_bounds", R"({"range": 50, "edge": -1})", with([](Settings& s) {
                     // Out of bounds is not the same as unfit: 50 is raised to the lower bound 100
                     // rather than dropped in favour of the default 900.
                     s.range = 100;
                     s.edge = 0;
                 })},
        ReadCase{"above_bounds", R"({"range": 1e6, "edge": 601, "mist": 2, "minimap_opacity": 1.5})",
                 with([](Settings& s) {
                     // The upper bounds, one value past each: 1e6 comes down to 3000, 601 to 600,
                     // 2 and 1.5 to 1.
                     s.range = 3000;
                     s.edge = 600;
                     s.mist = 1;
                     s.minimap_opacity = 1;
                 })},
        ReadCase{"too_big_for_float_clamps_high", R"({"range": 1e300})", with([](Settings& s) { s.range = 3000; })},
        ReadCase{"too_big_for_double_fails_whole_text", R"({"range": 1e400, "enabled": false})", Settings{}},
        ReadCase{"enabled_as_number_ignored", R"({"enabled": 0})", Settings{}},
        ReadCase{"enabled_false", R"({"enabled": false})", with([](Settings& s) { s.enabled = false; })},
        ReadCase{"range_as_boolean", R"({"range": true})", with([](Settings& s) { s.range = 100; })},
        ReadCase{"mist_as_boolean", R"({"mist": false})", with([](Settings& s) { s.mist = 0; })},
        ReadCase{"range_as_string_ignored", R"({"range": "1200"})", Settings{}},
        ReadCase{"colour_two_numbers_ignored", R"({"colour": [0.5, 0.5]})", Settings{}},
        ReadCase{"colour_with_string_ignored_whole", R"({"colour": [0.5, "x", 0.5]})", Settings{}},
        ReadCase{"colour_four_clamped", R"({"colour": [2, -1, 0.5, 9]})", with([](Settings& s) {
                     // The first three numbers are taken and clamped one by one, 2 to 1 and -1 to
                     // 0, while 0.5 stays. The fourth, 9, is left out and does not spoil the
                     // colour.
                     s.colour[0] = 1;
                     s.colour[1] = 0;
                     s.colour[2] = 0.5f;
                 })},
        ReadCase{"keys_are_case_sensitive", R"({"Range": 2000, "ENABLED": false})", Settings{}},
        ReadCase{"two_values", R"({"range": 2000} {"edge": 10})", Settings{}},
        // Hand edits: comments and a comma before a closing bracket read as meant.
        ReadCase{"block_comment", "{\"range\": 2000 /* far */}", with([](Settings& s) { s.range = 2000; })},
        ReadCase{"line_comments", "// mine\n{\"range\": 2000, // far\n\"edge\": 100} // end", with([](Settings& s) {
                     s.range = 2000;
                     s.edge = 100;
                 })},
        // A line comment ends at CR alone too (old editors), and at CR LF.
        ReadCase{"line_comment_ended_by_cr",
                 "{ \"range\": 1500, // my fog\r\"edge\": 100, \"toggle_key\": \"Ctrl+F8\"\n}", with([](Settings& s) {
                     // If only LF ended the comment, it would run on to the LF after "Ctrl+F8" and
                     // swallow edge and toggle_key. What remained, a range with a trailing comma,
                     // would still parse, so the two values would vanish without an error.
                     s.range = 1500;
                     s.edge = 100;
                     s.toggle_key = chord(0x77, true);
                 })},
        ReadCase{"cr_only_file_with_comments", "{\r// mine\r\"range\": 2000, // far\r\"edge\": 100\r}\r// end",
                 with([](Settings& s) {
                     // There is no LF in this text at all: a comment that ran to the next LF would
                     // take everything after the first bracket with it.
                     s.range = 2000;
                     s.edge = 100;
                 })},
        ReadCase{"line_comment_ended_by_cr_lf", "{\"range\": 2000, // far\r\n\"edge\": 100}", with([](Settings& s) {
                     s.range = 2000;
                     s.edge = 100;
                 })},
        ReadCase{"comment_marks_inside_strings_are_text", R"({"x": "/*", "edge": 100, "y": "*/ //"})",
                 with([](Settings& s) { s.edge = 100; })},
        ReadCase{"trailing_commas", "{\"colour\": [0.5, 0.25, 1,], \"range\": 2000, /* x */\n}", with([](Settings& s) {
                     // One comma stands before the array's bracket and one before the object's,
                     // the latter with a comment and a line end in between, so both have to be
                     // passed over before the comma can be judged as trailing.
                     s.colour[0] = 0.5f;
                     s.colour[1] = 0.25f;
                     s.colour[2] = 1;
                     s.range = 2000;
                 })},
        ReadCase{"comma_alone_is_no_trailing_comma", R"({"range": 2000, "colour": [,]})", Settings{}},
        ReadCase{"two_commas", R"({"range": 2000,,})", Settings{}},
        ReadCase{"unclosed_comment", "{\"range\": 2000} /* far", Settings{}},
        ReadCase{"unsigned_and_float_numbers", R"({"range": 2500, "edge": 12.5, "minimap_opacity": 0})",
                 with([](Settings& s) {
                     // Whole numbers and fractions are both taken, and a plain 0 is a value of its
                     // own, not a missing one: the opacity ends at 0 and not at the default 1.
                     s.range = 2500;
                     s.edge = 12.5f;
                     s.minimap_opacity = 0;
                 })},
        ReadCase{"one_bad_key_keeps_the_others", R"({"range": [], "edge": 100, "enabled": null})",
                 with([](Settings& s) { s.edge = 100; })},
        // The toggle key: a name as the options page shows it; anything else is no key.
        ReadCase{"toggle_key_none", R"({"toggle_key": "none"})", Settings{}},
        ReadCase{"toggle_key_alone", R"({"toggle_key": "F8"})", with([](Settings& s) { s.toggle_key = chord(0x77); })},
        ReadCase{"toggle_key_with_modifiers", R"({"toggle_key": "Ctrl+Shift+F"})",
                 with([](Settings& s) { s.toggle_key = chord('F', true, true); })},
        ReadCase{"toggle_key_by_hand", R"({"toggle_key": " alt + ctrl + num5 "})",
                 with([](Settings& s) { s.toggle_key = chord(0x65, true, false, true); })},
        ReadCase{"toggle_key_by_code", R"({"toggle_key": "Shift+0xB3"})",
                 with([](Settings& s) { s.toggle_key = chord(0xB3, false, true); })},
        ReadCase{"toggle_key_as_number", R"({"toggle_key": 119, "range": 1200})",
                 with([](Settings& s) { s.range = 1200; })},
        ReadCase{"toggle_key_as_array", R"({"toggle_key": ["Ctrl", "F"]})", Settings{}},
        ReadCase{"toggle_key_as_boolean", R"({"toggle_key": true})", Settings{}},
        ReadCase{"toggle_key_null", R"({"toggle_key": null, "enabled": false})",
                 with([](Settings& s) { s.enabled = false; })},
        ReadCase{"toggle_key_unknown_name", R"({"toggle_key": "Ctrl+Banana", "edge": 100})",
                 with([](Settings& s) { s.edge = 100; })},
        ReadCase{"toggle_key_unknown_modifier", R"({"toggle_key": "Win+F"})", Settings{}},
        ReadCase{"toggle_key_modifiers_only", R"({"toggle_key": "Ctrl+Shift"})", Settings{}},
        ReadCase{"toggle_key_missing_key", R"({"toggle_key": "Ctrl+"})", Settings{}},
        ReadCase{"toggle_key_empty", R"({"toggle_key": ""})", Settings{}},
        ReadCase{"toggle_key_code_too_big", R"({"toggle_key": "0x100"})", Settings{}},
        ReadCase{"toggle_key_name_is_case_sensitive", R"({"Toggle_Key": "F8"})", Settings{}},
        // The transition, in seconds: a number like the others, held to 0 to 3.
        ReadCase{"transition_in_bounds", R"({"transition": 1.25})", with([](Settings& s) { s.transition = 1.25f; })},
        ReadCase{"transition_zero_is_instant", R"({"transition": 0})", with([](Settings& s) { s.transition = 0; })},
        ReadCase{"transition_clamped", R"({"transition": 7, "edge": 100})", with([](Settings& s) {
                     // 7 seconds come down to the upper bound of 3, and the clamping leaves the
                     // other key alone.
                     s.transition = 3;
                     s.edge = 100;
                 })},
        ReadCase{"transition_negative_clamped", R"({"transition": -1})", with([](Settings& s) { s.transition = 0; })},
        ReadCase{"transition_as_string_ignored", R"({"transition": "2"})", Settings{}},
        // As an object lookup would take them: the last of a repeated key, the top level only.
        ReadCase{"repeated_key_last_wins", R"({"range": 2000, "enabled": false, "range": 1200})", with([](Settings& s) {
                     // The later 1200 replaces the earlier 2000. The next case shows that this
                     // holds for an unfit value too: a last range of "x" leaves the default 900,
                     // not the 2000 before it.
                     s.range = 1200;
                     s.enabled = false;
                 })},
        ReadCase{"repeated_key_of_the_wrong_type_last", R"({"range": 2000, "colour": [0, 0, 0], "range": "x",
                   "colour": {}})",
                 Settings{}},
        ReadCase{"nested_keys_ignored", R"({"other": {"range": 2000, "enabled": false}, "mist": 0.5})",
                 with([](Settings& s) { s.mist = 0.5f; })},
        ReadCase{"colour_with_an_array_in_the_first_three", R"({"colour": [0.5, [0.5], 0.5, 0.5]})", Settings{}},
        ReadCase{"colour_with_an_array_after_the_third", R"({"colour": [0.5, 0.25, 1, [2]]})", with([](Settings& s) {
                     // Only the first three elements have to be numbers. An array in fourth place
                     // is passed over, whereas in the case above an array in second place makes
                     // the whole colour fall back to its default.
                     s.colour[0] = 0.5f;
                     s.colour[1] = 0.25f;
                     s.colour[2] = 1;
                 })},
        ReadCase{"deep_nesting_beside_the_keys",
                 R"({"x": )" + std::string(10000, '[') + std::string(10000, ']') + R"(, "range": 1500})",
                 with([](Settings& s) { s.range = 1500; })}),
    [](const auto& info) { return std::string(info.param.name); });

// Binary mode keeps CR, LF and NUL bytes as given on every platform. An existing file is replaced,
// and the stream is closed by the end of the statement, so the bytes can be read back on return.
// The parent folder must exist: a failed open is not reported here.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Compared with names_in after a save to show that neither a temporary file nor a copy kept aside
// was left in the folder.
const std::vector<std::string> only_the_file = {"settings.json"};

// The exact text of a default save, keys in alphabetical order. The floats appear widened to
// double, so 0.1f is written as 0.10000000149011612. Tests change lines by counting from the end,
// where the toggle key is third from last and the transition second from last, so a new key that
// sorts after "range" means adjusting those indexes.
std::vector<std::string> default_file_lines() {
    return {"{",
            "    \"colour\": [",
            "        0.10000000149011612,",
            "        0.10999999940395355,",
            "        0.12999999523162842",
            "    ],",
            "    \"edge\": 300.0,",
            "    \"enabled\": true,",
            "    \"map_kinds_off\": [],",
            "    \"maps_off\": [],",
            "    \"minimap_opacity\": 1.0,",
            "    \"mist\": 0.3499999940395355,",
            "    \"range\": 900.0,",
            "    \"toggle_key\": \"none\",",
            "    \"transition\": 0.6000000238418579",
            "}"};
}

// The lines as the file holds them: the platform's line ends, none after the last.
std::string file_bytes(const std::vector<std::string>& lines) {
#ifdef _WIN32
    // Spelt out because the results are compared in binary mode, where no line end is translated.
    const std::string eol = "\r\n";
#else
    const std::string eol = "\n";
#endif
    std::string text;
    for (const std::string& line : lines) {
        // The line end goes before each line but the first, which leaves none after the last.
        // Empty text stands for "first line", so the first line itself must not be empty.
        if (!text.empty()) text += eol;
        text += line;
    }
    return text;
}

std::string default_file_bytes() { return file_bytes(default_file_lines()); }

// Gives each file test a fresh folder and the default record. The record is a global that outlives
// a test, so it is reset on both sides: a range of 1500 left by one test would otherwise be saved
// or compared by the next.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { settings = Settings{}; }
    void TearDown() override { settings = Settings{}; }
    TempFolder folder{"settings"};
    // Built from folder.path, so folder has to be declared above it. The fixture only names this
    // path; a test that places a file in it must create it first, and some tests rely on its being
    // absent.
    std::filesystem::path directory = folder.path / "addons" / "Mistveil";
};

TEST_F(SettingsFile, SavingTheDefaultsWritesTheExactFileAndCreatesTheDirectory) {
    SettingsTestHost host(directory);
    save_settings();
    // Read in binary mode, so that the platform's line ends and the missing one at the end of the
    // file count as well.
    EXPECT_EQ(read_file(directory / "settings.json", std::ios::binary), default_file_bytes());
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(names_in(directory), only_the_file);
}

// The input also differs in how its numbers are typed: 900 comes back as 900.0 and 0.35 as
// 0.3499999940395355, since the save writes from the record and not from the text it read. The
// keys the input lacks are written with their defaults.
TEST_F(SettingsFile, KeysAreWrittenInAlphabeticalOrderWhateverOrderTheyWereRead) {
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "settings.json")
        << R"({"range": 900, "mist": 0.35, "enabled": true, "edge": 300, "minimap_opacity": 1,
              "colour": [0.1, 0.11, 0.13]})";
    read_settings_file();
    save_settings();
    EXPECT_EQ(read_file(directory / "settings.json", std::ios::binary), default_file_bytes());
}

TEST_F(SettingsFile, AFileFromBeforeTheToggleKeyAndTheTransitionReadsAsBeforeAndTheyAreWrittenLast) {
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    std::vector<std::string> lines = default_file_lines();
    // Removes the toggle key and the transition but keeps the closing bracket, which takes the
    // list from 16 lines to 14.
    lines.erase(lines.end() - 3, lines.end() - 1);  // the file of the version without either
    // Range is now the last key, at index 12 of 14, so it is written again without its comma; 1200
    // instead of 900 shows that the file was really read.
    lines[lines.size() - 2] = "    \"range\": 1200.0";
    std::ofstream(directory / "settings.json", std::ios::binary) << file_bytes(lines);
    // Set to other values before the read, because a file replaces the whole record: keys it lacks
    // must go back to their defaults and not keep what was in memory.
    settings.toggle_key = KeyChord{'F', true, false, false};
    settings.transition = 2.0f;
    read_settings_file();
    EXPECT_EQ(settings.toggle_key, KeyChord{});
    EXPECT_FLOAT_EQ(settings.transition, 0.6f);
    EXPECT_FLOAT_EQ(settings.range, 1200);

    settings = Settings{};
    settings.toggle_key = KeyChord{'F', true, true, false};
    settings.transition = 1.5f;
    save_settings();
    lines = default_file_lines();
    // In the full list of 16 lines this is index 13 and the transition index 14. The transition is
    // the last key and so has no comma.
    lines[lines.size() - 3] = "    \"toggle_key\": \"Ctrl+Shift+F\",";
    lines[lines.size() - 2] = "    \"transition\": 1.5";
    EXPECT_EQ(read_file(directory / "settings.json", std::ios::binary), file_bytes(lines));
    // Cleared first, so the values checked below can only have come from the file.
    settings = Settings{};
    read_settings_file();
    EXPECT_EQ(settings.toggle_key, (KeyChord{'F', true, true, false}));
    // An exact comparison is fine here: 1.5 has an exact binary form, so it passes through the
    // text unchanged.
    EXPECT_EQ(settings.transition, 1.5f);
}

TEST_F(SettingsFile, ReadingAFileReplacesTheSettingsClamped) {
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "settings.json") << "{\n  \"range\": 5000,\n  \"enabled\": false\n}\n";
    read_settings_file();
    EXPECT_FLOAT_EQ(settings.range, 3000);
    EXPECT_FALSE(settings.enabled);
    // Bringing 5000 down to 3000 is not worth a log line; the host must have collected none.
    EXPECT_TRUE(host.lines.empty());
}

TEST_F(SettingsFile, NoFileKeepsTheSettingsAndTheDirectoryIsCreated) {
    SettingsTestHost host(directory);
    // A value other than the default, to tell "kept" from "reset". A missing file leaves the
    // record alone, unlike an unreadable one, which puts the range back to 900.
    settings.range = 1234;
    read_settings_file();
    EXPECT_FLOAT_EQ(settings.range, 1234);
    EXPECT_TRUE(std::filesystem::is_directory(directory));
    EXPECT_TRUE(host.lines.empty());
}

TEST_F(SettingsFile, ADirectoryThatCannotBeMadeIsReportedAtTheReadAndAtTheSaveAndKeepsTheRecord) {
    // The addon's directory is taken by a plain file, so nothing can be read or written in it.
    std::filesystem::create_directories(directory.parent_path());
    std::ofstream(directory) << "in the way";
    SettingsTestHost host(directory);
    // Differs from the default 900, so the reset by the failed read can be seen below.
    settings.range = 1500;
    read_settings_file();
    EXPECT_EQ(
        host.lines,
        (std::vector<testing::LogLine>{{2, "Mistveil",
                                        "settings.json cannot be opened, so the defaults are used; it will be kept as "
                                        "settings.unreadable.json when the settings are next saved."}}));
    EXPECT_FLOAT_EQ(settings.range, 900);
    // Drops the read's warning, so the count below covers the save alone.
    host.lines.clear();
    // The failed read put the range back to 900. It is set again to show that a failed save,
    // unlike a failed read, leaves the record in memory as it was.
    settings.range = 1500;
    save_settings();
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0], (testing::LogLine{2, "Mistveil",
                                               "settings.json could not be written. A file stands in place of the "
                                               "addon's folder."}));
    EXPECT_FLOAT_EQ(settings.range, 1500);
    // The file in the way must come through both calls with its bytes unchanged.
    EXPECT_EQ(read_file(directory, std::ios::binary), "in the way");
}

#ifndef _WIN32
// A save that moved its new file over the link would turn the link into a plain file and leave the
// target with the old text. So both are checked: the link is still a link, and the target has the
// new bytes.
TEST_F(SettingsFile, ASymbolicLinkIsWrittenThroughToItsTarget) {
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    const std::filesystem::path elsewhere = folder.path / "synced";
    std::filesystem::create_directories(elsewhere);
    write_bytes(elsewhere / "mistveil.json", R"({"range": 1500})");
    // A relative target counts from the folder that holds the link: two steps up from
    // addons/Mistveil is folder.path, so this leads to the same file as elsewhere.
    std::filesystem::create_symlink("../../synced/mistveil.json", directory / "settings.json");
    read_settings_file();
    EXPECT_FLOAT_EQ(settings.range, 1500);
    settings.edge = 100;
    save_settings();
    EXPECT_TRUE(host.lines.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(directory / "settings.json"));
    Settings expected;
    expected.range = 1500;
    expected.edge = 100;
    EXPECT_EQ(read_file(elsewhere / "mistveil.json", std::ios::binary), settings_to_json(expected));
    // Nothing but the target is left here either, so no temporary file stays behind beside it.
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"mistveil.json"});
    EXPECT_EQ(names_in(directory), only_the_file);
}

TEST_F(SettingsFile, AWriteThatFailsHalfWayLeavesThePreviousFileIntact) {
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    const std::string previous = R"({"range": 2000})";
    std::ofstream(directory / "settings.json") << previous;

    // A file-size limit below the text's size makes the write itself fail, as a
    // full disk would, after the temporary file was opened.
    std::signal(SIGXFSZ, SIG_IGN);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write return an error, which is what the save has to cope with.
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit is lowered, to 64 bytes, far less than a settings text. The hard limit
    // stays, so the old value can be set again without special rights.
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    save_settings();
    // The limit holds for the whole process, so it is lifted before the checks, whose own output
    // to a file might otherwise hit it.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(read_file(directory / "settings.json", std::ios::binary), previous);
    // The half-written temporary file must be gone as well.
    EXPECT_EQ(names_in(directory), only_the_file);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0].message, "settings.json could not be written. The disk is full.");
}
#endif

// All three bits are removed together, so that neither the owner nor anybody else keeps write
// permission.
constexpr std::filesystem::perms all_write =
    std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write;

// What stands where settings.json should be written, and cannot be written.
enum class InTheWay { read_only_file, directory };

// Serves both as the ending of the test's name and as the text in failure messages, so it must
// hold no spaces or punctuation.
const char* name_of(InTheWay in_the_way) {
    return in_the_way == InTheWay::read_only_file ? "ReadOnlyFile" : "Directory";
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InTheWay.
void PrintTo(InTheWay in_the_way, std::ostream* out) { *out << name_of(in_the_way); }

// Takes WithParamInterface and not TestWithParam, because SettingsFile already derives from
// ::testing::Test and a second copy of that base would make the fixture ambiguous.
class UnwritableTarget : public SettingsFile, public ::testing::WithParamInterface<InTheWay> {
protected:
    void TearDown() override {
        // A read-only file would stay behind on Windows.
        std::error_code ignored;
        // This runs before the fixture's members are destroyed, so the write permission is back by
        // the time folder goes. An error is of no interest here.
        std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                     ignored);
        // The override replaces the base version, so the reset of the global record has to be
        // called by hand.
        SettingsFile::TearDown();
    }
    // Can use directory because the base class is fully built before this member.
    std::filesystem::path file = directory / "settings.json";
};

// The save has to name the obstacle and leave it alone: same kind, same permissions, same
// contents, and no temporary file beside it.
TEST_P(UnwritableTarget, IsNotReplacedAndTheSaveSaysSo) {
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    const std::string previous = R"({"range": 2000})";
    if (GetParam() == InTheWay::read_only_file) {
        write_bytes(file, previous);
        // The read-only attribute on Windows, no write permission for anyone elsewhere.
        std::filesystem::permissions(file, all_write, std::filesystem::perm_options::remove);
#ifdef _WIN32
        // Makes sure the attribute was really set; otherwise the test would not be about a
        // read-only file at all.
        ASSERT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
#endif
    } else {
        // The folder gets a file inside, so that a save which cleared the folder away to make room
        // would show in the checks at the end.
        std::filesystem::create_directory(file);
        write_bytes(file / "inside", previous);
    }
    // Noted before the save and compared after it: the save must not lift the write protection,
    // not even when it reports a failure.
    const std::filesystem::perms permissions = std::filesystem::status(file).permissions();

    settings.range = 1500;
    save_settings();

    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0],
              (testing::LogLine{2, "Mistveil",
                                std::string("settings.json could not be written. ") +
                                    (GetParam() == InTheWay::read_only_file ? "It is marked read-only."
                                                                            : "A folder stands in its place.")}));
    // The value the player chose stays in memory although it did not reach the disk.
    EXPECT_FLOAT_EQ(settings.range, 1500);
    EXPECT_EQ(std::filesystem::status(file).permissions(), permissions);
    if (GetParam() == InTheWay::read_only_file) {
        EXPECT_EQ(read_file(file, std::ios::binary), previous);
#ifdef _WIN32
        EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
#endif
    } else {
        EXPECT_TRUE(std::filesystem::is_directory(file));
        EXPECT_EQ(read_file(file / "inside", std::ios::binary), previous);
    }
    EXPECT_EQ(names_in(directory), only_the_file);
}

INSTANTIATE_TEST_SUITE_P(Targets, UnwritableTarget, ::testing::Values(InTheWay::read_only_file, InTheWay::directory),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// The bytes as UTF-16, little- or big-endian, after a byte-order mark.
std::string utf16(const std::u16string& text, bool big_endian) {
    // The mark is always put first, so a case without one cuts the first two bytes off the result.
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    // Goes unit by unit and does not check pairs: a character beyond U+FFFF is written as its two
    // surrogates, and a lone surrogate passes through, which the table uses for an invalid file.
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        // For example '{' is 0x007B: 00 7B in big-endian order, 7B 00 in little-endian.
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    }
    return bytes;
}

// A file as a player may have left it: the record it reads as, or why it
// cannot be read (the warning's reason), in which case it is kept aside.
struct FileCase {
    const char* name;
    // A std::string, since some cases hold NUL bytes that a plain C string would end at.
    std::string bytes;
    Settings expected;
    // Null when the file can be read. Otherwise the words that follow "settings.json " in the
    // warning; expected is then the default record.
    const char* problem;
};

// Prints the name alone; without it GoogleTest would fall back to dumping the bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

// The record that hand_edited_text stands for, with three values that differ from the defaults.
// The two have to be changed together, along with the table entries that spell out the same
// values.
Settings hand_edited() {
    Settings s;
    s.range = 1500;
    s.edge = 100;
    s.toggle_key = KeyChord{0x77, true, false, false};
    return s;
}

const char* const hand_edited_text = "{\n    \"range\": 1500,\n    \"edge\": 100,\n    \"toggle_key\": \"Ctrl+F8\"\n}";

class SettingsFileRead : public SettingsFile, public ::testing::WithParamInterface<FileCase> {};

// Each case goes through a whole round: the file is read, one value is changed, and the record is
// saved. A readable file is simply replaced. An unreadable one must first be moved to
// settings.unreadable.json, so that the player's text is not lost to the defaults.
TEST_P(SettingsFileRead, ReadsTheValuesOrSaysWhyAndKeepsTheFileAsideAtTheNextSave) {
    const FileCase& c = GetParam();
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    write_bytes(directory / "settings.json", c.bytes);
    // Neither a default nor a value from the table, so a read that left the record alone would be
    // noticed. An empty file must reset it as well, only without a warning.
    settings.range = 2900;
    read_settings_file();
    // Comparing the JSON texts covers all the keys that are written in one go.
    EXPECT_EQ(settings_to_json(settings), settings_to_json(c.expected));
    if (c.problem == nullptr) {
        EXPECT_TRUE(host.lines.empty());
    } else {
        EXPECT_EQ(host.lines, (std::vector<testing::LogLine>{
                                  {2, "Mistveil",
                                   std::string("settings.json ") + c.problem +
                                       ", so the defaults are used; it will be kept as settings.unreadable.json when "
                                       "the settings are next saved."}}));
    }
    host.lines.clear();
    settings.mist = 0.5f;  // a change on the options page
    save_settings();
    EXPECT_TRUE(host.lines.empty());
    // What the save should write: the record as it was read, or the defaults after a failed read,
    // plus the one change.
    Settings saved = c.expected;
    saved.mist = 0.5f;
    // Read in text mode this time, so that the platform's line ends do not matter in the
    // comparison with settings_to_json.
    EXPECT_EQ(read_file(directory / "settings.json", std::ios::in), settings_to_json(saved));
    if (c.problem == nullptr) {
        EXPECT_EQ(names_in(directory), only_the_file);
    } else {
        EXPECT_EQ(names_in(directory), (std::vector<std::string>{"settings.json", "settings.unreadable.json"}));
        // The copy is the original byte for byte, with its byte-order marks, NULs and line ends.
        EXPECT_EQ(read_file(directory / "settings.unreadable.json", std::ios::binary), c.bytes);
    }
}

// The first cases are encodings and hand edits that must read, the later ones texts that must not.
// NulInside passes a length because a plain conversion would stop at the inner NUL after 15 bytes.
// Utf16CutInAUnit adds one byte to 32, so the last unit is only half there. Without its mark,
// UTF-16 text is noticed by its NUL bytes, such as the 00 after 7B.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileRead,
    ::testing::Values(
        FileCase{"Utf8", hand_edited_text, hand_edited(), nullptr},
        FileCase{"Utf8WithByteOrderMark", std::string("\xEF\xBB\xBF") + hand_edited_text, hand_edited(), nullptr},
        FileCase{
            "Utf16LittleEndian",
            utf16(
                u"{\r\n  \"range\": 1500, \"edge\": 100, \"toggle_key\": \"Ctrl+F8\", \"x\": \"\u00e9\U0001F32B\"\r\n}",
                false),
            hand_edited(), nullptr},
        FileCase{"Utf16BigEndian", utf16(u"{\"range\": 1500, \"edge\": 100, \"toggle_key\": \"Ctrl+F8\"}", true),
                 hand_edited(), nullptr},
        // The player's file that a comment line once turned into the defaults.
        FileCase{"ACommentLine",
                 "{\r\n    // my range\r\n    \"range\": 1500,\r\n    \"edge\": 100,\r\n    \"toggle_key\": "
                 "\"Ctrl+F8\"\r\n}",
                 hand_edited(), nullptr},
        FileCase{"CommentsAndTrailingCommas",
                 "/* mine */ {\"range\": 1500, \"edge\": 100, \"toggle_key\": \"Ctrl+F8\", /* \"edge\": 5 */ }",
                 hand_edited(), nullptr},
        FileCase{"ACommentEndedByCR", "{ \"range\": 1500, // my fog\r\"edge\": 100, \"toggle_key\": \"Ctrl+F8\"\n}",
                 hand_edited(), nullptr},
        FileCase{"CarriageReturnsOnly",
                 "{\r    // mine\r    \"range\": 1500,\r    \"edge\": 100,\r    \"toggle_key\": \"Ctrl+F8\"\r}",
                 hand_edited(), nullptr},
        FileCase{"Empty", "", Settings{}, nullptr},
        // A byte-order mark alone is an empty file as an editor saves one.
        FileCase{"OnlyAUtf8ByteOrderMark", "\xEF\xBB\xBF", Settings{}, nullptr},
        FileCase{"OnlyAUtf16ByteOrderMark", "\xFF\xFE", Settings{}, nullptr},
        // A Ctrl-Z is a byte like any other: after the text, it is not JSON.
        FileCase{"CtrlZAtTheEnd", std::string(hand_edited_text) + "\x1A", Settings{}, "is not valid JSON"},
        FileCase{"NulInside", std::string("{\"range\": 1500}\0{\"edge\": 100}", 30), Settings{},
                 "holds a NUL character"},
        FileCase{"Utf16WithoutByteOrderMark", utf16(u"{\"range\": 1500}", false).substr(2), Settings{},
                 "holds a NUL character"},
        FileCase{"Utf16CutInAUnit", utf16(u"{\"range\": 1500}", false) + "{", Settings{}, "is not valid UTF-16"},
        FileCase{"Utf16LoneSurrogate", utf16(u"{\"x\": \"\xD800\"}", true), Settings{}, "is not valid UTF-16"},
        FileCase{"NotJson", "range = 1500", Settings{}, "is not valid JSON"},
        FileCase{"UnclosedComment", "{\"range\": 1500} /* mine", Settings{}, "is not valid JSON"},
        FileCase{"NotAnObject", "[1500, 100]", Settings{}, "holds no JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

// The name for the copy is chosen twice: the read announces the first free one, and the save looks
// again, since files may have appeared in between. With the plain name and number 2 taken the read
// promises 3; once 3 is taken too, the save uses 4.
TEST_F(SettingsFile, AKeptFileTakesTheNextFreeNumberAndAFileReadSinceIsNotKept) {
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    write_bytes(directory / "settings.unreadable.json", "first");
    write_bytes(directory / "settings.unreadable.2.json", "second");
    write_bytes(directory / "settings.json", "not JSON");
    read_settings_file();
    // An ASSERT, because the next check reads lines[0] and must not run on an empty list.
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(
        host.lines[0].message,
        "settings.json is not valid JSON, so the defaults are used; it will be kept as settings.unreadable.3.json "
        "when the settings are next saved.");
    // Taken meanwhile: the next one, and a warning that names it.
    write_bytes(directory / "settings.unreadable.3.json", "third");
    host.lines.clear();
    // Had the promised name been free, this save would have logged nothing; the warning is there
    // because the name differs from the one announced.
    save_settings();
    EXPECT_EQ(
        host.lines,
        (std::vector<testing::LogLine>{{2, "Mistveil", "settings.json was kept as settings.unreadable.4.json."}}));
    EXPECT_EQ(read_file(directory / "settings.unreadable.4.json", std::ios::binary), "not JSON");
    EXPECT_EQ(read_file(directory / "settings.unreadable.3.json", std::ios::binary), "third");

    // Kept once: the next save replaces the file as usual.
    host.lines.clear();
    save_settings();
    EXPECT_TRUE(host.lines.empty());
    // The five are settings.json and the copies without a number and with 2, 3 and 4. A second
    // copy would make six.
    EXPECT_EQ(names_in(directory).size(), 5u);

    // A bad file that a later read found mended is not kept.
    write_bytes(directory / "settings.json", "still not JSON");
    // This read finds the text bad and so marks the file to be kept at the next save.
    read_settings_file();
    write_bytes(directory / "settings.json", R"({"range": 1500})");
    // A good read takes that mark back. If it stayed, the save below would put the mended file
    // aside as a sixth name.
    read_settings_file();
    EXPECT_FLOAT_EQ(settings.range, 1500);
    save_settings();
    EXPECT_EQ(names_in(directory).size(), 5u);
}

// Two duties meet here: the unreadable text should be kept aside and the file replaced. The write
// protection rules out both, and the move must not happen first, or the player's file would be
// gone from its place.
TEST_F(SettingsFile, AReadOnlyFileThatCannotBeReadIsNeitherKeptAsideNorReplaced) {
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    const std::filesystem::path file = directory / "settings.json";
    write_bytes(file, "not JSON");
    std::filesystem::permissions(file, all_write, std::filesystem::perm_options::remove);
    read_settings_file();
    // The read has logged its own warning about the JSON; only the save's line is of interest
    // below.
    host.lines.clear();
    save_settings();
    EXPECT_EQ(host.lines, (std::vector<testing::LogLine>{
                              {2, "Mistveil", "settings.json could not be written. It is marked read-only."}}));
    EXPECT_EQ(names_in(directory), only_the_file);
    EXPECT_EQ(read_file(file, std::ios::binary), "not JSON");
    // This fixture has no clean-up for read-only files, unlike UnwritableTarget, so the permission
    // is given back by hand before the folder goes.
    std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

TEST_F(SettingsFile, TemporaryFilesLeftByACrashAreNeverReadAndTheNextSaveRemovesThem) {
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    // Whole settings texts: reading one would show in the record.
    write_bytes(directory / "settings.json.tmp", R"({"range": 2500})");
    write_bytes(directory / "settings.json.1a2b-0-3c4d.tmp", R"({"range": 2600})");
    // Ends in .tmp but does not start with settings.json, so the clean-up during a save must leave
    // it alone.
    write_bytes(directory / "notes.tmp", "not ours");
    // There is no settings.json, so this value has to survive the read. A range of 2500 or 2600
    // would mean that a leftover had been taken for the settings.
    settings.range = 1234;
    read_settings_file();
    EXPECT_FLOAT_EQ(settings.range, 1234);
    // Back to the defaults, so that the saved bytes can be compared with the known default text.
    settings = Settings{};
    save_settings();
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(read_file(directory / "settings.json", std::ios::binary), default_file_bytes());
    EXPECT_EQ(names_in(directory), (std::vector<std::string>{"notes.tmp", "settings.json"}));
}

// The counterpart of the test above: a name of the same pattern is spared while its owner still
// holds the file open. If the save removed it, the other client would lose its settings at the
// move.
TEST_F(SettingsFile, ASaveInProgressElsewhereKeepsItsTemporaryFileThroughThisSaveAndLandsAfterIt) {
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    // Another game client's save on the same folder, written and not yet moved.
    Settings other;
    other.range = 2200;
    // Has to stay alive and open across save_settings, since being held open is what sets it apart
    // from a leftover of a crash.
    TemporaryFile pending(directory / "settings.json.other-client.tmp");
    ASSERT_TRUE(pending.is_open());
    ASSERT_TRUE(pending.write_text(settings_to_json(other)));
    save_settings();
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(names_in(directory), (std::vector<std::string>{"settings.json", "settings.json.other-client.tmp"}));
    // The other save lands second and so wins: the read below gives its 2200 and not the 900 just
    // written.
    ASSERT_EQ(pending.move_over(directory / "settings.json"), FileStep::done);
    read_settings_file();
    EXPECT_FLOAT_EQ(settings.range, 2200);
    // The move used up the temporary name, so just the one file is left.
    EXPECT_EQ(names_in(directory), only_the_file);
}

// Uses TemporaryFile directly and makes no settings call, so it needs no host.
TEST_F(SettingsFile, ATemporaryFileIsNeverMadeOverAFileThatIsThere) {
    std::filesystem::create_directories(directory);
    const std::filesystem::path taken = directory / "settings.json.taken.tmp";
    write_bytes(taken, "someone else's");
    {
        // Lives in its own block so that its destructor has run before the bytes are checked: an
        // object that never got the name must not delete the file that holds it.
        TemporaryFile file(taken);
        EXPECT_FALSE(file.is_open());
        // Tells a name already in use from other reasons for a failed open.
        EXPECT_TRUE(file.name_taken());
    }
    EXPECT_EQ(read_file(taken, std::ios::binary), "someone else's");
}

// 65536 bytes, counted on disk. It has to agree with the limit in the code under test; the cases
// sit at that size and just above it.
constexpr std::size_t size_limit = 64 * 1024;

// A settings text padded with JSON white space to `size` bytes on disk.
std::string padded(const std::string& text, std::size_t size, const std::string& space = " ") {
    // Adds whole copies of space while they fit and fills the rest with blanks. The text must not
    // be longer than size, or the subtraction in the last step would wrap round.
    std::string bytes = text;
    while (bytes.size() + space.size() <= size) bytes += space;
    // Needed when the copies do not come out even: "0" filled with ",0" up to 1048576 bytes takes
    // 524287 pairs, which makes 1048575, and one blank completes it.
    bytes.append(size - bytes.size(), ' ');
    return bytes;
}

struct SizeCase {
    const char* name;
    // Every case is valid JSON, so the size alone decides whether it is refused.
    std::string bytes;
    bool within_limit;
};

// Gives the size and not the contents, which run to a megabyte in one case.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name << ", " << c.bytes.size() << " bytes"; }

class SettingsFileSize : public SettingsFile, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SettingsFileSize, AFileLargerThan64KiBReadsAsTheDefaultsWithOneWarning) {
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    write_bytes(directory / "settings.json", GetParam().bytes);
    // Both outcomes must turn this back to true, the small file by its own value and the large one
    // by the defaults, so it shows that the read replaced the record; the range then tells which
    // of the two happened.
    settings.enabled = false;
    read_settings_file();
    if (GetParam().within_limit) {
        EXPECT_FLOAT_EQ(settings.range, 1500);
        EXPECT_TRUE(settings.enabled);
        EXPECT_TRUE(host.lines.empty());
    } else {
        EXPECT_FLOAT_EQ(settings.range, 900);
        EXPECT_TRUE(settings.enabled);
        // The megabyte array holds no object either, yet the warning is about its size: the length
        // is judged before the contents.
        EXPECT_EQ(host.lines, (std::vector<testing::LogLine>{
                                  {2, "Mistveil",
                                   "settings.json is larger than 64 KiB, so the defaults are used; it will be kept as "
                                   "settings.unreadable.json when the settings are next saved."}}));
    }
}

// 32 bytes long. Padded with CR LF to 65538 bytes it takes 32753 pairs, so in text mode on Windows
// it would shrink to 32785 characters and seem to fit, although the file on disk is over the
// limit.
const std::string range_1500 = R"({"range": 1500, "enabled": true})";

INSTANTIATE_TEST_SUITE_P(Sizes, SettingsFileSize,
                         ::testing::Values(SizeCase{"Exactly64KiB", padded(range_1500, size_limit), true},
                                           SizeCase{"OneByteOver", padded(range_1500, size_limit + 1), false},
                                           // Smaller than the limit once read in text mode on Windows, larger on disk.
                                           SizeCase{"OverOnlyWithItsCarriageReturns",
                                                    padded(range_1500, size_limit + 2, "\r\n"), false},
                                           SizeCase{"AMegabyteArray", "[" + padded("0", 1 << 20, ",0") + "]", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What is no file is refused at once, without waiting on it (a FIFO without
// a writer would keep a blocking open waiting for ever), and a save leaves it.
class NotAFile : public SettingsFile, public ::testing::WithParamInterface<const char*> {};

TEST_P(NotAFile, IsRefusedAtOnceWithOneWarningAndLeftAsItIs) {
    SettingsTestHost host(directory);
    std::filesystem::create_directories(directory);
    const std::filesystem::path file = directory / "settings.json";
    const std::string kind = GetParam();
    if (kind == "Folder") {
        std::filesystem::create_directory(file);
#ifndef _WIN32
    } else if (kind == "Fifo") {
        // An ASSERT, since without the FIFO the rest of the test would run against a missing file.
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    } else {
        // A link to a device that never runs out of bytes: a read that did not check the kind
        // first would have no end of file to stop at.
        std::filesystem::create_symlink("/dev/zero", file);
#endif
    }
#ifndef _WIN32
    // Should the read wait on a FIFO after all, a writer comes after 5 s and
    // the test fails instead of hanging.
    std::atomic<bool> read_done{false};
    // Set by the watchdog only when it had to step in, which turns a hang into a failed check.
    std::atomic<bool> unblocked{false};
    std::thread watchdog([&] {
        // 500 rounds of 10 ms make the 5 seconds. The flag is looked at in each round, so a read
        // that returns at once costs the test about one round.
        for (int i = 0; i < 500 && !read_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!read_done && kind == "Fifo") {
            unblocked = true;
            // Opening the write end releases a reader that is waiting in open. O_NONBLOCK keeps
            // the watchdog itself from waiting: with no reader the open fails at once and there is
            // nothing to close.
            const int fd = open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
    });
#endif
    settings.range = 2000;
    read_settings_file();
#ifndef _WIN32
    read_done = true;
    // Joined before the check, so unblocked has its final value, and before the locals that the
    // thread uses by reference go out of scope.
    watchdog.join();
    EXPECT_FALSE(unblocked) << "the read waited on the FIFO";
#endif
    // What is no file counts as unreadable and not as missing: the record goes back to the
    // defaults instead of keeping 2000.
    EXPECT_FLOAT_EQ(settings.range, 900);
    EXPECT_EQ(
        host.lines,
        (std::vector<testing::LogLine>{
            {2, "Mistveil", "settings.json is not a file (a folder, a pipe or a device), so the defaults are used."}}));
    host.lines.clear();
    save_settings();
    // A folder gets the same reason as in the tests of UnwritableTarget; the other kinds share a
    // general one.
    const std::string why = std::string(GetParam()) == "Folder" ? "A folder stands in its place."
                                                                : "Something other than a file stands in its place.";
    EXPECT_EQ(host.lines,
              (std::vector<testing::LogLine>{{2, "Mistveil", "settings.json could not be written. " + why}}));
    // The same single name as before: the obstacle was neither moved aside as an unreadable file
    // nor joined by a temporary one.
    EXPECT_EQ(names_in(directory), only_the_file);
}

#ifdef _WIN32
// Only the folder can be set up here, as the branches for the FIFO and the device are compiled on
// other platforms only.
INSTANTIATE_TEST_SUITE_P(Kinds, NotAFile, ::testing::Values("Folder"),
                         [](const auto& info) { return std::string(info.param); });
#else
INSTANTIATE_TEST_SUITE_P(Kinds, NotAFile, ::testing::Values("Folder", "Fifo", "Device"),
                         [](const auto& info) { return std::string(info.param); });
#endif

}  // namespace
}  // namespace mistveil
