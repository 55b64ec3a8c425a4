#include "addon/toggle_key.h"

#include <imgui.h>

#include <climits>
#include <cstdint>
#include <string>

#include "addon/host.h"
#include "addon/toggle_key_internal.h"
#include "settings/settings.h"
#include "records/mumble_link.h"

namespace mistveil {

namespace {

// The last frame's state of `watched_key`; a new key starts as it stands, so
// that the press which set it on the options page does not count.
int watched_key = 0;
bool was_down = false;
int capture_frame = INT_MIN / 2;

// `now` is the frame count of `then` or of the next frame: the host calls the
// toggle check before or after its Dear ImGui frame begins, and draws the page
// once a frame.
bool within_a_frame(int then, int now) {
    const int since = now - then;
    return since >= 0 && since <= 1;
}

// The game's own text boxes (its chat) are not Dear ImGui's, so io.WantTextInput
// misses them: the game's UI state says when one has the keyboard, and when
// the game has none. Without the record nothing is known, and nothing held back.
bool game_keeps_the_keys() {
    if (mumble_link == nullptr) return false;
    const auto ui_state = read_at<std::uint32_t>(mumble_link, link_ui_state_offset);
    return (ui_state & ui_text_box_focus) != 0 || (ui_state & ui_game_has_focus) == 0;
}

// The button waits for a key from its click until a key comes, the button is
// clicked again, or the page is not drawn for a frame.
bool waiting_for_key = false;
int page_frame = INT_MIN / 2;  // Dear ImGui's frame count when the page was last drawn

// While waiting: the key pressed in this frame, with the modifiers held, ends
// the wait. True when the chord changed.
bool capture_key(KeyChord& chord) {
    if (ImGui::IsKeyPressed(key_escape, false)) {
        waiting_for_key = false;
        return false;
    }
    if (ImGui::IsKeyPressed(key_backspace, false)) {
        waiting_for_key = false;
        const bool had_key = chord.key != 0;
        chord = KeyChord{};
        return had_key;
    }
    const ImGuiIO& io = ImGui::GetIO();
    for (int key = 1; key < 256; ++key) {
        if (bindable_key(key) && ImGui::IsKeyPressed(key, false)) {
            waiting_for_key = false;
            const KeyChord pressed{static_cast<std::uint8_t>(key), io.KeyCtrl, io.KeyShift, io.KeyAlt};
            const bool changed = pressed != chord;
            chord = pressed;
            return changed;
        }
    }
    return false;
}

}  // namespace

bool toggle_key_button(KeyChord& chord) {
    const int frame = ImGui::GetFrameCount();
    if (!within_a_frame(page_frame, frame)) {
        waiting_for_key = false;
    }
    page_frame = frame;
    const bool changed = waiting_for_key && capture_key(chord);

    const std::string shown = waiting_for_key ? "press a key" : key_chord_name(chord);
    if (ImGui::Button((shown + "###Toggle key").c_str(), ImVec2(ImGui::CalcItemWidth(), 0.0f))) {
        waiting_for_key = !waiting_for_key;
    }
    const bool hovered = ImGui::IsItemHovered();
    if (waiting_for_key) {
        note_key_capture(frame);
    }
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::TextUnformatted("Toggle key");
    if (hovered) {
        ImGui::SetTooltip(
            "A key that turns the fog on and off. Click, then press the key, with Ctrl, Shift or Alt if you "
            "like. Escape cancels, Backspace clears it.");
    }
    return changed;
}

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
    if (io.WantTextInput || within_a_frame(capture_frame, ImGui::GetFrameCount()) || game_keeps_the_keys() ||
        !game_in_foreground()) {
        return;
    }
    settings.enabled = !settings.enabled;
    save_settings();
    log_debug(settings.enabled ? "the toggle key turned the fog on" : "the toggle key turned the fog off");
}

}  // namespace mistveil
