// The shipped shaders on a real Direct3D 11 device, at the cases where their
// maths has a known answer: the ray through the middle pixel of a 101-pixel
// viewport is exactly (0, 0, 1).
#include <gtest/gtest.h>

#include <cstring>

#include "d3d_harness.h"
#include "straight_ahead.h"

namespace mistveil::fog_test {
namespace {

using fog_reference::DepthImage;

constexpr unsigned size = 101;  // the centre (50.5, 50.5) of pixel (50, 50) gives uv = 0.5
constexpr unsigned middle = 50 * size + 50;

Harness& harness() {
    static Harness instance;
    return instance;
}

class Shaders : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(harness().error(), ""); }
};

ShaderConstants straight_ahead() { return fog_reference::straight_ahead(float(size)); }

DepthImage uniform(float stored) { return {1, 1, {stored}}; }

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct CoverageCase {
    float stored;
    float edge_m;
    float alpha;
    bool exact;
};

class Coverage : public Shaders, public testing::WithParamInterface<CoverageCase> {};

TEST_P(Coverage, AlphaAtTheGivenDepth) {
    const CoverageCase& k = GetParam();
    ShaderConstants c = straight_ahead();
    c.edge_m = k.edge_m;
    const DepthImage depth = uniform(k.stored);
    const auto frame = harness().draw_fog(c, depth, size, size);
    ASSERT_EQ(frame.size(), std::size_t(size) * size);
    const float alpha = frame[middle].w;
    if (k.exact)
        EXPECT_EQ(alpha, k.alpha);
    else
        EXPECT_NEAR(alpha, k.alpha, 1e-5f);
    EXPECT_NEAR(alpha, fog_reference::fog_pixel(c, depth, 50.5f, 50.5f).alpha, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Table, Coverage,
                         testing::Values(CoverageCase{0.5f, 10.0f, 1.0f, true},     // d = 50, band 25 to 35
                                         CoverageCase{0.3f, 10.0f, 0.5f, false},    // d = 30
                                         CoverageCase{0.2f, 10.0f, 0.0f, true},     // d = 20
                                         CoverageCase{0.3f, 0.0f, 1.0f, true},      // no band, d = 30
                                         CoverageCase{0.299f, 0.0f, 0.0f, true}));  // no band, d = 29.9

TEST_F(Shaders, TheTriangleCoversEveryPixelOnce) {
    // The sentinel of the cleared target survives nowhere; the viewport is odd-sized
    // and wider than high so that the far corner lies well inside the triangle's edge.
    ShaderConstants c = straight_ahead();
    c.viewport_size[0] = 37.0f;
    c.viewport_size[1] = 23.0f;
    const auto frame = harness().draw_fog(c, uniform(0.5f), 37, 23);
    ASSERT_EQ(frame.size(), 37u * 23u);
    for (std::size_t i = 0; i < frame.size(); ++i) ASSERT_EQ(frame[i].w, 1.0f) << "pixel " << i;
}

struct ExitCase {
    const char* what;
    float camera_z;
    float centre_y;
    float expected;
};

class DepthLimit : public Shaders, public testing::WithParamInterface<ExitCase> {};

TEST_P(DepthLimit, OutputsTheExitDepthInTextureUnits) {
    const ExitCase& k = GetParam();
    ShaderConstants c = straight_ahead();
    c.camera_position[2] = k.camera_z;
    c.centre[1] = k.centre_y;
    const auto frame = harness().draw_depth_limit(c, size, size);
    ASSERT_EQ(frame.size(), std::size_t(size) * size);
    if (k.expected == 0.0f)
        EXPECT_EQ(frame[middle], 0.0f) << k.what;
    else
        EXPECT_NEAR(frame[middle], k.expected, 1e-6f) << k.what;
    EXPECT_NEAR(frame[middle], fog_reference::depth_limit_pixel(c, 50.5f, 50.5f), 1e-6f) << k.what;
}

INSTANTIATE_TEST_SUITE_P(Table, DepthLimit,
                         testing::Values(ExitCase{"eye at the centre", 0.0f, 0.0f, 0.3f},
                                         ExitCase{"eye 100 m behind the centre", -100.0f, 0.0f, 1.3f},
                                         ExitCase{"ray passes 100 m from the centre", 0.0f, 100.0f, 0.0f}));

TEST_F(Shaders, DepthLimitIsZeroWhereTheSphereLiesBehindTheEye) {
    ShaderConstants c = straight_ahead();
    c.camera_position[2] = 100.0f;  // the sphere is 100 m behind, every ray leaves it before the eye
    c.tan_half_x = c.tan_half_y = 0.25f;
    const auto frame = harness().draw_depth_limit(c, size, size);
    ASSERT_EQ(frame.size(), std::size_t(size) * size);
    for (float value : frame) ASSERT_EQ(value, 0.0f);
}

TEST_F(Shaders, NoMistGivesExactlyTheColourEverywhere) {
    ShaderConstants c = straight_ahead();
    c.mist = 0.0f;
    c.time_s = 1234.5f;
    c.tan_half_x = c.tan_half_y = 1.5f;
    DepthImage depth{64, 64, {}};
    for (unsigned i = 0; i < 64 * 64; ++i) depth.texels.push_back(0.01f * float(i % 97));
    const auto frame = harness().draw_fog(c, depth, size, size);
    ASSERT_EQ(frame.size(), std::size_t(size) * size);
    // Where the fog covers the pixel: a pixel of alpha 0 stops before its colour.
    std::size_t covered = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (frame[i].w == 0.0f) continue;
        ++covered;
        ASSERT_TRUE(same_bits(frame[i].x, c.colour[0]) && same_bits(frame[i].y, c.colour[1]) &&
                    same_bits(frame[i].z, c.colour[2]))
            << "pixel " << i << ": " << frame[i].x << " " << frame[i].y << " " << frame[i].z;
    }
    EXPECT_GT(covered, frame.size() / 2);
}

TEST_F(Shaders, ARayThatMissesTheOuterSphereGivesExactlyTheColour) {
    ShaderConstants c = straight_ahead();
    c.centre[1] = 100.0f;  // band 25 to 35: the straight ray passes 100 m away
    c.mist = 1.0f;
    const DepthImage depth = uniform(0.5f);
    ASSERT_EQ(fog_reference::fog_pixel(c, depth, 50.5f, 50.5f).exit, 0.0f);
    const auto frame = harness().draw_fog(c, depth, size, size);
    ASSERT_EQ(frame.size(), std::size_t(size) * size);
    EXPECT_TRUE(same_bits(frame[middle].x, c.colour[0]));
    EXPECT_TRUE(same_bits(frame[middle].y, c.colour[1]));
    EXPECT_TRUE(same_bits(frame[middle].z, c.colour[2]));
}

TEST_F(Shaders, MistAtTheLatticeOriginIsTheHashOfTheOrigin) {
    // The eye 70 m before a centre at z = -35 with an outer radius of 35: the middle
    // ray leaves the outer sphere at the world origin, so with time 0 both noise
    // evaluations sit on the lattice corner (0, 0, 0) and n = hash(0, 0, 0).
    ShaderConstants c = straight_ahead();
    c.camera_position[2] = -70.0f;
    c.centre[2] = -35.0f;
    c.time_s = 0.0f;
    c.mist = 1.0f;
    c.colour[0] = c.colour[1] = c.colour[2] = 1.0f;
    const float hash = fog_reference::hash({0.0f, 0.0f, 0.0f});
    EXPECT_NEAR(hash, 0.056f, 0.001f);
    EXPECT_EQ(fog_reference::value_noise({0.0f, 0.0f, 0.0f}), hash);
    const auto frame = harness().draw_fog(c, uniform(1.0f), size, size);
    ASSERT_EQ(frame.size(), std::size_t(size) * size);
    const float shade = 1.0f + 2.0f * (hash - 0.5f);  // about 0.11
    EXPECT_NEAR(frame[middle].x, shade, 1e-4f);
    EXPECT_NEAR(frame[middle].y, shade, 1e-4f);
    EXPECT_NEAR(frame[middle].z, shade, 1e-4f);
}

TEST_F(Shaders, HalfSizeDepthTextureIsReadAtTheTruncatedTexel) {
    // Only texel (25, 25) is far; pixel centres 50.5 and 51.5 map to 25.25 and 25.75.
    ShaderConstants c = straight_ahead();
    c.viewport_size[0] = c.viewport_size[1] = 100.0f;
    DepthImage depth{50, 50, std::vector<float>(50 * 50, 0.05f)};  // d <= 5 sqrt(3): no fog
    depth.texels[25 * 50 + 25] = 1.0f;                             // d >= 100: full fog
    const auto frame = harness().draw_fog(c, depth, 100, 100);
    ASSERT_EQ(frame.size(), 100u * 100u);
    EXPECT_EQ(fog_reference::fog_pixel(c, depth, 50.5f, 50.5f).texel_x, 25u);
    for (unsigned y = 0; y < 100; ++y) {
        for (unsigned x = 0; x < 100; ++x) {
            const bool far_texel = (x == 50 || x == 51) && (y == 50 || y == 51);
            ASSERT_EQ(frame[y * 100 + x].w, far_texel ? 1.0f : 0.0f) << "pixel " << x << ", " << y;
        }
    }
}

TEST_F(Shaders, VertexIdsMakeTheFullScreenTriangle) {
    const auto positions = harness().vertex_positions(5);
    ASSERT_EQ(positions.size(), 5u);
    const Float4 expected[] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}, {-1, -1, 0, 1}, {-1, -1, 0, 1}};
    for (unsigned id = 0; id < 5; ++id) {
        EXPECT_EQ(positions[id].x, expected[id].x) << "id " << id;
        EXPECT_EQ(positions[id].y, expected[id].y) << "id " << id;
        EXPECT_EQ(positions[id].z, expected[id].z) << "id " << id;
        EXPECT_EQ(positions[id].w, expected[id].w) << "id " << id;
        const Float4 reference = fog_reference::fullscreen_vertex(id);
        EXPECT_EQ(reference.x, expected[id].x);
        EXPECT_EQ(reference.y, expected[id].y);
    }
}

}  // namespace
}  // namespace mistveil::fog_test
