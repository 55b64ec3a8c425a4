// The DLL's export and the load and unload sequences. The order of the steps
// matters; each step's work lives in its own module.
#include <imgui.h>

#include "addon/addon.h"
#include "addon/addon_def.h"
#include "addon/settings.h"

#ifndef MISTVEIL_UPDATE_LINK
#error "MISTVEIL_UPDATE_LINK must be set by the build"
#endif

namespace mistveil {

namespace {

AddonDef definition;

}  // namespace

void load(HostApi* api) {
    host_api = api;
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(api->imgui_context));
    ImGui::SetAllocatorFunctions(api->imgui_malloc, api->imgui_free, nullptr);
    mumble_link = api->get_data_link("DL_MUMBLE_LINK");
    host_link = api->get_data_link("DL_NEXUS_LINK");
    read_settings_file();
}

void unload() {}

}  // namespace mistveil

extern "C" __declspec(dllexport) mistveil::AddonDef* GetAddonDef() {
    using namespace mistveil;
    definition.signature = addon_signature;
    definition.api_revision = host_api_revision;
    definition.name = addon_name;
    definition.version = AddonVersion{1, 1, 0, 0};
    definition.author = "Tarnwick";
    definition.description =
        "Hides everything further than a range from your character: the world, names and the minimap.";
    definition.load = &load;
    definition.unload = &unload;
    definition.flags = 0;
    definition.update_provider = update_by_direct_download;
    definition.update_link = MISTVEIL_UPDATE_LINK;
    return &definition;
}
