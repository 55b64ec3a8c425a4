// The Direct3D layer's portable face, played by the tests: the world fog pass
// records its calls, and the renderer's readiness is a flag the test sets.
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

}  // namespace mistveil::testing
