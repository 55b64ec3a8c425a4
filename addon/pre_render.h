// The pre-render update: once per frame, before the frame is drawn, the three
// snapshots from the Mumble Link record, the host's link record and the settings.
#pragma once

#include <cstdint>

#include "records/host_api.h"
#include "records/mumble_link.h"
#include "records/snapshots.h"

namespace mistveil {

struct FrameSnapshot {
    bool active = false;
    FogParams params{};
};

// The frame's state, written by pre_render and read by stage_draw: render
// thread only, no lock. The third snapshot, the detours' reach, is published
// to depth hiding's `shared_reach`.
extern FrameSnapshot frame_snapshot;
extern CompassSnapshot compass_snapshot;

// Render callback of type 0.
void pre_render();

// The game's interface size, "uisz" of the identity's JSON; 1 when it cannot be read.
std::int32_t read_ui_size(const void* mumble_link);

}  // namespace mistveil
