// The stand-in Nexus host: a HostApi table of its own, the log it records, data
// links, render callbacks by type, an addon directory, a Dear ImGui context,
// the game's swap chain and a hooking service. It loads the real mistveil.dll
// and drives it frame by frame.
#pragma once

#include <windows.h>

#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "records/addon_def.h"
#include "settings/key_chord.h"
#include "records/host_api.h"
#include "sandbox/scene.h"

struct ImGuiContext;
struct ImDrawData;

namespace mistveil::sandbox {

// The host's options window, in which the addon's page is drawn.
inline constexpr const char* options_window_name = "Options: Mistveil";

struct HostLogLine {
    std::int32_t level;
    std::string channel;
    std::string message;
};

struct HostOptions {
    std::filesystem::path addon_root;  // empty: a fresh temporary folder
    bool data_links = true;            // offer "DL_MUMBLE_LINK" and "DL_NEXUS_LINK"
    bool hooking = true;               // offer the hooking service (else its members are null)
    std::filesystem::path log_file;    // empty: no file
    bool echo_log = false;
};

class Host {
public:
    explicit Host(HostOptions options);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // LoadLibraryW and GetAddonDef; false (with a line on stderr) when either fails.
    bool load_library(const std::filesystem::path& dll);
    AddonDef* addon_def();  // calls GetAddonDef again
    void load_addon();      // the definition's load with this host's table
    void unload_addon();    // the definition's unload, then FreeLibrary
    // The two halves of unload_addon, for an unload on another thread.
    void call_unload();
    void free_library();
    bool loaded() const { return loaded_; }

    // One frame without a scene: type 0 callbacks, then `between`, then type 2.
    template <typename Between>
    void run_frame(Between&& between) {
        call_callbacks(render_pre);
        between();
        call_callbacks(render_post);
    }
    void run_frame() {
        run_frame([] {});
    }
    // Calls the callbacks of one render type; safe against (de)registration
    // from the callbacks themselves and from other threads.
    void call_callbacks(std::int32_t type);

    // The host's Dear ImGui frame: begin, the options window with the addon's
    // page (type 3), end. The options window's text as Dear ImGui rendered it
    // is kept (options_text).
    void begin_imgui_frame(float width, float height, float delta_seconds);
    void options_window(float x, float y, float width, float height);
    ImDrawData* end_imgui_frame();
    const std::string& options_text() const { return options_text_; }

    // The keyboard from the next Dear ImGui frame on, as the host's Win32
    // backend hands it over: the chord's key and modifier keys down by
    // virtual-key code, and the modifier flags. KeyChord{} lets go of all.
    void hold_keys(const KeyChord& chord) { held_keys_ = chord; }
    // The mouse from the next Dear ImGui frame on: where it is, in the
    // frame's pixels, and whether its left button is down.
    void set_mouse(float x, float y, bool down) {
        mouse_x_ = x;
        mouse_y_ = y;
        mouse_down_ = down;
    }

    HostApi& api() { return api_; }
    std::vector<HostLogLine> log() const;
    std::vector<std::string> messages(std::int32_t level) const;
    std::size_t callback_count(std::int32_t type) const;
    const std::filesystem::path& addon_root() const { return addon_root_; }
    std::filesystem::path addon_directory() const { return addon_root_ / "Mistveil"; }
    std::uint8_t* mumble_link() { return mumble_link_.data(); }
    std::uint8_t* host_link() { return host_link_.data(); }
    ImGuiContext* imgui_context() { return imgui_context_; }

    void set_swap_chain(void* swap_chain) { api_.swap_chain = swap_chain; }

private:
    static Host* current_;

    HostOptions options_;
    HostApi api_{};
    HMODULE library_ = nullptr;
    AddonDef* (*get_addon_def_)() = nullptr;
    AddonDef* definition_ = nullptr;
    bool loaded_ = false;
    bool owns_root_ = false;
    std::filesystem::path addon_root_;
    std::string addon_directory_utf8_;
    mutable std::mutex log_mutex_;
    std::vector<HostLogLine> log_;
    // Held while callbacks run, so that a deregistered callback is not called
    // after deregistration returns; recursive for callbacks that deregister.
    mutable std::recursive_mutex callbacks_mutex_;
    std::multimap<std::int32_t, RenderCallback> callbacks_;
    std::vector<std::uint8_t> mumble_link_ = std::vector<std::uint8_t>(mumble_link_size);
    std::vector<std::uint8_t> host_link_ = std::vector<std::uint8_t>(host_link_size);
    ImGuiContext* imgui_context_ = nullptr;
    std::string options_text_;
    KeyChord held_keys_;
    float mouse_x_ = -FLT_MAX, mouse_y_ = -FLT_MAX;  // no mouse over the frame
    bool mouse_down_ = false;
};

}  // namespace mistveil::sandbox
