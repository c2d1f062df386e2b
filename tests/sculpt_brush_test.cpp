/*
 * Applies sculpt brushes to a grid of height offsets laid over a terrain field and checks which
 * nodes move and by how much. Each test builds a small field and a matching offset grid, runs a
 * brush at a world position with an amount of 0.1, and compares nodes with their starting values
 * or with results worked out by hand. The fields are const, so a stroke shows up only in the
 * offsets.
 */
#include "sculpt.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using sculpt::Brush;
using sculpt::BrushKind;
using terrain::Heightfield;

// 9 x 9 nodes 10 m apart from (0, 0); node (i, j) is index j * 9 + i.
Heightfield base_field() {
    return Heightfield::from_fn({0, 0}, 9, 9, 10.0f, [](uint64_t i, uint64_t j) { return float(i) * 0.5f - float(j); });
}

grid::Sculpt offsets(const Heightfield& hf) {
    grid::Sculpt g = grid::Sculpt::matching(hf, 0.0f);
    // Uneven starting offsets show whether a brush adds to what is already there instead of
    // overwriting it.
    for (size_t k = 0; k < g.data.size(); ++k) g.data[k] = float(k % 5) * 0.125f;
    return g;
}

TEST(SculptBrush, RaiseAndLower) {
    const Heightfield hf = base_field();
    const grid::Sculpt start = offsets(hf);
    grid::Sculpt up = start, down = start;
    Brush b;  // radius 30, strength 3
    sculpt::apply(up, hf, b, 40, 40, 0.1f);
    b.kind = BrushKind::Lower;
    sculpt::apply(down, hf, b, 40, 40, 0.1f);
    // Nodes 0, 10 and 30 m from the centre, and one far outside; a node exactly at the radius must
    // stay unchanged.
    const size_t centre = 4 * 9 + 4, at_radius = 4 * 9 + 7, beyond = 0, inside = 4 * 9 + 5;
    EXPECT_FLOAT_EQ(up.data[centre] - start.data[centre], 0.3f);
    EXPECT_EQ(up.data[at_radius], start.data[at_radius]);
    EXPECT_EQ(up.data[beyond], start.data[beyond]);
    EXPECT_GT(up.data[inside], start.data[inside]);
    // From zero offsets the two steps are exact negatives.
    grid::Sculpt up0 = grid::Sculpt::matching(hf, 0.0f), down0 = up0;
    sculpt::apply(up0, hf, Brush{}, 43, 38, 0.1f);
    sculpt::apply(down0, hf, Brush{.kind = BrushKind::Lower}, 43, 38, 0.1f);
    for (size_t k = 0; k < start.data.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(up0.data[k], -down0.data[k]);
    }
}

TEST(SculptBrush, Flatten) {
    const Heightfield hf = base_field();
    grid::Sculpt g = offsets(hf);
    Brush b{.radius = 25, .strength = 10, .target = 7.5f, .kind = BrushKind::Flatten};
    sculpt::apply(g, hf, b, 30, 50, 0.1f);  // strength * amount = 1
    const size_t centre = 5 * 9 + 3;
    // The target is a height, not an offset: the base here is 1.5 - 5 = -3.5, so the offset has to
    // go from 0.375 to 11.
    EXPECT_EQ(hf.heights[centre] + g.data[centre], 7.5f);
}

TEST(SculptBrush, Smooth) {
    const Heightfield flat = Heightfield::flat({0, 0}, 9, 9, 10.0f);
    {
        SCOPED_TRACE("level area");
        grid::Sculpt g = grid::Sculpt::matching(flat, 2.0f);
        const grid::Sculpt before = g;
        sculpt::apply(g, flat, Brush{.kind = BrushKind::Smooth}, 40, 40, 0.1f);
        EXPECT_EQ(g, before);
    }
    {
        SCOPED_TRACE("corner averages four nodes");
        grid::Sculpt g = grid::Sculpt::matching(flat, 0.0f);
        // The corner has only nodes 0, 1, 9 and 10 around it: (4 + 1 + 2 + 1) / 4 = 2. The 100 two
        // columns away would spoil the average if it were counted.
        g.data[0] = 4.0f, g.data[1] = 1.0f, g.data[9] = 2.0f, g.data[10] = 1.0f, g.data[2] = 100.0f;
        sculpt::apply(g, flat, Brush{.radius = 5, .strength = 10, .kind = BrushKind::Smooth}, 0, 0, 0.1f);
        EXPECT_FLOAT_EQ(g.data[0], 2.0f);
        EXPECT_EQ(g.data[1], 1.0f);  // outside the radius
    }
}

TEST(SculptBrush, EdgesAndDamagedInput) {
    const Heightfield hf = base_field();
    const grid::Sculpt start = offsets(hf);
    struct Case { const char* name; float x, z, radius; size_t changed; };
    const Case kCases[] = {
        {"centred west of the grid", -25, 40, 30, 3},  // nodes (0, 3), (0, 4), (0, 5)
        {"farther than the radius", -100, 40, 30, 0},
        {"zero radius on a node", 40, 40, 0, 0},
        {"NaN centre", NAN, 40, 30, 0},
        {"NaN radius", 40, 40, NAN, 0},
        {"huge centre", 3e38f, -3e38f, 30, 0},
        {"infinite radius", 40, 40, INFINITY, 81},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        grid::Sculpt g = start;
        sculpt::apply(g, hf, Brush{.radius = c.radius}, c.x, c.z, 0.1f);
        size_t changed = 0;
        // A NaN written into the grid counts as a change too, since NaN differs from every value.
        for (size_t k = 0; k < g.data.size(); ++k) changed += g.data[k] != start.data[k];
        EXPECT_EQ(changed, c.changed);
    }
}

TEST(SculptBrush, NoiseFollowsTheLattice) {
    const Heightfield hf = base_field();
    grid::Sculpt g = grid::Sculpt::matching(hf, 0.0f);
    sculpt::apply(g, hf, Brush{.kind = BrushKind::Noise}, 40, 40, 0.1f);
    // Noise in 0..1 is stretched to -1..1, so a node moves by at most 0.3 either way; positions
    // are divided by 12 m to get lattice coordinates.
    const float want = 3.0f * 0.1f * (2.0f * sculpt::value_noise(0, 40.0f / 12.0f, 40.0f / 12.0f) - 1.0f);
    EXPECT_EQ(g.data[4 * 9 + 4], want);
    EXPECT_EQ(g.data[0], 0.0f);
}

}  // namespace
