#include "geo/osm.hpp"

#include <gtest/gtest.h>

namespace {

TEST(OsmSimplify, KeepsEndsAndPointsBeyondTheTolerance) {
    struct Case { const char* name; std::vector<Vec3> points; std::vector<Vec3> kept; };
    const Case kCases[] = {
        {"empty", {}, {}},
        {"two points, even equal", {{1, 1, 1}, {1, 1, 1}}, {{1, 1, 1}, {1, 1, 1}}},
        {"straight line", {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {10, 0, 0}}, {{0, 0, 0}, {10, 0, 0}}},
        {"1.4 m off is dropped", {{0, 0, 0}, {5, 1.4f, 0}, {10, 0, 0}}, {{0, 0, 0}, {10, 0, 0}}},
        {"1.6 m off is kept", {{0, 0, 0}, {5, 0, 1.6f}, {10, 0, 0}}, {{0, 0, 0}, {5, 0, 1.6f}, {10, 0, 0}}},
        {"projection clamped to the segment", {{0, 0, 0}, {-2, 0, 0}, {10, 0, 0}}, {{0, 0, 0}, {-2, 0, 0}, {10, 0, 0}}},
        {"zero-length chord measures from its start", {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}},
         {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}}},
        {"both sides of the farthest point, in order",
         {{0, 0, 0}, {5, 0, 3}, {10, 0, 0}, {15, 0, 10}, {20, 0, 0}, {25, 0, 0}},
         {{0, 0, 0}, {5, 0, 3}, {10, 0, 0}, {15, 0, 10}, {20, 0, 0}, {25, 0, 0}}},
        {"duplicate last point is dropped", {{0, 0, 0}, {50, 0, 0}, {100, 0, 0}, {100, 0, 0}},
         {{0, 0, 0}, {100, 0, 0}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(geo::osm::simplify(c.points), c.kept);
    }
}

}  // namespace
