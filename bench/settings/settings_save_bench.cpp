// What a save of the settings costs the render thread: first each save timed
// alone on one core beside busy loops, with its goal lines (save_timing.h);
// then the call that the options page and the toggle key make, and one whole
// frame of the addon's work with a press of the toggle key in it (which
// saves), beside the same frame without a press. The file goes to a temporary folder.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "settings/settings.h"
#include "bench/addon/bench_frame.h"
#include "bench/settings/save_timing.h"
#include "fog/world_fog.h"
#include "tests/support/test_host.h"
#include "tests/support/imgui_test_context.h"
#include "tests/support/settings_seams.h"

namespace mistveil {
namespace {

bool objects_ready() { return true; }
void setup(void*, LogFunction) {}
void release() {}
void draw(const StageRecord&, const CameraBlock&, const FogParams&) {}

// The addon directory of a loaded addon: the writer started as `load` starts it.
class LoadedSettings {
public:
    LoadedSettings() { start_settings_writer(); }
    ~LoadedSettings() {
        wait_for_settings_writer(5000, true);
        stop_settings_writer();
    }
    LoadedSettings(const LoadedSettings&) = delete;
    LoadedSettings& operator=(const LoadedSettings&) = delete;
    // Whether the host's log has a warning, once the writer is done: a save that failed.
    bool logged() const {
        wait_for_settings_writer(5000, false);
        for (const testing::LogLine& line : host_.lines) {
            if (line.level == 2) return true;
        }
        return false;
    }

private:
    testing::TempFolder folder_{"save-bench"};
    testing::TestHost host_{folder_.path / "Mistveil"};
};

void save_on_the_render_thread(benchmark::State& state) {
    LoadedSettings loaded;
    int i = 0;
    for (auto _ : state) {
        settings.range = 1000.0f + static_cast<float>(i++ % 1000);
        save_settings();
    }
    settings = Settings{};
    if (loaded.logged()) state.SkipWithError("a save failed");
}

// A frame of the addon's work; with `press`, the toggle key goes down in it
// (it was up the frame before, outside the timed part), which saves.
void frame_with_toggle(benchmark::State& state) {
    const bool press = state.range(0) != 0;
    testing::ImGuiTestContext imgui;
    world_fog = WorldFog{&objects_ready, &setup, &release, &draw};
    LoadedSettings loaded;
    testing::BenchFrame frame;
    settings.toggle_key = KeyChord{0x77, true, false, false};
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    for (auto _ : state) {
        io.KeysDown[0x77] = false;
        ImGui::NewFrame();
        frame.run(ImGui::GetBackgroundDrawList());
        ImGui::EndFrame();
        io.KeysDown[0x77] = press;
        ImGui::NewFrame();
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        const double seconds = frame.timed_run(list);
        ImGui::EndFrame();
        state.SetIterationTime(seconds);
    }
    settings = Settings{};
    if (loaded.logged()) state.SkipWithError("a save failed");
}

BENCHMARK(save_on_the_render_thread)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(frame_with_toggle)
    ->ArgNames({"press"})
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

}  // namespace
}  // namespace mistveil

int main(int argc, char** argv) {
    const bool landed = mistveil::bench::report_save_goals(1000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return landed ? 0 : 1;
}
