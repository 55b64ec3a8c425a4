// What each detour adds to a call of the game's function, in the build it
// runs from: natively, and the Windows build under Wine (scripts/bench runs
// both). Each round times a direct call of the same stand-in and the detour
// one after the other, on one pinned core; the figure is the median over the
// rounds of the difference. Then four threads on four cores call at once,
// which must not cost each call more than twice what it costs alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/median.h"
#include "bench/support/cores.h"
#include "bench/support/goal_line.h"
#include "depth_hiding/detours.h"
#include "depth_hiding/shared_reach.h"

namespace mistveil {
namespace {

#ifdef _WIN32
constexpr double goal_ns = 25.0;
#else
constexpr double goal_ns = 15.0;
#endif
constexpr double goal_threads_ratio = 2.0;
constexpr int thread_count = 4;
constexpr int rounds = 41;
constexpr int calls = 20000;

// The stand-ins write what they were given where the calling thread alone
// reads it (into the record, and where argument 3 points), so that threads
// calling at once share no line of their own making.
constexpr std::size_t names_seen_offset = 8;

__attribute__((noinline)) void game_names(void* record) {
    auto* bytes = static_cast<unsigned char*>(record);
    std::memcpy(bytes + names_seen_offset, bytes + names_visibility_offset, sizeof(std::int32_t));
}

__attribute__((noinline)) void game_marks(std::uint32_t a1, std::uint32_t, std::uint64_t a3, std::uint64_t,
                                          std::uint64_t, std::uint64_t, std::uint64_t, const float*, float factor,
                                          std::uint32_t a10) {
    const std::int32_t seen = static_cast<std::int32_t>(a1 + a10) + (factor > 0.0f);
    std::memcpy(reinterpret_cast<void*>(a3), &seen, sizeof seen);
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

// How the game reaches either: through a pointer it cannot see through.
NamesFunction volatile call_names_direct = game_names;
NamesFunction volatile call_names_detour = names_detour;
MarksFunction volatile call_marks_direct = game_marks;
MarksFunction volatile call_marks_detour = marks_detour;

using Clock = std::chrono::steady_clock;

template <typename Call>
double ns_per_call(Call call) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

using bench::median;

struct Case {
    const char* name;
    bool names;
    float distance;  // of the owner or mark; < 0: a names record without owner
};

// The owner or mark 100 units away is inside the reach of 900 - 200; at 5000 it is beyond.
const Case cases[] = {
    {"names, owner inside the reach", true, 100.0f},
    {"names, owner beyond the reach", true, 5000.0f},
    {"names, no owner", true, -1.0f},
    {"marks, inside the reach", false, 100.0f},
    {"marks, beyond the reach", false, 5000.0f},
};

struct Figure {
    double direct_ns;
    double adds_ns;
};

// One round: the direct call, then the detour; `rounds` of them, interleaved.
Figure measure(const Case& c, int round_count) {
    Owner owner{method_table, {0, 0, c.distance}};
    Record record(c.distance < 0 ? nullptr : &owner);
    const float mark[3] = {c.distance, 0, 0};
    std::int32_t mark_seen = 0;
    const auto seen_at = reinterpret_cast<std::uint64_t>(&mark_seen);
    std::vector<double> direct, adds;
    for (int round = 0; round < round_count; ++round) {
        double plain, detoured;
        if (c.names) {
            plain = ns_per_call([&] { call_names_direct(record.bytes); });
            detoured = ns_per_call([&] { call_names_detour(record.bytes); });
        } else {
            plain = ns_per_call([&] { call_marks_direct(1, 2, seen_at, 4, 5, 6, 7, mark, 1.0f, 10); });
            detoured = ns_per_call([&] { call_marks_detour(1, 2, seen_at, 4, 5, 6, 7, mark, 1.0f, 10); });
        }
        direct.push_back(plain);
        adds.push_back(detoured - plain);
    }
    return {median(direct), median(adds)};
}

// The render thread's pre_render, publishing once a millisecond.
class Publisher {
public:
    explicit Publisher(int core) {
        thread_ = std::thread([this, core] {
            if (core >= 0) bench::pin_to_core(core);
            auto next = Clock::now();
            float x = 0;
            while (running_.load()) {
                publish_reach({x, 0, 0, 900, true});
                x = x > 10 ? 0 : x + 1;
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Publisher() {
        running_ = false;
        thread_.join();
    }

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Four threads, each on a core of its own, run the rounds of `c` at once. The
// figure is the middle of their medians (the upper one of the two): what the
// lines they share cost each call shows in every thread, while a thread that
// the machine's other work holds up shows alone.
Figure measure_at_once(const Case& c, const std::vector<int>& cores) {
    std::vector<Figure> figures(thread_count);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            bench::pin_to_core(cores[t]);
            ready.fetch_add(1);
            while (ready.load() < thread_count) {
            }
            figures[t] = measure(c, rounds);
        });
    for (auto& thread : threads) thread.join();
    std::vector<double> direct, adds;
    for (const Figure& f : figures) {
        direct.push_back(f.direct_ns);
        adds.push_back(f.adds_ns);
    }
    return {median(direct), median(adds)};
}

// The goal line of one case: what the detour adds, beside the direct call.
void adds_goal(const char* name, const Figure& f) {
    char what[96];
    std::snprintf(what, sizeof what, "%s, direct call %.2f ns, the detour adds", name, f.direct_ns);
    bench::goal_line(what, f.adds_ns, bench::Bound::at_most, goal_ns, "ns");
}

}  // namespace
}  // namespace mistveil

int main() {
    using namespace mistveil;
    method_table[position_method_index] = reinterpret_cast<void*>(&owner_position);
    names_hook.trampoline = game_names;
    marks_hook.trampoline = game_marks;
    publish_reach({0, 0, 0, 900, true});
    // The first calls log their first-run lines (to nowhere); they are not timed.
    for (const Case& c : cases) measure(c, 1);

    const std::vector<int> cores = bench::allowed_cores();
    const int own_core = cores.empty() ? -1 : cores.front();
    if (own_core >= 0) bench::pin_to_core(own_core);
    std::printf("detours, %s: what each adds to a call of the game's function (yardstick: the direct call)\n",
                bench::build_label().c_str());
    std::printf("median of %d rounds of %d calls, pinned to core %d\n\n", rounds, calls, own_core);

    for (const Case& c : cases) {
        adds_goal(c.name, measure(c, rounds));
    }
    {
        // The render thread publishing on another core, when there is one.
        Publisher publisher(cores.size() > 1 ? cores[1] : own_core);
        adds_goal("names, inside, reach at 1 kHz", measure(cases[0], rounds));
    }

    char what[128];
    std::snprintf(what, sizeof what, "names, inside, %d threads at once, against one thread alone", thread_count);
    if (cores.size() >= static_cast<std::size_t>(thread_count)) {
        // Against one thread alone measured right before and right after, on
        // the first of the four cores: the machine's speed moves between the
        // figures above and this one by more than the goal's margin.
        const double before_ns = measure(cases[0], rounds).adds_ns;
        const Figure f = measure_at_once(cases[0], cores);
        const double after_ns = measure(cases[0], rounds).adds_ns;
        const double alone_ns = (before_ns + after_ns) / 2;
        std::snprintf(what, sizeof what, "names, inside, %d threads at once, adds %.2f ns, alone %.2f ns", thread_count,
                      f.adds_ns, alone_ns);
        bench::goal_line(what, f.adds_ns / std::max(alone_ns, 0.5), bench::Bound::at_most, goal_threads_ratio,
                         "x alone");
    } else {
        bench::goal_not_measured(
            what, "the process may run on " + std::to_string(cores.size()) + " cores (taskset -c with 4 or more)");
    }
    return 0;
}
