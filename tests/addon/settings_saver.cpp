// One saving process of the concurrent-save test: saves the settings COUNT
// times with the values of saver WHICH into the addon directory DIR.
//   settings_saver DIR WHICH COUNT
// Exits with 0 when every save succeeded, 1 when one logged a failure.
#include <cstdio>
#include <cstdlib>

#include "tests/addon/concurrent_saves.h"
#include "tests/support/test_host.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: settings_saver DIR WHICH COUNT\n");
        return 2;
    }
    mistveil::testing::TestHost host{std::filesystem::path(argv[1])};
    const int which = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        mistveil::settings = mistveil::testing::saver_values(which, i);
        mistveil::save_settings();
    }
    if (!host.lines.empty()) {
        std::fprintf(stderr, "settings_saver %d: %zu of %d saves failed: %s\n", which, host.lines.size(), count,
                     host.lines.front().message.c_str());
        return 1;
    }
    return 0;
}
