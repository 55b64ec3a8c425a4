/*
 * Keeps a slot table in named shared memory and calls through it. open() maps the table, publishes
 * the range of served versions and fills the first slots for other addons; run_stage() walks the
 * slots and calls the callbacks of those claimed with a version in that range; close() unmaps it.
 * The claim, busy and callback words go through std::atomic_ref, because a slot's owner may change
 * them while run_stage() reads.
 */
#include <windows.h>

#include <atomic>
#include <cwchar>

#include "sandbox/stagehand_standin.h"

namespace mistveil::sandbox {

namespace {

// Process-wide, because the callback is given no instance; run_stage() adds the difference across
// each call to its own count.
std::atomic<int> foreign_call_count{0};

// The callback of the other addons that hold slots.
void foreign_callback(const StageRecord*) { foreign_call_count.fetch_add(1); }

}  // namespace

StagehandStandIn::~StagehandStandIn() { close(); }

bool StagehandStandIn::open(const StagehandOptions& options) {
    close();
    wchar_t name[64];
    std::swprintf(name, 64, slot_table_name_format, GetCurrentProcessId());
    mapping_ =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(slot_table_size), name);
    if (mapping_ == nullptr) return false;
    table_ = static_cast<SlotTable*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, slot_table_size));
    if (table_ == nullptr) {
        close();
        return false;
    }
    if (options.header) {
        // The lower bound goes first: run_stage() takes a host_version of 0 as not set up, so
        // whoever sees it non-zero can already read the bound.
        std::atomic_ref<std::uint32_t>(table_->oldest_client_version).store(options.oldest_client_version);
        std::atomic_ref<std::uint32_t>(table_->host_version).store(options.host_version);
    }
    for (int i = 0; i < options.foreign_slots && i < static_cast<int>(slot_count); ++i) {
        Slot& slot = table_->slots[i];
        std::atomic_ref<std::uint32_t>(slot.claim).store(1);
        slot.param = 500;
        slot.client_version = stagehand_protocol_version;
        // Stored last, so the slot's other fields are filled before a call can go through it.
        std::atomic_ref<StageCallback>(slot.callback).store(&foreign_callback);
    }
    return true;
}

void StagehandStandIn::close() {
    if (table_ != nullptr) UnmapViewOfFile(table_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    table_ = nullptr;
    mapping_ = nullptr;
}

void StagehandStandIn::run_stage(const StageRecord& record) {
    if (table_ == nullptr) return;
    const std::uint32_t host = std::atomic_ref<std::uint32_t>(table_->host_version).load();
    const std::uint32_t oldest = std::atomic_ref<std::uint32_t>(table_->oldest_client_version).load();
    for (Slot& slot : table_->slots) {
        if (std::atomic_ref<std::uint32_t>(slot.claim).load() != 1) continue;
        const std::uint32_t version = std::atomic_ref<std::uint32_t>(slot.client_version).load();
        // With oldest 2 and host 3, versions 2 and 3 are called while 1 and 4 are skipped.
        if (host == 0 || version < oldest || version > host) continue;
        // busy first, then the callback: an owner that clears the callback and
        // then sees busy fall knows that no call can still start.
        std::atomic_ref<std::uint32_t> busy(slot.busy);
        busy.store(1);
        // Loaded once, so the null test and the call use the same pointer even if the owner clears
        // the slot in between.
        const StageCallback callback = std::atomic_ref<StageCallback>(slot.callback).load();
        if (callback != nullptr) {
            const int before = foreign_call_count.load();
            callback(&record);
            if (callback == &foreign_callback) {
                foreign_calls_ += foreign_call_count.load() - before;
            } else {
                ++addon_calls_;
            }
        }
        busy.store(0);
    }
}

int StagehandStandIn::claimed_slots() const {
    if (table_ == nullptr) return 0;
    int count = 0;
    for (Slot& slot : table_->slots) count += std::atomic_ref<std::uint32_t>(slot.claim).load() == 1 ? 1 : 0;
    return count;
}

}  // namespace mistveil::sandbox
