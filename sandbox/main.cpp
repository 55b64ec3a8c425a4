// mistveil_sandbox: runs the real mistveil.dll in the stand-in host, Stagehand
// and game on the built-in scene, and writes one frame as a PNG.
#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "settings/key_chord.h"
#include "records/settings.h"
#include "sandbox/sandbox.h"

namespace {

using namespace mistveil::sandbox;

// A key held down for one frame (counted from 1).
struct Press {
    mistveil::KeyChord chord;
    // Compared with the frame counter in main, which starts at 1, so a press whose frame lies
    // beyond the number given by --frames never happens. A roll-in run does not read the presses
    // frame by frame; it only uses the toggle key.
    int frame = 10;
};

// What parse gathers from the command line. The sandbox part is handed to Sandbox; the other
// fields steer main, or are turned into settings_json once all options have been read.
struct Arguments {
    SandboxOptions sandbox;
    int frames = 30;
    std::filesystem::path out = "build/preview.png";
    std::string settings;  // JSON members for settings.json, without braces
    bool unmatched_names = false;
    // Empty means that --toggle-key was not given. After its loop, parse fills it from the first
    // press, or with F8 for a roll in; if it is still empty, no toggle key is written into the
    // settings.
    std::string toggle_key;
    std::vector<Press> presses;
    bool background = false;
    bool roll_in = false;
    // Starts as the addon's own default, because write_roll_in spaces its frames by this number
    // even when no transition is written into settings.json.
    float transition_s = mistveil::Settings{}.transition;
};

// The whole text is one printf format: its two %s take the camera names and the default camera, in
// that order, so a literal percent sign in it would have to be doubled.
void usage() {
    std::printf(
        "usage: mistveil_sandbox [options]\n"
        "Runs mistveil.dll (by default the one beside this program) in a stand-in host, Stagehand\n"
        "and game on the built-in scene, writes the last frame as a PNG and prints the addon's log.\n"
        "  --out PATH         the picture (default build/preview.png)\n"
        "  --frames N         frames to run before the picture (default 30)\n"
        "  --camera NAME      %s (default %s)\n"
        "  --range UNITS      the addon's range in game units (default: the addon's, 900)\n"
        "  --edge UNITS       the width of the fog's edge in game units\n"
        "  --mist PERCENT     how much the fog's colour varies\n"
        "  --toggle-key KEY   the key that turns the fog on and off, as \"Ctrl+Shift+F\" or \"F8\"\n"
        "  --press KEY[@N]    press KEY (with its modifiers) in frame N (default 10), for one frame;\n"
        "                     again for more presses; the first also sets the toggle key unless\n"
        "                     --toggle-key does\n"
        "  --background       the game's window is not in the foreground (the key does nothing)\n"
        "  --typing           a text box of the game (its chat) has the keyboard (the key does nothing)\n"
        "  --map-id N         the map id the game publishes (default 1452)\n"
        "  --map-type N       the map type it publishes (default 5, the open world; 2 PvP, 4 instance,\n"
        "                     9 to 15 and 18 the large-scale PvP maps)\n"
        "  --settings 'JSON'  members written into settings.json, such as '\"map_kinds_off\": [\"pvp\"]'\n"
        "  --transition S     how long the fog rolls in or out, in seconds (default: the addon's, 0.6)\n"
        "  --roll-in          the fog starts off; the toggle key (F8 unless --toggle-key says) is\n"
        "                     pressed, and the start, a quarter, half, three quarters and the end of\n"
        "                     the fog's roll in are written side by side at a quarter of the size\n"
        "                     (default --out build/preview-transition.png)\n"
        "  --size WxH         the frame's size in pixels (default 1280x720)\n"
        "  --dll PATH         another mistveil.dll\n"
        "  --no-stagehand     run without Stagehand (nothing is drawn, nothing is hidden)\n"
        "  --no-links         the host offers no Mumble Link and no host link\n"
        "  --log FILE         also append the addon's log to FILE\n"
        "  --unmatched-names  a game build whose names function the names signature misses\n",
        camera_names, default_camera);
}

// A 32-bit unsigned value given in decimal, as the game publishes its map's id and type.
bool parse_u32(const char* text, std::uint32_t& value) {
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text, &end, 10);
    // No digits leave end at text, and trailing characters leave it short of the terminator, so ""
    // and "12a" both fail. The minus sign needs its own test because strtoull accepts it and wraps
    // the value around. A number too large for strtoull comes back as its maximum, which the last
    // test refuses. On failure value keeps what it had.
    if (end == text || *end != '\0' || text[0] == '-' || number > 0xFFFFFFFFull) return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}

// Joins members with commas and does not check or escape them: "range":900.000000 followed by
// "edge":50.000000 becomes one list that parse later puts in braces. An empty member is dropped,
// since it would leave a stray comma.
void add_setting(std::string& settings, const std::string& member) {
    if (member.empty()) return;
    if (!settings.empty()) settings += ",";
    settings += member;
}

// False means that main must end at once with exit_code: 0 after the help text, 2 after a wrong
// option. An option that takes a value matches only when another argument follows, so a final
// --out without a path ends in the unknown or incomplete branch.
bool parse(int argc, char** argv, Arguments& args, int& exit_code) {
    bool out_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--dll" && has_value) {
            args.sandbox.dll = argv[++i];
        } else if (arg == "--frames" && has_value) {
            // atoi gives 0 for text that is no number, and max raises that to 1, so at least one
            // frame runs and there is a record and a picture to write.
            args.frames = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--out" && has_value) {
            args.out = argv[++i];
            out_given = true;
        } else if (arg == "--camera" && has_value) {
            args.sandbox.camera = argv[++i];
        } else if (arg == "--range" && has_value) {
            // Going through a number keeps stray text out of the JSON: "900" becomes 900.000000,
            // and text that is no number becomes 0.000000.
            add_setting(args.settings, std::string("\"range\":") + std::to_string(std::atof(argv[++i])));
        } else if (arg == "--edge" && has_value) {
            add_setting(args.settings, std::string("\"edge\":") + std::to_string(std::atof(argv[++i])));
        } else if (arg == "--mist" && has_value) {
            // The option is a percentage but the setting is a fraction: 35 is written as 0.350000.
            add_setting(args.settings, std::string("\"mist\":") + std::to_string(std::atof(argv[++i]) / 100.0));
        } else if (arg == "--toggle-key" && has_value) {
            args.toggle_key = argv[++i];
        } else if (arg == "--press" && has_value) {
            const std::string value = argv[++i];
            // For "Ctrl+F8@20" the position is 7: the chord is read from "Ctrl+F8" and the frame
            // from "20". Without an @ the position is npos, substr takes the whole value and the
            // frame stays 10.
            const std::size_t at = value.rfind('@');
            Press press;
            press.chord = mistveil::parse_key_chord(value.substr(0, at));
            if (at != std::string::npos) press.frame = std::atoi(value.c_str() + at + 1);
            // A key of 0 means that no key was recognised. A missing or unreadable number after
            // the @ comes out of atoi as 0 and is refused here too.
            if (press.chord.key == 0 || press.frame < 1) {
                std::fprintf(stderr, "mistveil_sandbox: --press wants a key such as Ctrl+F8, and @FRAME from 1\n");
                exit_code = 2;
                return false;
            }
            args.presses.push_back(press);
        } else if (arg == "--background") {
            args.background = true;
        } else if (arg == "--typing") {
            args.sandbox.game_context.typing = true;
        } else if ((arg == "--map-id" || arg == "--map-type") && has_value) {
            // The reference picks the field, so both options share one check and one message.
            std::uint32_t& field =
                arg == "--map-id" ? args.sandbox.game_context.map_id : args.sandbox.game_context.map_type;
            if (!parse_u32(argv[++i], field)) {
                std::fprintf(stderr, "mistveil_sandbox: %s wants a whole number from 0 to 4294967295\n", arg.c_str());
                exit_code = 2;
                return false;
            }
        } else if (arg == "--settings" && has_value) {
            add_setting(args.settings, argv[++i]);
        } else if (arg == "--transition" && has_value) {
            // The value goes to two places that must agree: the number times the frames in
            // write_roll_in, and the setting tells the addon how long its roll lasts.
            args.transition_s = static_cast<float>(std::atof(argv[++i]));
            add_setting(args.settings, std::string("\"transition\":") + std::to_string(args.transition_s));
        } else if (arg == "--roll-in") {
            args.roll_in = true;
        } else if (arg == "--size" && has_value) {
            int w = 0, h = 0;
            // Both numbers must be read: "1280x720" gives 2 conversions, while "1280" gives 1 and
            // is refused.
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 320 || h < 240) {
                std::fprintf(stderr, "mistveil_sandbox: --size wants WxH of at least 320x240\n");
                exit_code = 2;
                return false;
            }
            args.sandbox.width = w;
            args.sandbox.height = h;
        } else if (arg == "--no-stagehand") {
            args.sandbox.stagehand = false;
        } else if (arg == "--no-links") {
            args.sandbox.host.data_links = false;
        } else if (arg == "--log" && has_value) {
            args.sandbox.host.log_file = argv[++i];
        } else if (arg == "--unmatched-names") {
            args.unmatched_names = true;
        } else if (arg == "--help" || arg == "-h") {
            usage();
            exit_code = 0;
            return false;
        } else {
            std::fprintf(stderr, "mistveil_sandbox: unknown or incomplete option %s\n", arg.c_str());
            usage();
            exit_code = 2;
            return false;
        }
    }
    // Done after the loop so that the order of --press and --toggle-key does not matter. The chord
    // is turned back into text because both the setting and write_roll_in take the key by name.
    if (args.toggle_key.empty() && !args.presses.empty()) {
        args.toggle_key = mistveil::key_chord_name(args.presses.front().chord);
    }
    // Comes after the rule for presses, so F8 is used only when neither --toggle-key nor --press
    // named a key. The fog has to start off, or the press would roll it out instead of in.
    if (args.roll_in) {
        if (args.toggle_key.empty()) args.toggle_key = "F8";
        if (!out_given) args.out = "build/preview-transition.png";
        add_setting(args.settings, "\"enabled\":false");
    }
    if (!args.toggle_key.empty()) {
        // dump adds the quotes and escapes the text, so a quote or backslash typed in the key's
        // name cannot break the JSON around it.
        add_setting(args.settings, "\"toggle_key\":" + nlohmann::json(args.toggle_key).dump());
    }
    // Without any member settings_json stays unset, which is different from an empty object; main
    // then prints no settings line.
    if (!args.settings.empty()) args.sandbox.settings_json = "{" + args.settings + "}";
    return true;
}

// The command line's arguments after the program's name, with the blank
// before them: the name ends at its closing quote, or else at the first blank.
std::wstring arguments_after_program(const wchar_t* command_line) {
    const wchar_t* p = command_line;
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        // When the closing quote is missing, p already stands at the terminator; stepping on
        // regardless would read past the end of the string.
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
    }
    return p;
}

// The addon's scanner reads the game's own file, so another game build is
// another program: the one beside this, run with the same arguments.
int run_unmatched_names_build() {
    wchar_t self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // GetModuleFileNameW returns 0 on failure and the buffer's size when the path was cut short,
    // so a length of MAX_PATH counts as unreadable as well.
    if (length == 0 || length == MAX_PATH) {
        std::fprintf(stderr, "mistveil_sandbox: this program's path could not be read\n");
        return 1;
    }
    const std::filesystem::path program =
        std::filesystem::path(self).parent_path() / L"mistveil_sandbox_moved_names.exe";
    // The tail of the original command line is appended as it was typed, blank included, so the
    // user's quoting reaches the other program without being rebuilt from argv.
    std::wstring command = L"\"" + program.wstring() + L"\"" + arguments_after_program(GetCommandLineW());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The other program writes to this one's console or redirected files. That takes three things
    // together: this flag, handles marked as inheritable, and TRUE for inheritance in
    // CreateProcessW.
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* const standard[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        *standard[i] = GetStdHandle(ids[i]);
        SetHandleInformation(*standard[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    // Text still in this program's buffer would otherwise appear after the output of the program
    // started next.
    std::fflush(stdout);
    PROCESS_INFORMATION process{};
    // The command line is passed through data() because CreateProcessW may write into that buffer,
    // so it must not be a constant string.
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "mistveil_sandbox: %s could not be started (error %lu)\n", program.string().c_str(),
                     GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so that 1 is returned if the exit code cannot be read.
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(exit_code);
}

// Names and marks are matched to the scene by index alone, so the record must come from a frame of
// this same scene. A name that is not shown counts as hidden only if the value the game saw was
// visibility_hidden; otherwise it was not drawn.
void print_game_frame(const Scene& scene, const FrameRecord& record) {
    std::printf("what the game was allowed to show in the last frame:\n");
    for (std::size_t i = 0; i < scene.members.size(); ++i) {
        const NameResult& n = record.game.names[i];
        std::printf("  %-8s %5.0f units away: name %s\n", scene.members[i].name.c_str(),
                    distance_in_units(scene.members[i].position, scene.character),
                    n.shown() ? "shown" : (n.value_seen == visibility_hidden ? "hidden" : "not drawn"));
    }
    for (std::size_t j = 0; j < scene.marks.size(); ++j) {
        const MarkResult& m = record.game.marks[j];
        std::printf("  %-12s %5.0f units away: mark %s (factor %.2f)\n", scene.marks[j].label.c_str(),
                    distance_in_units(scene.marks[j].position, scene.character), m.drawn ? "shown" : "hidden",
                    m.factor_seen);
    }
}

// The roll in after a press of the toggle key, in five frames a quarter of the
// roll apart. Each frame's pre-render update waits for its time after the
// press's frame, so the addon's clock reads at least that; a frame that takes
// longer than a quarter makes the next one late, which is printed.
bool write_roll_in(Sandbox& sandbox, const Arguments& args) {
    const mistveil::KeyChord key = mistveil::parse_key_chord(args.toggle_key);
    // Lets the addon run with the fog off before the key goes down.
    for (int i = 0; i < 10; ++i) sandbox.frame();
    sandbox.host().hold_keys(key);
    sandbox.frame();
    // Held keys apply from the next Dear ImGui frame on, so letting go right after one frame makes
    // the press last exactly that frame.
    sandbox.host().hold_keys({});
    const auto pressed = sandbox.pre_render_done();
    // The addon's duration: to the microsecond.
    const auto roll = std::chrono::microseconds(std::llround(static_cast<double>(args.transition_s) * 1e6));
    std::vector<std::vector<std::uint8_t>> frames = {sandbox.last_frame()};
    std::printf("the fog's roll in after a press of %s: frames at 0.000 s", args.toggle_key.c_str());
    for (int quarter = 1; quarter <= 4; ++quarter) {
        // Multiplying before dividing keeps whole microseconds: a roll of 600000 gives 150000,
        // 300000, 450000 and 600000. Each time counts from the press, not from the previous frame,
        // so a late frame does not push back the ones after it.
        sandbox.hold_next_frame_until(pressed + roll * quarter / 4);
        sandbox.frame();
        frames.push_back(sandbox.last_frame());
        std::printf(", %.3f s", std::chrono::duration<double>(sandbox.pre_render_done() - pressed).count());
    }
    std::printf(" (a whole roll takes %.3f s)\n", std::chrono::duration<double>(roll).count());
    return write_strip_png(args.out, frames, sandbox.scene().width, sandbox.scene().height, 4);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    int exit_code = 0;
    if (!parse(argc, argv, args, exit_code)) return exit_code;
    // Comes before any Sandbox exists, because the other program does the whole run and its exit
    // code becomes this one's. The option is passed on with the rest, and a program with
    // names_field_moved set goes on from here instead of starting another.
    if (args.unmatched_names && !names_field_moved) return run_unmatched_names_build();
    if (names_field_moved) std::printf("game build: the names function reads its value at 196, not 192\n");
    args.sandbox.host.echo_log = true;
    args.sandbox.legend = true;

    Sandbox sandbox(args.sandbox);
    std::string error;
    if (!sandbox.start(error)) {
        std::fprintf(stderr, "mistveil_sandbox: %s\n", error.c_str());
        return 1;
    }
    if (args.sandbox.settings_json) std::printf("settings.json: %s\n", args.sandbox.settings_json->c_str());
    std::printf("loading the addon; its log:\n");
    if (!sandbox.load_addon()) return 1;
    // The window is only moved when the run depends on it, for a key press or for --background. A
    // failure is reported but the run continues.
    if ((!args.presses.empty() || args.background || args.roll_in) && !sandbox.set_foreground(!args.background)) {
        std::fprintf(stderr, "mistveil_sandbox: the game's window could not be put %s\n",
                     args.background ? "behind" : "in the foreground");
    }
    bool written = false;
    if (args.roll_in) {
        written = write_roll_in(sandbox, args);
    } else {
        FrameRecord last;
        for (int i = 1; i <= args.frames; ++i) {
            // Starts empty in each frame, which releases a key pressed in the frame before. If
            // several presses name the same frame, the last one given wins.
            mistveil::KeyChord held;
            for (const Press& press : args.presses) {
                if (press.frame == i) held = press.chord;
            }
            sandbox.host().hold_keys(held);
            last = sandbox.frame();
        }
        print_game_frame(sandbox.scene(), last);
        written = sandbox.write_png(args.out);
    }
    // As a host that unloads from its own render thread: no frame comes while
    // the addon unloads, so it releases its graphics itself.
    std::printf("unloading the addon\n");
    sandbox.unload_addon_without_frames();
    // Checked only after the unload, so a picture that could not be written does not keep the
    // addon from being unloaded.
    if (!written) {
        std::fprintf(stderr, "mistveil_sandbox: the picture could not be written to %s\n", args.out.string().c_str());
        return 1;
    }
    // Picks the overload of absolute that does not throw, so a path that cannot be resolved does
    // not end a run whose picture is already written.
    std::error_code ignored;
    if (args.roll_in) {
        std::printf("picture: %s (5 frames of %d x %d)\n",
                    std::filesystem::absolute(args.out, ignored).string().c_str(), sandbox.scene().width / 4,
                    sandbox.scene().height / 4);
    } else {
        std::printf("picture: %s (%d x %d, frame %d)\n", std::filesystem::absolute(args.out, ignored).string().c_str(),
                    sandbox.scene().width, sandbox.scene().height, args.frames);
    }
    return 0;
}
