/*
 * Exercises the height grid on tiny fields whose results can be worked out by hand: filling it,
 * sampling it, turning it into a mesh, casting rays at it and adding a sculpt layer. Nodes are
 * stored row by row with x running fastest, and the expected lists rely on that order. Much of the
 * checking concerns the edges: points off the grid, NaN and infinite input, and sums that
 * overflow.
 */
#include "terrain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using terrain::Heightfield;

// 3 x 3 field, spacing 2, origin (10, 20):
//   j\i  0  1  2
//   0    0  1  2
//   1    3  4  5
//   2    6  7  8
Heightfield ramp3() {
    // Each height equals its own index in the heights array, so node (1, 1) is heights[4] = 4.
    return Heightfield::from_fn({10, 20}, 3, 3, 2.0f, [](uint64_t i, uint64_t j) { return float(j * 3 + i); });
}

TEST(Heightfield, FromFnCallsInNodeOrder) {
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    Heightfield hf = Heightfield::from_fn({0, 0}, 3, 2, 1.0f, [&](uint64_t i, uint64_t j) {
        calls.emplace_back(i, j);
        // Returning the running count makes the stored heights record the call order as well.
        return float(calls.size());
    });
    const std::vector<std::pair<uint64_t, uint64_t>> want = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
    EXPECT_EQ(calls, want);
    EXPECT_EQ(hf.heights, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // 512 cells of 3.90625 m span exactly 2000 m, from -1000 to 1000.
    Heightfield flat = Heightfield::flat({-1000, -1000}, 513, 513, 3.90625f);
    EXPECT_EQ(flat.heights.size(), 513u * 513u);
    EXPECT_EQ(flat.heights[1234], 0.0f);
}

TEST(Heightfield, HeightAt) {
    const Heightfield hf = ramp3();
    struct Case { const char* name; float x, z, want; };
    // Between nodes the height is interpolated: the cell middle averages 0, 1, 3 and 4 to 2. Off
    // the grid each coordinate is clamped on its own, so (-50, 500) reads column 0 of row 2, which
    // is 6.
    const Case kCases[] = {
        {"node (0, 0)", 10, 20, 0},
        {"node (1, 1)", 12, 22, 4},
        {"last node", 14, 24, 8},
        {"last column", 14, 22, 5},
        {"last row", 12, 24, 7},
        {"cell middle", 11, 21, 2},
        {"east of the grid", 100, 22, 5},
        {"south-west of the grid", -50, 500, 6},
        {"north-west of the grid", -50, -500, 0},
        {"huge", 3e38f, 3e38f, 8},
        {"infinite", -INFINITY, INFINITY, 6},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hf.height_at(c.x, c.z), c.want);
    }
    // NaN never equals itself, so this case cannot go in the table.
    EXPECT_TRUE(std::isnan(hf.height_at(NAN, 21)));
}

TEST(Heightfield, MeshOfTwoByTwo) {
    Heightfield hf = Heightfield::flat({0, 0}, 2, 2, 1.0f);
    mesh::Mesh m = hf.mesh(hf.heights);
    ASSERT_EQ(m.vertices.size(), 4u);
    // The cell is split along the diagonal between nodes 1 and 2.
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 2, 1, 1, 2, 3}));
    EXPECT_EQ(m.vertices[3].uv[0], 1.0f);
    EXPECT_EQ(m.vertices[3].uv[1], 1.0f);
    EXPECT_EQ(m.vertices[1].pos, (Vec3{1, 0, 0}));
    EXPECT_EQ(m.vertices[2].pos, (Vec3{0, 0, 1}));
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        Vec3 a = m.vertices[m.indices[t]].pos, b = m.vertices[m.indices[t + 1]].pos,
             c = m.vertices[m.indices[t + 2]].pos;
        // A positive y means the triangle faces up: edges (0,0,1) and (1,0,0) cross to (0,1,0).
        EXPECT_GT(num::cross(b - a, c - a).y, 0);
    }
    for (const auto& v : m.vertices) {
        EXPECT_EQ(v.normal, (Vec3{0, 1, 0}));
        EXPECT_EQ(v.tangent, (Vec3{1, 0, 0}));
    }
}

TEST(Heightfield, MeshNormalsOfFortyFiveDegreePlane) {
    // Height rises 2 m per 2 m step, so the normal is (-1, 1, 0) scaled to length 1. Border nodes
    // must reach the same slope from fewer neighbours.
    Heightfield hf = Heightfield::from_fn({0, 0}, 4, 3, 2.0f, [](uint64_t i, uint64_t) { return 2.0f * float(i); });
    mesh::Mesh m = hf.mesh(hf.heights);
    ASSERT_EQ(m.vertices.size(), 12u);
    EXPECT_EQ(m.indices.size(), 6u * 3 * 2);
    const float r = 1.0f / std::sqrt(2.0f);
    for (const auto& v : m.vertices) {
        EXPECT_NEAR(v.normal.x, -r, 1e-6f);
        EXPECT_NEAR(v.normal.y, r, 1e-6f);
        EXPECT_EQ(v.normal.z, 0.0f);
    }
}

TEST(Heightfield, MeshOfNanHeightsKeepsLayout) {
    Heightfield hf = ramp3();
    hf.heights[4] = NAN;
    mesh::Mesh m = hf.mesh(hf.heights);
    EXPECT_EQ(m.vertices.size(), 9u);
    EXPECT_EQ(m.indices.size(), 24u);
    // Node 1 borders the damaged node 4, so its normal becomes NaN while the vertex and index
    // counts stay as usual.
    EXPECT_TRUE(std::isnan(m.vertices[1].normal.y));
    EXPECT_EQ(m.vertices[0].normal, m.vertices[0].normal);  // corner does not read node 4
}

TEST(Heightfield, Raycast) {
    Heightfield hf = Heightfield::flat({0, 0}, 11, 11, 1.0f);  // 10 m square at height 0
    // Half a grid spacing halved twenty times, about 4.8e-7 m.
    const float tol = 0.5f * 1.0f / float(1 << 20);
    {
        SCOPED_TRACE("straight down");
        auto hit = hf.raycast({3.3f, 10, 4.4f}, {0, -1, 0});
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->x, 3.3f);
        EXPECT_EQ(hit->z, 4.4f);
        // The hit lies on the ground or a hair below it, never above.
        EXPECT_LE(hit->y, 0.0f);
        EXPECT_GE(hit->y, -tol);
    }
    {
        SCOPED_TRACE("from below, climbing");
        // Starts 1 m under the ground and climbs: no hit until it has been above.
        EXPECT_FALSE(hf.raycast({5, -1, 5}, {0, 1, 0}));
    }
    {
        SCOPED_TRACE("starts inside a plateau, leaves it, then lands");
        // 10 m plateau for x <= 2, ground 0 from x = 3 on.
        Heightfield step = Heightfield::from_fn({0, 0}, 11, 11, 1.0f, [](uint64_t i, uint64_t) {
            return i <= 2 ? 10.0f : 0.0f;
        });
        const float s = 1.0f / std::sqrt(2.0f);
        // The ray starts 5 m under the plateau top, comes out through the slope near x = 2.67, y =
        // 3.33, and then falls to height 0 at x = 6.
        auto hit = step.raycast({1, 5, 5}, {s, -s, 0});
        ASSERT_TRUE(hit);
        EXPECT_NEAR(hit->x, 6.0f, 1e-4f);
        EXPECT_NEAR(hit->y, 0.0f, 1e-4f);
    }
    {
        SCOPED_TRACE("first meets the ground beyond the border");
        const float s = 1.0f / std::sqrt(2.0f);
        // The ray would reach height 0 at x = 25, but the grid ends at x = 10. The clamped heights
        // outside must not count as ground.
        EXPECT_FALSE(hf.raycast({20, 5, 5}, {s, -s, 0}));
    }
    {
        SCOPED_TRACE("down onto the grid at an angle");
        const float s = 1.0f / std::sqrt(2.0f);
        auto hit = hf.raycast({0, 5, 5}, {s, -s, 0});
        ASSERT_TRUE(hit);
        EXPECT_NEAR(hit->x, 5.0f, 1e-4f);
        EXPECT_NEAR(hit->y, 0.0f, 1e-4f);
    }
    {
        SCOPED_TRACE("non-finite rays");
        // Each of these must return without a hit rather than march on endlessly.
        EXPECT_FALSE(hf.raycast({NAN, 5, 5}, {0, -1, 0}));
        EXPECT_FALSE(hf.raycast({5, 5, 5}, {NAN, NAN, NAN}));
        EXPECT_FALSE(hf.raycast({5, INFINITY, 5}, {0, -1, 0}));
        EXPECT_FALSE(hf.raycast({5, 5, 5}, {0, -INFINITY, 0}));
    }
    {
        SCOPED_TRACE("spacing too coarse to march");
        Heightfield coarse = Heightfield::flat({0, 0}, 2, 2, 50000.0f);
        // The ray points straight at ground 5 m below, so it is the spacing alone that rules out a
        // hit.
        EXPECT_FALSE(coarse.raycast({1, 5, 1}, {0, -1, 0}));
    }
}

TEST(Heightfield, WithSculpt) {
    const Heightfield base = ramp3();
    // Without a sculpt the result equals the base.
    EXPECT_EQ(terrain::with_sculpt(base, nullptr), base);

    grid::Sculpt same = grid::Sculpt::matching(base, 0.5f);
    // Sculpt values are added to the base, so -4 brings the centre node from 4 to 0 while the
    // others rise by 0.5.
    same.data[4] = -4.0f;
    Heightfield s = terrain::with_sculpt(base, &same);
    EXPECT_EQ(s.heights, (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 0, 5.5f, 6.5f, 7.5f, 8.5f}));

    // Twice the spacing: the nodes between cells get the bilinear values.
    grid::Sculpt coarse;
    coarse.origin = base.origin;
    coarse.spacing = 4.0f;
    coarse.nx = 2;
    coarse.nz = 2;
    coarse.data = {0, 2, 4, 6};
    Heightfield c = terrain::with_sculpt(base, &coarse);
    // The sculpt interpolates to 0 1 2, 2 3 4, 4 5 6 by row; adding the base 0 to 8 gives this
    // list.
    EXPECT_EQ(c.heights, (std::vector<float>{0, 2, 4, 5, 7, 9, 10, 12, 14}));
    // The result keeps the base's grid, not the coarser one of the sculpt.
    EXPECT_EQ(c.origin, base.origin);
    EXPECT_EQ(c.nx, base.nx);

    // Cells that are not finite, or whose sum is not, add nothing.
    const float inf = std::numeric_limits<float>::infinity(), big = std::numeric_limits<float>::max();
    grid::Sculpt damaged = grid::Sculpt::matching(base, 1.0f);
    damaged.data = {NAN, inf, -inf, 1, big, 1, 1, 1, 1};
    // The first three nodes keep 0, 1 and 2. At the centre, 4 + max rounds back to max, which is
    // finite and therefore accepted.
    EXPECT_EQ(terrain::with_sculpt(base, &damaged).heights,
              (std::vector<float>{0, 1, 2, 4, big, 6, 7, 8, 9}));
    Heightfield over = base;
    over.heights[4] = big;
    EXPECT_EQ(terrain::with_sculpt(over, &damaged).heights[4], big) << "max + max overflows: the base stays";
    coarse.data = {NAN, 2, 4, inf};
    // Interpolation can carry a bad corner into the nodes around it, so every node is checked.
    for (float h : terrain::with_sculpt(base, &coarse).heights) EXPECT_TRUE(std::isfinite(h));
}

}  // namespace
