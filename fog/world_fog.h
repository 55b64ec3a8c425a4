// The portable face of the Direct3D 11 fog renderer. The DLL's Direct3D layer
// defines these over the one FogRenderer; native tests define their own.
#pragma once

#include "records/snapshots.h"
#include "records/stagehand_wire.h"

namespace mistveil {

bool fog_objects_ready();  // FogRenderer::ready
void setup_graphics();     // make the objects with the swap chain's device
void release_fog_objects();  // FogRenderer::release
void draw_world_fog(const StageRecord& record, const CameraBlock& camera, const FogParams& params);

}  // namespace mistveil
