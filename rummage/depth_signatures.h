// The two game functions that depth hiding detours, by signature: the one
// that draws the names of party and squad members, and the one that draws
// the commander's tag and other marks. Both designate the first instruction.
#pragma once

#include "records/game_records.h"
#include "rummage/signature.h"

namespace mistveil {

extern const Signature names_signature;
extern const Signature marks_signature;

// In the code the pattern describes, the four tested runs are displacements
// of memory operands: 168, the owner pointer in the record the function is
// handed; 464, entry 58 of the owner's method table, the position method;
// 192, the int32 that the names detour sets to 8. They are the layout the
// names detour relies on (records/game_records.h): a signature that matched
// other ones would hand the detour a record it misreads.
inline constexpr Signature names_record = make_signature(
    "48 8B C4 48 89 58 18 48 89 70 20 55 57 41 57 48 "
    "8D 68 A1 48 81 EC 90 00 00 00 48 83 B9 ?? ?? ?? "
    "?? 00 0F 57 C0 4C 89 70 10 4C 8B F9 0F 29 78 C8 "
    "0F 57 FF 0F 11 45 0F C7 45 E7 00 00 00 00 0F 84 "
    "?? ?? ?? ?? 0F 29 70 D8 E8 ?? ?? ?? ?? 48 8B F8 "
    "48 8B 08 48 8B 99 ?? ?? ?? ?? 49 8B 8F ?? ?? ?? "
    "?? 48 8B 11 4C 8B 82 ?? ?? ?? ?? 48 8D 55 EF 41 "
    "FF D0 4C 8D 4D E7 48 8B D0 4C 8D 45 1F 48 8B CF "
    "FF D3 E8 ?? ?? ?? ?? F3 0F 10 75 E7 48 8B F8 41 "
    "8B 9F ?? ?? ?? ?? 48 8B 08 48 8B 71 60 E8 ?? ?? "
    "?? ?? 8B D3 48 8B 08 4C 8B 41 40 48 8B C8 41 FF "
    "D0 85 C0 74",
    {
        {StepKind::PushAddr, 0},
        {StepKind::AdvWcard, 1},
        {StepKind::CheckU32, names_owner_offset},
        {StepKind::AdvWcard, 4},
        {StepKind::CheckU32, names_owner_offset},
        {StepKind::AdvWcard, 1},
        {StepKind::CheckU32, position_method_index* method_entry_size},
        {StepKind::AdvWcard, 2},
        {StepKind::CheckU32, names_visibility_offset},
        {StepKind::PopAddr, 0},
    });

inline constexpr Signature marks_record = make_signature(
    "40 53 55 56 57 41 54 41 55 41 56 41 57 48 81 EC "
    "B8 01 00 00 0F 29 B4 24 A0 01 00 00 48 8B 05 ?? "
    "?? ?? ?? 48 33 C4 48 89 84 24 90 01 00 00 4C 8B "
    "B4 24 20 02 00 00 4D 8B E1 48 8B BC 24 28 02 00 "
    "00 4D 8B F8 48 8B B4 24 30 02 00 00 8B EA 48 8B "
    "9C 24 38 02 00 00 44 8B E9 F3 0F 10 B4 24 40 02 "
    "00 00 E8 ?? ?? ?? ?? 4C 8D 4C 24 30 48 8B D3 4C "
    "8D 44 24 38 48 8B 08 4C 8B 91 88 02 00 00 48 8B "
    "C8 41 FF D2 E8 ?? ?? ?? ?? F3 0F 10 05 ?? ?? ?? "
    "?? 48 8D 54 24 50 F3 0F 10 1D ?? ?? ?? ?? F3 0F "
    "10 54 24 30 48 8B 08 F3 0F 11 74 24 28 F3 0F 11 "
    "44 24 20 4C 8B 41 60 48 8B C8 41 FF D0",
    {});

}  // namespace mistveil
