// One saving process of the concurrent-save test: saves the settings COUNT
// times with the values of saver WHICH into the addon directory DIR.
//   settings_saver DIR WHICH COUNT
// Exits with 0 when every save succeeded, 1 when one logged a failure.
#include <cstdio>
#include <cstdlib>

#include "tests/settings/concurrent_saves.h"
#include "tests/support/settings_test_host.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: settings_saver DIR WHICH COUNT\n");
        return 2;
    }
    mistveil::testing::SettingsTestHost host{std::filesystem::path(argv[1])};
    const int which = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        mistveil::settings = mistveil::testing::saver_values(which, i);
        mistveil::save_settings();
    }
    // The other process's file read again is a debug line; a failure is a warning.
    std::size_t failed = 0;
    const char* first = "";
    for (const mistveil::testing::LogLine& line : host.lines) {
        if (line.level != 2) continue;
        if (failed++ == 0) first = line.message.c_str();
    }
    if (failed != 0) {
        std::fprintf(stderr, "settings_saver %d: %zu of %d saves failed: %s\n", which, failed, count, first);
        return 1;
    }
    return 0;
}
