// After the first frames, drawing the minimap fog allocates nothing, also
// when everything it is made from changes every frame: every operator new of
// this program and every allocation of Dear ImGui is counted.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdlib>
#include <new>

#include "fog/minimap/minimap_draw.h"
#include "tests/support/allocation_hook.h"
#include "tests/support/imgui_test_context.h"

namespace {
long allocations = 0;

void* counted_alloc(std::size_t size, void*) {
    ++allocations;
    return std::malloc(size);
}
void counted_free(void* memory, void*) { std::free(memory); }
}  // namespace

namespace mistveil {
namespace {

TEST(MinimapFogAllocations, NoneOnceDrawnWhateverChanges) {
    // Left in place afterwards: they only count.
    ImGui::SetAllocatorFunctions(&counted_alloc, &counted_free, nullptr);
    testing::allocation_hook = [] { ++allocations; };
    {
        testing::ImGuiTestContext imgui;
        MinimapFogCache cache;
        MinimapFogStyle style{{0.1f, 0.11f, 0.13f}, 1.0f, 300, 900};
        // Frame i: the character moving, the band clipped at the compass's
        // side every other frame, the colour and opacity changing, and every
        // third frame the same as the last.
        const auto draw_frame = [&](int i) {
            const int step = i - i % 3 / 2;
            const float offset = static_cast<float>(step % 2) * 120.0f + 0.01f * static_cast<float>(step);
            const MinimapRect rect{1664, 787, 1920, 1043, 1700 + offset, 930, 50, true};
            style.colour[0] = 0.1f + 0.001f * static_cast<float>(step % 100);
            style.opacity = 0.5f + 0.002f * static_cast<float>(step % 200);
            ImGui::NewFrame();
            ImDrawList* list = ImGui::GetForegroundDrawList();
            draw_minimap_fog(*list, rect, style, cache);
            const int vertices = list->VtxBuffer.Size;
            ImGui::EndFrame();
            return vertices;
        };
        for (int i = 0; i < 3; ++i) {
            ASSERT_GT(draw_frame(i), 0);
        }
        const long counted = allocations;
        ::operator delete(::operator new(4));
        ImGui::MemFree(ImGui::MemAlloc(4));
        ASSERT_EQ(allocations, counted + 2) << "the count sees both kinds of allocation";

        const long before = allocations;
        bool reused = false;
        bool worked_out = false;
        for (int i = 3; i < 300; ++i) {
            draw_frame(i);
            reused |= cache.reused();
            worked_out |= !cache.reused();
        }
        EXPECT_EQ(allocations - before, 0);
        EXPECT_TRUE(reused);
        EXPECT_TRUE(worked_out);
    }
}

}  // namespace
}  // namespace mistveil
