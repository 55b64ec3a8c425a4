// The stand-in for Stagehand: the named slot table "Stagehand.v1.<pid>" in the
// page file, its header, and the calls of each claimed slot's callback at a
// stage of the frame, with the slot's `busy` word set around each call.
#pragma once

#include <cstdint>

#include "records/stagehand_wire.h"

namespace mistveil::sandbox {

struct StagehandOptions {
    bool header = true;  // false: the table stays zero, as if Stagehand had not set it up
    std::uint32_t host_version = stagehand_protocol_version;
    std::uint32_t oldest_client_version = stagehand_protocol_version;
    int foreign_slots = 0;  // slots claimed by other addons before the addon loads
};

class StagehandStandIn {
public:
    StagehandStandIn() = default;
    ~StagehandStandIn();
    StagehandStandIn(const StagehandStandIn&) = delete;
    StagehandStandIn& operator=(const StagehandStandIn&) = delete;

    // Creates (or opens) the mapping, writes the header and claims the foreign slots.
    bool open(const StagehandOptions& options);
    void close();

    SlotTable* table() { return table_; }
    // Calls every claimed slot that speaks a served version and has a callback.
    void run_stage(const StageRecord& record);

    int claimed_slots() const;                            // slots whose claim word is 1
    int addon_calls() const { return addon_calls_; }      // calls of callbacks outside this program
    int foreign_calls() const { return foreign_calls_; }  // calls of the other addons' callbacks

private:
    void* mapping_ = nullptr;
    SlotTable* table_ = nullptr;
    int addon_calls_ = 0;
    int foreign_calls_ = 0;
};

}  // namespace mistveil::sandbox
