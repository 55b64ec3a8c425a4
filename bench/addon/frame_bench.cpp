// One frame of the addon's own CPU work, in the order in which the sandbox
// drives it: pre_render, stage_draw at the world stage, stage_draw at the
// overlay stage with the minimap fog into a real Dear ImGui draw list, and
// post_render. Two cases: the game's inputs as they were the frame before, and
// the character moving with the minimap turning on every frame; each hot (the
// frames back to back) and cold (other memory read between frames).
//
// The world stage runs its portable CPU side here (the camera frame, the
// constant rows and their copy into the mapped buffer); the Direct3D calls
// around it are measured on a real device by fog_world_pass_bench under Wine.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench/addon/bench_frame.h"
#include "bench/support/goal_line.h"
#include "fog/fog_constants.h"
#include "fog/world_fog.h"
#include "tests/support/imgui_test_context.h"

namespace mistveil {

namespace {

// Where the Direct3D layer copies the rows, once mapped.
alignas(16) unsigned char mapped_constants[sizeof(FogConstants)];
int world_draws = 0;

// The Direct3D layer's part as the shell is handed it: objects made, and the
// CPU side of the world pass.
bool objects_ready() { return true; }
void setup(void*, LogFunction) {}
void release() {}
void draw(const StageRecord& record, const CameraBlock& camera, const FogParams& params) {
    const auto frame = camera_frame(camera);
    if (!frame) {
        return;
    }
    const FogConstants rows = make_fog_constants(*frame, camera, record, params);
    std::memcpy(mapped_constants, &rows, sizeof rows);
    ++world_draws;
}

constexpr double goal_changing_us = 10.0;
constexpr double goal_unchanged_us = 3.0;

void run_frames(benchmark::State& state, bool changing, bool cold) {
    static testing::OtherMemory other_memory(testing::other_memory_bytes);
    testing::ImGuiTestContext imgui;
    world_fog = WorldFog{&objects_ready, &setup, &release, &draw};
    testing::BenchFrame frame;
    int i = 0;
    int vertices = 0;
    world_draws = 0;
    for (auto _ : state) {
        // The game and Dear ImGui's frame, outside the timed part.
        if (changing) {
            frame.move(++i);
        }
        if (cold) {
            other_memory.read();
        }
        ImGui::NewFrame();
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        const double seconds = frame.timed_run(list);
        vertices = list->VtxBuffer.Size;
        ImGui::EndFrame();
        state.SetIterationTime(seconds);
    }
    if (world_draws != static_cast<int>(state.iterations()) || vertices < 1000) {
        state.SkipWithError("the frame did not draw both fogs");
    }
    state.counters["minimap_vertices"] = vertices;
}

void frame_unchanged(benchmark::State& state) { run_frames(state, false, false); }
void frame_changing(benchmark::State& state) { run_frames(state, true, false); }
void frame_unchanged_cold(benchmark::State& state) { run_frames(state, false, true); }
void frame_changing_cold(benchmark::State& state) { run_frames(state, true, true); }

BENCHMARK(frame_unchanged)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(frame_changing)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly();
// The reads between frames are not timed, but take far longer than a frame:
// a fixed count keeps the run short.
BENCHMARK(frame_unchanged_cold)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000)
    ->Repetitions(7)
    ->ReportAggregatesOnly();
BENCHMARK(frame_changing_cold)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000)
    ->Repetitions(7)
    ->ReportAggregatesOnly();

// Keeps the medians for the goals printed after the table.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median" && !run.error_occurred) {
                medians.push_back({run.run_name.function_name, run.GetAdjustedRealTime()});
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    struct Median {
        std::string name;
        double us;
    };
    std::vector<Median> medians;
};

}  // namespace
}  // namespace mistveil

int main(int argc, char** argv) {
    using namespace mistveil;
    benchmark::Initialize(&argc, argv);
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    std::cout.flush();
    std::printf(
        "\nmedian of 7 runs, microseconds of the addon's CPU work per frame; cold: %zu MiB of other memory\n"
        "read between frames, outside the timing\n",
        testing::other_memory_bytes >> 20);
    int measured = 0;
    for (const GoalReporter::Median& m : reporter.medians) {
        const bool changing = m.name.rfind("frame_changing", 0) == 0;
        const bool cold = m.name.size() > 5 && m.name.compare(m.name.size() - 5, 5, "_cold") == 0;
        const double goal = changing ? goal_changing_us : goal_unchanged_us;
        bench::goal_line(
            std::string("frame, inputs ") + (changing ? "changing, " : "unchanged, ") + (cold ? "cold" : "hot"), m.us,
            bench::Bound::at_most, goal, "us");
        ++measured;
    }
    // A case that failed has no median, and its goal is missed.
    if (measured < 4) {
        bench::goal_not_measured("frame, " + std::to_string(4 - measured) + " of its four cases",
                                 "their benchmarks failed");
    }
    benchmark::Shutdown();
    return 0;
}
