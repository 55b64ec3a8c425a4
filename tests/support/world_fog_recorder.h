// The world fog as the shell's tests hand it in: the pass records its calls,
// and the renderer's readiness is a flag the test sets.
#pragma once

#include <vector>

#include "fog/world_fog.h"

namespace mistveil::testing {

struct WorldFogCall {
    const StageRecord* record;
    const CameraBlock* camera;
    FogParams params;
};

extern std::vector<WorldFogCall> world_fog_calls;
extern bool fog_ready;

// objects_ready answers `fog_ready`, draw appends to `world_fog_calls`; setup
// and release do nothing.
extern const WorldFog recording_world_fog;

}  // namespace mistveil::testing
