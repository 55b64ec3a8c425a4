// What each detour adds to a call of the game's function: compare a detour
// with a direct call of the same stand-in, without and with the render
// thread publishing the reach at 1 kHz (argument 1).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "records/snapshots.h"
#include "depth_hiding/detours.h"

namespace mistveil {
namespace {

volatile std::int32_t sink;

__attribute__((noinline)) void game_names(void* record) {
    std::int32_t value;
    std::memcpy(&value, static_cast<unsigned char*>(record) + names_visibility_offset, sizeof value);
    sink = value;
}

__attribute__((noinline)) void game_marks(std::uint32_t a1, std::uint32_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                          std::uint64_t, std::uint64_t, const float*, float factor, std::uint32_t a10) {
    sink = static_cast<std::int32_t>(a1 + a10) + (factor > 0.0f);
}

__attribute__((noinline)) void owner_position(void* owner, float* position) {
    std::memcpy(position, static_cast<unsigned char*>(owner) + 8, 3 * sizeof(float));
}

void* method_table[position_method_index + 1];

struct Owner {
    void* const* methods = method_table;
    float position[3];
};

struct Record {
    alignas(8) unsigned char bytes[256] = {};
    explicit Record(Owner* owner) {
        std::memcpy(bytes + names_owner_offset, &owner, sizeof owner);
        const std::int32_t value = 3;
        std::memcpy(bytes + names_visibility_offset, &value, sizeof value);
    }
};

NamesFunction volatile direct_names = game_names;
MarksFunction volatile direct_marks = game_marks;

// The render thread's pre_render, publishing once a millisecond.
class Publisher {
public:
    explicit Publisher(bool on) {
        if (on) thread_ = std::thread([this] { run(); });
    }
    ~Publisher() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        auto next = std::chrono::steady_clock::now();
        float x = 0;
        while (running_) {
            publish_reach({x, 0, 0, 900, true});
            x = x > 10 ? 0 : x + 1;
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    }
    std::atomic<bool> running_{true};
    std::thread thread_;
};

void setup() {
    method_table[position_method_index] = reinterpret_cast<void*>(&owner_position);
    names_hook.trampoline = game_names;
    marks_hook.trampoline = game_marks;
    publish_reach({0, 0, 0, 900, true});
}

void names_direct(benchmark::State& state) {
    setup();
    Publisher publisher(state.range(0) != 0);
    Owner owner{method_table, {0, 0, 100}};
    Record record(&owner);
    for (auto _ : state) direct_names(record.bytes);
}

void names_detoured(benchmark::State& state) {
    // The loop's start waits for every thread, so one setup serves them all.
    if (state.thread_index() == 0) setup();
    Publisher publisher(state.range(0) != 0);
    // range(1): 0 an owner inside the reach, 1 one beyond it, 2 no owner.
    Owner owner{method_table, {0, 0, state.range(1) == 1 ? 5000.0f : 100.0f}};
    Record record(state.range(1) == 2 ? nullptr : &owner);
    for (auto _ : state) names_detour(record.bytes);
}

void marks_direct(benchmark::State& state) {
    setup();
    Publisher publisher(state.range(0) != 0);
    const float position[3] = {100, 0, 0};
    for (auto _ : state) direct_marks(1, 2, 3, 4, 5, 6, 7, position, 1.0f, 10);
}

void marks_detoured(benchmark::State& state) {
    setup();
    Publisher publisher(state.range(0) != 0);
    const float position[3] = {state.range(1) == 1 ? 5000.0f : 100.0f, 0, 0};
    for (auto _ : state) marks_detour(1, 2, 3, 4, 5, 6, 7, position, 1.0f, 10);
}

// The reach test alone: the lock of reach_mutex and the distance.
void reach_test(benchmark::State& state) {
    setup();
    Publisher publisher(state.range(0) != 0);
    const float position[3] = {100, 0, 0};
    for (auto _ : state) benchmark::DoNotOptimize(beyond_reach(position));
}

BENCHMARK(reach_test)->ArgName("publisher")->Arg(0)->Arg(1);
BENCHMARK(names_direct)->ArgName("publisher")->Arg(0)->Arg(1);
BENCHMARK(names_detoured)->ArgNames({"publisher", "owner"})->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(marks_direct)->ArgName("publisher")->Arg(0)->Arg(1);
BENCHMARK(marks_detoured)->ArgNames({"publisher", "mark"})->ArgsProduct({{0, 1}, {0, 1}});
// Game threads drawing names at once share reach_mutex with each other.
BENCHMARK(names_detoured)->Args({0, 0})->Threads(4)->UseRealTime();

}  // namespace
}  // namespace mistveil

BENCHMARK_MAIN();
