/*
 * Checks the building blocks of a tree from the bottom up: the random stream, the tube and card
 * primitives, the models assembled from them, and the pictures rendered from those models. Golden
 * sizes and exact comparisons pin the generated geometry, so a changed order of random draws shows
 * up here. Shared models and pictures come from caches and are compared by pointer, while freshly
 * built ones are compared by value. The picture tests render simple upright boards whose pixel
 * positions can be worked out by hand, then look at the real species.
 */
#include "trees.hpp"

#include "assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

using trees::Species;
using trees::TreeModel;

// Pixels are stored row by row with row 0 at the top, four bytes each. The index is widened before
// multiplying so that it is computed in size_t.
std::array<uint8_t, 4> rgba(const material::Image& img, uint32_t x, uint32_t y) {
    const uint8_t* p = &img.px[(size_t(y) * img.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The state grows by the constant before it is mixed. Mixing first would make the first output for
// seed 0 a plain 0, since the mixer maps 0 to itself.
TEST(TreeStream, SplitMix64AdvancesBeforeMixing) {
    // The published reference outputs of SplitMix64 seeded with 0.
    trees::SplitMix64 rng{0};
    EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(rng.state, 2 * trees::SplitMix64::kGamma);
    // The largest input must map to 1 - 2^-24, the largest float below 1. Rounding up to 1 would
    // break the half-open ranges built on it, such as a yaw below a full turn.
    EXPECT_EQ(trees::SplitMix64::to_unit(~0ull), 1.0f - 1.0f / 16777216.0f);
    trees::SplitMix64 c{7};
    for (int i = 0; i < 64; ++i) EXPECT_LT(c.cell(), 4u);
}

// The counts follow from the primitives. A trunk tube with 7 sides has 8 * 2 = 16 vertices and 7 *
// 6 = 42 indices; the broadleaf adds three branches of 12 vertices and 30 indices, giving 52 and
// 132. Foliage has 8 vertices and 12 indices per card, so the pine's 584 vertices are 73 cards.
TEST(TreeModels, GoldenSizes) {
    struct Case {
        Species s;
        float height, radius, trunk_top;
        size_t bark_v, bark_i, foliage_v, foliage_i;
    };
    const Case kCases[] = {
        {Species::Pine, 16.4232f, 6.2778f, 15.4936f, 16, 42, 584, 876},
        {Species::Broadleaf, 14.6216f, 5.7789f, 5.6316f, 52, 132, 720, 1080},
        {Species::Bush, 2.4978f, 1.8705f, 0, 0, 0, 192, 288},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(trees::name(c.s)));
        const TreeModel m = trees::build(c.s, 0);
        EXPECT_NEAR(m.height, c.height, 1e-3);
        EXPECT_NEAR(m.radius, c.radius, 1e-3);
        EXPECT_EQ(m.bark.vertices.size(), c.bark_v);
        EXPECT_EQ(m.bark.indices.size(), c.bark_i);
        EXPECT_EQ(m.foliage.vertices.size(), c.foliage_v);
        EXPECT_EQ(m.foliage.indices.size(), c.foliage_i);
        // Tube vertices alternate between foot and top, so vertex 1 lies on the trunk's upper
        // ring. The bush has no bark and must be left out before indexing.
        if (!m.bark.vertices.empty()) {
            EXPECT_NEAR(m.bark.vertices[1].pos.y, c.trunk_top, 1e-3);
        }
        EXPECT_EQ(trees::build(c.s, 0), m) << "building twice gives the same vertices";
        EXPECT_EQ(trees::build(c.s, 4), m) << "only the two low bits of the variant count";
        EXPECT_NE(trees::build(c.s, 1), m);
    }
}

// The bark texture runs in metres along the trunk, so a branch starts with the v the trunk ended
// with. The branch feet begin after the trunk's 16 vertices, 12 apart.
TEST(TreeModels, BranchesContinueTheTrunkBark) {
    const TreeModel m = trees::build(Species::Broadleaf, 0);
    const float top = m.bark.vertices[1].pos.y;
    for (size_t b = 0; b < 3; ++b) {
        const mesh::Vertex& foot = m.bark.vertices[16 + 12 * b];
        EXPECT_FLOAT_EQ(foot.uv[1], top);
        // A tilted branch has a tilted foot ring, so its first vertex lies a little above or below
        // the trunk's top; hence the tolerance.
        EXPECT_NEAR(std::fabs(foot.pos.y - top), 0, 0.2f);
    }
}

// Comparing the returned pointers shows that variants 6 and 2 share one cache entry, as 6 & 3 is
// 2. The third check compares contents, because a fresh build is a separate object.
TEST(TreeModels, SharedCachesMaskTheVariant) {
    EXPECT_EQ(trees::tree_model(Species::Broadleaf, 6), trees::tree_model(Species::Broadleaf, 2));
    EXPECT_EQ(trees::impostor(Species::Broadleaf, 6), trees::impostor(Species::Broadleaf, 2));
    EXPECT_EQ(*trees::tree_model(Species::Pine, 3), trees::build(Species::Pine, 3));
    EXPECT_NE(trees::tree_model(Species::Pine, 0), trees::tree_model(Species::Pine, 1));
}

// The eight threads ask for eight different pairs of species and variant, so they fill different
// entries at the same moment. Later calls must return the same pointers, which shows that no entry
// was filled twice or replaced.
TEST(TreeModels, FirstUseFromManyThreadsSeesOneFill) {
    // Each test runs in its own process, so this is the caches' first use.
    std::vector<material::ImagePtr> seen(8);
    std::vector<std::thread> pool;
    // Each thread writes its own element and the vector is not resized meanwhile, so no lock is
    // needed; joining makes the writes visible to the loop below. The index is captured by value
    // because it changes while the threads run.
    for (size_t i = 0; i < seen.size(); ++i)
        pool.emplace_back([&seen, i] { seen[i] = trees::impostor(Species(i % 3), uint32_t(i)); });
    for (auto& t : pool) t.join();
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], trees::impostor(Species(i % 3), uint32_t(i)));
}

// A tube with 7 sides has 8 columns: the last repeats the first position but carries the full u,
// so the texture does not run backwards across the seam. The three vertices already present check
// that new indices are offset.
TEST(TreeTube, RingsSeamWindingAndTexture) {
    mesh::Mesh m;
    m.vertices.resize(3);  // appended after existing vertices
    trees::tube(m, {1, 0, 2}, {1, 3, 2}, 7, 0.5f, 0.25f, 2.0f);
    ASSERT_EQ(m.vertices.size(), 3u + 16u);
    ASSERT_EQ(m.indices.size(), 42u);
    // The length of u comes from the radius at the foot, 0.5, and is used for both ends, although
    // the top is only half as wide.
    const float around = 2.0f * num::kPi * 0.5f;
    for (int end = 0; end < 2; ++end) {
        const mesh::Vertex& first = m.vertices[3 + end];
        const mesh::Vertex& last = m.vertices[3 + 14 + end];
        EXPECT_NEAR(num::distance(first.pos, last.pos), 0, 1e-5) << "the seam ring repeats the first";
        EXPECT_FLOAT_EQ(first.uv[0], 0);
        EXPECT_FLOAT_EQ(last.uv[0], around);
        EXPECT_FLOAT_EQ(first.uv[1], end == 0 ? 2.0f : 5.0f);
    }
    for (size_t k = 0; k < m.indices.size(); k += 3) {
        const Vec3 a = m.vertices[m.indices[k]].pos, b = m.vertices[m.indices[k + 1]].pos,
                   c = m.vertices[m.indices[k + 2]].pos;
        // The cross product gives the side the triangle faces by its winding. The outward
        // direction is the triangle's centre minus the point of the axis, at x = 1 and z = 2, on
        // the same height.
        const Vec3 n = num::cross(b - a, c - a);
        const Vec3 out = (a + b + c) / 3.0f - Vec3{1, (a.y + b.y + c.y) / 3.0f, 2};
        EXPECT_GT(num::dot(n, out), 0) << "counter-clockwise seen from outside, triangle " << k / 3;
        EXPECT_GE(m.indices[k], 3u);
    }
    EXPECT_NEAR(num::length(Vec3{m.vertices[3].pos.x - 1, 0, m.vertices[3].pos.z - 2}), 0.5f, 1e-6);
    EXPECT_NEAR(num::length(Vec3{m.vertices[4].pos.x - 1, 0, m.vertices[4].pos.z - 2}), 0.25f, 1e-6);

    mesh::Mesh flat;
    trees::tube(flat, {0, 0, 0}, {0, 0, 0}, 4, 0.01f, 0.01f, 0);
    for (const mesh::Vertex& v : flat.vertices)
        EXPECT_EQ(v.tangent, (Vec3{0, 1, 0})) << "a zero axis points up";
    // Vertex 2 is the foot of the second column. A radius of 0.01 would give only about 0.063 m
    // around, so the minimum of 0.4 m applies, and a quarter of that is 0.1.
    EXPECT_FLOAT_EQ(flat.vertices[2].uv[0], 0.1f) << "u runs over at least 0.4 m";
    mesh::Mesh none;
    trees::tube(none, {0, 0, 0}, {0, 1, 0}, 0, 1, 1, 0);
    EXPECT_TRUE(none.vertices.empty());
}

// The atlas is a 2 by 2 grid of cells 0.5 wide. Cards keep 0.005 away from the cell's edges, so
// that filtering does not pick up a neighbouring cell. The twelve rounds cover three species with
// four variants each.
TEST(TreeCards, UvsInsideOneAtlasCellWithBothWindings) {
    for (size_t k = 0; k < 12; ++k) {
        const TreeModel m = trees::build(Species(k / 4), uint32_t(k % 4));
        const mesh::Mesh& f = m.foliage;
        ASSERT_EQ(f.vertices.size() % 8, 0u);
        for (size_t c = 0; c < f.vertices.size(); c += 8) {
            const float u0 = f.vertices[c].uv[0], v0 = f.vertices[c + 2].uv[1];
            // The inset also makes this rounding reliable: a corner at 0.495 gives 0.99 and floors
            // to column 0, where one at 0.5 would fall into the next cell.
            const float col = std::floor(u0 * 2.0f) / 2.0f, row = std::floor(v0 * 2.0f) / 2.0f;
            for (size_t i = c; i < c + 8; ++i) {
                const float u = f.vertices[i].uv[0] - col, v = f.vertices[i].uv[1] - row;
                EXPECT_TRUE(std::fabs(u - 0.005f) < 1e-6f || std::fabs(u - 0.495f) < 1e-6f) << u;
                EXPECT_TRUE(std::fabs(v - 0.005f) < 1e-6f || std::fabs(v - 0.495f) < 1e-6f) << v;
            }
            // The card's bottom edge (first two corners) carries the cell's bottom.
            EXPECT_NEAR(f.vertices[c].uv[1] - row, 0.495f, 1e-6);
            EXPECT_NEAR(f.vertices[c + 3].uv[1] - row, 0.005f, 1e-6);
            // Four vertices form the front and four the back, at the same corners. The back's
            // triangles list their corners in reverse, so each side faces outwards under back-face
            // culling.
            const uint32_t a = uint32_t(c);
            const std::vector<uint32_t> want{a,     a + 1, a + 2, a,     a + 2, a + 3,
                                             a + 4, a + 6, a + 5, a + 4, a + 7, a + 6};
            EXPECT_TRUE(std::equal(want.begin(), want.end(), f.indices.begin() + c / 8 * 12))
                << "the back face turns the other way";
        }
    }
    mesh::Mesh one;
    // The up vector's length 2 times 1.5 gives a height of 3, and half the width of 2 along side
    // gives x = 1. The zero normal is replaced by a unit vector pointing up. Cell 3 is the right
    // column of the lower row, hence u from 0.505 and a bottom v of 0.995.
    trees::card(one, {0, 0, 0}, {0, 2, 0}, {1, 0, 0}, {0, 0, 0}, 3, 1.5f, 2.0f);
    EXPECT_EQ(one.vertices[2].pos, (Vec3{1, 3, 0})) << "lengths of up and side scale the card";
    EXPECT_EQ(one.vertices[0].normal, (Vec3{0, 1, 0}));
    EXPECT_EQ(one.vertices[0].tangent, (Vec3{1, 0, 0}));
    EXPECT_FLOAT_EQ(one.vertices[0].uv[0], 0.505f);
    EXPECT_FLOAT_EQ(one.vertices[0].uv[1], 0.995f);
    EXPECT_EQ(one.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6}));
}

// A model whose bark is one upright card 2 m wide and 8 m tall at the origin:
// 64 pixels per metre by its height, 128 by its radius.
TreeModel board(float z, Vec3 normal) {
    TreeModel m;
    trees::card(m.bark, {0, 0, z}, {0, 1, 0}, {1, 0, 0}, normal, 0, 8, 2);
    m.height = 8;
    m.radius = 1;
    return m;
}

// The scale is the smaller of 512 pixels over the height and 128 over the radius. For the board
// that is 64 per metre, so 2 m cover 128 columns around the middle. Testing both sides of each
// edge catches a shift by one pixel.
TEST(TreeImpostor, OriginEdgesAndBleed) {
    const material::Image img = trees::render_impostor(board(0, {0, 0, 1}), Species::Pine);
    ASSERT_EQ(img.width, 256u);
    ASSERT_EQ(img.height, 512u);
    // Columns 64..191 (x from -1 to 1 m) over the whole height.
    for (uint32_t y : {0u, 200u, 511u}) {
        EXPECT_EQ(rgba(img, 63, y)[3], 0);
        EXPECT_EQ(rgba(img, 64, y)[3], 255);
        EXPECT_EQ(rgba(img, 191, y)[3], 255);
        EXPECT_EQ(rgba(img, 192, y)[3], 0);
    }
    uint64_t sum[3] = {}, n = 0;
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            if (rgba(img, x, y)[3]) {
                for (int c = 0; c < 3; ++c) sum[c] += rgba(img, x, y)[c];
                ++n;
            }
    EXPECT_EQ(n, 128u * 512u);
    const auto clear = rgba(img, 10, 10);
    // The mean is taken over drawn pixels and rounded down by integer division. Giving it to clear
    // pixels keeps texture filtering from mixing a foreign colour into the outline.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(clear[c], sum[c] / n) << "transparent pixels carry the mean colour";

    // A model limited by its radius: 128 pixels per metre, the card fills the width.
    TreeModel wide = board(0, {0, 0, 1});
    wide.height = 2;
    const material::Image w = trees::render_impostor(wide, Species::Pine);
    EXPECT_EQ(rgba(w, 0, 511)[3], 255);
    EXPECT_EQ(rgba(w, 255, 511)[3], 255);

    const material::Image none = trees::render_impostor(TreeModel{}, Species::Bush);
    EXPECT_EQ(rgba(none, 128, 256), (std::array<uint8_t, 4>{0, 0, 0, 0}))
        << "nothing drawn: mean of none is black";
}

// The boards differ in their normals, so their shading tells which one a pixel shows. The near one
// must match a picture of it alone, and the inequality confirms that the far one would have looked
// different.
TEST(TreeImpostor, NearestWinsAndCutOutsShowThrough) {
    // Two boards: the nearer (larger z) one faces the light less.
    const TreeModel near_only = board(1, {0, 0, 1});
    TreeModel both = board(-1, {0, 1, 0});
    both.bark.append(board(1, {0, 0, 1}).bark);
    const material::Image a = trees::render_impostor(near_only, Species::Pine);
    const material::Image b = trees::render_impostor(both, Species::Pine);
    EXPECT_EQ(rgba(a, 128, 300), rgba(b, 128, 300));
    TreeModel far_only = board(-1, {0, 1, 0});
    EXPECT_NE(rgba(trees::render_impostor(far_only, Species::Pine), 128, 300), rgba(b, 128, 300));

    // A foliage board in front whose every texel is cut out.
    const material::ImagePtr leaves = assets::color("foliage_pine");
    ASSERT_LT(rgba(*leaves, 2, 2)[3], 128) << "the atlas corner is transparent";
    TreeModel cut = far_only;
    cut.foliage = board(1, {0, 0, 1}).bark;
    // All corners get the centre of texel 2, so the whole board samples one transparent spot. Such
    // a board must leave neither colour nor depth behind, or the picture would differ from that of
    // the far board alone.
    for (mesh::Vertex& v : cut.foliage.vertices) v.uv[0] = v.uv[1] = 2.5f / 1024.0f;
    const material::Image c = trees::render_impostor(cut, Species::Pine);
    EXPECT_EQ(c, trees::render_impostor(far_only, Species::Pine));
}

TEST(TreeImpostor, PicturesStandOnTheirFoot) {
    for (size_t k = 0; k < 12; ++k) {
        const Species s = Species(k / 4);
        SCOPED_TRACE(k);
        const material::Image& img = *trees::impostor(s, uint32_t(k % 4));
        // The extremes start at the opposite ends of the picture, so the first drawn pixel
        // replaces them.
        size_t lower = 0, upper = 0, top = 512, left = 256, right = 0;
        for (uint32_t y = 0; y < 512; ++y)
            for (uint32_t x = 0; x < 256; ++x)
                if (rgba(img, x, y)[3]) {
                    (y < 256 ? upper : lower) += 1;
                    top = std::min<size_t>(top, y);
                    left = std::min<size_t>(left, x);
                    right = std::max<size_t>(right, x);
                }
        EXPECT_GT(lower + upper, 256u * 512u / 10) << "not empty";
        if (s != Species::Bush) {
            EXPECT_EQ(rgba(img, 128, 511)[3], 255) << "the trunk's foot at the bottom middle";
            EXPECT_EQ(rgba(img, 127, 511)[3], 255);
        }
        if (s == Species::Pine) {
            EXPECT_GT(lower, upper) << "a pine is widest at the bottom";
        }
        if (s == Species::Bush) {
            // A bush is limited by its radius: variant 0 gets 128 / 1.87, about 68 pixels per
            // metre, so its height of 2.5 m takes some 171 of the 512 rows and stays in the lower
            // half.
            EXPECT_EQ(upper, 0u) << "a bush fills the width, low in the picture";
        }
        // The highest point or the widest reaches an edge (a card corner may be cut out).
        EXPECT_TRUE(top < 48 || left < 40 || right > 215) << top << " " << left << " " << right;
    }
}

}  // namespace
