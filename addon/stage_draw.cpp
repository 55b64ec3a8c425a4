/*
 * Passes each stage callback to one of two fog draws. The world stage needs a camera and a link
 * record, the overlay stage a draw list and a valid compass snapshot; without them that stage
 * draws nothing. Both work from snapshots as they stand when the callback comes.
 */
#include "addon/stage_draw.h"

#include <algorithm>
#include <array>

#include "addon/graphics.h"
#include "addon/pre_render.h"
#include "settings/settings.h"
#include "fog/minimap/minimap_draw.h"
#include "fog/minimap/minimap_geometry.h"

namespace mistveil {

namespace {

void draw_world_stage(const StageRecord& record) {
    if (record.camera == nullptr || record.link == nullptr) {
        return;
    }
    // A copy, so that the centre read from the link at draw time replaces the snapshot's for this
    // draw only.
    FogParams params = frame_snapshot.params;
    const std::array<float, 3> centre = link_position(record.link);
    std::copy(centre.begin(), centre.end(), params.centre);
    world_fog.draw(record, *record.camera, params);
}

void draw_overlay_stage(const StageRecord& record) {
    // A record without a draw list has nowhere to put the minimap fog.
    if (!compass_snapshot.valid || record.draw_list == nullptr) {
        return;
    }
    const MinimapRect rect =
        minimap_rect(compass_snapshot, static_cast<float>(record.width), static_cast<float>(record.height));
    if (rect.valid) {
        // Colour, opacity and edge come from the live settings, the range from the compass
        // snapshot.
        const MinimapFogStyle style{{settings.colour[0], settings.colour[1], settings.colour[2]},
                                    settings.minimap_opacity,
                                    settings.edge,
                                    compass_snapshot.range};
        draw_minimap_fog(*record.draw_list, rect, style);
    }
}

}  // namespace

void stage_draw(const StageRecord* record) {
    // An inactive frame stops the minimap fog too, even when the compass snapshot is valid.
    if (record == nullptr || !frame_snapshot.active || graphics_released()) {
        return;
    }
    try {
        switch (record->stage) {
            case stage_world:
                draw_world_stage(*record);
                break;
            case stage_overlay:
                draw_overlay_stage(*record);
                break;
            default:
                break;
        }
    } catch (...) {
        // Nothing may leave a callback that Stagehand calls; the frame simply has no fog.
    }
}

}  // namespace mistveil
