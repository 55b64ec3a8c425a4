// The scene of the whole-frame tests, and their camera: an eye at (12.5, 3.25,
// -40) looking down at the ground, a frame built as the world pass builds it, a
// vertical field of view of 1 rad, and a depth scale of 100.
#pragma once

#include <algorithm>
#include <cmath>

#include "fog/shaders/reference.h"

namespace mistveil::fog_test {

struct Scene {
    fog_reference::ShaderConstants constants{};
    fog_reference::DepthImage depth;
    unsigned width, height;
};

inline void ground_camera(fog_reference::ShaderConstants& c, unsigned width, unsigned height) {
    auto cross = [](const float a[3], const float b[3], float out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto normalise = [](float v[3]) {
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; ++i) v[i] /= length;
    };
    const float eye[3] = {12.5f, 3.25f, -40.0f};
    const float direction[3] = {0.5f, -0.17f, 0.85f};
    const float up_block[3] = {0.0f, 1.0f, 0.0f};
    std::copy(eye, eye + 3, c.camera_position);
    std::copy(direction, direction + 3, c.forward);
    normalise(c.forward);
    cross(up_block, c.forward, c.right);
    normalise(c.right);
    cross(c.forward, c.right, c.up);
    c.tan_half_y = std::tan(0.5f);
    c.tan_half_x = c.tan_half_y * (float(width) / float(height));
    c.viewport_size[0] = float(width);
    c.viewport_size[1] = float(height);
    c.depth_scale = 100.0f;
}

// A width × height frame with that camera; the rest is the test's.
inline Scene ground_scene(unsigned width, unsigned height) {
    Scene s{{}, {}, width, height};
    ground_camera(s.constants, width, height);
    return s;
}

}  // namespace mistveil::fog_test
