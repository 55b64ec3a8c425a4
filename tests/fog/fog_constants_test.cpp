// The camera frame and the seven rows of the fog's constant buffer.
#include "fog/fog_constants.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace mistveil {
namespace {

using Vec = std::array<float, 3>;

// Copies a bare three-float field of the frame into a Vec, so that dot and expect_near can take
// it.
Vec vec(const float v[3]) { return {v[0], v[1], v[2]}; }
float dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The position is fixed at (1, 2, 3), which the first row in the FogConstants test expects. The
// direction and up vectors go in exactly as given, not normalised, because the tests pass long,
// short, parallel and NaN vectors on purpose.
CameraBlock camera(Vec direction, Vec up, float fov_y = 1.0f, float aspect = 1.5f) {
    CameraBlock c{};
    c.position[0] = 1.0f;
    c.position[1] = 2.0f;
    c.position[2] = 3.0f;
    std::memcpy(c.direction, direction.data(), sizeof c.direction);
    std::memcpy(c.up, up.data(), sizeof c.up);
    c.fov_y = fov_y;
    c.aspect = aspect;
    return c;
}

void expect_near(const float actual[3], const Vec& expected, float tolerance = 1e-6f) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
    }
}

// Right is up × forward here: (0, 1, 0) × (0, 0, 1) = (1, 0, 0). The other order would give (-1,
// 0, 0) and mirror the frame.
TEST(CameraFrame, LooksDownZWithYUpAsTheShadersExpect) {
    const auto frame = camera_frame(camera({0, 0, 1}, {0, 1, 0}));
    ASSERT_TRUE(frame);
    expect_near(frame->forward, {0, 0, 1});
    expect_near(frame->right, {1, 0, 0});
    expect_near(frame->up, {0, 1, 0});
}

TEST(CameraFrame, IsOrthonormalAndRightHandedForTiltedCameras) {
    const Vec cases[][2] = {
        {{0.3f, -0.8f, 2.0f}, {0, 1, 0}},
        {{-5.0f, 0.1f, -0.2f}, {0.1f, 1.0f, 0.05f}},
        {{0.0f, -1.0f, 0.01f}, {0, 1, 0}},  // looking almost straight down
        {{1.0f, 1.0f, 1.0f}, {0, 0, 7}},
    };
    for (const auto& [direction, up] : cases) {
        const auto frame = camera_frame(camera(direction, up));
        ASSERT_TRUE(frame);
        const Vec f = vec(frame->forward), r = vec(frame->right), u = vec(frame->up);
        EXPECT_NEAR(dot(f, f), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(r, r), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(u, u), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(f, r), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(f, u), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(r, u), 0.0f, 1e-5f);
        EXPECT_GT(dot(u, up), 0.0f);  // u leans the way of the block's up
        // Right must also be level with respect to the block's own up, not just to the frame's.
        // Without this, a frame rolled a little about forward would pass the checks above.
        EXPECT_NEAR(dot(r, up), 0.0f, 1e-5f);
        // With f a unit vector, f · direction equals the direction's length only if both point the
        // same way; a reversed f would give the negative. The tolerance grows with the length, to
        // about 5e-4 for the second case.
        const float direction_length = std::sqrt(dot(direction, direction));
        EXPECT_NEAR(dot(f, direction), direction_length, 1e-4f * direction_length);
    }
}

TEST(CameraFrame, LengthsOfDirectionAndUpDoNotMatter) {
    const Vec direction{0.6f, -0.1f, 0.8f};
    const Vec up{0.05f, 1.0f, 0.0f};
    const auto unit = camera_frame(camera(direction, up));
    const auto long_direction = camera_frame(camera({direction[0] * 10, direction[1] * 10, direction[2] * 10}, up));
    const auto long_up = camera_frame(camera(direction, {up[0] * 250, up[1] * 250, up[2] * 250}));
    const auto short_up = camera_frame(camera(direction, {up[0] * 1e-3f, up[1] * 1e-3f, up[2] * 1e-3f}));
    // The loop below dereferences all of these results, so the test has to stop here if one is
    // missing.
    ASSERT_TRUE(unit && long_direction && long_up && short_up);
    for (const auto* other : {&*long_direction, &*long_up, &*short_up}) {
        expect_near(other->forward, vec(unit->forward));
        expect_near(other->right, vec(unit->right));
        expect_near(other->up, vec(unit->up));
    }
}

// The field of view is π/2, so the vertical tangent is tan(π/4) = 1. The horizontal one is that
// times the aspect: 1 × 16/9 = 1.7777778.
TEST(CameraFrame, TangentsOfHalfTheFieldOfView) {
    const auto frame = camera_frame(camera({0, 0, 1}, {0, 1, 0}, 1.5707964f, 16.0f / 9.0f));
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->tan_half_y, 1.0f, 1e-6f);
    EXPECT_NEAR(frame->tan_half_x, 1.7777778f, 1e-5f);
}

// Parallel vectors have a zero cross product, (1, 2, 3) × (2, 4, 6) = 0, so they leave no right
// vector to normalise. NaN makes every ordered comparison false, so a check for a too small length
// has to reject it explicitly or by the way it is phrased.
TEST(CameraFrame, IsUndefinedForZeroOrParallelDirections) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Vec cases[][2] = {
        {{0, 0, 0}, {0, 1, 0}},      // no direction
        {{0, 3, 0}, {0, 1, 0}},      // straight up
        {{0, -0.5f, 0}, {0, 2, 0}},  // straight down
        {{1, 2, 3}, {2, 4, 6}},      // parallel, not along an axis
        {{0, 0, 1}, {0, 0, 0}},      // no up vector
        {{nan, 0, 1}, {0, 1, 0}},   {{inf, 0, 1}, {0, 1, 0}}, {{0, 0, 1}, {0, nan, 0}},
    };
    for (const auto& [direction, up] : cases) {
        // Only the direction is printed, so the missing up and the NaN up both report as "0 0 1".
        EXPECT_FALSE(camera_frame(camera(direction, up))) << direction[0] << " " << direction[1] << " " << direction[2];
    }
}

// The inputs differ enough for a swapped pair of fields to show. The direction has length 2 and
// must arrive as (0, 0, 1); the aspect of 2 gives tangents of 2 and 1 in the last column.
TEST(FogConstants, RowsHoldTheirFieldsInTheShadersOrder) {
    const CameraBlock block = camera({0, 0, 2}, {0, 1, 0}, 1.5707964f, 2.0f);
    const auto frame = camera_frame(block);
    ASSERT_TRUE(frame);
    StageRecord record{};
    record.width = 3840;
    record.height = 2161;
    record.depth_scale = 250.0f;
    const FogParams params{{4, 5, 6}, 22.86f, 7.62f, {0.1f, 0.2f, 0.3f}, 0.35f, 12.5f};

    const FogConstants constants = make_fog_constants(*frame, block, record, params);
    float rows[7][4];
    // Seven rows of four floats are 112 bytes. The raw copy checks where each field lies in
    // memory, which is what a shader reads, whatever the members are called.
    static_assert(sizeof rows == sizeof constants);
    std::memcpy(rows, &constants, sizeof rows);

    const float expected[7][4] = {
        {1, 2, 3, 250},
        {1, 0, 0, 2},
        {0, 1, 0, 1},
        {0, 0, 1, 22.86f},
        {4, 5, 6, 7.62f},
        {0.1f, 0.2f, 0.3f, 0},
        {3840, 2161, 0.35f, 12.5f},
    };
    for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 4; ++col) {
            EXPECT_NEAR(rows[row][col], expected[row][col], 1e-6f) << "row " << row << " col " << col;
        }
    }
}

}  // namespace
}  // namespace mistveil
