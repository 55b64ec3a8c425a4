// addon_probe DLL: loads an addon as a bare host would and prints what the
// release check reads: the definition record that GetAddonDef returns, and
// every line the addon writes to the log while it loads and unloads.
//
// The host it plays offers only the log, the addon directory and the render
// callbacks' registration: no Dear ImGui context, no data links, no hooking
// service and no Stagehand. So the load takes its failure paths, as in a host
// whose game lacks the two functions, and the unload waits for frames that
// never come.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/addon_def.h"
#include "records/host_api.h"

namespace {

using mistveil::AddonDef;
using mistveil::HostApi;

std::string addon_directory_path;

void log(std::int32_t level, const char* channel, const char* message) {
    std::printf("log %d %s: %s\n", static_cast<int>(level), channel, message);
    std::fflush(stdout);
}
const char* addon_directory(const char*) { return addon_directory_path.c_str(); }
void* no_data_link(const char*) { return nullptr; }
void register_render(std::int32_t, mistveil::RenderCallback) {}
void deregister_render(mistveil::RenderCallback) {}
void* allocate(std::size_t size, void*) { return std::malloc(size); }
void release(void* pointer, void*) { std::free(pointer); }

const char* or_null(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::printf("Usage: addon_probe DLL\n");
        return 2;
    }
    // A full path, so that the DLL given is loaded and not one of the same
    // name beside this program.
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(argv[1], MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        std::printf("addon_probe: the path is too long\n");
        return 2;
    }
    HMODULE dll = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (dll == nullptr) {
        std::printf("addon_probe: LoadLibrary failed with error %lu\n", GetLastError());
        return 2;
    }
    using GetAddonDefFunction = AddonDef* (*)();
    const auto get_addon_def =
        reinterpret_cast<GetAddonDefFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "GetAddonDef")));
    if (get_addon_def == nullptr) {
        std::printf("addon_probe: the DLL does not export GetAddonDef\n");
        return 2;
    }
    const AddonDef* def = get_addon_def();
    std::printf("signature: %d\n", static_cast<int>(def->signature));
    std::printf("API revision: %d\n", static_cast<int>(def->api_revision));
    std::printf("name: %s\n", or_null(def->name));
    std::printf("version: %d.%d.%d.%d\n", def->version.major, def->version.minor, def->version.build,
                def->version.revision);
    std::printf("author: %s\n", or_null(def->author));
    std::printf("update provider: %d\n", static_cast<int>(def->update_provider));
    std::printf("update link: %s\n", or_null(def->update_link));
    std::fflush(stdout);
    if (def->load == nullptr || def->unload == nullptr) {
        std::printf("addon_probe: the definition record has no load or unload function\n");
        return 2;
    }

    char temp[MAX_PATH];
    const DWORD temp_length = GetTempPathA(MAX_PATH, temp);
    if (temp_length == 0 || temp_length >= MAX_PATH) {
        std::printf("addon_probe: no temporary folder\n");
        return 2;
    }
    addon_directory_path = std::string(temp) + "addon_probe-" + std::to_string(GetCurrentProcessId());
    HostApi api{};
    api.imgui_malloc = &allocate;
    api.imgui_free = &release;
    api.register_render = &register_render;
    api.deregister_render = &deregister_render;
    api.log = &log;
    api.addon_directory = &addon_directory;
    api.get_data_link = &no_data_link;
    def->load(&api);
    std::printf("loaded\n");
    def->unload();
    std::printf("unloaded\n");
    FreeLibrary(dll);
    // The load made the addon's directory; it wrote nothing into it.
    RemoveDirectoryA(addon_directory_path.c_str());
    return 0;
}
