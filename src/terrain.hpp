#pragma once
// The terrain heightfield: a regular grid of ground heights.
#include "num.hpp"

#include <cstdint>
#include <vector>

namespace terrain {

// Node (i, j) lies at (origin.x + i * spacing, origin.z + j * spacing) and has
// the height heights[j * nx + i]. Invariants: heights.size() == nx * nz,
// nx >= 2, nz >= 2, spacing > 0.
struct Heightfield {
    std::vector<float> heights;  // metres, row-major
    Vec2 origin{};               // ground position of node (0, 0), metres
    uint64_t nx = 0;             // nodes along x
    uint64_t nz = 0;             // nodes along z
    float spacing = 0;           // metres between neighbouring nodes
};

}  // namespace terrain
