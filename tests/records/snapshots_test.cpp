// The frame's snapshots: the reach in the game's units from the link's metres.
#include <gtest/gtest.h>

#include "records/snapshots.h"

namespace mistveil {
namespace {

TEST(Snapshots, UnitConversions) {
    const float position[3] = {1.0f, 2.0f, 3.0f};
    const ReachSnapshot reach = reach_from_mumble(position, 900);
    EXPECT_NEAR(reach.x, 39.37f, 0.01f);
    EXPECT_NEAR(reach.y, 118.11f, 0.01f);
    EXPECT_NEAR(reach.z, -78.74f, 0.01f);
    EXPECT_TRUE(reach.valid);
    EXPECT_NEAR(900 * metres_per_unit, 22.86f, 1e-4f);
}

}  // namespace
}  // namespace mistveil
