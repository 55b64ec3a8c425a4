#include "addon/options_page.h"

#include <imgui.h>

#include <cmath>

#include "addon/addon.h"
#include "addon/settings.h"
#include "stagehand/slots.h"

namespace mistveil {

bool settings_dirty = false;

namespace {

// Typed-in values (Ctrl+click) are held to the slider's bounds as well.
constexpr ImGuiSliderFlags clamp_flags = ImGuiSliderFlags_AlwaysClamp;

// Why no fog can be drawn, most basic cause first; null when it can.
const char* fog_problem() {
    if (!stagehand_compatible()) {
        return "Stagehand is not loaded, or is out of date. The fog is drawn through it: install or update it "
               "from Nexus's addon list.";
    }
    if (own_slot == nullptr) {
        return "Too many addons draw through Stagehand, so the fog cannot. Unload one, then load this again.";
    }
    if (!world_fog.objects_ready()) {
        return "The fog's shaders could not be made.";
    }
    return nullptr;
}

// A 0-to-1 setting shown and edited as a whole percentage.
bool percent_slider(const char* label, float& value) {
    int percent = static_cast<int>(std::lroundf(value * 100.0f));
    if (!ImGui::SliderInt(label, &percent, 0, 100, "%d%%", clamp_flags)) {
        return false;
    }
    value = static_cast<float>(percent) / 100.0f;
    return true;
}

}  // namespace

void options_page() {
    ImGui::PushItemWidth(ImGui::GetFontSize() * 14.0f);
    ImGui::Text("%s, version %s", addon_name, addon_version);

    if (const char* problem = fog_problem()) {
        ImGui::TextColored(ImVec4(1.0f, 0.5f, 0.5f, 1.0f), "Error:");
        ImGui::TextWrapped("%s", problem);
        ImGui::Separator();
    }

    if (ImGui::Checkbox("Enabled", &settings.enabled)) {
        settings_dirty = true;
    }

    if (ImGui::SliderFloat("Range", &settings.range, range_bounds.low, range_bounds.high, "%.0f", clamp_flags)) {
        settings_dirty = true;
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip(
            "How far you see, in the game's units, as skill ranges are given. Names further than "
            "this are hidden.");
    }

    if (ImGui::SliderFloat("Edge", &settings.edge, edge_bounds.low, edge_bounds.high, "%.0f", clamp_flags)) {
        settings_dirty = true;
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip(
            "How wide the fog's edge is: it starts half of this before the range, and hides "
            "everything half of this past it.");
    }

    if (ImGui::ColorEdit3("Colour", settings.colour)) {
        settings_dirty = true;
    }

    if (percent_slider("Mist", settings.mist)) {
        settings_dirty = true;
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("How much the fog's colour varies. 0%% is a flat colour.");
    }

    if (percent_slider("Minimap fog", settings.minimap_opacity)) {
        settings_dirty = true;
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip(
            "How much the minimap is covered past the range. 0%% leaves it clear. It is always "
            "clear in PvP and WvW.");
    }

    // Once per change, when the user lets go: a drag over many frames saves once.
    if (settings_dirty && !ImGui::IsAnyItemActive()) {
        save_settings();
        settings_dirty = false;  // a failed save is in the log; the next change tries again
    }
    ImGui::PopItemWidth();
}

}  // namespace mistveil
