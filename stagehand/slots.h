// This addon's side of Stagehand's slot table: claiming a slot at load,
// giving it back at unload, and the header test.
#pragma once

#include "records/stagehand_wire.h"

namespace mistveil {

// The value this addon writes into its slot's `param` word when it claims it.
inline constexpr std::uint32_t slot_param = 1000000;

// Process-wide slot state: the mapping handle, the mapped table, the slot held.
extern void* slot_mapping_handle;
extern SlotTable* slot_view;
extern Slot* own_slot;

// Opens or creates the named table, maps it and claims the first free slot
// with `callback` (the shell's stage_draw). Leaves the three globals set or null.
void take_slot(StageCallback callback);
// Frees the slot (waiting at most about 1 s for Stagehand to leave the
// callback), then unmaps and closes the table.
void give_back_slot();
// The mapped table speaks this addon's protocol version.
bool stagehand_compatible();

// The logic above over any table, independent of how it was mapped.
bool table_compatible(const SlotTable* table);
// Claims the first free slot of `table` for `callback`; null when all are taken.
Slot* claim_slot(SlotTable& table, StageCallback callback);
// Clears the callback, waits while `busy` is set (at most 200 × 5 ms), frees the claim.
void release_slot(Slot& slot);

}  // namespace mistveil
