#include "stagehand/slots.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "stagehand/slot_mapping.h"

namespace mistveil {

void* slot_mapping_handle = nullptr;
SlotTable* slot_view = nullptr;
Slot* own_slot = nullptr;

namespace {

// The table is shared with Stagehand and other addons: every word of it that
// this addon touches goes through an atomic view of that word.
template <typename T>
std::atomic_ref<T> shared(T& word) {
    return std::atomic_ref<T>(word);
}

constexpr auto busy_poll_interval = std::chrono::milliseconds(5);
constexpr int busy_poll_limit = 200;  // 1 s in all

}  // namespace

bool table_compatible(const SlotTable* table) {
    if (table == nullptr) {
        return false;
    }
    // Read-only here, but atomic_ref needs a mutable word; the memory itself is writable.
    auto& header = const_cast<SlotTable&>(*table);
    const std::uint32_t host_version = shared(header.host_version).load();
    const std::uint32_t oldest_client = shared(header.oldest_client_version).load();
    return host_version != 0 && host_version >= stagehand_protocol_version &&
           oldest_client <= stagehand_protocol_version;
}

Slot* claim_slot(SlotTable& table, StageCallback callback) {
    for (Slot& slot : table.slots) {
        std::uint32_t expected = 0;
        if (!shared(slot.claim).compare_exchange_strong(expected, 1)) {
            continue;
        }
        shared(slot.param).exchange(slot_param);
        shared(slot.client_version).exchange(stagehand_protocol_version);
        // Published last: Stagehand never sees a callback in a half-written slot.
        shared(slot.callback).exchange(callback);
        return &slot;
    }
    return nullptr;
}

void release_slot(Slot& slot) {
    shared(slot.callback).exchange(nullptr);
    // Stagehand may be inside the callback right now; what it uses must outlive
    // that call. A Stagehand that never lets go does not hold up the unload.
    for (int polls = 0; polls < busy_poll_limit && shared(slot.busy).load() != 0; ++polls) {
        std::this_thread::sleep_for(busy_poll_interval);
    }
    shared(slot.claim).exchange(0);
}

void take_slot(StageCallback callback) {
    const SlotMapping mapping = open_slot_mapping();
    slot_mapping_handle = mapping.handle;
    slot_view = mapping.view;
    own_slot = slot_view != nullptr ? claim_slot(*slot_view, callback) : nullptr;
}

void give_back_slot() {
    if (own_slot != nullptr) {
        release_slot(*own_slot);
        own_slot = nullptr;
    }
    close_slot_mapping({slot_mapping_handle, slot_view});
    slot_mapping_handle = nullptr;
    slot_view = nullptr;
}

bool stagehand_compatible() { return table_compatible(slot_view); }

}  // namespace mistveil
