#pragma once
// The terrain heightfield: a regular grid of ground heights, its height
// lookup, pick ray and triangle mesh, and the sculpted and road-fitted ground.
#include "grid.hpp"
#include "mesh.hpp"
#include "num.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace doc {
struct Road;
}
namespace road {
struct Sample;
}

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

    // A field of nx * nz nodes, every height 0.
    static Heightfield flat(Vec2 origin, uint64_t nx, uint64_t nz, float spacing);

    // A field with heights[k] = f(k mod nx, k div nx), f called once per node
    // in node order.
    template <class F>
    static Heightfield from_fn(Vec2 origin, uint64_t nx, uint64_t nz, float spacing, F&& f) {
        Heightfield hf;
        hf.origin = origin;
        hf.nx = nx;
        hf.nz = nz;
        hf.spacing = spacing;
        hf.heights.resize(nx * nz);
        for (uint64_t k = 0; k < nx * nz; ++k) hf.heights[k] = f(k % nx, k / nx);
        return hf;
    }

    // Clamped bilinear ground height at (x, z), metres: a point off the grid
    // gets the height of the nearest border point. NaN for a NaN coordinate.
    float height_at(float x, float z) const;

    // Whether (x, z) lies on the grid, its border included; false for NaN.
    // Off the grid there is no terrain: height_at's clamped border heights
    // there are a stand-in, not ground.
    bool contains(float x, float z) const;

    // First ground point hit by the ray from `o` along `d` (a unit direction,
    // so the march is in metres) within 20000 m; none when the ray never
    // crosses downwards onto the grid. A ray must have been above the ground
    // at one march step to hit at the next.
    std::optional<Vec3> raycast(Vec3 o, Vec3 d) const;

    // Triangle mesh of the grid with the given heights (laid out like
    // `heights`): one vertex per node, two triangles per cell, uv 0..1 across
    // the grid. Requires h.size() == nx * nz and fewer than 2^32 nodes.
    mesh::Mesh mesh(const std::vector<float>& h) const;

    bool operator==(const Heightfield&) const = default;
};

// The base field with the sculpt offsets added: cell by cell when the grid
// lies on the field's nodes, else the grid's clamped bilinear value at each
// node. An offset that is not finite (a damaged file) counts as 0, as does
// one whose sum with the base height is not. No grid: a copy of the base.
Heightfield with_sculpt(const Heightfield& base, const grid::Sculpt* sculpt);

// The sculpted field's heights fitted to the roads (node order): nodes near a
// road follow the banked road plane 0.05 m below it (0.02 m at an open outer
// edge) and blend back to the sculpted height over 20 m outside the outer
// edge and beyond open ends; where roads' claims meet, the nearer sample's
// of each road, and of those the strongest. Nodes under a bridge top are
// left alone. An outer edge beyond 500 m (an absurd width) counts as 500 m.
// No roads: the heights unchanged.
std::vector<float> conform(const Heightfield& hf, const std::vector<doc::Road>& roads);

// The same with each road's samples (at 1 m) and outer edge offsets given,
// one list per road in road order; samples[r].size() == edges[r].size().
std::vector<float> conform(const Heightfield& hf, const std::vector<doc::Road>& roads,
                           const std::vector<std::vector<road::Sample>>& samples,
                           const std::vector<std::vector<float>>& edges);

// The ground at one point, as weights over four nodes (indices into the
// heights), and a height: one it must stay at or under, or one it should come
// up to.
struct RefitBound {
    std::array<uint64_t, 4> node{};
    std::array<float, 4> w{};
    float limit = 0;
};

// One place where the ground is fitted again: the nodes it may move and the
// bounds on the ground there.
struct RefitPlace {
    std::vector<uint64_t> nodes;   // the nodes that may move
    std::vector<RefitBound> keep;  // the ground stays at or under these
    std::vector<RefitBound> meet;  // and comes as near as it can up to these
};

// Moves the place's nodes in h so that the largest shortfall of the ground
// under its meet bounds is smaller, every keep bound still held (to 0.1 mm);
// leaves h as it is when it finds nothing better by at least 1 mm. Bounds
// name nodes within h; nodes not in `nodes` stay put.
void refit(std::vector<float>& h, const RefitPlace& place);

}  // namespace terrain
