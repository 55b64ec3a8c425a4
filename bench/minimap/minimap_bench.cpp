// The minimap fog's cost per frame, in microseconds: its triangles, and
// writing them into a real Dear ImGui draw list, with the character moving
// (everything worked out again) and standing still (the last frame's
// vertices written again).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <chrono>

#include "fog/minimap/minimap_draw.h"
#include "records/settings.h"
#include "tests/support/example_compass.h"
#include "tests/support/imgui_test_context.h"

namespace mistveil {
namespace {

// The default settings.
const Settings settings;
const MinimapFogStyle style{{settings.colour[0], settings.colour[1], settings.colour[2]},
                            settings.minimap_opacity,
                            settings.edge,
                            settings.range};

// The 1920 × 1080 example, with the character off the compass's middle and the
// compass turned, so that the solid ring is clipped on every side. Frame i
// moves the character a little.
MinimapRect bench_rect(int i) {
    CompassSnapshot compass = testing::example_compass();
    compass.player_x += 30 + 0.02f * static_cast<float>(i % 1000);
    compass.rotation = 0.7f;
    compass.rotation_enabled = true;
    compass.range = settings.range;
    return minimap_rect(compass, 1920, 1080);
}

void minimap_geometry(benchmark::State& state) {
    FogTriangles fog;
    int i = 0;
    for (auto _ : state) {
        const MinimapRect rect = bench_rect(++i);
        minimap_fog_triangles(rect, rect.radius * settings.edge / settings.range, fog);
        benchmark::DoNotOptimize(fog.vertices().data());
    }
    state.counters["vertices"] = static_cast<double>(fog.vertices().size());
}
BENCHMARK(minimap_geometry)->Unit(benchmark::kMicrosecond);

// What the overlay stage costs: the placement, the triangles and the draw-list
// writes. The draw list is emptied by Dear ImGui's own frame, outside the
// timed part. range(0): 1 the character moves every frame, 0 it stands still.
void minimap_draw(benchmark::State& state) {
    testing::ImGuiTestContext imgui;
    MinimapFogCache cache;
    const bool moving = state.range(0) != 0;
    int i = 0;
    int vertices = 0;
    for (auto _ : state) {
        if (moving) {
            ++i;
        }
        ImGui::NewFrame();
        ImDrawList* list = ImGui::GetForegroundDrawList();
        const auto start = std::chrono::steady_clock::now();
        draw_minimap_fog(*list, bench_rect(i), style, cache);
        const auto end = std::chrono::steady_clock::now();
        vertices = list->VtxBuffer.Size;
        ImGui::EndFrame();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["vertices"] = vertices;
}
BENCHMARK(minimap_draw)->ArgName("moving")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mistveil

BENCHMARK_MAIN();
