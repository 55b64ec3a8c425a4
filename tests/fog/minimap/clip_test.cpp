// Clipping a polygon to the compass rectangle, checked against a brute-force
// measure of the overlap on random quadrilaterals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "fog/minimap/minimap_geometry.h"
#include "tests/fog/minimap/support/fog_lists.h"

namespace mistveil {
namespace {

using testing::clip_to_rect;

const MinimapRect rect{100, 50, 200, 110, 0, 0, 0, true};

// Positive for polygons that turn clockwise on the screen (x right, y down).
double signed_area(const std::vector<ScreenPoint>& polygon) {
    double twice = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const ScreenPoint& p = polygon[i];
        const ScreenPoint& q = polygon[(i + 1) % polygon.size()];
        twice += double(p.x) * q.y - double(q.x) * p.y;
    }
    return twice * 0.5;
}

// How many times the outline winds round (x, y), with the sign of signed_area.
int winding(const std::vector<ScreenPoint>& polygon, double x, double y) {
    int turns = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const ScreenPoint& a = polygon[i];
        const ScreenPoint& b = polygon[(i + 1) % polygon.size()];
        const double side = (double(b.x) - a.x) * (y - a.y) - (x - a.x) * (double(b.y) - a.y);
        if (a.y <= y && b.y > y && side > 0) {
            ++turns;
        } else if (a.y > y && b.y <= y && side < 0) {
            --turns;
        }
    }
    return turns;
}

// The polygon's winding summed over the rectangle, by cell centres: for a
// simple polygon, its overlap with the rectangle.
double sampled_overlap(const std::vector<ScreenPoint>& polygon, int cells) {
    const double w = (rect.right - rect.left) / cells;
    const double h = (rect.bottom - rect.top) / cells;
    long turns = 0;
    for (int i = 0; i < cells; ++i) {
        for (int j = 0; j < cells; ++j) {
            turns += winding(polygon, rect.left + (i + 0.5) * w, rect.top + (j + 0.5) * h);
        }
    }
    return turns * w * h;
}

// A quadrilateral, convex or not, sometimes crossing itself: corners at sorted angles round a point.
std::vector<ScreenPoint> random_quad(std::mt19937& random) {
    std::uniform_real_distribution<float> centre_x(40, 260), centre_y(0, 160), reach(5, 120);
    std::uniform_real_distribution<float> turn(0, 2 * std::numbers::pi_v<float>);
    const float cx = centre_x(random), cy = centre_y(random);
    float angles[4] = {turn(random), turn(random), turn(random), turn(random)};
    std::sort(std::begin(angles), std::end(angles));
    std::vector<ScreenPoint> quad;
    for (const float angle : angles) {
        const float r = reach(random);
        quad.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
    }
    return quad;
}

TEST(ClipToRect, RandomQuadrilateralsKeepExactlyTheirOverlap) {
    std::mt19937 random(20240611);
    int overlapping = 0;
    for (int n = 0; n < 300; ++n) {
        const std::vector<ScreenPoint> quad = random_quad(random);
        const std::vector<ScreenPoint> clipped = clip_to_rect(quad, rect);
        for (const ScreenPoint& p : clipped) {
            ASSERT_GE(p.x, rect.left - 1e-3f);
            ASSERT_LE(p.x, rect.right + 1e-3f);
            ASSERT_GE(p.y, rect.top - 1e-3f);
            ASSERT_LE(p.y, rect.bottom + 1e-3f);
        }
        const double sampled = sampled_overlap(quad, 200);
        const double area = clipped.size() >= 3 ? signed_area(clipped) : 0.0;
        // Sampling misses at most the cells that the outline crosses.
        ASSERT_NEAR(area, sampled, 0.012 * 100 * 60) << "quadrilateral " << n;
        overlapping += sampled != 0 ? 1 : 0;
    }
    EXPECT_GT(overlapping, 100);  // the cases are not all trivially outside
}

TEST(ClipToRect, StraddlingTheLeftSideIsCutAtIt) {
    const std::vector<ScreenPoint> quad{{80, 60}, {120, 60}, {120, 100}, {80, 100}};
    const std::vector<ScreenPoint> clipped = clip_to_rect(quad, rect);
    const std::vector<ScreenPoint> expected{{100, 60}, {120, 60}, {120, 100}, {100, 100}};
    ASSERT_EQ(clipped.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ(clipped[i].x, expected[i].x) << i;
        EXPECT_FLOAT_EQ(clipped[i].y, expected[i].y) << i;
    }
}

TEST(ClipToRect, InsideStaysAsItIsOutsideAndEmptyGiveNothing) {
    const std::vector<ScreenPoint> inside{{110, 60}, {190, 60}, {150, 100}};
    const std::vector<ScreenPoint> clipped = clip_to_rect(inside, rect);
    ASSERT_EQ(clipped.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(clipped[i].x, inside[i].x);
        EXPECT_EQ(clipped[i].y, inside[i].y);
    }
    const std::vector<ScreenPoint> outside{{0, 0}, {50, 0}, {50, 40}};
    EXPECT_TRUE(clip_to_rect(outside, rect).empty());
    EXPECT_TRUE(clip_to_rect({}, rect).empty());
}

TEST(ClipToRect, PointsOnTheSidesCountAsInside) {
    const std::vector<ScreenPoint> on_sides{{100, 50}, {200, 50}, {200, 110}, {100, 110}};
    EXPECT_EQ(clip_to_rect(on_sides, rect).size(), 4u);
}

TEST(ClipToRect, QuadCoveringTheRectangleBecomesIt) {
    const std::vector<ScreenPoint> big{{150, -500}, {800, 80}, {150, 700}, {-500, 80}};
    const std::vector<ScreenPoint> clipped = clip_to_rect(big, rect);
    EXPECT_NEAR(std::abs(signed_area(clipped)), 100.0 * 60.0, 1e-3);
}

}  // namespace
}  // namespace mistveil
