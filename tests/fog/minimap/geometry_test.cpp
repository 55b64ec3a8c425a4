// The minimap's placement on the screen and the fog triangles over it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fog/minimap/minimap_geometry.h"
#include "tests/support/example_compass.h"
#include "tests/fog/minimap/support/fog_lists.h"

namespace mistveil {
namespace {

using testing::add_ring;
using testing::minimap_fog_triangles;

using testing::example_compass;

float distance(float x, float y, const MinimapRect& rect) { return std::hypot(x - rect.centre_x, y - rect.centre_y); }

// Half the cross product of two sides, without its sign, so triangles of opposite winding add up
// instead of cancelling. The coordinates are widened to double before subtracting, which keeps
// rounding out of the small triangles.
double triangle_area(const FogVertex& a, const FogVertex& b, const FogVertex& c) {
    return 0.5 * std::abs((double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y));
}

// Sums the list three vertices at a time. Overlapping triangles count twice and gaps not at all,
// so a sum equal to the expected area speaks against both. Writing i + 2 on the left avoids the
// unsigned wrap that size() - 2 would have on an empty list.
double total_area(const std::vector<FogVertex>& v) {
    double area = 0;
    for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
        area += triangle_area(v[i], v[i + 1], v[i + 2]);
    }
    return area;
}

// The area of the 128-gon that the ring's inner side follows.
double inscribed_area(double r) { return 0.5 * 128 * r * r * std::sin(2 * std::numbers::pi / 128); }

// The small tolerance is for the cuts at the sides, which are interpolated in float and can land a
// rounding error off.
void expect_inside(const std::vector<FogVertex>& v, const MinimapRect& rect) {
    for (const FogVertex& p : v) {
        ASSERT_GE(p.x, rect.left - 1e-3f);
        ASSERT_LE(p.x, rect.right + 1e-3f);
        ASSERT_GE(p.y, rect.top - 1e-3f);
        ASSERT_LE(p.y, rect.bottom + 1e-3f);
    }
}

// At scale 1 all values are whole, so they are compared exactly: bottom 1080 - 37 = 1043, top 1043
// - 256 = 787, left 1920 - 256 = 1664, and the centre half-way between the sides.
TEST(MinimapRect, BottomRightAt1920By1080) {
    const MinimapRect rect = minimap_rect(example_compass(1, false), 1920, 1080);
    ASSERT_TRUE(rect.valid);
    EXPECT_EQ(rect.left, 1664.0f);
    EXPECT_EQ(rect.right, 1920.0f);
    EXPECT_EQ(rect.bottom, 1043.0f);
    EXPECT_EQ(rect.top, 787.0f);
    EXPECT_EQ(rect.centre_x, 1792.0f);
    EXPECT_EQ(rect.centre_y, 915.0f);
    EXPECT_EQ(rect.radius, 50.0f);
}

// At scale 0.9 the side is 256 × 0.9 = 230.4 px. It hangs from 1 px below the top of the screen,
// so the bottom is 231.4, and the left is 1920 - 230.4 = 1689.6.
TEST(MinimapRect, TopRightAtSmallestInterface) {
    const MinimapRect rect = minimap_rect(example_compass(0, true), 1920, 1080);
    ASSERT_TRUE(rect.valid);
    EXPECT_FLOAT_EQ(rect.top, 1.0f);
    EXPECT_FLOAT_EQ(rect.bottom, 231.4f);
    EXPECT_FLOAT_EQ(rect.left, 1689.6f);
    EXPECT_EQ(rect.right, 1920.0f);
    EXPECT_FLOAT_EQ(rect.centre_y, (1.0f + 231.4f) * 0.5f);
    EXPECT_FLOAT_EQ(rect.radius, 50.0f * 0.9f);
}

struct InterfaceCase {
    std::int32_t ui_size;
    float scale;
    // In whole pixels, near 37 times the scale: 37 × 1.224 = 45.3 gives 45.
    float bottom_margin;
};

class MinimapRectInterface : public ::testing::TestWithParam<InterfaceCase> {};

TEST_P(MinimapRectInterface, ScaleAndMarginFollowTheClampedSize) {
    const MinimapRect rect = minimap_rect(example_compass(GetParam().ui_size, false), 1920, 1080);
    ASSERT_TRUE(rect.valid);
    EXPECT_FLOAT_EQ(rect.right - rect.left, 256 * GetParam().scale);
    EXPECT_FLOAT_EQ(rect.bottom, 1080 - GetParam().bottom_margin);
    EXPECT_FLOAT_EQ(rect.bottom - rect.top, 256 * GetParam().scale);
    EXPECT_FLOAT_EQ(rect.radius, 50 * GetParam().scale);
}

// Sizes -1 and 7 lie outside the known ones and expect the values of 0 and 3, the nearest ends.
INSTANTIATE_TEST_SUITE_P(Sizes, MinimapRectInterface,
                         ::testing::Values(InterfaceCase{-1, 0.9f, 33}, InterfaceCase{0, 0.9f, 33},
                                           InterfaceCase{1, 1.0f, 37}, InterfaceCase{2, 1.111f, 41},
                                           InterfaceCase{3, 1.224f, 45}, InterfaceCase{7, 1.224f, 45}));

TEST(MinimapRect, NoCompassSizeOrScaleGivesNoFog) {
    // The plus turns each lambda into a plain function pointer. Without it every lambda has a type
    // of its own and the braced list has no common type to loop over. NaN is among the cases
    // because it fails every ordered comparison: a test for scale <= 0 would let it through.
    for (const auto spoil : {+[](CompassSnapshot& c) { c.width = 0; }, +[](CompassSnapshot& c) { c.height = 0; },
                             +[](CompassSnapshot& c) { c.map_scale = 0; }, +[](CompassSnapshot& c) { c.width = -5; },
                             +[](CompassSnapshot& c) { c.map_scale = std::nanf(""); }}) {
        // A fresh compass each time, so that only one value is bad in each pass.
        CompassSnapshot compass = example_compass(1, false);
        spoil(compass);
        EXPECT_FALSE(minimap_rect(compass, 1920, 1080).valid);
    }
}

TEST(MinimapRect, CharacterOffsetScalesWithMapScaleAndTurnsWithTheCompass) {
    CompassSnapshot compass = example_compass(1, false);
    compass.map_scale = 2;
    compass.player_x += 20;  // 10 px at map scale 2
    compass.rotation = std::numbers::pi_v<float> / 2;
    MinimapRect rect = minimap_rect(compass, 1920, 1080);
    EXPECT_FLOAT_EQ(rect.centre_x, 1792 + 10);  // rotation ignored while it is off
    EXPECT_FLOAT_EQ(rect.centre_y, 915);
    EXPECT_FLOAT_EQ(rect.radius, 25);

    compass.rotation_enabled = true;
    rect = minimap_rect(compass, 1920, 1080);
    // The quarter turn takes the offset (10, 0) to (0, 10), which is downwards on the screen. The
    // cosine of the float nearest to π / 2 is not quite 0, hence the tolerance.
    EXPECT_NEAR(rect.centre_x, 1792, 1e-3);
    EXPECT_NEAR(rect.centre_y, 915 + 10, 1e-3);
}

TEST(MinimapFogTriangles, ExampleBandAndSolidRingCoverTheRectOutsideTheInnerCircle) {
    const MinimapRect rect = minimap_rect(example_compass(1, false), 1920, 1080);
    const std::vector<FogVertex> v = minimap_fog_triangles(rect, 12.5f);
    ASSERT_EQ(v.size() % 3, 0u);
    expect_inside(v, rect);
    // The band (43.75 to 56.25 px) lies wholly inside the compass: two triangles per segment.
    const std::size_t band_vertices = 128 * 6;
    // The band comes first in the list, 128 segments of six vertices, and the solid ring follows.
    // The loop tells them apart by index alone, so it depends on that order.
    ASSERT_GT(v.size(), band_vertices);
    float nearest = 1e9f, farthest = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const float d = distance(v[i].x, v[i].y, rect);
        nearest = std::min(nearest, d);
        farthest = std::max(farthest, d);
        if (i < band_vertices) {
            // Coverage grows evenly across the band: 0 at 43.75 px, a half at the range of 50 px
            // and 1 at 56.25 px.
            EXPECT_NEAR(v[i].alpha, std::clamp((d - 43.75f) / 12.5f, 0.0f, 1.0f), 1e-4f) << i;
        } else {
            ASSERT_GE(d, 56.25f - 1e-3f) << i;
            ASSERT_NEAR(v[i].alpha, 1.0f, 1e-5f) << i;  // on the outer circle up to rounding
        }
    }
    EXPECT_NEAR(nearest, 43.75f, 1e-3f);
    EXPECT_NEAR(farthest, std::hypot(128.0f, 128.0f), 1e-2f);  // clipped at the corners
    // Together they cover the compass but the 128-gon inside the band.
    EXPECT_NEAR(total_area(v), 256.0 * 256.0 - inscribed_area(43.75), 0.5);
    // The band measured alone shows that the seam with the solid ring lies at 56.25 px; the total
    // above would not notice a shifted seam.
    const std::vector<FogVertex> band(v.begin(), v.begin() + band_vertices);
    EXPECT_NEAR(total_area(band), inscribed_area(56.25) - inscribed_area(43.75), 0.05);
}

TEST(MinimapFogTriangles, ExampleRingsRunFromTheBandToOnePixelPastTheFarthestCorner) {
    const MinimapRect rect = minimap_rect(example_compass(1, false), 1920, 1080);
    std::vector<FogVertex> expected;
    add_ring(43.75f, 56.25f, rect, FadeBand{43.75f, 56.25f}, expected);
    // The ring reaches a pixel past the corner because its outer side is made of chords, which sag
    // inside the circle by about 0.05 px at this radius. The second call appends behind the first,
    // so the expected list holds band, then ring.
    add_ring(56.25f, 182.01934f, rect, FadeBand{43.75f, 56.25f}, expected);  // corner at 181.01934
    const std::vector<FogVertex> v = minimap_fog_triangles(rect, 12.5f);
    ASSERT_EQ(v.size(), expected.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Positions get a tolerance because the outer radius is written here to five decimals
        // only.
        ASSERT_NEAR(v[i].x, expected[i].x, 1e-3f) << i;
        ASSERT_NEAR(v[i].y, expected[i].y, 1e-3f) << i;
        ASSERT_EQ(v[i].alpha, expected[i].alpha) << i;
    }
}

TEST(MinimapFogTriangles, EdgeOfZeroBuildsOnlyTheSolidRing) {
    const MinimapRect rect = minimap_rect(example_compass(1, false), 1920, 1080);
    // Both widths mean a hard edge: the solid ring starts at the range itself, 50 px, with no
    // half-clear vertex anywhere.
    for (const float edge : {0.0f, -30.0f}) {
        const std::vector<FogVertex> v = minimap_fog_triangles(rect, edge);
        ASSERT_FALSE(v.empty());
        for (const FogVertex& p : v) {
            ASSERT_EQ(p.alpha, 1.0f);
            ASSERT_GE(distance(p.x, p.y, rect), 50.0f - 1e-3f);
        }
        EXPECT_NEAR(total_area(v), 256.0 * 256.0 - inscribed_area(50), 0.5);
    }
}

// The corners are 14.1 px from the character and the band starts at 100 - 40 / 2 = 80 px.
TEST(MinimapFogTriangles, RectangleInsideTheInnerCircleGetsNoFog) {
    MinimapRect rect{1000, 1000, 1020, 1020, 1010, 1010, 100, true};
    EXPECT_TRUE(minimap_fog_triangles(rect, 40).empty());
}

TEST(MinimapFogTriangles, RectangleWhollyPastTheBandIsCoveredWhole) {
    MinimapRect rect{300, 300, 360, 340, 0, 0, 100, true};  // nearest point 424 px away
    const std::vector<FogVertex> v = minimap_fog_triangles(rect, 40);
    expect_inside(v, rect);
    // The band ends at 120 px, so only pieces of the solid ring are left. Cut to the rectangle,
    // they must still add up to its whole area.
    EXPECT_NEAR(total_area(v), 60.0 * 40.0, 1e-2);
    for (const FogVertex& p : v) {
        ASSERT_EQ(p.alpha, 1.0f);
    }
}

TEST(MinimapFogTriangles, NegativeRadiusStillFogsFromTheCharacterOutwards) {
    MinimapRect rect{0, 0, 100, 100, 50, 50, -20, true};
    const std::vector<FogVertex> v = minimap_fog_triangles(rect, 10);  // band 0 to 5 px
    // The full area means that the inner circle has shrunk to a point and leaves no hole round the
    // character.
    EXPECT_NEAR(total_area(v), 100.0 * 100.0, 1e-2);
}

// The rectangle is far larger than the ring, so nothing is cut and each segment keeps its six
// vertices.
TEST(AddRing, SegmentWhollyInsideIsTwoTrianglesInQuadOrder) {
    const MinimapRect rect{-1000, -1000, 1000, 1000, 3, 4, 50, true};
    std::vector<FogVertex> v;
    add_ring(10, 20, rect, FadeBand{10, 20}, v);
    ASSERT_EQ(v.size(), 128u * 6);
    // The angle of one segment, a full turn divided by 128.
    const float t1 = (1 * 6.2831855f) * 0.0078125f;
    // At angle 0 the ring's sides are at 3 + 10 = 13 and 3 + 20 = 23. The corners go inner, outer,
    // then outer and inner at the next angle, and the quad is split along the diagonal from p0 to
    // p2.
    const FogVertex p0{13, 4, 0}, p1{23, 4, 1};
    const FogVertex p2{3 + 20 * std::cos(t1), 4 + 20 * std::sin(t1), 1};
    const FogVertex p3{3 + 10 * std::cos(t1), 4 + 10 * std::sin(t1), 0};
    const FogVertex expected[6] = {p0, p1, p2, p0, p2, p3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, expected[i].x) << i;
        EXPECT_FLOAT_EQ(v[i].y, expected[i].y) << i;
        EXPECT_NEAR(v[i].alpha, expected[i].alpha, 1e-5f) << i;
    }
    // Angles grow towards +y (clockwise on the screen): the second segment starts where the first ends.
    EXPECT_GT(p3.y, 4.0f);
    // Neighbouring segments share their corner, so no crack shows between them.
    EXPECT_FLOAT_EQ(v[6].x, p3.x);
    EXPECT_FLOAT_EQ(v[6].y, p3.y);
}

TEST(AddRing, SegmentsWhollyOutsideAddNothing) {
    // The rectangle sits in the gap between the ring's two sides: inside the inner circle.
    const MinimapRect inner_gap{-5, -5, 5, 5, 0, 0, 50, true};
    std::vector<FogVertex> v;
    // The farthest corner is 7.1 px out, well inside the inner circle of 20 px.
    add_ring(20, 40, inner_gap, FadeBand{20, 40}, v);
    EXPECT_TRUE(v.empty());
    // And beyond the outer circle.
    const MinimapRect beyond{100, 100, 120, 120, 0, 0, 50, true};
    // The nearest corner is 141 px away and the ring ends at 40 px. The list is not cleared in
    // between, as the check above has shown it to be empty.
    add_ring(20, 40, beyond, FadeBand{20, 40}, v);
    EXPECT_TRUE(v.empty());
}

// A ring from radius a to radius b, the band its coverage is taken from, and the coverage expected
// on each of the two circles. The ring need not coincide with the band.
struct AlphaCase {
    float a, b;
    FadeBand band;
    float alpha_at_a, alpha_at_b;
};

class AddRingAlpha : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(AddRingAlpha, CoverageFollowsTheDistanceThroughTheBand) {
    const AlphaCase& c = GetParam();
    const MinimapRect rect{-1000, -1000, 1000, 1000, 0, 0, 0, true};
    std::vector<FogVertex> v;
    add_ring(c.a, c.b, rect, c.band, v);
    ASSERT_EQ(v.size(), 128u * 6);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const float d = std::hypot(v[i].x, v[i].y);
        // Unclipped vertices lie on one of the two circles, so the nearer one tells which coverage
        // to expect.
        const float expected = std::abs(d - c.a) < std::abs(d - c.b) ? c.alpha_at_a : c.alpha_at_b;
        ASSERT_NEAR(v[i].alpha, expected, 1e-4f) << "vertex " << i << " at " << d;
    }
}

// In the second case the inner circle is at (50 - 40) / 20 = 0.5. In the fourth, 30 and 70 px
// would give -0.5 and 1.5 and are held to 0 and 1. A band of no width would divide by zero, so it
// counts as solid.
INSTANTIATE_TEST_SUITE_P(Bands, AddRingAlpha,
                         ::testing::Values(AlphaCase{40, 60, {40, 60}, 0.0f, 1.0f},    // inner and outer circle
                                           AlphaCase{50, 60, {40, 60}, 0.5f, 1.0f},    // half-way
                                           AlphaCase{40, 50, {40, 60}, 0.0f, 0.5f},    //
                                           AlphaCase{30, 70, {40, 60}, 0.0f, 1.0f},    // clamped both sides
                                           AlphaCase{30, 70, {50, 50}, 1.0f, 1.0f},    // no band: solid
                                           AlphaCase{30, 70, {60, 40}, 1.0f, 1.0f}));  // nor a reversed one

}  // namespace
}  // namespace mistveil
