// A whole frame of the fog shader on the device against the reference, pixel by
// pixel, for a depth image with a spread of distances, mist and time.
//
// Tolerance:
// - alpha within 1e-4. Alpha is a smoothstep of d with a slope of at most
//   1.5 / (outer - inner) = 0.25 per metre here; d comes from about ten float
//   operations on values under 100 m, so rounding moves it by well under 1e-4 m
//   and alpha by under 3e-5 (the device measures about 1e-6). A band edge off by
//   a centimetre would move alpha by 2.5e-3.
// - colour: the hash ends in frac(p) of a product p of up to 17^3 * 51 (about
//   2.5e5, where one ulp is 0.016), so any rounding difference in that product
//   shows in the hash: llvmpipe's is a few ulps away from IEEE. Each lattice
//   corner is therefore given a range: the product widened by 4 ulps (the whole
//   [0, 1) when that range crosses an integer), from a first multiply-add that
//   is fused or not; a device makes one choice for the whole draw, so the frame
//   must pass under one of the two. The noise interpolation is monotonic in each
//   corner value, so the noise lies between the noise of the lower ends and of
//   the upper ends; those are widened by 1e-3 for the rounding of q (a few ulps
//   of values near 20, times a gradient of at most about 5). The colour must lie
//   in colour * shade over that range, within 1e-5. Rays that miss the outer
//   sphere must give the colour exactly; rays that graze it (|disc| < 1e-4 b^2,
//   where rounding may put them on either side) may take any shade of the mist's
//   span, 1 - mist to 1 + mist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "d3d_harness.h"
#include "ground_camera.h"

namespace mistveil::fog_test {
namespace {

using fog_reference::DepthImage;
using fog_reference::Vec3;

// The eye outside the outer sphere, so that rays near the frame's edges miss it;
// a depth image of 120 x 72 texels (three quarters of the viewport, so no pixel
// centre falls on a texel edge) with slopes, steps and a far sky.
Scene make_scene() {
    Scene s = ground_scene(160, 96);
    ShaderConstants& c = s.constants;
    for (int i = 0; i < 3; ++i) c.centre[i] = c.camera_position[i] + 45.0f * c.forward[i] + (i == 0 ? -6.0f : 0.0f);
    c.range_m = 25.0f;
    c.edge_m = 6.0f;
    c.colour[0] = 0.55f;
    c.colour[1] = 0.6f;
    c.colour[2] = 0.7f;
    c.mist = 0.6f;
    c.time_s = 37.25f;

    s.depth.width = 120;
    s.depth.height = 72;
    for (unsigned y = 0; y < s.depth.height; ++y) {
        for (unsigned x = 0; x < s.depth.width; ++x) {
            float metres = 8.0f + 80.0f * (0.5f + 0.5f * std::sin(0.13f * float(x) + 0.07f * float(y)));
            if ((x / 17 + y / 11) % 3 == 0) metres *= 0.5f;  // steps
            if (y < 8) metres = 5000.0f;                     // sky
            s.depth.texels.push_back(metres / c.depth_scale);
        }
    }
    return s;
}

float frac(float v) { return v - std::floor(v); }

struct Range {
    float lo, hi;
};

// The range of hash(corner) for a device whose first multiply-add is fused or
// not (one choice for the whole draw): the product within 4 ulps.
Range corner_range(const Vec3& corner, bool fused) {
    const float c[3] = {corner.x, corner.y, corner.z};
    float h[3];
    for (int i = 0; i < 3; ++i) {
        const float product = c[i] * 0.3183099f;
        h[i] = 17.0f * frac(fused ? std::fmaf(c[i], 0.3183099f, 0.1f) : product + 0.1f);
    }
    const float p = h[0] * h[1] * h[2] * (h[0] + h[1] + h[2]);
    const float slack = 4.0f * (std::nextafter(p, INFINITY) - p);
    const float lo = p - slack, hi = p + slack;
    if (std::floor(lo) != std::floor(hi)) return {0.0f, 1.0f};
    return {frac(lo), frac(hi)};
}

template <bool fused, bool high>
float corner_bound(const Vec3& corner, const void*) {
    const Range range = corner_range(corner, fused);
    return high ? range.hi : range.lo;
}

float mist_noise(const Vec3& q, fog_reference::CornerValue corner) {
    const Vec3 q2{2.3f * q.x, 2.3f * q.y, 2.3f * q.z};
    return 0.65f * fog_reference::value_noise(q, corner) + 0.35f * fog_reference::value_noise(q2, corner);
}

TEST(CornerRange, HoldsTheReferenceHash) {
    for (float x = -40.0f; x <= 40.0f; x += 1.0f) {
        for (float y : {-3.0f, 0.0f, 7.0f}) {
            const Vec3 corner{x, y, 11.0f};
            const Range range = corner_range(corner, false);
            const float hash = fog_reference::hash(corner);
            ASSERT_LE(range.lo, hash);
            ASSERT_GE(range.hi, hash);
        }
    }
}

struct Outcome {
    int failures = 0;
    std::string first_failures;
    int missed = 0, grazing = 0, partial = 0, wide = 0;
    float worst_alpha = 0.0f;
    std::vector<float> widths;  // of the allowed noise range, where the ray leaves the sphere
};

template <bool fused>
Outcome compare(const Scene& s, const std::vector<Float4>& frame) {
    const ShaderConstants& c = s.constants;
    const Vec3 eye{c.camera_position[0], c.camera_position[1], c.camera_position[2]};
    const Vec3 centre{c.centre[0], c.centre[1], c.centre[2]};
    const float outer = c.range_m + 0.5f * c.edge_m;
    Outcome out;
    auto fail = [&](const std::string& what) {
        if (++out.failures <= 10) out.first_failures += what + "\n";
    };
    for (unsigned y = 0; y < s.height; ++y) {
        for (unsigned x = 0; x < s.width; ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            const auto ref = fog_reference::fog_pixel(c, s.depth, px, py);
            const Float4 got = frame[y * s.width + x];
            const std::string where = "pixel " + std::to_string(x) + ", " + std::to_string(y);
            out.worst_alpha = std::max(out.worst_alpha, std::fabs(got.w - ref.alpha));
            out.partial += ref.alpha > 0.0f && ref.alpha < 1.0f;
            if (!(std::fabs(got.w - ref.alpha) <= 1e-4f))
                fail(where + ": alpha " + std::to_string(got.w) + ", reference " + std::to_string(ref.alpha));

            const Vec3 ray = fog_reference::view_ray(c, px, py);
            const float b =
                2.0f * ((eye.x - centre.x) * ray.x + (eye.y - centre.y) * ray.y + (eye.z - centre.z) * ray.z);
            float shade_lo = 1.0f, shade_hi = 1.0f;
            if (std::fabs(fog_reference::sphere_discriminant(eye, ray, centre, outer)) < 1e-4f * b * b) {
                ++out.grazing;
                shade_lo = 1.0f - c.mist;
                shade_hi = 1.0f + c.mist;
            } else if (ref.exit == 0.0f) {
                ++out.missed;
            } else {
                const float n_lo = mist_noise(ref.q, corner_bound<fused, false>) - 1e-3f;
                const float n_hi = mist_noise(ref.q, corner_bound<fused, true>) + 1e-3f;
                shade_lo = fog_reference::shade_of(c, n_lo);
                shade_hi = fog_reference::shade_of(c, n_hi);
                out.wide += n_hi - n_lo > 0.25f;
                out.widths.push_back(n_hi - n_lo);
            }
            // A pixel of alpha 0 blends to the frame's own colour whatever it writes;
            // the shader stops before the mist there, so its colour is not held to it.
            if (got.w == 0.0f) continue;
            const float rgb[3] = {got.x, got.y, got.z};
            for (int i = 0; i < 3; ++i) {
                const bool ok = shade_lo == shade_hi ? std::memcmp(&rgb[i], &c.colour[i], sizeof(float)) == 0
                                                     : rgb[i] >= c.colour[i] * shade_lo - 1e-5f &&
                                                           rgb[i] <= c.colour[i] * shade_hi + 1e-5f;
                if (!ok)
                    fail(where + " channel " + std::to_string(i) + ": " + std::to_string(rgb[i]) + " outside [" +
                         std::to_string(c.colour[i] * shade_lo) + ", " + std::to_string(c.colour[i] * shade_hi) + "]");
            }
        }
    }
    return out;
}

TEST(Frame, EveryPixelAgreesWithTheReference) {
    Harness harness;
    ASSERT_EQ(harness.error(), "");
    const Scene s = make_scene();
    const auto frame = harness.draw_fog(s.constants, s.depth, s.width, s.height);
    ASSERT_EQ(frame.size(), std::size_t(s.width) * s.height);

    const Outcome unfused = compare<false>(s, frame);
    const Outcome fused = compare<true>(s, frame);
    const bool device_fuses = fused.failures < unfused.failures;
    const Outcome& best = device_fuses ? fused : unfused;
    EXPECT_EQ(best.failures, 0) << "with the first multiply-add " << (device_fuses ? "fused" : "unfused") << ":\n"
                                << best.first_failures;

    // The scene exercises what it is meant to: misses, the soft edge, and a mist
    // whose allowed range is narrow for most pixels.
    const int pixels = int(s.width * s.height);
    EXPECT_GT(best.missed, pixels / 20);
    EXPECT_GT(best.partial, pixels / 20);
    EXPECT_LT(best.grazing, pixels / 100);
    EXPECT_LT(best.wide, pixels / 10);
    std::vector<float> widths = best.widths;
    std::sort(widths.begin(), widths.end());
    std::printf(
        "%d pixels, first multiply-add %s: %d miss the outer sphere, %d graze it, %d in the soft edge, "
        "%d with a noise range over 0.25 (median %.3f, 90th percentile %.3f); worst alpha difference %.2g\n",
        pixels, device_fuses ? "fused" : "unfused", best.missed, best.grazing, best.partial, best.wide,
        widths[widths.size() / 2], widths[widths.size() * 9 / 10], best.worst_alpha);
}

}  // namespace
}  // namespace mistveil::fog_test
