// The world fog's constant buffer and the camera frame it is built from.
// Portable: the Direct3D layer only copies the finished rows.
#pragma once

#include <cstddef>
#include <optional>

#include "records/snapshots.h"
#include "records/stagehand_wire.h"

namespace mistveil {

// Seven rows of four floats, as the fog shaders read constant buffer slot 0.
struct FogConstants {
    float camera_position[3];
    float depth_scale;
    float right[3];
    float tan_half_x;
    float up[3];
    float tan_half_y;
    float forward[3];
    float range_m;
    float centre[3];
    float edge_m;
    float colour[3];
    float unused_5w;  // always 0
    float viewport_size[2];
    float mist;
    float time_s;
};
static_assert(sizeof(FogConstants) == 112);
static_assert(offsetof(FogConstants, depth_scale) == 12);
static_assert(offsetof(FogConstants, right) == 16);
static_assert(offsetof(FogConstants, tan_half_x) == 28);
static_assert(offsetof(FogConstants, up) == 32);
static_assert(offsetof(FogConstants, tan_half_y) == 44);
static_assert(offsetof(FogConstants, forward) == 48);
static_assert(offsetof(FogConstants, range_m) == 60);
static_assert(offsetof(FogConstants, centre) == 64);
static_assert(offsetof(FogConstants, edge_m) == 76);
static_assert(offsetof(FogConstants, colour) == 80);
static_assert(offsetof(FogConstants, unused_5w) == 92);
static_assert(offsetof(FogConstants, viewport_size) == 96);
static_assert(offsetof(FogConstants, mist) == 104);
static_assert(offsetof(FogConstants, time_s) == 108);

// An orthonormal camera frame and the tangents of the half fields of view.
struct CameraFrame {
    float forward[3];
    float right[3];
    float up[3];
    float tan_half_x;
    float tan_half_y;
};

// f = normalise(direction), r = normalise(up × f), u = f × r. Empty when the
// frame is undefined: a zero (or non-finite) direction, or one parallel to the
// up vector; drawing with it would cover the screen with NaNs.
std::optional<CameraFrame> camera_frame(const CameraBlock& camera);

// All seven rows for one draw of the pass.
FogConstants make_fog_constants(const CameraFrame& frame, const CameraBlock& camera, const StageRecord& record,
                                const FogParams& params);

}  // namespace mistveil
