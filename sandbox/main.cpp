// mistveil_sandbox: loads mistveil.dll into a stand-in host and runs frames.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sandbox/host.h"

namespace {

struct Arguments {
    std::filesystem::path dll;
    int frames = 60;
    bool data_links = true;
    std::filesystem::path log_file;
};

std::filesystem::path beside_this_program(const wchar_t* name) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / name;
}

void usage() {
    std::printf(
        "usage: mistveil_sandbox [--dll PATH] [--frames N] [--no-links] [--log FILE]\n"
        "Loads mistveil.dll (by default the one beside this program) into a stand-in host,\n"
        "runs N frames of its render callbacks and unloads it, printing the addon's log.\n");
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    args.dll = beside_this_program(L"mistveil.dll");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--dll" && has_value) {
            args.dll = argv[++i];
        } else if (arg == "--frames" && has_value) {
            args.frames = std::atoi(argv[++i]);
        } else if (arg == "--no-links") {
            args.data_links = false;
        } else if (arg == "--log" && has_value) {
            args.log_file = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "mistveil_sandbox: unknown or incomplete option %s\n", arg.c_str());
            usage();
            return 2;
        }
    }

    mistveil::sandbox::HostOptions options;
    options.data_links = args.data_links;
    options.log_file = args.log_file;
    options.echo_log = true;
    mistveil::sandbox::Host host(options);
    if (!host.load_library(args.dll)) return 1;

    const mistveil::AddonDef& def = *host.addon_def();
    std::printf("GetAddonDef: signature %d, API revision %d, %s %d.%d.%d.%d by %s\n  %s\n  update: kind %d, %s\n",
                def.signature, def.api_revision, def.name, def.version.major, def.version.minor, def.version.build,
                def.version.revision, def.author, def.description, def.update_provider, def.update_link);
    std::printf("addon directory: %s\n", host.addon_directory().string().c_str());

    host.load_addon();
    for (int frame = 0; frame < args.frames; ++frame) {
        host.run_frame();
        host.draw_options_window();
    }
    host.unload_addon();
    std::printf("ran %d frames; the addon wrote %zu log lines\n", args.frames, host.log().size());
    return 0;
}
