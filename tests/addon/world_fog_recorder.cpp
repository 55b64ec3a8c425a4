/*
 * Appends each world fog draw to a list, keeping record and camera by address but copying the
 * parameters, and answers readiness from a flag.
 */
#include "tests/addon/world_fog_recorder.h"

namespace mistveil {

namespace testing {
std::vector<WorldFogCall> world_fog_calls;
bool fog_ready = true;
}  // namespace testing

bool fog_objects_ready() { return testing::fog_ready; }

void draw_world_fog(const StageRecord& record, const CameraBlock& camera, const FogParams& params) {
    testing::world_fog_calls.push_back({&record, &camera, params});
}

}  // namespace mistveil
