// The fog shaders' maths in plain C++ with 32-bit floats, step by step as the
// fog is defined: what the tests hold the device's pictures against.
#pragma once

#include <cstddef>
#include <vector>

#include "fog/fog_constants.h"

namespace mistveil::fog_reference {

// Constant buffer slot 0 as the shaders read it: the rows the world pass uploads.
using ShaderConstants = FogConstants;

struct Vec3 {
    float x, y, z;
};

struct Float4 {
    float x, y, z, w;
};

// The first channel of a depth texture, row by row.
struct DepthImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<float> texels;

    float at(unsigned x, unsigned y) const { return texels[std::size_t(y) * width + x]; }
};

// Full-screen vertex shader: the clip-space position of vertex `id`.
Float4 fullscreen_vertex(unsigned id);

// The unnormalised view ray through the pixel whose position input is (px, py).
Vec3 view_ray(const ShaderConstants& c, float px, float py);

// b^2 - 4ac of |eye + t ray - centre|^2 = radius^2: negative when the ray misses.
float sphere_discriminant(const Vec3& eye, const Vec3& ray, const Vec3& centre, float radius);

// The ray parameter at which eye + t ray leaves the sphere; 0 when the ray misses
// it or leaves it behind the eye.
float sphere_exit(const Vec3& eye, const Vec3& ray, const Vec3& centre, float radius);

float hash(const Vec3& corner);

// Value noise whose lattice values come from `corner_value` (hash by default).
using CornerValue = float (*)(const Vec3& corner, const void* context);
float value_noise(const Vec3& q, CornerValue corner_value = nullptr, const void* context = nullptr);

// Every intermediate of the fog pixel shader that a test may look at.
struct FogPixel {
    unsigned texel_x, texel_y;
    float distance;  // d
    float alpha;
    float exit;   // t on the band's outer sphere
    Vec3 q;       // the mist's noise position (meaningful when exit > 0)
    float noise;  // n
    float shade;
    Float4 output;
};

FogPixel fog_pixel(const ShaderConstants& c, const DepthImage& depth, float px, float py);

// shade = 1 + 2 mist (n - 0.5).
float shade_of(const ShaderConstants& c, float noise);

// Depth-limit pixel shader: the first channel of its output.
float depth_limit_pixel(const ShaderConstants& c, float px, float py);

}  // namespace mistveil::fog_reference
