// What the fog's roll costs a frame: its step alone, at rest and while a roll
// runs (with the monotonic clock it reads), and the addon's whole frame of CPU
// work at rest and while the fog rolls in (the range then changes every
// frame, so the minimap fog is worked out anew each time).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include "addon/fog_transition.h"
#include "addon/pre_render.h"
#include "bench/addon/bench_frame.h"
#include "bench/addon/rolling_steps.h"
#include "tests/support/imgui_test_context.h"

namespace mistveil {
namespace {

// The step as pre_render takes it (rolling_steps.h).
void BM_fog_transition_step(benchmark::State& state) {
    testing::RollingSteps steps(state.range(0) != 0);
    for (auto _ : state) {
        const FogRollStep step = steps.step();
        benchmark::DoNotOptimize(step);
    }
    if (!steps.as_asked(static_cast<std::int64_t>(state.iterations()))) {
        state.SkipWithError("the roll was not as asked");
    }
}
BENCHMARK(BM_fog_transition_step)->ArgName("rolling")->Arg(0)->Arg(1);

// The addon's frame (bench_frame.h: pre_render, both stages, post_render)
// with the game's inputs unchanged, the fog at rest or rolling in over 3 s
// again and again.
void BM_frame_with_the_fog(benchmark::State& state) {
    const bool rolling = state.range(0) != 0;
    testing::ImGuiTestContext imgui;
    world_fog = WorldFog{[] { return true; }, [](void*, LogFunction) {}, [] {},
                         [](const StageRecord&, const CameraBlock&, const FogParams&) {}};
    testing::BenchFrame frame;
    settings.transition = 3.0f;
    reset_fog_transition();
    ImGui::NewFrame();
    frame.run(ImGui::GetBackgroundDrawList());
    ImGui::EndFrame();
    std::int64_t rolling_frames = 0;
    for (auto _ : state) {
        if (rolling && compass_snapshot.range == settings.range) {
            // At rest in: out at once (a loading screen's end state), then in again.
            settings.enabled = false;
            reset_fog_transition();
            pre_render();
            settings.enabled = true;
        }
        ImGui::NewFrame();
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        const double seconds = frame.timed_run(list);
        ImGui::EndFrame();
        rolling_frames += compass_snapshot.range != settings.range ? 1 : 0;
        state.SetIterationTime(seconds);
    }
    if (rolling ? rolling_frames < static_cast<std::int64_t>(state.iterations()) / 2 : rolling_frames != 0) {
        state.SkipWithError("the roll was not as asked");
    }
    settings = Settings{};
    reset_fog_transition();
}
BENCHMARK(BM_frame_with_the_fog)
    ->ArgName("rolling")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
}  // namespace mistveil

BENCHMARK_MAIN();
