// The toggle key's check, which runs in every frame's pre-render update: with
// no key set, and with a key set that is up or held (no press, so no
// foreground query and no save).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include "settings/settings.h"
#include "addon/toggle_key.h"

namespace mistveil {
namespace {

int foreground_queries = 0;

bool counted_foreground() {
    ++foreground_queries;
    return false;
}

void BM_check_toggle_key(benchmark::State& state) {
    ImGuiContext* context = ImGui::CreateContext();
    const bool key_set = state.range(0) != 0;
    const bool held = state.range(1) != 0;
    settings.toggle_key = key_set ? KeyChord{0x77, true, false, false} : KeyChord{};
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    check_toggle_key(&counted_foreground);  // the key seen as it stands
    io.KeysDown[0x77] = held;
    foreground_queries = 0;
    for (auto _ : state) {
        check_toggle_key(&counted_foreground);
        benchmark::ClobberMemory();
    }
    if (foreground_queries != (held ? 1 : 0)) {
        state.SkipWithError("the key was not checked as expected");
    }
    settings = Settings{};
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_check_toggle_key)->ArgNames({"key_set", "held"})->Args({0, 0})->Args({1, 0})->Args({1, 1});

}  // namespace
}  // namespace mistveil

BENCHMARK_MAIN();
