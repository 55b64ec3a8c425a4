// The world fog as the addon shell is handed it: the four operations of the
// Direct3D 11 fog renderer, as a table of functions. The DLL's Direct3D layer
// offers the one over its FogRenderer (direct3d_world_fog in
// fog_renderer_win32.h); tests hand in their own.
#pragma once

#include "records/log.h"
#include "records/snapshots.h"
#include "records/stagehand_wire.h"

namespace mistveil {

struct WorldFog {
    bool (*objects_ready)();  // FogRenderer::ready
    // Makes the objects with the device of `swap_chain` (an IDXGISwapChain*,
    // or null: then nothing is made); tells `warning` when they could not be made.
    void (*setup)(void* swap_chain, LogFunction warning);
    void (*release)();  // FogRenderer::release
    void (*draw)(const StageRecord& record, const CameraBlock& camera, const FogParams& params);
};

}  // namespace mistveil
