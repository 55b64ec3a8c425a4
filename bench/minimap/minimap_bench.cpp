// The minimap fog's cost per frame: placement, triangles, and writing them
// into a real Dear ImGui draw list, in microseconds.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include "fog/minimap/minimap_draw.h"
#include "records/settings.h"
#include "tests/minimap/example_compass.h"
#include "tests/minimap/imgui_test_context.h"

namespace mistveil {
namespace {

// The default settings.
const Settings settings;

// The 1920 × 1080 example, with the character off the compass's middle and the
// compass turned, so that the solid ring is clipped on every side.
CompassSnapshot bench_compass() {
    CompassSnapshot compass = testing::example_compass();
    compass.player_x += 30;
    compass.rotation = 0.7f;
    compass.rotation_enabled = true;
    return compass;
}

void minimap_geometry(benchmark::State& state) {
    const CompassSnapshot compass = bench_compass();
    std::size_t vertices = 0;
    for (auto _ : state) {
        const MinimapRect rect = minimap_rect(compass, 1920, 1080, settings.range);
        const std::vector<FogVertex> fog = minimap_fog_triangles(rect, rect.radius * settings.edge / settings.range);
        vertices = fog.size();
        benchmark::DoNotOptimize(fog.data());
    }
    state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(minimap_geometry)->Unit(benchmark::kMicrosecond);

// What the overlay stage costs: the geometry and the draw-list writes. The draw
// list is emptied by Dear ImGui's own frame, outside the timed part.
void minimap_frame(benchmark::State& state) {
    testing::ImGuiTestContext imgui;
    const CompassSnapshot compass = bench_compass();
    int vertices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ImGui::NewFrame();
        ImDrawList* list = ImGui::GetForegroundDrawList();
        state.ResumeTiming();
        const MinimapRect rect = minimap_rect(compass, 1920, 1080, settings.range);
        draw_minimap_fog(*list, rect,
                         {{settings.colour[0], settings.colour[1], settings.colour[2]},
                          settings.minimap_opacity,
                          settings.edge,
                          settings.range});
        state.PauseTiming();
        vertices = list->VtxBuffer.Size;
        ImGui::EndFrame();
        state.ResumeTiming();
    }
    state.counters["vertices"] = vertices;
}
BENCHMARK(minimap_frame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mistveil

BENCHMARK_MAIN();
