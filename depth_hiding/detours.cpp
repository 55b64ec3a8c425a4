/*
 * Calls that the game makes to the two hooked functions arrive here instead. A detour takes a slot
 * for its whole length, tests a position against the shared reach and goes on to the game's own
 * code through the trampoline, with one value altered if the position is too far. The slots tie
 * this to the teardown, which polls others_in_detours between disabling and removing the hooks.
 */
#include "depth_hiding/detours.h"

#include <cmath>
#include <cstring>
#include <string>

#include "depth_hiding/shared_reach.h"

namespace mistveil {

GameHook<NamesFunction> names_hook;
GameHook<MarksFunction> marks_hook;

DetourSlot detour_slots[detour_slot_count];
std::atomic<std::int32_t> detour_overflow{0};

bool others_in_detours() {
    if (detour_overflow.load(std::memory_order_seq_cst) > 0) return true;
    // The caller's own slot does not count: waiting for a call further up its own stack could only
    // use up the whole wait.
    const std::uintptr_t own = current_thread_id();
    for (const DetourSlot& slot : detour_slots) {
        const std::uintptr_t thread = slot.thread.load(std::memory_order_seq_cst);
        if (thread != 0 && thread != own) return true;
    }
    return false;
}

namespace {

// A log line must not take the game's thread down with it.
void log_quietly(LogFunction log, const char* label, const char* piece) {
    try {
        log(std::string(label) + piece);
    } catch (...) {
    }
}

// Puts the game's value back when the call ends, however it ends.
class RestoreValue {
public:
    RestoreValue(unsigned char* field) : field_(field) { std::memcpy(&saved_, field, sizeof saved_); }
    ~RestoreValue() { std::memcpy(field_, &saved_, sizeof saved_); }
    RestoreValue(const RestoreValue&) = delete;
    RestoreValue& operator=(const RestoreValue&) = delete;

private:
    unsigned char* field_;
    std::int32_t saved_;
};

}  // namespace

// The destructor of FirstRunLog logs through here too, and an exception leaving a destructor would
// end the process.
void FirstRunLog::log_line(const char* piece) const { log_quietly(log_, label_, piece); }

bool beyond_reach(const float position[3]) {
    const ReachSnapshot reach = read_reach();
    if (!reach.valid) return false;
    const float dx = reach.x - position[0];
    const float dy = reach.y - position[1];
    const float dz = reach.z - position[2];
    // With a range of 1000 and the margin of 200, a distance of 801 is beyond and exactly 800 is
    // not.
    const float distance = std::sqrt(dy * dy + dx * dx + dz * dz);
    // Any NaN makes the comparison false, so nothing is hidden by it.
    return distance > reach.range - reach_margin;
}

void names_detour(void* record) {
    // Declared first and so destroyed last: the slot stays held until the field is restored and
    // the closing log line is written.
    DetourScope scope;
    FirstRunLog first_run(names_hook.first_run_seen, progress_log, "names hook");
    auto* bytes = static_cast<unsigned char*>(record);
    void* owner;
    std::memcpy(&owner, bytes + names_owner_offset, sizeof owner);
    if (owner == nullptr) {
        names_hook.trampoline(record);
        return;
    }
    float position[3] = {0.0f, 0.0f, 0.0f};
    void* const* methods;
    std::memcpy(&methods, owner, sizeof methods);
    if (methods != nullptr) {
        PositionMethod method;
        std::memcpy(&method, &methods[position_method_index], sizeof method);
        method(owner, position);
    }
    if (!beyond_reach(position)) {
        names_hook.trampoline(record);
        return;
    }
    unsigned char* field = bytes + names_visibility_offset;
    // Must come before the write below, or it would save the hidden value and put that back.
    RestoreValue restore(field);
    std::memcpy(field, &names_hidden_value, sizeof names_hidden_value);
    names_hook.trampoline(record);
}

void marks_detour(std::uint32_t a1, std::uint32_t a2, std::uint64_t a3, std::uint64_t a4, std::uint64_t a5,
                  std::uint64_t a6, std::uint64_t a7, const float* position, float factor, std::uint32_t a10) {
    DetourScope scope;
    FirstRunLog first_run(marks_hook.first_run_seen, progress_log, "marks hook");
    float passed = factor;
    // A factor that is zero, negative or NaN is passed on without reading the position.
    if (factor > 0.0f) {
        float at[3];
        std::memcpy(at, position, sizeof at);
        if (beyond_reach(at)) passed = 0.0f;
    }
    marks_hook.trampoline(a1, a2, a3, a4, a5, a6, a7, position, passed, a10);
}

}  // namespace mistveil
