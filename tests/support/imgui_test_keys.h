// The keyboard as the host's Win32 backend leaves it in Dear ImGui, for tests
// on a real context (imgui_test_context.h).
#pragma once

#include <imgui.h>

#include <vector>

namespace mistveil::testing {

// Exactly the keys `down` held, by virtual-key code, and the modifiers as flags.
inline void set_keys(const std::vector<int>& down, bool ctrl = false, bool shift = false, bool alt = false) {
    ImGuiIO& io = ImGui::GetIO();
    for (bool& key : io.KeysDown) key = false;
    for (const int key : down) io.KeysDown[key] = true;
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeyAlt = alt;
}

}  // namespace mistveil::testing
