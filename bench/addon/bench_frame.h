// One frame's records as the sandbox hands them to the addon, and the
// addon's callbacks in the sandbox's order, for the frame benchmarks: the
// game's records in gameplay with the compass at the bottom right of a
// 1920 × 1080 screen, turning with the camera, and the character off the
// map's centre, so that the minimap fog's solid ring is clipped on every
// side; Stagehand's table compatible, with the addon holding slot 0.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "addon/host.h"
#include "addon/graphics.h"
#include "addon/pre_render.h"
#include "settings/settings.h"
#include "addon/stage_draw.h"
#include "bench/support/other_memory.h"
#include "stagehand/slots.h"
#include "tests/support/link_records.h"

namespace mistveil::testing {

class BenchFrame {
public:
    BenchFrame() {
        links_.set_identity(u"{\"name\":\"Tarnwick\",\"profession\":4,\"map_id\":50,\"fov\":0.873,\"uisz\":1}");
        links_.set_ui_state(ui_compass_rotates);
        links_.put(link_compass_width_offset, std::uint16_t{256});
        links_.put(link_compass_height_offset, std::uint16_t{256});
        links_.put(link_map_centre_offset, 1000.0f);
        links_.put(link_map_centre_offset + 4, 2000.0f);
        links_.put(link_map_scale_offset, 1.0f);
        move(0);
        table_.host_version = table_.oldest_client_version = stagehand_protocol_version;
        slot_view = &table_;
        own_slot = &table_.slots[0];
        mumble_link = links_.mumble.data();
        host_link = links_.host.data();
        settings = Settings{};
        world.stage = stage_world;
        world.width = 1920;
        world.height = 1080;
        world.depth_scale = 1000.0f;
        world.camera = &camera_;
        world.link = links_.mumble.data();
        overlay.stage = stage_overlay;
        overlay.width = 1920;
        overlay.height = 1080;
    }
    ~BenchFrame() {
        slot_view = nullptr;
        own_slot = nullptr;
        mumble_link = nullptr;
        host_link = nullptr;
    }
    BenchFrame(const BenchFrame&) = delete;
    BenchFrame& operator=(const BenchFrame&) = delete;

    // Frame i's position and compass: a step of a few centimetres and a turn
    // of a tenth of a degree a frame, going round every 1000 frames.
    void move(int i) {
        const float t = static_cast<float>(i % 1000);
        links_.set_position(10.0f + 0.05f * t, 2.0f, -30.0f);
        links_.put(link_player_map_offset, 1030.0f + 0.02f * t);
        links_.put(link_player_map_offset + 4, 2000.0f);
        links_.put(link_compass_rotation_offset, 0.7f + 0.0017f * t);
    }

    // The addon's part of the frame: the pre-render update, the world stage,
    // the overlay stage into `draw_list`, the post-render count.
    void run(ImDrawList* draw_list) {
        overlay.draw_list = draw_list;
        pre_render();
        stage_draw(&world);
        stage_draw(&overlay);
        post_render();
    }
    // The same, timed: its seconds on the steady clock, for a manual-time benchmark.
    double timed_run(ImDrawList* draw_list) {
        const auto start = std::chrono::steady_clock::now();
        run(draw_list);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // The stage records; a Direct3D world stage fills in its views.
    StageRecord world{};
    StageRecord overlay{};

private:
    LinkRecords links_;
    SlotTable table_{};
    CameraBlock camera_{{10, 3, -35}, {0.1f, -0.2f, 0.97f}, {0, 1, 0}, 1.0f, 16.0f / 9.0f};
};

// What the game does to the caches between two frames of the addon, for the
// cold cases: it reads this much other memory, one load a line. Twice the
// largest level-2 cache of today's cores, so that nothing of the addon's is
// left in level 1 or 2 when its next frame begins.
inline constexpr std::size_t other_memory_bytes = std::size_t{4} << 20;

}  // namespace mistveil::testing
