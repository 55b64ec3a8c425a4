// Native builds have no Stagehand and no named mappings: the table is backed by
// process memory, shared by every mapping made in the process, and, like a named
// mapping, it is made afresh (zero-filled) when the first mapping opens it and
// gone when the last one closes.
#include <cstring>
#include <mutex>

#include "stagehand/slot_mapping.h"

namespace mistveil {

namespace {

struct ProcessTable {
    std::mutex mutex;
    int mappings = 0;  // guarded by mutex
    SlotTable table{};
};

ProcessTable& process_table() {
    static ProcessTable instance;
    return instance;
}

}  // namespace

SlotMapping open_slot_mapping() {
    ProcessTable& shared = process_table();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.mappings++ == 0) {
        std::memset(static_cast<void*>(&shared.table), 0, sizeof(shared.table));
    }
    return {&shared, &shared.table};
}

void close_slot_mapping(SlotMapping mapping) {
    if (mapping.handle == nullptr) {
        return;
    }
    ProcessTable& shared = *static_cast<ProcessTable*>(mapping.handle);
    std::lock_guard<std::mutex> lock(shared.mutex);
    --shared.mappings;
}

}  // namespace mistveil
