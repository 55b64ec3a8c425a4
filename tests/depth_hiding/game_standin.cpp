/*
 * Plays the game for the detours: owners report positions through a method table, and the two game
 * functions note their arguments before running the optional callback. Detours reach those
 * functions through trampolines, set directly by route_trampolines_to_game or handed out by the
 * fake hooking service for the GameTargets addresses. What was seen is kept per thread, while the
 * callback and the found flags are shared and need resetting between tests.
 */
#include "game_standin.h"

namespace mistveil::testing {

namespace {

void owner_position(void* owner, float* position) {
    auto* self = static_cast<Owner*>(owner);
    ++self->position_calls;
    std::memcpy(position, self->position, sizeof self->position);
}

// Every entry but the position method is null, so a call through a wrong index would not go
// unnoticed.
struct MethodTable {
    void* entries[position_method_index + 1] = {};
    MethodTable() { entries[position_method_index] = reinterpret_cast<void*>(&owner_position); }
};
// Owners keep a pointer into this table, so it has to outlive them.
const MethodTable method_table;

}  // namespace

thread_local GameSeen game_seen;
void (*inside_game)() = nullptr;

Owner make_owner(float x, float y, float z) { return {method_table.entries, {x, y, z}}; }

NamesRecord::NamesRecord(void* owner, std::int32_t value) {
    std::memcpy(bytes + names_owner_offset, &owner, sizeof owner);
    std::memcpy(bytes + names_visibility_offset, &value, sizeof value);
}

std::int32_t NamesRecord::value() const {
    std::int32_t value;
    std::memcpy(&value, bytes + names_visibility_offset, sizeof value);
    return value;
}

void* NamesRecord::owner() const {
    void* owner;
    std::memcpy(&owner, bytes + names_owner_offset, sizeof owner);
    return owner;
}

void game_names(void* record) {
    ++game_seen.names_calls;
    game_seen.names_record = record;
    // Copied during the call, because the detour puts the old value back afterwards.
    std::memcpy(&game_seen.names_value, static_cast<unsigned char*>(record) + names_visibility_offset,
                sizeof game_seen.names_value);
    // Runs last, so the arguments are on record even when the callback throws.
    if (inside_game) inside_game();
}

void game_marks(std::uint32_t a1, std::uint32_t a2, std::uint64_t a3, std::uint64_t a4, std::uint64_t a5,
                std::uint64_t a6, std::uint64_t a7, const float* position, float factor, std::uint32_t a10) {
    ++game_seen.marks_calls;
    // Stores the position pointer without reading through it, so null is fine.
    game_seen.marks = {a1, a2, a3, a4, a5, a6, a7, position, factor, a10};
    if (inside_game) inside_game();
}

void route_trampolines_to_game() {
    names_hook.trampoline = game_names;
    marks_hook.trampoline = game_marks;
}

alignas(16) unsigned char GameTargets::names_code[64];
alignas(16) unsigned char GameTargets::marks_code[64];
bool GameTargets::names_found = true;
bool GameTargets::marks_found = true;

GameTargets::GameTargets(FakeMemory& memory, FakeHooking& hooking) {
    std::memset(names_code, 0x90, sizeof names_code);
    std::memset(marks_code, 0x90, sizeof marks_code);
    memory.add_region(names_code, sizeof names_code);
    memory.add_region(marks_code, sizeof marks_code);
    hooking.set_original(names_code, reinterpret_cast<void*>(&game_names));
    hooking.set_original(marks_code, reinterpret_cast<void*>(&game_marks));
    // The flags are static, and a false from an earlier test would otherwise persist.
    names_found = marks_found = true;
}

TargetAddresses GameTargets::find() { return {names_found ? names_code : nullptr, marks_found ? marks_code : nullptr}; }

}  // namespace mistveil::testing
