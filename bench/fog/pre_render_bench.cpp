// The per-frame CPU work of the addon outside Direct3D: the pre-render update
// and the world pass's constants.
#include <benchmark/benchmark.h>

#include "addon/graphics.h"
#include "addon/pre_render.h"
#include "settings/settings.h"
#include "fog/fog_constants.h"
#include "stagehand/slots.h"
#include "tests/support/world_fog_recorder.h"
#include "tests/support/link_records.h"

namespace mistveil {

namespace {

void BM_pre_render(benchmark::State& state) {
    testing::LinkRecords links;
    links.set_position(10.0f, 2.0f, -30.0f);
    // The uisz of 2 in this text is what the check after the loop looks for in
    // compass_snapshot.ui_size.
    links.set_identity(
        u"{\"name\":\"Tarnwick\",\"profession\":4,\"spec\":55,\"race\":2,\"map_id\":50,\"world_id\":268435457,"
        u"\"team_color_id\":0,\"commander\":false,\"fov\":0.873,\"uisz\":2}");
    SlotTable table{};
    table.host_version = table.oldest_client_version = stagehand_protocol_version;
    slot_view = &table;
    // The slot lies inside the local table, so both pointers are good only until this function
    // returns.
    own_slot = &table.slots[0];
    mumble_link = links.mumble.data();
    host_link = links.host.data();
    // The Direct3D layer's stand-in with its objects made; pre_render never draws.
    testing::fog_ready = true;
    world_fog = testing::recording_world_fog;
    for (auto _ : state) {
        pre_render();
        benchmark::DoNotOptimize(compass_snapshot);
    }
    // Tested once, on the last frame's snapshot and outside the timing, so that a frame that
    // stopped early is reported as an error and not as a fast result.
    if (!compass_snapshot.valid || compass_snapshot.ui_size != 2) {
        state.SkipWithError("the frame was not fully active");
    }
    slot_view = nullptr;
    own_slot = nullptr;
}
BENCHMARK(BM_pre_render);

void BM_fog_constants(benchmark::State& state) {
    // The last value matches the record's size below: 2560 / 1440 = 16 / 9. The second vector is
    // not of unit length; its squares add up to 0.94.
    CameraBlock camera{{1, 2, 3}, {0.3f, -0.2f, 0.9f}, {0, 1, 0}, 1.0f, 16.0f / 9.0f};
    StageRecord record{};
    record.width = 2560;
    record.height = 1440;
    record.depth_scale = 1000.0f;
    const FogParams params{{4, 5, 6}, 22.86f, 7.62f, {0.1f, 0.11f, 0.13f}, 0.35f, 12.0f};
    for (auto _ : state) {
        // Makes the compiler assume the camera may have changed, so that it cannot work the frame
        // out once and reuse it in every iteration.
        benchmark::DoNotOptimize(camera);
        const auto frame = camera_frame(camera);
        FogConstants constants = make_fog_constants(*frame, camera, record, params);
        benchmark::DoNotOptimize(constants);
    }
}
BENCHMARK(BM_fog_constants);

}  // namespace
}  // namespace mistveil

BENCHMARK_MAIN();
