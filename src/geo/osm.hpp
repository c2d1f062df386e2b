#pragma once
// Roads from real-world map data.
#include "num.hpp"

#include <string>
#include <vector>

namespace geo::osm {

// One imported road line in the local map frame (origin at the picked
// centre, x east, z south, metres).
struct Way {
    std::string class_;        // "motorway", "trunk", "primary", ..., "raceway"
    std::vector<Vec2> points;  // at least two
    bool operator==(const Way&) const = default;
};

// Thins a polyline with Douglas-Peucker in 3D at a tolerance of 1.5 m: the
// first and last points are always kept, and kept points stay in input order.
// Two or fewer points come back as a copy.
std::vector<Vec3> simplify(const std::vector<Vec3>& points);

}  // namespace geo::osm
