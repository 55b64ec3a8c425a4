// The fast geometry against the plain one: the same floats, bit for bit, in
// the same order, over the examples and over random placements that reach
// every clipping case (wholly inside, wholly outside, cut by one side or by
// several, degenerate rectangles, rings of zero or negative width).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "fog/minimap/minimap_geometry.h"
#include "tests/support/example_compass.h"
#include "tests/fog/minimap/support/fog_lists.h"
#include "tests/fog/minimap/support/reference_geometry.h"

namespace mistveil {
namespace {

using testing::add_ring;
using testing::clip_to_rect;
using testing::minimap_fog_triangles;

bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

void expect_same_vertices(const std::vector<FogVertex>& fast, const std::vector<FogVertex>& plain,
                          const std::string& what) {
    ASSERT_EQ(fast.size(), plain.size()) << what;
    for (std::size_t i = 0; i < fast.size(); ++i) {
        ASSERT_TRUE(same(fast[i].x, plain[i].x) && same(fast[i].y, plain[i].y) && same(fast[i].alpha, plain[i].alpha))
            << what << ", vertex " << i << ": (" << fast[i].x << ", " << fast[i].y << ", " << fast[i].alpha
            << ") against (" << plain[i].x << ", " << plain[i].y << ", " << plain[i].alpha << ")";
    }
}

void expect_same_points(const std::vector<ScreenPoint>& fast, const std::vector<ScreenPoint>& plain,
                        const std::string& what) {
    ASSERT_EQ(fast.size(), plain.size()) << what;
    for (std::size_t i = 0; i < fast.size(); ++i) {
        ASSERT_TRUE(same(fast[i].x, plain[i].x) && same(fast[i].y, plain[i].y)) << what << ", point " << i;
    }
}

// A compass-sized rectangle anywhere near the character, sometimes thin or
// empty, with a range from nothing to past every corner.
MinimapRect random_rect(std::mt19937& rng) {
    std::uniform_real_distribution<float> place(-300, 300), size(0, 400), radius(-20, 450);
    std::uniform_int_distribution<int> shape(0, 9);
    MinimapRect rect;
    rect.left = 1000 + place(rng);
    rect.top = 500 + place(rng);
    const int kind = shape(rng);
    rect.right = rect.left + (kind == 0 ? 0.0f : size(rng));
    rect.bottom = rect.top + (kind == 1 ? 0.0f : kind == 2 ? 0.5f : size(rng));
    rect.centre_x = 1000 + place(rng);
    rect.centre_y = 500 + place(rng);
    rect.radius = kind == 3 ? 0.0f : radius(rng);
    rect.valid = true;
    return rect;
}

TEST(FastGeometry, TheExamplesGiveThePlainAlgorithmsFloats) {
    CompassSnapshot turned = testing::example_compass();
    turned.player_x += 30;
    turned.rotation = 0.7f;
    turned.rotation_enabled = true;
    for (const CompassSnapshot& compass : {testing::example_compass(1, false), testing::example_compass(0, true),
                                           testing::example_compass(3, false), turned}) {
        const MinimapRect rect = minimap_rect(compass, 1920, 1080);
        for (const float edge : {12.5f, 0.0f, -3.0f, 40.0f, 200.0f}) {
            expect_same_vertices(minimap_fog_triangles(rect, edge), testing::reference_fog_triangles(rect, edge),
                                 "edge " + std::to_string(edge));
        }
    }
}

TEST(FastGeometry, RandomPlacementsGiveThePlainAlgorithmsFloats) {
    std::mt19937 rng(31337);
    std::uniform_real_distribution<float> edge(-5, 120);
    FogTriangles kept;  // filled again and again, as the render thread does
    for (int round = 0; round < 2000; ++round) {
        const MinimapRect rect = random_rect(rng);
        const float edge_px = round % 10 == 0 ? 0.0f : edge(rng);
        const std::vector<FogVertex> plain = testing::reference_fog_triangles(rect, edge_px);
        const std::string what = "round " + std::to_string(round);
        expect_same_vertices(minimap_fog_triangles(rect, edge_px), plain, what);
        minimap_fog_triangles(rect, edge_px, kept);
        expect_same_vertices({kept.vertices().begin(), kept.vertices().end()}, plain, what + ", kept list");
    }
}

// Rings of any radii, also the ones the fog never asks for: an inner radius
// past the outer one, or below zero (the quadrilaterals then cross over the
// centre and are not convex).
TEST(FastGeometry, RingsOfAnyRadiiGiveThePlainAlgorithmsFloats) {
    std::mt19937 rng(4242);
    std::uniform_real_distribution<float> r(-150, 500);
    for (int round = 0; round < 1000; ++round) {
        const MinimapRect rect = random_rect(rng);
        const float a = r(rng), b = r(rng);
        const FadeBand band{r(rng), r(rng)};
        std::vector<FogVertex> fast = {{1, 2, 3}};  // appended to, not replaced
        std::vector<FogVertex> plain = {{1, 2, 3}};
        add_ring(a, b, rect, band, fast);
        testing::reference_ring(a, b, rect, band, plain);
        expect_same_vertices(fast, plain, "round " + std::to_string(round));
    }
}

// Polygons of up to eight points anywhere around the rectangle, crossing
// themselves or not, and points that sit exactly on its sides.
TEST(FastGeometry, ClippingGivesThePlainAlgorithmsPoints) {
    std::mt19937 rng(777);
    const MinimapRect rect{100, 50, 200, 110, 0, 0, 0, true};
    std::uniform_real_distribution<float> x(40, 260), y(0, 160);
    std::uniform_int_distribution<std::size_t> count(0, 8);
    std::uniform_int_distribution<int> snap(0, 5);
    for (int round = 0; round < 3000; ++round) {
        std::vector<ScreenPoint> polygon(count(rng));
        for (ScreenPoint& p : polygon) {
            p = {x(rng), y(rng)};
            const int s = snap(rng);
            if (s == 0) p.x = rect.left;
            if (s == 1) p.y = rect.bottom;
        }
        expect_same_points(clip_to_rect(polygon, rect), testing::reference_clip(polygon, rect),
                           "round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace mistveil
