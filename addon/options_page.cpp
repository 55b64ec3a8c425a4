#include "addon/options_page.h"

#include <imgui.h>

#include <cmath>
#include <string>

#include "addon/host.h"
#include "addon/graphics.h"
#include "addon/map_options.h"
#include "settings/settings.h"
#include "addon/toggle_key.h"
#include "depth_hiding/depth_hiding_status.h"
#include "records/support.h"

namespace mistveil {

// A widget reported a change that has not been saved yet: a drag saves once,
// in the frame it is let go. (The page's tests look at it too.)
bool settings_dirty = false;

namespace {

// Typed-in values (Ctrl+click) are held to the slider's bounds as well.
constexpr ImGuiSliderFlags clamp_flags = ImGuiSliderFlags_AlwaysClamp;
const ImVec4 error_colour(1.0f, 0.5f, 0.5f, 1.0f);

// Why no fog can be drawn, most basic cause first, with what to do; empty when it can.
std::string fog_problem() {
    switch (what_blocks_the_fog()) {
        case FogBlock::no_stagehand:
            return "Stagehand is not loaded, or is out of date. The fog is drawn through it: install or update it "
                   "from Nexus's addon list.";
        case FogBlock::no_slot:
            return "Too many addons draw through Stagehand, so the fog cannot. Unload one, then load Mistveil "
                   "again.";
        case FogBlock::no_objects:
            return std::string(
                       "The fog's shaders could not be made. The game's graphics device refused them: restart the "
                       "game; if this stays, update your graphics driver, and report it ") +
                   report_place + " with Mistveil's lines from Nexus's log.";
        case FogBlock::none:
            break;
    }
    return {};
}

// What each hook hides, as the start of a sentence on the page.
struct HookOnPage {
    const HookOutcome& status;
    const char* hidden;
};

// The last part of a module's path: the file a player finds in the addons folder.
std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a player can do about a hook that is not in place: only a game update
// is helped by rummage_check, so each cause gets its own advice.
std::string advice_for(const HookError& error) {
    if (!error.other_module.empty()) {
        if (error.other_module == "memory outside any module") {
            return "Another addon or program changed the same game function first, from memory outside any "
                   "module. Unload the other addons that change the game, or close overlays, then load Mistveil "
                   "again.";
        }
        const std::string file = file_name_of(error.other_module);
        return "Another addon, " + file + ", changed the same game function first. Unload " + file +
               " in Nexus's addon list, then load Mistveil again; if you need both, report it " + report_place +
               " and to the author of " + file + ".";
    }
    switch (error.kind) {
        case HookErrorKind::no_hooking_service:
            return "Nexus did not give Mistveil its service for changing the game's functions (MinHook, which "
                   "Nexus brings): update Nexus, then restart the game.";
        case HookErrorKind::create_failed:
        case HookErrorKind::enable_failed:
            return std::string("Nexus's hooking service refused the hook, with the status ") +
                   status_name(error.status) + ". Restart the game; if it stays, report this line " + report_place +
                   ".";
        case HookErrorKind::none:
        case HookErrorKind::signature_not_found:
        case HookErrorKind::already_hooked:  // always with the other module, above
            break;
    }
    // The signature missed: the game's code changed, most often in an update.
    return std::string(
               "After a game update, run rummage_check.exe from Mistveil's zip, as the README.txt beside it "
               "says, and report what it prints ") +
           report_place + ".";
}

// One "Error:" block for everything that does not work: why no fog can be
// drawn, then each hook not in place (names and marks are then still shown
// through the fog, and most players never read the log that says why).
void error_block() {
    const std::string fog = fog_problem();
    const HookOnPage hooks[] = {{depth_hiding_status.names, "Names of the party and the squad"},
                                {depth_hiding_status.marks, "The commander's tag and other marks"}};
    if (fog.empty() && hooks[0].status.installed() && hooks[1].status.installed()) return;
    ImGui::TextColored(error_colour, "Error:");
    if (!fog.empty()) {
        ImGui::TextWrapped("%s", fog.c_str());
    }
    for (const HookOnPage& hook : hooks) {
        if (hook.status.installed()) continue;
        ImGui::TextWrapped("%s are not hidden: %s. %s", hook.hidden, hook.status.error.describe().c_str(),
                           advice_for(hook.status.error).c_str());
    }
    ImGui::Separator();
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

// "Transition": how long the fog rolls in or out, in seconds.
bool transition_slider(float& seconds) {
    const bool changed = ImGui::SliderFloat("Transition", &seconds, transition_bounds.low, transition_bounds.high,
                                            "%.1f s", clamp_flags);
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip(
            "How long the fog takes to roll in from afar or out again when it is turned on or off, in "
            "seconds. 0 switches it at once.");
    }
    return changed;
}

}  // namespace

void options_page() {
    ImGui::PushItemWidth(ImGui::GetFontSize() * 14.0f);
    ImGui::Text("%s, version %s", addon_name, addon_version);

    error_block();

    bool changed = ImGui::Checkbox("Enabled", &settings.enabled);
    changed |= toggle_key_button(settings.toggle_key);
    changed |= transition_slider(settings.transition);

    changed |= ImGui::SliderFloat("Range", &settings.range, range_bounds.low, range_bounds.high, "%.0f", clamp_flags);
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip(
            "How far you see, in the game's units, as skill ranges are given. Names further than "
            "this are hidden.");
    }

    changed |= ImGui::SliderFloat("Edge", &settings.edge, edge_bounds.low, edge_bounds.high, "%.0f", clamp_flags);
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip(
            "How wide the fog's edge is: it starts half of this before the range, and hides "
            "everything half of this past it.");
    }

    changed |= ImGui::ColorEdit3("Colour", settings.colour);

    changed |= percent_slider("Mist", settings.mist);
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("How much the fog's colour varies. 0%% is a flat colour.");
    }

    changed |= percent_slider("Minimap fog", settings.minimap_opacity);
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip(
            "How much the minimap is covered past the range. 0%% leaves it clear. It is always "
            "clear in PvP and WvW.");
    }

    changed |= map_options(settings);
    settings_dirty |= changed;

    // Once per change, when the user lets go: a drag over many frames saves once.
    if (settings_dirty && !ImGui::IsAnyItemActive()) {
        save_settings();
        settings_dirty = false;  // a failed save is in the log; the next change tries again
    }
    ImGui::PopItemWidth();
}

}  // namespace mistveil
