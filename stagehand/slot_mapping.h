// The platform layer of the slot table: the named shared memory that holds it.
#pragma once

#include "records/stagehand_wire.h"

namespace mistveil {

struct SlotMapping {
    void* handle = nullptr;     // the mapping; null when it could not be made
    SlotTable* view = nullptr;  // the mapped table; null when it could not be mapped
};

// Opens the process's table "Stagehand.v1.<pid>", creating it zero-filled when
// it does not exist yet. On failure both members are null and nothing stays open.
SlotMapping open_slot_mapping();
// Unmaps the view and closes the handle; either may be null.
void close_slot_mapping(SlotMapping mapping);

}  // namespace mistveil
