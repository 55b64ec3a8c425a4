#include "addon/toggle_key.h"

#include <imgui.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "addon/addon.h"
#include "addon/settings.h"
#include "records/mumble_link.h"

namespace mistveil {

namespace {

// The last frame's state of `watched_key`; a new key starts as it stands, so
// that the press which set it on the options page does not count.
int watched_key = 0;
bool was_down = false;
int capture_frame = INT_MIN / 2;

// The game's own text boxes (its chat) are not Dear ImGui's, so io.WantTextInput
// misses them: the game's UI state says when one has the keyboard, and when
// the game has none. Without the record nothing is known, and nothing held back.
bool game_keeps_the_keys() {
    if (mumble_link == nullptr) return false;
    std::uint32_t ui_state;
    std::memcpy(&ui_state, static_cast<const unsigned char*>(mumble_link) + link_ui_state_offset, sizeof ui_state);
    return (ui_state & ui_text_box_focus) != 0 || (ui_state & ui_game_has_focus) == 0;
}

}  // namespace

void note_key_capture(int frame) { capture_frame = frame; }

void check_toggle_key(ForegroundQuery game_in_foreground) {
    const KeyChord chord = settings.toggle_key;
    if (chord.key == 0 || ImGui::GetCurrentContext() == nullptr) {
        watched_key = 0;
        return;
    }
    const ImGuiIO& io = ImGui::GetIO();
    const bool down = io.KeysDown[chord.key];
    const bool pressed = down && !was_down && watched_key == chord.key;
    watched_key = chord.key;
    was_down = down;
    if (!pressed || io.KeyCtrl != chord.ctrl || io.KeyShift != chord.shift || io.KeyAlt != chord.alt) {
        return;
    }
    // The page's frame count is this frame's or the last one's, as the host
    // calls this before or after its Dear ImGui frame begins.
    const int since_capture = ImGui::GetFrameCount() - capture_frame;
    if (io.WantTextInput || (since_capture >= 0 && since_capture <= 1) || game_keeps_the_keys() ||
        !game_in_foreground()) {
        return;
    }
    settings.enabled = !settings.enabled;
    save_settings();
    log_debug(settings.enabled ? "the toggle key turned the fog on" : "the toggle key turned the fog off");
}

}  // namespace mistveil
