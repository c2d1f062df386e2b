/*
 * Checks the ground layers from weights to material. A weight cell has four bytes, one per layer,
 * that normally sum to 255. ground::weights derives them from the slope when given no paint, or
 * resamples a painted grid onto the heightfield's nodes, and paint_dab edits such a grid. The
 * later tests use the weights to split a mesh by layer, to make and name a mask image, and to
 * build the multilayer material that refers to that mask.
 */
#include "ground.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Cell = std::array<uint8_t, 4>;
using terrain::Heightfield;

// A plane rising `rise` metres per metre along x.
Heightfield plane(float rise) {
    // Nodes are 2 m apart, so node i lies at x = 2 * i and has height rise * 2 * i; the row index
    // plays no part.
    return Heightfield::from_fn({0, 0}, 5, 4, 2.0f, [rise](uint64_t i, uint64_t) { return rise * 2.0f * float(i); });
}

TEST(GroundWeights, SlopeDefault) {
    struct Case { const char* name; float rise; Cell want; };
    // Slope moves weight from layer 0 to layer 3. 35 degrees is the middle of the blend: 127.5
    // each cannot be stored, so layer 3 gets 128 and layer 0 the remaining 127, keeping the sum at
    // 255.
    const Case kCases[] = {
        {"flat", 0.0f, {255, 0, 0, 0}},
        {"45 degrees", 1.0f, {0, 0, 0, 255}},
        {"35 degrees", std::tan(35.0f * num::kPi / 180.0f), {127, 0, 0, 128}},
        {"steep", 10.0f, {0, 0, 0, 255}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Heightfield hf = plane(c.rise);
        grid::GroundPaint w = ground::weights(hf, nullptr);
        EXPECT_TRUE(w.same_cells(hf));
        ASSERT_EQ(w.data.size(), hf.heights.size());
        // The plane has one slope throughout, so border nodes, which lack a neighbour on one side,
        // must give the same cell as inner ones.
        for (const Cell& cell : w.data) EXPECT_EQ(cell, c.want);
    }
}

TEST(GroundWeights, NanHeightsGiveLayerZero) {
    Heightfield hf = plane(1.0f);
    hf.heights[7] = NAN;
    grid::GroundPaint w = ground::weights(hf, nullptr);
    // Node 7's own height is not in its differences; its neighbours' are.
    EXPECT_EQ(w.data[7], (Cell{0, 0, 0, 255}));
    // With 5 nodes to a row, node 7 has 6 and 8 beside it and 2 and 12 in the adjacent rows.
    for (size_t k : {2, 6, 8, 12}) EXPECT_EQ(w.data[k], (Cell{255, 0, 0, 0})) << k;
}

TEST(GroundWeights, FromPaint) {
    Heightfield hf = Heightfield::flat({0, 0}, 3, 3, 1.0f);
    grid::GroundPaint same = grid::GroundPaint::matching(hf, Cell{0, 255, 0, 0});
    same.data[4] = {1, 2, 3, 249};
    // Paint on the same cells comes back unchanged, without any slope weights mixed in.
    EXPECT_EQ(ground::weights(hf, &same), same);

    // Twice the spacing; node 1 lies halfway and rounds away from zero.
    grid::GroundPaint coarse;
    coarse.spacing = 2.0f;
    coarse.nx = 2;
    coarse.nz = 2;
    coarse.data = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 255}};
    // The nearest painted cell is copied whole, not blended: node 1 is at 1 / 2 = 0.5 coarse
    // cells, which rounds to column 1. The result takes its size and spacing from the heightfield,
    // not from the paint.
    grid::GroundPaint w = ground::weights(hf, &coarse);
    const std::vector<Cell> want = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 255, 0, 0},
                                    {0, 0, 255, 0}, {0, 0, 0, 255}, {0, 0, 0, 255},
                                    {0, 0, 255, 0}, {0, 0, 0, 255}, {0, 0, 0, 255}};
    EXPECT_EQ(w.data, want);
    EXPECT_EQ(w.spacing, 1.0f);

    // Far away and huge offsets clamp onto the painted grid's border.
    coarse.origin = {-3e38f, 3e38f};
    // Relative to this origin every node is far to the right in x and far below zero in z, so the
    // lookup ends at column 1 of row 0. The offsets exceed any integer type, so clamping has to
    // come before the conversion to an index.
    w = ground::weights(hf, &coarse);
    for (const Cell& c : w.data) EXPECT_EQ(c, (Cell{0, 255, 0, 0}));
}

TEST(GroundPaint, Dab) {
    Heightfield hf = Heightfield::flat({0, 0}, 5, 5, 1.0f);
    struct Case { const char* name; int layer; float strength, amount; Cell start, want_centre; };
    const Case kCases[] = {
        // w = 0.5 at the centre: (127.5, 0, 127.5, 0), channel 2 takes the rounding.
        {"half onto grass", 2, 5.0f, 0.1f, {255, 0, 0, 0}, {128, 0, 127, 0}},
        {"full strength", 1, 3.0f, 1.0f, {10, 20, 200, 25}, {0, 255, 0, 0}},
        {"nothing", 3, 0.0f, 0.1f, {10, 20, 200, 25}, {10, 20, 200, 25}},
        // The largest channel absorbs the rounding, so a cell summing to 0 is mended.
        {"sum off 255 restored", 0, 5.0f, 0.1f, {0, 0, 0, 0}, {255, 0, 0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        grid::GroundPaint g = grid::GroundPaint::matching(hf, c.start);
        // The centre is node 12, where the weight is strength * amount, capped at 1: 3 * 1
        // replaces the cell completely. For the all-zero start, 0.5 puts about 128 in layer 0, and
        // the correction then lifts it to 255.
        ground::paint_dab(g, c.layer, 2, 2, 2.0f, c.strength, c.amount);
        EXPECT_EQ(g.data[12], c.want_centre);
        EXPECT_EQ(g.data[0], c.start);  // outside the radius
        if (c.start != Cell{0, 0, 0, 0}) {
            EXPECT_EQ(g.data[10], c.start);  // exactly at the radius: q = 0
            int sum = 0;
            // Cell 11 is one unit from the centre and so gets a partial weight; its sum shows that
            // rounding loses nothing there.
            for (uint8_t v : g.data[11]) sum += v;
            EXPECT_EQ(sum, 255);
        }
    }
    grid::GroundPaint g = grid::GroundPaint::matching(hf, Cell{255, 0, 0, 0});
    const grid::GroundPaint before = g;
    ground::paint_dab(g, 2, 2, 2, 0.0f, 3.0f, 0.1f);  // zero radius
    ground::paint_dab(g, 2, NAN, 2, 2.0f, 3.0f, 0.1f);
    ground::paint_dab(g, 2, 2, 2, 2.0f, NAN, 0.1f);
    // One comparison covers all three calls, since each must leave the grid as it was.
    EXPECT_EQ(g, before);
}

TEST(GroundSplit, TieRules) {
    // Two triangles over four vertices.
    mesh::Mesh m;
    m.vertices.resize(4);
    for (size_t v = 0; v < 4; ++v) m.vertices[v].pos = {float(v), 0, 0};
    m.indices = {0, 1, 2, 1, 3, 2};
    grid::GroundPaint w;
    w.nx = 2;
    w.nz = 2;
    w.spacing = 1;
    w.data = {{85, 85, 85, 0}, {85, 85, 85, 0}, {85, 85, 85, 0}, {0, 0, 0, 0}};
    // Each triangle goes whole to the layer with the largest sum over its three vertices, and a
    // tie goes to the higher layer. Vertex v takes its weights from cell v by index, whatever its
    // position.
    auto layers = ground::split(m, w);
    // First triangle: equal in 0..2, goes to 2. Second: sums (170, 170, 170, 0) also 2.
    EXPECT_TRUE(layers[0].empty());
    EXPECT_TRUE(layers[1].empty());
    EXPECT_TRUE(layers[3].empty());
    EXPECT_EQ(layers[2].indices, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
    ASSERT_EQ(layers[2].vertices.size(), 4u);
    EXPECT_EQ(layers[2].vertices[3], m.vertices[3]);

    w.data = {{64, 64, 64, 63}, {63, 64, 64, 64}, {64, 63, 64, 64}, {255, 0, 0, 0}};
    layers = ground::split(m, w);
    // First triangle: sums (191, 191, 192, 191)... layer 2; second: vertex 3 brings layer 0.
    EXPECT_EQ(layers[2].indices, (std::vector<uint32_t>{0, 1, 2}));
    // Each layer gets its own vertex list, numbered by first use: the source triangle 1, 3, 2
    // becomes 0, 1, 2 here.
    EXPECT_EQ(layers[0].indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(layers[0].vertices[0], m.vertices[1]);
    EXPECT_EQ(layers[0].vertices[1], m.vertices[3]);

    w.data = {{64, 64, 64, 63}, {64, 64, 63, 64}, {63, 63, 64, 65}, {0, 0, 0, 255}};
    layers = ground::split(m, w);
    // Sums of the first triangle: (191, 191, 191, 192) -> 3; the second -> 3 too.
    EXPECT_EQ(layers[3].indices, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));

    w.data.assign(4, {1, 1, 1, 1});  // equal in all four: layer 3
    layers = ground::split(m, w);
    EXPECT_EQ(layers[3].indices.size(), 6u);
}

TEST(GroundSurface, Keys) {
    struct Case { const char* key; const char* want; };
    // Keys are case-sensitive, and one that is not recognised, even an empty one, falls back to
    // GRASS.
    const Case kCases[] = {
        {"sand", "SAND"},     {"gravel", "SAND"},       {"gravel_grey", "SAND"}, {"concrete", "ROAD"},
        {"asphalt_dark", "ROAD"}, {"asphalt_grey", "ROAD"}, {"grass", "GRASS"},  {"Sand", "GRASS"},
        {"", "GRASS"},        {"rock", "GRASS"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ground::surface_key(c.key), c.want);
    }
}

TEST(GroundMask, NameFollowsContent) {
    std::vector<uint8_t> a(4 * 16, 7), b = a;
    EXPECT_EQ(ground::mask_name(a), ground::mask_name(b));
    EXPECT_EQ(ground::mask_name(a).size(), 12u + 16u);
    EXPECT_EQ(ground::mask_name(a).rfind("ground_mask_", 0), 0u);
    b[5] = 8;
    EXPECT_NE(ground::mask_name(a), ground::mask_name(b));
    // The byte count is part of the hashed string.
    EXPECT_NE(ground::mask_name(std::vector<uint8_t>(4, 0)), ground::mask_name(std::vector<uint8_t>(8, 0)));
}

}  // namespace

namespace {

TEST(GroundMask, PixelsAreCells) {
    grid::GroundPaint w;
    w.nx = 3;
    w.nz = 2;
    w.spacing = 1;
    w.data = {{1, 2, 3, 249}, {0, 0, 0, 255}, {255, 0, 0, 0}, {5, 6, 7, 237}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    codec::Image img = ground::mask(w);
    EXPECT_EQ(img.width, 3u);
    EXPECT_EQ(img.height, 2u);
    ASSERT_EQ(img.px.size(), 24u);
    // Pixels follow cell order at four bytes each, so byte 12 starts cell 3, the first of the
    // second row.
    EXPECT_EQ(std::vector<uint8_t>(img.px.begin() + 12, img.px.begin() + 16), (std::vector<uint8_t>{5, 6, 7, 237}));
}

TEST(GroundMat, DefaultField) {
    // 513 nodes make 512 steps of 3.90625 m, a field 2000 m wide. The mask checked below has 512
    // pixels a side, one fewer than the nodes.
    const terrain::Heightfield hf = terrain::Heightfield::flat({-1000, -1000}, 513, 513, 3.90625f);
    grid::GroundPaint w = ground::weights(hf, nullptr);
    const std::array<std::string, 4> keys{"grass", "gravel", "no_such_asset", "sand"};
    material::Mat m = ground::ground_mat(hf, w, keys);
    const auto* ml = std::get_if<material::Mat::Multilayer>(&m.form);
    ASSERT_NE(ml, nullptr);
    EXPECT_EQ(ml->base.name, "macro");
    EXPECT_TRUE(ml->base.fixed);
    EXPECT_FALSE(ml->mask.fixed);
    EXPECT_EQ(ml->mask.image->width, 512u);
    EXPECT_EQ(ml->mask.image->height, 512u);
    EXPECT_EQ(ml->mask.name, ground::mask_name(ml->mask.image->px));
    for (size_t l = 0; l < 4; ++l) {
        EXPECT_EQ(ml->details[l].name, keys[l]);
        EXPECT_TRUE(ml->details[l].fixed);
        EXPECT_NE(ml->details[l].image, nullptr);
    }
    // The multiplier is how often a detail image repeats across the field: 2000 m over a 3 m tile
    // is about 667 times.
    EXPECT_EQ(ml->mult[0], 2000.0f / 3.0f);  // grass: 3 m
    EXPECT_EQ(ml->mult[1], 2000.0f / 2.0f);  // gravel: 2 m
    EXPECT_EQ(ml->mult[2], 2000.0f / 3.0f);  // no asset: 3 m
    // Equal weights, equal names; one changed weight, another name.
    EXPECT_EQ(ground::ground_mat(hf, w, keys).form, m.form);
    // Flat ground is all layer 0, so this really changes the cell, and the change must survive the
    // step from 513 nodes to 512 pixels.
    w.data[1000] = {0, 0, 0, 255};
    const auto m2 = ground::ground_mat(hf, w, keys);
    EXPECT_NE(std::get<material::Mat::Multilayer>(m2.form).mask.name, ml->mask.name);
}

}  // namespace
