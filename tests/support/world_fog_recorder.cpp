/*
 * Offers a world fog of four plain functions that share two globals, the readiness flag and the
 * list of calls; nothing here resets them between tests.
 */
#include "tests/support/world_fog_recorder.h"

namespace mistveil::testing {

std::vector<WorldFogCall> world_fog_calls;
bool fog_ready = true;

namespace {

bool objects_ready() { return fog_ready; }
void setup(void*, LogFunction) {}
void release() {}
void draw(const StageRecord& record, const CameraBlock& camera, const FogParams& params) {
    // Record and camera are kept as addresses, good for comparing after the caller's objects are
    // gone but not for reading; params is a copy.
    world_fog_calls.push_back({&record, &camera, params});
}

}  // namespace

const WorldFog recording_world_fog{&objects_ready, &setup, &release, &draw};

}  // namespace mistveil::testing
