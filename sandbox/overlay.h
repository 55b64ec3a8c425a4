// What the sandbox game draws over its 3-D scene, into a Dear ImGui draw
// list: the minimap in the compass rectangle, and the name labels and marks
// that its names and marks functions let through.
#pragma once

#include <vector>

#include "sandbox/scene.h"

struct ImDrawList;

namespace mistveil::sandbox {

inline constexpr Rgb minimap_ground = {0.78f, 0.72f, 0.55f};

void draw_minimap(ImDrawList& list, const Scene& scene);

// `shown_names[i]`: member i's name reached the game's drawing; `shown_marks[j]` likewise.
void draw_world_labels(ImDrawList& list, const Scene& scene, const std::vector<bool>& shown_names,
                       const std::vector<bool>& shown_marks);

// A panel at the top right: each member's and mark's distance and whether the
// game was allowed to show it.
void draw_legend(ImDrawList& list, const Scene& scene, const std::vector<bool>& shown_names,
                 const std::vector<bool>& shown_marks);

}  // namespace mistveil::sandbox
