/*
 * Two worker threads call the planted functions once per owner and once per mark each frame, and
 * the stub methods that those functions reach report back what they received. run_frame resets the
 * results, raises the generation and wakes both threads. Each loop then points a thread-local at
 * one result slot, makes the call and clears the pointer. The mutex covers the generation, pending
 * and stopping fields. The result slots are written without it, since each thread has its own
 * vector and run_frame reads them only after both have finished.
 */
#include "sandbox/game.h"

#include <array>
#include <cstring>

namespace mistveil::sandbox {

namespace {

// The call in progress on this game thread, where the game's own methods
// (called from inside the two functions) record what they saw.
thread_local NameResult* current_name = nullptr;
thread_local MarkResult* current_mark = nullptr;

// The factor has no field here because it is the one argument that may change on its way;
// marks_draw records it instead.
struct MarkArguments {
    std::uint32_t a1, a2;
    std::uint64_t a3, a4, a5, a6, a7;
    const float* position;
    std::uint32_t a10;
};
thread_local MarkArguments expected_mark_arguments{};

// An object of the game: its first word is its method table.
struct GameObject {
    void* const* method_table;
};

// Every slot but one stays null, so a call through any other slot jumps to address zero. The index
// must be below N: MethodTable<6> with index 5 fills its last entry, at byte 40 with 8-byte
// pointers.
template <std::size_t N>
struct MethodTable {
    std::array<void*, N> entries{};
    MethodTable(std::size_t index, void* method) { entries[index] = method; }
};

void* owner_position(GameOwner* self, float* out) {
    out[0] = self->position.x;
    out[1] = self->position.y;
    out[2] = self->position.z;
    if (current_name != nullptr) current_name->position_seen = self->position;
    return out;
}

// Where the name plate goes: the sandbox places labels itself, so only the scale matters.
void names_project(GameObject*, const float*, float* screen, float* scale) {
    screen[0] = 0;
    screen[1] = 0;
    *scale = 1.0f;
}

// The visibility test of the game: 8 leaves the name out.
std::int32_t names_visible(GameObject*, std::int32_t value) {
    if (current_name != nullptr) current_name->value_seen = value;
    // The shown value 2 gives 1 and 8 gives 0; any other value also counts as visible.
    return value != visibility_hidden ? 1 : 0;
}

void names_draw(GameObject*, const NamesRecord*, const float*, float) {
    if (current_name != nullptr) current_name->drawn = true;
}

void marks_project(GameObject*, const float*, float* screen, float* size) {
    screen[0] = 0;
    screen[1] = 0;
    *size = 1.0f;
}

void marks_draw(GameObject*, float*, float, float, float, float factor) {
    if (current_mark == nullptr) return;
    current_mark->factor_seen = factor;
    // drawn follows the factor that arrives, not the one passed: 1.0 gives true, while zero, a
    // negative number or NaN gives false.
    current_mark->drawn = factor > 0.0f;
}

const std::array<void*, 59> owner_methods = [] {
    std::array<void*, 59> table{};
    table[58] = reinterpret_cast<void*>(&owner_position);
    return table;
}();
const MethodTable<6> names_context_methods(5, reinterpret_cast<void*>(&names_project));
const MethodTable<13> names_plate_methods(12, reinterpret_cast<void*>(&names_draw));
const MethodTable<9> names_filter_methods(8, reinterpret_cast<void*>(&names_visible));
const MethodTable<82> marks_context_methods(81, reinterpret_cast<void*>(&marks_project));
const MethodTable<13> marks_drawer_methods(12, reinterpret_cast<void*>(&marks_draw));

GameObject names_context{names_context_methods.entries.data()};
GameObject names_plate{names_plate_methods.entries.data()};
GameObject names_filter{names_filter_methods.entries.data()};
GameObject marks_context{marks_context_methods.entries.data()};
GameObject marks_drawer{marks_drawer_methods.entries.data()};

}  // namespace

// Called by the planted functions.
extern "C" {
std::uint64_t sandbox_stack_cookie = 0x00002B992DDFA232ull;

void* sandbox_names_context() { return &names_context; }
void* sandbox_names_plate() { return &names_plate; }
void* sandbox_names_filter() { return &names_filter; }
void* sandbox_marks_context() { return &marks_context; }
void* sandbox_marks_drawer() { return &marks_drawer; }

void sandbox_marks_arguments(std::uint32_t a1, std::uint32_t a2, std::uint64_t a3, std::uint64_t a4, std::uint64_t a5,
                             std::uint64_t a6, std::uint64_t a7, const float* position, std::uint32_t a10) {
    if (current_mark == nullptr) return;
    const MarkArguments& e = expected_mark_arguments;
    // position is compared as a pointer, so a copy of the same coordinates at another address
    // counts as changed.
    current_mark->arguments_intact = a1 == e.a1 && a2 == e.a2 && a3 == e.a3 && a4 == e.a4 && a5 == e.a5 && a6 == e.a6 &&
                                     a7 == e.a7 && position == e.position && a10 == e.a10;
}
}

GameThreads::GameThreads(const Scene& scene) {
    for (const PartyMember& member : scene.members) {
        owners_.push_back({owner_methods.data(), to_game_units(member.position)});
    }
    for (const Mark& mark : scene.marks) mark_positions_.push_back(to_game_units(mark.position));
    frame_.names.resize(owners_.size());
    frame_.marks.resize(mark_positions_.size());
    // The threads start last because their loops read owners_ and mark_positions_ without a lock;
    // neither vector may change from here on, and records hold pointers into owners_.
    names_thread_ = std::thread([this] { names_loop(); });
    marks_thread_ = std::thread([this] { marks_loop(); });
}

GameThreads::~GameThreads() {
    {
        // Setting the flag under the mutex keeps a thread that is about to sleep from missing the
        // wake-up. The inner block releases the lock before the joins, as wait_for_work needs it
        // to return.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    names_thread_.join();
    marks_thread_.join();
}

// Needs one caller at a time: the wait releases the mutex, and a second call would reset results
// that the threads are still writing.
GameFrame GameThreads::run_frame() {
    std::unique_lock<std::mutex> lock(mutex_);
    frame_.names.assign(owners_.size(), NameResult{});
    frame_.marks.assign(mark_positions_.size(), MarkResult{});
    ++generation_;
    // One count for each thread that calls finished(); it must change under the same lock as
    // generation_, before a woken thread can count down.
    pending_ = 2;
    wake_.notify_all();
    done_.wait(lock, [this] { return pending_ == 0; });
    return frame_;
}

bool GameThreads::wait_for_work(std::uint64_t& seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    // seen starts at 0, like generation_, so a thread sleeps until the first frame makes it 1. A
    // frame begun before the thread gets here is still noticed, because the numbers already
    // differ.
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    seen = generation_;
    return !stopping_;
}

void GameThreads::finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the mutex also makes this thread's results visible to run_frame. The count goes 2, 1,
    // 0, and only the last thread to finish notifies.
    if (--pending_ == 0) done_.notify_all();
}

void GameThreads::names_loop() {
    std::uint64_t seen = 0;
    while (wait_for_work(seen)) {
        for (std::size_t i = 0; i < owners_.size(); ++i) {
            NamesRecord record{};
            record.owner = &owners_[i];
            record.visibility = visibility_shown;
            // Both fields get the same value, so the function reads 2 whichever of them its build
            // uses.
            record.visibility_moved = visibility_shown;
            NameResult& result = frame_.names[i];
            current_name = &result;
            sandbox_names_function(&record);
            // Cleared so that the ownerless call below records nothing over the last member's
            // result.
            current_name = nullptr;
            result.called = true;
            result.restored = record.visibility == visibility_shown;
        }
        // A plate without an owner, as the game has for other kinds of names.
        NamesRecord ownerless{};
        ownerless.visibility = visibility_shown;
        sandbox_names_function(&ownerless);
        finished();
    }
}

void GameThreads::marks_loop() {
    std::uint64_t seen = 0;
    while (wait_for_work(seen)) {
        for (std::size_t i = 0; i < mark_positions_.size(); ++i) {
            // The array must outlive the call, since both the function and expected_mark_arguments
            // hold its address.
            const float position[3] = {mark_positions_[i].x, mark_positions_[i].y, mark_positions_[i].z};
            const auto n = static_cast<std::uint32_t>(i);
            // The values differ from one another, so swapped arguments show up as a mismatch. The
            // mark at index 2 gets 0x51000002, 0x5202 and 0xA12, with the five 64-bit values the
            // same for every mark.
            expected_mark_arguments = {0x51000000u + n,
                                       0x5200u + n,
                                       0x5300000000000003ull,
                                       0x5400000000000004ull,
                                       0x5500000000000005ull,
                                       0x5600000000000006ull,
                                       0x5700000000000007ull,
                                       position,
                                       0xA10u + n};
            const MarkArguments& a = expected_mark_arguments;
            MarkResult& result = frame_.marks[i];
            current_mark = &result;
            sandbox_marks_function(a.a1, a.a2, a.a3, a.a4, a.a5, a.a6, a.a7, a.position, 1.0f, a.a10);
            current_mark = nullptr;
            result.called = true;
        }
        // Must come after the last write to frame_, because run_frame may copy the results as soon
        // as both threads have reported.
        finished();
    }
}

}  // namespace mistveil::sandbox
