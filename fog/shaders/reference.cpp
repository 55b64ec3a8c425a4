/*
 * Works out for one pixel what the fog pixel shader and the depth-limit shader put out, and keeps
 * the steps in between. Both paths build a ray with view_ray and hand it to sphere_exit. fog_pixel
 * also turns the stored depth into a scene point, whose distance from the centre gives the alpha,
 * and samples noise where the ray leaves the outer sphere, which gives the shade. The functions
 * share no state, so they can be called in any order.
 */
#include "fog/shaders/reference.h"

#include <algorithm>
#include <cmath>

namespace mistveil::fog_reference {
namespace {

Vec3 vec(const float v[3]) { return {v[0], v[1], v[2]}; }
Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(float s, const Vec3& v) { return {s * v.x, s * v.y, s * v.z}; }
float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float frac(float v) { return v - std::floor(v); }
float lerp(float a, float b, float u) { return a + u * (b - a); }

float hash_corner(const Vec3& corner, const void*) { return hash(corner); }

}  // namespace

Float4 fullscreen_vertex(unsigned id) {
    // Ids 0, 1 and 2 give (-1,-1), (3,-1) and (-1,3). The long side passes through (1,1), so one
    // triangle covers the whole clip square.
    const float x = id == 1 ? 3.0f : -1.0f;
    const float y = id == 2 ? 3.0f : -1.0f;
    return {x, y, 0.0f, 1.0f};
}

Vec3 view_ray(const ShaderConstants& c, float px, float py) {
    const float u = px / c.viewport_size[0];
    const float v = py / c.viewport_size[1];
    const float ndc_x = 2.0f * u - 1.0f;
    const float ndc_y = 1.0f - 2.0f * v;
    // Forward has weight 1, so with orthonormal axes the ray parameter is view depth, not distance
    // along the ray.
    return vec(c.forward) + (ndc_x * c.tan_half_x) * vec(c.right) + (ndc_y * c.tan_half_y) * vec(c.up);
}

float sphere_discriminant(const Vec3& eye, const Vec3& ray, const Vec3& centre, float radius) {
    const Vec3 oc = eye - centre;
    const float a = dot(ray, ray);
    const float b = 2.0f * dot(oc, ray);
    const float c = dot(oc, oc) - radius * radius;
    return b * b - 4.0f * a * c;
}

float sphere_exit(const Vec3& eye, const Vec3& ray, const Vec3& centre, float radius) {
    const float disc = sphere_discriminant(eye, ray, centre, radius);
    if (disc < 0.0f) return 0.0f;
    const float a = dot(ray, ray);
    const float b = 2.0f * dot(eye - centre, ray);
    // The larger root is the exit. With the eye at the centre, a unit ray and radius 5, disc is
    // 100 and t is 10 / 2 = 5.
    const float t = (-b + std::sqrt(disc)) / (2.0f * a);
    return std::max(t, 0.0f);
}

float hash(const Vec3& corner) {
    Vec3 h{frac(corner.x * 0.3183099f + 0.1f), frac(corner.y * 0.3183099f + 0.1f), frac(corner.z * 0.3183099f + 0.1f)};
    h = 17.0f * h;
    return frac(h.x * h.y * h.z * (h.x + h.y + h.z));
}

float value_noise(const Vec3& q, CornerValue corner_value, const void* context) {
    if (!corner_value) corner_value = hash_corner;
    const Vec3 i{std::floor(q.x), std::floor(q.y), std::floor(q.z)};
    // floor, not truncation, keeps f in [0, 1) for negative positions: -0.25 lies in cell -1 with
    // f = 0.75.
    const Vec3 f = q - i;
    const Vec3 u{f.x * f.x * (3.0f - 2.0f * f.x), f.y * f.y * (3.0f - 2.0f * f.y), f.z * f.z * (3.0f - 2.0f * f.z)};
    auto at = [&](float dx, float dy, float dz) { return corner_value(i + Vec3{dx, dy, dz}, context); };
    // x first, then the dz = 0 and dz = 1 pairs along y, then z.
    const float x00 = lerp(at(0, 0, 0), at(1, 0, 0), u.x);
    const float x10 = lerp(at(0, 1, 0), at(1, 1, 0), u.x);
    const float x01 = lerp(at(0, 0, 1), at(1, 0, 1), u.x);
    const float x11 = lerp(at(0, 1, 1), at(1, 1, 1), u.x);
    const float y0 = lerp(x00, x10, u.y);
    const float y1 = lerp(x01, x11, u.y);
    return lerp(y0, y1, u.z);
}

float shade_of(const ShaderConstants& c, float noise) { return 1.0f + 2.0f * c.mist * (noise - 0.5f); }

FogPixel fog_pixel(const ShaderConstants& c, const DepthImage& depth, float px, float py) {
    FogPixel p{};
    const Vec3 ray = view_ray(c, px, py);
    const Vec3 eye = vec(c.camera_position);
    const Vec3 centre = vec(c.centre);

    // The texel under the pixel, by truncation, at mip level 0.
    p.texel_x = unsigned(float(depth.width) * px / c.viewport_size[0]);
    p.texel_y = unsigned(float(depth.height) * py / c.viewport_size[1]);
    // at() does not check its indices, so px and py must lie inside the viewport.
    const float view_depth = depth.at(p.texel_x, p.texel_y) * c.depth_scale;
    const Vec3 scene = eye + view_depth * ray;
    const Vec3 to_scene = scene - centre;
    p.distance = std::sqrt(dot(to_scene, to_scene));

    const float outer = c.range_m + 0.5f * c.edge_m;
    // Range 20 and edge 8 give a band from 16 to 24; distance 18 then has s = 0.25 and alpha
    // 0.15625. An edge wider than twice the range would make inner negative, hence the floor at 0.
    const float inner = std::max(c.range_m - 0.5f * c.edge_m, 0.0f);
    if (inner < outer) {
        const float s = std::clamp((p.distance - inner) * (1.0f / (outer - inner)), 0.0f, 1.0f);
        p.alpha = s * s * (3.0f - 2.0f * s);
    } else {
        // A band of no width would divide by zero above, so it becomes a hard step at the range.
        p.alpha = p.distance >= c.range_m ? 1.0f : 0.0f;
    }

    p.exit = sphere_exit(eye, ray, centre, outer);
    if (p.exit > 0.0f) {
        const Vec3 exit_point = eye + p.exit * ray;
        p.q = 0.25f * exit_point + Vec3{0.15f * c.time_s, 0.0f, 0.105f * c.time_s};
        p.noise = 0.65f * value_noise(p.q) + 0.35f * value_noise(2.3f * p.q);
    } else {
        // 0.5 is the neutral noise: shade_of turns it into exactly 1, whatever the mist.
        p.noise = 0.5f;
    }
    p.shade = shade_of(c, p.noise);
    p.output = {c.colour[0] * p.shade, c.colour[1] * p.shade, c.colour[2] * p.shade, p.alpha};
    return p;
}

float depth_limit_pixel(const ShaderConstants& c, float px, float py) {
    const Vec3 ray = view_ray(c, px, py);
    // Dividing by depth_scale undoes the scaling fog_pixel applies on reading, so the result is in
    // the texture's own units.
    return sphere_exit(vec(c.camera_position), ray, vec(c.centre), c.range_m) / c.depth_scale;
}

}  // namespace mistveil::fog_reference
