/*
 * Turns a camera's direction, up vector and field of view into an orthonormal frame, then packs
 * that frame with the camera position, the stage record and the fog settings into the shader's
 * constant rows. camera_frame has to succeed first, because make_fog_constants copies the frame
 * without checking it. Neither keeps any state between calls.
 */
#include "fog/fog_constants.h"

#include <cmath>

namespace mistveil {
namespace {

struct Vec3 {
    float x, y, z;
};

Vec3 load(const float v[3]) { return {v[0], v[1], v[2]}; }

void store(const Vec3& v, float out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Vec3 scale(const Vec3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

// Below this, up × f is rounding noise rather than a direction: |up × f| is
// |up| sin(angle), so this is an angle of about 0.0001 degrees.
constexpr float parallel_tolerance = 2e-6f;

}  // namespace

// For a direction of (0, 0, 2) and an up of (0, 1, 0), f is (0, 0, 1), r is (1, 0, 0) and u is (0,
// 1, 0).
std::optional<CameraFrame> camera_frame(const CameraBlock& camera) {
    const Vec3 direction = load(camera.direction);
    const float direction_length = length(direction);
    // The negated comparison also rejects NaN, which fails every ordering test; isfinite rejects a
    // length that overflowed.
    if (!(direction_length > 0.0f) || !std::isfinite(direction_length)) {
        return std::nullopt;
    }
    const Vec3 f = scale(direction, 1.0f / direction_length);

    const Vec3 up_block = load(camera.up);
    const float up_length = length(up_block);
    const Vec3 side = cross(up_block, f);
    const float side_length = length(side);
    // Scaling the tolerance by the up vector's length makes this a test of the angle alone. A zero
    // up vector fails too, since 0 > 0 is false.
    if (!(side_length > parallel_tolerance * up_length) || !std::isfinite(side_length)) {
        return std::nullopt;
    }
    const Vec3 r = scale(side, 1.0f / side_length);
    // f and r are perpendicular unit vectors, so u needs no normalising.
    const Vec3 u = cross(f, r);

    CameraFrame frame{};
    store(f, frame.forward);
    store(r, frame.right);
    store(u, frame.up);
    // A vertical field of pi/2 radians gives 1 here, and an aspect of 2 then gives 2 across.
    frame.tan_half_y = std::tan(0.5f * camera.fov_y);
    frame.tan_half_x = frame.tan_half_y * camera.aspect;
    return frame;
}

FogConstants make_fog_constants(const CameraFrame& frame, const CameraBlock& camera, const StageRecord& record,
                                const FogParams& params) {
    FogConstants c{};
    for (int i = 0; i < 3; ++i) {
        c.camera_position[i] = camera.position[i];
        c.right[i] = frame.right[i];
        c.up[i] = frame.up[i];
        c.forward[i] = frame.forward[i];
        c.centre[i] = params.centre[i];
        c.colour[i] = params.colour[i];
    }
    c.depth_scale = record.depth_scale;
    c.tan_half_x = frame.tan_half_x;
    c.tan_half_y = frame.tan_half_y;
    c.range_m = params.range_m;
    c.edge_m = params.edge_m;
    c.unused_5w = 0.0f;
    c.viewport_size[0] = static_cast<float>(record.width);
    c.viewport_size[1] = static_cast<float>(record.height);
    c.mist = params.mist;
    c.time_s = params.time_s;
    return c;
}

}  // namespace mistveil
