// The DLL's export and the load and unload sequences. The order of the steps
// matters; each step's work lives in its own module.
#include <imgui.h>

#include <array>

#include "addon/host.h"
#include "records/addon_def.h"
#include "addon/fog_transition.h"
#include "addon/graphics.h"
#include "addon/options_page.h"
#include "addon/pre_render.h"
#include "settings/settings.h"
#include "addon/stage_draw.h"
#include "depth_hiding/depth_hiding.h"
#include "fog/fog_renderer_win32.h"
#include "rummage/depth_signatures.h"
#include "rummage/scanner.h"
#include "stagehand/slots.h"

#ifndef MISTVEIL_UPDATE_LINK
#error "MISTVEIL_UPDATE_LINK must be set by the build"
#endif

namespace mistveil {

namespace {

AddonDef definition;

// What `load` logs when no slot is held after `take_slot`.
constexpr const char* no_slot_warning = "No Stagehand slot could be taken, so no fog is drawn.";

// The two game functions by the scanner, found in one sweep; null for one not
// found (also when the scanner cannot be made). The scanner is made on its
// first use and gives the same answer afterwards.
TargetAddresses find_in_game() {
    try {
        log_debug("depth hiding: searching the game");
        const Scanner* scanner = game_scanner();
        if (scanner == nullptr) return {};
        const std::array<void*, 2> found = scanner->find_both(names_signature, marks_signature);
        return {found[0], found[1]};
    } catch (...) {
        return {};  // only memory can run out, building the line
    }
}

}  // namespace

void load(HostApi* api) {
    try {
        host_api = api;
        world_fog = direct3d_world_fog;
        ImGui::SetCurrentContext(static_cast<ImGuiContext*>(api->imgui_context));
        ImGui::SetAllocatorFunctions(api->imgui_malloc, api->imgui_free, nullptr);
        // The player's log shows which Dear ImGui this DLL runs against the host's
        // context. Building the line can run out of memory: that skips only the line.
        try {
            log_debug(std::string("loading version ") + addon_version + ", built for Dear ImGui " IMGUI_VERSION);
        } catch (...) {
        }
        mumble_link = api->get_data_link("DL_MUMBLE_LINK");
        host_link = api->get_data_link("DL_NEXUS_LINK");
        // Each step keeps its own failures (only memory can run out), so that
        // one that fails never skips the steps after it: the settings read logs
        // its failure and leaves the defaults, and the game's search and depth
        // hiding fail only at a log line they could not build.
        set_up_settings(settings_shell());
        read_settings_file();
        reset_fog_transition();
        start_settings_writer();
        // Both lookups come before either hook, so that no detour runs while the image is searched.
        start_depth_hiding(hook_functions_from(*api), &log_debug, &log_warning, find_in_game());
        api->register_render(render_pre, &pre_render);
        api->register_render(render_post, &post_render);
        api->register_render(render_options, &options_page);
        take_slot(&stage_draw);
        if (own_slot == nullptr) {
            log_warning_text(no_slot_warning);
        }
    } catch (...) {
        // Nothing above lets one through; the host must never see one regardless.
    }
}

void unload() {
    try {
        // The page and the pre-render update read the slot table: they go before
        // it is unmapped, since frames may go on while another thread unloads.
        host_api->deregister_render(&options_page);
        host_api->deregister_render(&pre_render);
        give_back_slot();
        stop_depth_hiding();
        release_graphics_on_render_thread(&log_debug);
        host_api->deregister_render(&post_render);
        finish_graphics_release();
        // Last, when no callback that saves is left: a pending save's last try.
        stop_settings_writer();
    } catch (...) {
        // As in load: nothing crosses into the host.
    }
}

}  // namespace mistveil

extern "C" mistveil::AddonDef* GetAddonDef() {
    using namespace mistveil;
    definition.signature = addon_signature;
    definition.api_revision = host_api_revision;
    definition.name = addon_name;
    definition.version = AddonVersion{addon_version_major, addon_version_minor, addon_version_patch, 0};
    definition.author = addon_author;
    definition.description =
        "Hides everything further than a range from your character: the world, names and the minimap.";
    definition.load = &load;
    definition.unload = &unload;
    definition.flags = 0;
    definition.update_provider = update_by_direct_download;
    definition.update_link = MISTVEIL_UPDATE_LINK;
    return &definition;
}
