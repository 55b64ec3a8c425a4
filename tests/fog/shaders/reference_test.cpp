// The reference against the fog's known answers, natively: it is the oracle of
// the device tests, so it must be right on its own.
#include <gtest/gtest.h>

#include <cmath>

#include "fog/shaders/reference.h"
#include "straight_ahead.h"

namespace mistveil::fog_reference {
namespace {

// In a 100-pixel viewport the position (50, 50) is the exact middle, so the ray runs along +z.
ShaderConstants straight_ahead() { return fog_reference::straight_ahead(100.0f); }

TEST(Reference, CoverageAndExitAtTheGivenDepths) {
    const ShaderConstants c = straight_ahead();
    struct {
        float stored, edge, alpha;
    } cases[] = {
        {0.5f, 10.0f, 1.0f}, {0.3f, 10.0f, 0.5f}, {0.2f, 10.0f, 0.0f}, {0.3f, 0.0f, 1.0f}, {0.299f, 0.0f, 0.0f}};
    // Stored depths are scaled by 100 and the fog edge is centred on 30 m: a width of 10 gives a
    // band of 25 to 35, so 0.3 is its midpoint. A width of 0 leaves a hard step that 29.9 falls
    // short of.
    for (const auto& k : cases) {
        ShaderConstants e = c;
        e.edge_m = k.edge;
        EXPECT_NEAR(fog_pixel(e, {1, 1, {k.stored}}, 50.0f, 50.0f).alpha, k.alpha, 1e-5f) << k.stored << " " << k.edge;
    }
    EXPECT_NEAR(depth_limit_pixel(c, 50.0f, 50.0f), 0.3f, 1e-7f);
    // From 100 m behind the centre the exit is at 100 + 30 = 130 m, stored as 1.3.
    ShaderConstants behind = c;
    behind.camera_position[2] = -100.0f;
    EXPECT_NEAR(depth_limit_pixel(behind, 50.0f, 50.0f), 1.3f, 1e-6f);
    ShaderConstants aside = c;
    aside.centre[1] = 100.0f;
    EXPECT_EQ(depth_limit_pixel(aside, 50.0f, 50.0f), 0.0f);
}

TEST(Reference, MistLeavesTheColourAloneWithoutStrengthOrExit) {
    ShaderConstants c = straight_ahead();
    c.mist = 0.0f;
    const FogPixel calm = fog_pixel(c, {1, 1, {0.5f}}, 50.0f, 50.0f);
    // A positive exit proves that the ray meets the sphere, so it is the zero strength that keeps
    // the colour unchanged.
    EXPECT_GT(calm.exit, 0.0f);
    EXPECT_EQ(calm.output.x, c.colour[0]);
    EXPECT_EQ(calm.output.z, c.colour[2]);
    c.mist = 1.0f;
    c.centre[1] = 100.0f;
    const FogPixel missed = fog_pixel(c, {1, 1, {0.5f}}, 50.0f, 50.0f);
    EXPECT_EQ(missed.exit, 0.0f);
    // Noise of 0.5 is the neutral value: the shade 1 + 2 * mist * (n - 0.5) is then 1.
    EXPECT_EQ(missed.noise, 0.5f);
    EXPECT_EQ(missed.output.y, c.colour[1]);
}

TEST(Reference, NoiseMeetsTheHashAtLatticePointsAndStaysInRange) {
    EXPECT_NEAR(hash({0.0f, 0.0f, 0.0f}), 0.056f, 0.001f);
    for (float x = -3.0f; x <= 3.0f; x += 1.0f) {
        for (float z = -2.0f; z <= 2.0f; z += 1.0f) {
            // Whole-number coordinates leave no fraction to interpolate, so the noise must equal
            // one corner's hash exactly.
            const Vec3 corner{x, 5.0f, z};
            EXPECT_EQ(value_noise(corner), hash(corner));
        }
    }
    for (int i = 0; i < 2000; ++i) {
        const Vec3 q{0.037f * float(i) - 20.0f, std::sin(float(i)) * 9.0f, 0.011f * float(i)};
        const float n = value_noise(q);
        ASSERT_GE(n, 0.0f);
        ASSERT_LT(n, 1.0f);
    }
}

TEST(Reference, VertexIdsAndTheHalfSizeTexel) {
    EXPECT_EQ(fullscreen_vertex(1).x, 3.0f);
    EXPECT_EQ(fullscreen_vertex(1).y, -1.0f);
    EXPECT_EQ(fullscreen_vertex(2).x, -1.0f);
    EXPECT_EQ(fullscreen_vertex(2).y, 3.0f);
    // An id past 2 falls back to the first corner's x.
    EXPECT_EQ(fullscreen_vertex(7).x, -1.0f);
    const DepthImage half{50, 50, std::vector<float>(2500, 0.5f)};
    // 50.5 / 100 * 50 = 25.25, which truncates to texel 25.
    const FogPixel p = fog_pixel(straight_ahead(), half, 50.5f, 50.5f);
    EXPECT_EQ(p.texel_x, 25u);
    EXPECT_EQ(p.texel_y, 25u);
}

}  // namespace
}  // namespace mistveil::fog_reference
