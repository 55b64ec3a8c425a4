/*
 * Plays the host for an addon DLL: it fills a table of functions, loads the DLL, hands it the
 * table and calls the render callbacks the addon registers. The table holds plain function
 * pointers, which cannot carry an object, so they reach the host through the static current_; the
 * host constructed last is the one they serve. The order is load_library, load_addon, frames, then
 * unload_addon or its two halves. The log and the callbacks have a mutex each.
 */
#include "sandbox/host.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sandbox/hooking/hooking.h"

namespace mistveil::sandbox {

Host* Host::current_ = nullptr;

namespace {

std::filesystem::path fresh_temporary_folder() {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, base);
    static int serial = 0;
    // The process id, the tick count and a serial number make the name, so two hosts created in
    // one process within the same tick still get different folders.
    const std::filesystem::path folder =
        std::filesystem::path(base) / ("mistveil-sandbox-" + std::to_string(GetCurrentProcessId()) + "-" +
                                       std::to_string(GetTickCount64()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace

Host::Host(HostOptions options) : options_(std::move(options)) {
    current_ = this;
    addon_root_ = options_.addon_root;
    if (addon_root_.empty()) {
        // The root lies one level below the fresh folder, which is why the destructor removes the
        // root's parent.
        addon_root_ = fresh_temporary_folder() / "addons";
        owns_root_ = true;
    }
    std::error_code ignored;
    std::filesystem::create_directories(addon_root_, ignored);

    IMGUI_CHECKVERSION();
    imgui_context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui_context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    // Without a file name Dear ImGui neither reads nor writes window positions, so one run does
    // not affect the next.
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Called for its side effect, not for the pixels: it builds the font atlas, which must exist
    // before the first NewFrame.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

    api_.imgui_context = imgui_context_;
    api_.imgui_malloc = [](std::size_t size, void*) { return std::malloc(size); };
    api_.imgui_free = [](void* pointer, void*) { std::free(pointer); };
    api_.register_render = [](std::int32_t type, RenderCallback callback) {
        std::lock_guard<std::recursive_mutex> lock(current_->callbacks_mutex_);
        // A multimap keeps duplicates: a callback registered twice for a type is called twice in
        // each round.
        current_->callbacks_.emplace(type, callback);
    };
    api_.deregister_render = [](RenderCallback callback) {
        std::lock_guard<std::recursive_mutex> lock(current_->callbacks_mutex_);
        // Goes by the pointer alone, so one call removes the callback from all types and all its
        // duplicates.
        std::erase_if(current_->callbacks_, [&](const auto& entry) { return entry.second == callback; });
    };
    api_.log = [](std::int32_t level, const char* channel, const char* message) {
        Host& host = *current_;
        // Held until the line is printed and written too, so that lines from several threads stay
        // whole and in the same order everywhere.
        std::lock_guard<std::mutex> lock(host.log_mutex_);
        host.log_.push_back({level, channel, message});
        const std::string line = "[" + std::to_string(level) + "] " + channel + ": " + message;
        if (host.options_.echo_log) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        if (!host.options_.log_file.empty()) {
            std::ofstream(host.options_.log_file, std::ios::app) << line << "\n";
        }
    };
    api_.addon_directory = [](const char* name) {
        const std::u8string path = (current_->addon_root_ / name).u8string();
        // The returned pointer refers to this member string, so it holds only until the next call
        // for a directory.
        current_->addon_directory_utf8_.assign(path.begin(), path.end());
        return current_->addon_directory_utf8_.c_str();
    };
    api_.get_data_link = [](const char* name) -> void* {
        Host& host = *current_;
        if (!host.options_.data_links) return nullptr;
        if (std::string(name) == "DL_MUMBLE_LINK") return host.mumble_link_.data();
        if (std::string(name) == "DL_NEXUS_LINK") return host.host_link_.data();
        return nullptr;
    };
    if (options_.hooking) {
        api_.hook_create = &hook_create;
        api_.hook_remove = &hook_remove;
        api_.hook_enable = &hook_enable;
        api_.hook_disable = &hook_disable;
    }
}

Host::~Host() {
    // After call_unload, or when the addon was never loaded, only the library is left to release.
    // The context and current_ must outlast this step, because the addon's unload may still use
    // the table.
    if (loaded_) {
        unload_addon();
    } else {
        free_library();
    }
    ImGui::DestroyContext(imgui_context_);
    if (owns_root_) {
        std::error_code ignored;
        std::filesystem::remove_all(addon_root_.parent_path(), ignored);
    }
    current_ = nullptr;
}

bool Host::load_library(const std::filesystem::path& dll) {
    library_ = LoadLibraryW(dll.c_str());
    if (library_ == nullptr) {
        std::fprintf(stderr, "sandbox: LoadLibraryW(%s) failed: error %lu\n", dll.string().c_str(), GetLastError());
        return false;
    }
    get_addon_def_ =
        reinterpret_cast<AddonDef* (*)()>(reinterpret_cast<void*>(GetProcAddress(library_, "GetAddonDef")));
    if (get_addon_def_ == nullptr) {
        std::fprintf(stderr, "sandbox: %s exports no GetAddonDef\n", dll.string().c_str());
        return false;
    }
    // A null definition also returns false. After a failure past LoadLibraryW the module stays
    // loaded until free_library or the destructor releases it.
    definition_ = get_addon_def_();
    return definition_ != nullptr;
}

AddonDef* Host::addon_def() { return get_addon_def_ != nullptr ? get_addon_def_() : nullptr; }

void Host::load_addon() {
    if (definition_ == nullptr) return;
    definition_->load(&api_);
    loaded_ = true;
}

void Host::call_unload() {
    if (loaded_) {
        definition_->unload();
        // Clearing the flag makes a second call do nothing, so unload_addon after call_unload just
        // frees the library.
        loaded_ = false;
    }
}

void Host::free_library() {
    if (library_ != nullptr) {
        FreeLibrary(library_);
        library_ = nullptr;
        get_addon_def_ = nullptr;
        definition_ = nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(callbacks_mutex_);
    // A callback the addon left registered would point into code that is no longer mapped.
    callbacks_.clear();
}

void Host::unload_addon() {
    call_unload();
    free_library();
}

void Host::call_callbacks(std::int32_t type) {
    std::lock_guard<std::recursive_mutex> lock(callbacks_mutex_);
    // A copy: a callback may deregister callbacks.
    std::vector<RenderCallback> due;
    // Entries of one type come in the order of their registration. One that is added during the
    // round waits for the next round.
    for (auto [it, end] = callbacks_.equal_range(type); it != end; ++it) due.push_back(it->second);
    for (RenderCallback callback : due) callback();
}

void Host::begin_imgui_frame(float width, float height, float delta_seconds) {
    ImGui::SetCurrentContext(imgui_context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    // Dear ImGui needs a time step above zero, so zero or less becomes a sixtieth of a second.
    io.DeltaTime = delta_seconds > 0 ? delta_seconds : 1.0f / 60.0f;
    // What the Win32 backend has written by now: a key's message sets its
    // entry, the modifiers are read at the frame's start.
    for (bool& down : io.KeysDown) down = false;
    // Key 0 means that no key is held; the modifiers then get no entry in KeysDown either.
    if (held_keys_.key != 0) {
        io.KeysDown[held_keys_.key] = true;
        io.KeysDown[VK_CONTROL] = held_keys_.ctrl;
        io.KeysDown[VK_SHIFT] = held_keys_.shift;
        io.KeysDown[VK_MENU] = held_keys_.alt;
    }
    io.KeyCtrl = held_keys_.ctrl;
    io.KeyShift = held_keys_.shift;
    io.KeyAlt = held_keys_.alt;
    io.MousePos = ImVec2(mouse_x_, mouse_y_);
    io.MouseDown[0] = mouse_down_;
    ImGui::NewFrame();
}

void Host::options_window(float x, float y, float width, float height) {
    ImGui::SetNextWindowPos(ImVec2(x, y));
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::Begin(options_window_name, nullptr, ImGuiWindowFlags_NoCollapse);
    // Capture what the page renders, so that its text can be read back.
    ImGui::LogToBuffer();
    call_callbacks(render_options);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Must be read before LogFinish, which empties the buffer. The text replaces that of the
    // previous frame.
    options_text_.assign(g.LogBuffer.c_str(), static_cast<std::size_t>(g.LogBuffer.size()));
    ImGui::LogFinish();
    ImGui::End();
}

ImDrawData* Host::end_imgui_frame() {
    ImGui::Render();
    // The draw data belongs to Dear ImGui and holds until the next NewFrame.
    return ImGui::GetDrawData();
}

std::vector<HostLogLine> Host::log() const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
}

std::vector<std::string> Host::messages(std::int32_t level) const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    std::vector<std::string> result;
    for (const HostLogLine& line : log_) {
        if (line.level == level) result.push_back(line.message);
    }
    return result;
}

std::size_t Host::callback_count(std::int32_t type) const {
    std::lock_guard<std::recursive_mutex> lock(callbacks_mutex_);
    return callbacks_.count(type);
}

}  // namespace mistveil::sandbox
