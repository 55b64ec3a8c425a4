/*
 * Draws the controls for where the fog applies and edits the caller's settings in place. The check
 * boxes switch whole kinds of map, then one line offers a button for the current map's id. Both
 * report a change through the return value, and saving is left to the caller.
 */
#include "addon/map_options.h"

#include <imgui.h>

#include <string>

#include "addon/map_rule.h"

namespace mistveil {

namespace {

// By MapKind.
const char* const kind_tips[map_kind_count] = {
    "The open world's maps, with its cities and other small maps.",
    "Dungeons, raids and story instances.",
    "PvP matches and tournaments.",
    "The large-scale PvP maps, their side maps and their lobby.",
    "Maps of every other kind, such as the tutorial, and kinds the game adds later.",
};

// The id behind the button whichever way it is labelled, so that it stays one
// item when a click flips it.
const char* const fog_off_label = "Turn the fog off here###this map";
const char* const fog_on_label = "Turn the fog back on here###this map";

// A count as the page writes it: "1,000".
std::string count_text(std::size_t count) {
    std::string digits = std::to_string(count);
    // Works from the right, so an inserted comma never shifts the places still to come: "1234567"
    // becomes "1234,567" at end 7, then "1,234,567" at end 4, and end 1 stops the loop.
    for (std::size_t end = digits.size(); end > 3; end -= 3) {
        digits.insert(end - 3, ",");
    }
    return digits;
}

bool this_map_line(Settings& value) {
    const std::optional<GameMap> map = current_map();
    if (!map || !is_map_id(map->id)) {
        ImGui::TextUnformatted("No map is known yet.");
        return false;
    }
    const unsigned id = map->id;
    // No button here: map_rule tests the kind first, so changing the id list could not bring the
    // fog back.
    if (map_rule(value, *map) == MapRule::kind_off) {
        ImGui::Text("This map: %u, %s. The fog is off on maps of this kind.", id, map_kind_text(map->kind));
        return false;
    }
    ImGui::Text("This map: %u, %s", id, map_kind_text(map->kind));
    ImGui::SameLine();
    const bool off = value.maps_off.contains(id);
    // Only adding needs room; a map already in a full set still gets its button and can be taken
    // out.
    if (!off && value.maps_off.full()) {
        ImGui::Text("(the fog is off on %s maps: no more can be added)", count_text(MapIdSet::capacity).c_str());
        return false;
    }
    const bool clicked = ImGui::Button(off ? fog_on_label : fog_off_label);
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip(off ? "Turns the fog on again on this map."
                              : "Turns the fog off on this map, for every visit.");
    }
    if (!clicked) return false;
    if (off) {
        value.maps_off.erase(id);
    } else {
        value.maps_off.insert(id);
    }
    return true;
}

}  // namespace

bool map_options(Settings& value) {
    bool changed = false;
    ImGui::TextUnformatted("Fog on maps of these kinds:");
    for (std::size_t i = 0; i < map_kind_count; ++i) {
        const MapKind kind = map_kinds[i];
        if (i > 0) ImGui::SameLine();
        // The set holds the kinds turned off while the box shows on, so the value is inverted on
        // reading and on writing.
        bool on = !value.map_kinds_off.contains(kind);
        if (ImGui::Checkbox(map_kind_label(kind), &on)) {
            value.map_kinds_off.set(kind, !on);
            changed = true;
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kind_tips[i]);
    }
    // Runs after the boxes, so a kind switched this frame already counts in the line.
    if (this_map_line(value)) changed = true;
    return changed;
}

}  // namespace mistveil
