// A real Dear ImGui context for tests: its own font atlas built, no ini file,
// a fixed display and frame time.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace mistveil::testing {

class ImGuiTestContext {
public:
    explicit ImGuiTestContext(ImVec2 display_size = ImVec2(1920.0f, 1080.0f)) {
        previous_ = ImGui::GetCurrentContext();
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = display_size;
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.Fonts->SetTexID((ImTextureID)(std::intptr_t)1);  // any non-null id: nothing is rendered
    }
    ~ImGuiTestContext() {
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous_);
    }
    ImGuiTestContext(const ImGuiTestContext&) = delete;
    ImGuiTestContext& operator=(const ImGuiTestContext&) = delete;

private:
    ImGuiContext* context_ = nullptr;
    ImGuiContext* previous_ = nullptr;
};

}  // namespace mistveil::testing
