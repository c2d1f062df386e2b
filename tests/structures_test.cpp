/*
 * Builds the procedural models and compares them with numbers written out by hand. The main test
 * walks a table of keys, looks each one up, and matches its parts by position on name, material,
 * vertex count and bounding box, then checks winding, normals and texture coordinates. The later
 * tests call single builders with small inputs whose corners can be worked out on paper, and
 * compare the lights with the geometry they belong to. Part order matters throughout, because
 * several tests pick a part by its index.
 */
#include "structures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// An axis-aligned box in metres, used both for measured extents and for the expected ones in the
// table.
struct Bounds {
    Vec3 lo{}, hi{};
};

Bounds bounds(const mesh::Mesh& m) {
    // Starting from an inside-out box lets the first vertex set both corners. A mesh without
    // vertices keeps the infinities, so it cannot match a finite expected box.
    constexpr float inf = std::numeric_limits<float>::infinity();
    Bounds b{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (const auto& v : m.vertices) {
        b.lo = {std::fmin(b.lo.x, v.pos.x), std::fmin(b.lo.y, v.pos.y), std::fmin(b.lo.z, v.pos.z)};
        b.hi = {std::fmax(b.hi.x, v.pos.x), std::fmax(b.hi.y, v.pos.y), std::fmax(b.hi.z, v.pos.z)};
    }
    return b;
}

// Compares each axis separately, so a failure shows which coordinate is off.
void expect_near(Vec3 a, Vec3 b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Every triangle is well formed and its corners run counter-clockwise around
// its vertices' normal (boxes face outwards, faces towards their normal).
void expect_front_faces_along_normals(const mesh::Mesh& m) {
    // An ASSERT leaves only this helper, not the test that called it. It keeps the loop from
    // reading past the last whole triangle.
    ASSERT_EQ(m.indices.size() % 3, 0u);
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        // Indices are checked before the lines below use them to reach vertices.
        for (int k = 0; k < 3; ++k) ASSERT_LT(m.indices[t + k], m.vertices.size());
        const mesh::Vertex& a = m.vertices[m.indices[t]];
        // The cross product of two edges points to the side from which the corners run
        // counter-clockwise: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1). A triangle without area
        // gives zero and fails the strict comparison below.
        const Vec3 n =
            num::cross(m.vertices[m.indices[t + 1]].pos - a.pos, m.vertices[m.indices[t + 2]].pos - a.pos);
        EXPECT_GT(num::dot(n, a.normal), 0.0f) << "triangle " << t / 3;
    }
}

// What one part must look like. Counts written as n * 24 stand for n cuboids with four vertices on
// each of six faces; a flat face or crowd card has 4.
struct PartCase {
    const char* name;
    const char* asset;
    size_t vertices;
    Bounds box;
};
// The parts are listed in the order the builder must return them.
struct KindCase {
    const char* key;
    std::vector<PartCase> parts;
};

TEST(Generated, EveryKindHasItsPartsMaterialsSizesAndBounds) {
    const KindCase kCases[] = {
        {"gen/lamp",
         {{"post", "metal", 72, {{-0.25f, 0, -0.1f}, {0.25f, 9.02f, 2.5f}}},
          {"glass", "lamp_glass", 24, {{-0.2f, 8.78f, 1.95f}, {0.2f, 8.85f, 2.45f}}}}},
        {"gen/crowd",
         {{"steps", "concrete", 48, {{-6, 0, -2}, {6, 0.6f, -0.8f}}},
          {"hoarding", "paint_white", 24, {{-6, 0, 0}, {6, 1.1f, 0.1f}}},
          {"crowd", "crowd", 12, {{-6, 0.75f, -1.7f}, {6, 2.35f, -0.5f}}}}},
        {"gen/billboard",
         {{"frame", "metal", 72, {{-3.1f, 0, -0.32f}, {3.1f, 5.1f, -0.02f}}},
          {"face", "billboard_blank", 4, {{-3, 2, 0}, {3, 5, 0}}}}},
        {"gen/grandstand",
         {{"steps", "concrete", 11 * 24, {{-20, 0, -8.8f}, {20, 5.7f, 0}}},
          {"seats", "paint_white", 10 * 24, {{-19.5f, 0.45f, -8.4675f}, {19.5f, 4.92f, -0.4575f}}},
          {"roof", "steel_corrugated", 24, {{-20.5f, 7.5f, -9}, {20.5f, 7.75f, 1}}},
          {"posts", "metal", 5 * 24, {{-20.15f, 4.5f, -8.75f}, {20.15f, 7.5f, -8.45f}}},
          {"crowd", "crowd", 10 * 4, {{-19.5f, 0.65f, -8.3875f}, {19.5f, 5.7f, -0.7375f}}}}},
        {"gen/grandstand_small",
         {{"steps", "concrete", 7 * 24, {{-10, 0, -5.4f}, {10, 3.9f, 0}}},
          {"seats", "paint_white", 6 * 24, {{-9.5f, 0.45f, -5.0675f}, {9.5f, 3.12f, -0.4575f}}},
          {"roof", "steel_corrugated", 24, {{-10.5f, 5.7f, -5.6f}, {10.5f, 5.95f, 1}}},
          {"posts", "metal", 3 * 24, {{-10.15f, 2.7f, -5.35f}, {10.15f, 5.7f, -5.05f}}},
          {"crowd", "crowd", 6 * 4, {{-9.5f, 0.65f, -4.9875f}, {9.5f, 3.9f, -0.7375f}}}}},
        {"gen/tyre_stack", {{"tyres", "rubber", 52, {{-0.3f, 0, -0.28531695f}, {0.3f, 0.75f, 0.28531695f}}}}},
        {"gen/floodlight",
         {{"mast", "metal", 48, {{-2.4f, 0, -0.3f}, {2.4f, 23.2f, 0.25f}}},
          {"glass", "lamp_glass", 8 * 24, {{-2.3f, 21.2f, 0.2f}, {2.3f, 23, 0.3f}}}}},
        {"gen/pit_building",
         {{"walls", "concrete_beige", 24, {{-24, 0, -12}, {24, 5.5f, 0}}},
          {"doors", "steel_corrugated", 8 * 24, {{-23.4f, 0, -0.02f}, {23.4f, 4, 0.08f}}},
          {"roof", "concrete", 24, {{-24.3f, 5.5f, -12.3f}, {24.3f, 5.9f, 2.5f}}}}},
        {"gen/marshal_post",
         {{"legs", "metal", 4 * 24, {{-1.06f, 0, -1.06f}, {1.06f, 1.5f, 1.06f}}},
          {"cabin", "paint_white", 5 * 24, {{-1.1f, 1.5f, -1.1f}, {1.1f, 2.6f, 1.1f}}},
          {"roof", "steel_corrugated", 5 * 24, {{-1.3f, 2.6f, -1.3f}, {1.3f, 3.3f, 1.4f}}}}},
        {"gen/banner_tyres",
         {{"frame", "rubber", 24, {{-2, 0.1f, -0.03f}, {2, 1, -0.01f}}},
          {"face", "billboard_blank", 4, {{-2, 0.1f, 0}, {2, 1, 0}}}}},
        {"gen/banner_fence",
         {{"frame", "paint_white", 24, {{-1.5f, 0.2f, -0.03f}, {1.5f, 1.2f, -0.01f}}},
          {"face", "billboard_blank", 4, {{-1.5f, 0.2f, 0}, {1.5f, 1.2f, 0}}}}},
        {"gen/banner_bridge",
         {{"frame", "metal", 72, {{-9.25f, 0, -0.25f}, {9.25f, 6.5f, 0.25f}}},
          {"face", "billboard_blank", 8, {{-8, 4.6f, -0.06f}, {8, 6.2f, 0.06f}}}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        const auto parts = structures::generated(c.key);
        ASSERT_TRUE(parts.has_value());
        // The sizes must agree before both lists are indexed with the same i.
        ASSERT_EQ(parts->size(), c.parts.size());
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const props::Part& p = (*parts)[i];
            const PartCase& want = c.parts[i];
            // This trace stacks on the one for the key, so a failure names both model and part.
            SCOPED_TRACE(want.name);
            EXPECT_EQ(p.name, want.name);
            EXPECT_EQ(p.mat, material::Mat::asset(want.asset));
            EXPECT_EQ(p.mesh.vertices.size(), want.vertices);
            const Bounds b = bounds(p.mesh);
            // Near 24 m, neighbouring floats lie about 2e-6 apart, so this tolerance allows only a
            // few rounding steps.
            expect_near(b.lo, want.box.lo, 1e-5f);
            expect_near(b.hi, want.box.hi, 1e-5f);
            expect_front_faces_along_normals(p.mesh);
            for (const auto& v : p.mesh.vertices) {
                // ASSERT ends the test at the first bad vertex instead of reporting every one.
                ASSERT_TRUE(std::isfinite(v.uv[0]) && std::isfinite(v.uv[1]));
                ASSERT_NEAR(num::length(v.normal), 1.0f, 1e-5f);
            }
        }
    }
}

// Keys match exactly: a change of case, a trailing space, a missing prefix or an extra letter each
// give an empty result.
TEST(Generated, OtherKeysGiveNone) {
    for (const char* key :
         {"gen/Lamp", "gen/lamp ", "gen/", "", "lamp", "zindle/tent", "gen/lampx", "GEN/lamp"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(structures::generated(key).has_value());
    }
}

TEST(Generated, EveryCallBuildsTheSameModelAnew) {
    // Compares two separate results by value, so state carried from one call to the next, such as
    // a running random sequence, would show up here.
    EXPECT_EQ(structures::generated("gen/grandstand"), structures::generated("gen/grandstand"));
}

TEST(Grandstand, PostsStandAboutTenMetresApart) {
    struct Case {
        const char* key;
        std::vector<float> xs;
    };
    // The steps are 40 m and 20 m long, which at 10 m intervals, with a post at both ends, makes 5
    // and 3 posts.
    const Case kCases[] = {{"gen/grandstand", {-20, -10, 0, 10, 20}}, {"gen/grandstand_small", {-10, 0, 10}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        const auto parts = structures::generated(c.key);
        ASSERT_TRUE(parts);
        // Index 3 is the posts part, following the part order in the table above.
        const mesh::Mesh& posts = (*parts)[3].mesh;
        // One cuboid per post; this also keeps the 24-vertex slices below in range.
        ASSERT_EQ(posts.vertices.size(), c.xs.size() * 24);
        for (size_t l = 0; l < c.xs.size(); ++l) {
            mesh::Mesh one;
            one.vertices.assign(posts.vertices.begin() + long(l * 24),
                                posts.vertices.begin() + long(l * 24 + 24));
            const Bounds b = bounds(one);
            // The first post of the large stand runs from x = -20.15 to -19.85, so its centre is
            // -20 and its width 0.3.
            EXPECT_NEAR((b.lo.x + b.hi.x) / 2, c.xs[l], 1e-5f);
            EXPECT_NEAR(b.hi.x - b.lo.x, 0.3f, 1e-5f);
        }
    }
}

TEST(Grandstand, AStandWithoutLengthStaysFinite) {
    // Length runs along x, so x is where a division by a zero length would turn into NaN or
    // infinity.
    for (const auto& p : structures::grandstand(3, 0))
        for (const auto& v : p.mesh.vertices) ASSERT_TRUE(std::isfinite(v.pos.x)) << p.name;
}

TEST(Cuboid, TextureRunsInMetresOverTheTile) {
    mesh::Mesh m;
    structures::cuboid(m, {0, 0, 0}, {2, 1, 1}, 2);
    ASSERT_EQ(m.vertices.size(), 24u);
    // Six faces of two triangles, three indices each.
    ASSERT_EQ(m.indices.size(), 36u);
    // Face 5 (+z): a = +x, b = +y; corners lo-lo, hi-lo, hi-hi, lo-hi.
    const mesh::Vertex* front = &m.vertices[16];
    EXPECT_EQ(front[0].pos, (Vec3{0, 0, 1}));
    EXPECT_EQ(front[2].pos, (Vec3{2, 1, 1}));
    EXPECT_EQ(front[0].uv[0], 0.0f);
    // Texture coordinates are metres divided by the tile size of 2: x = 2 gives u = 1, and y = 1
    // gives v = -0.5, since v falls as height rises.
    EXPECT_EQ(front[1].uv[0], 1.0f);
    EXPECT_EQ(front[2].uv[1], -0.5f);
    EXPECT_EQ(front[0].normal, (Vec3{0, 0, 1}));
    EXPECT_EQ(front[0].tangent, (Vec3{1, 0, 0}));
    // Face 1 (+x) comes first, its tangent -z.
    EXPECT_EQ(m.vertices[0].normal, (Vec3{1, 0, 0}));
    EXPECT_EQ(m.vertices[0].tangent, (Vec3{0, 0, -1}));
    // Each face takes six indices, so entry 6 opens the second face, whose vertices start at 4.
    EXPECT_EQ(m.indices[6], 4u);
}

TEST(Face, BackReadsUnmirroredFromBehind) {
    mesh::Mesh front, back;
    structures::face(front, false, -1, 1, 0, 2, 0);
    structures::face(back, true, -1, 1, 0, 2, 0);
    ASSERT_EQ(back.vertices.size(), 4u);
    EXPECT_EQ(front.vertices[0].pos, (Vec3{-1, 0, 0}));
    // The back starts at the high x end and runs towards -x. With the same texture coordinates as
    // the front, this keeps the image readable from behind, and the tangent has to turn with it.
    EXPECT_EQ(back.vertices[0].pos, (Vec3{1, 0, 0}));  // the image's left edge, seen from -z
    EXPECT_EQ(back.vertices[0].normal, (Vec3{0, 0, -1}));
    EXPECT_EQ(back.vertices[0].tangent, (Vec3{-1, 0, 0}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(back.vertices[i].uv[0], front.vertices[i].uv[0]);
        EXPECT_EQ(back.vertices[i].uv[1], front.vertices[i].uv[1]);
    }
    EXPECT_EQ(front.vertices[3].uv[1], 0.0f);  // top row of the image at the top
    expect_front_faces_along_normals(front);
    expect_front_faces_along_normals(back);
}

TEST(CrowdCard, OneTextureWidthCoversFourMetres) {
    mesh::Mesh m;
    structures::crowd_card(m, -6, 6, 1.05f, -1.1f, 0.37f);
    ASSERT_EQ(m.vertices.size(), 4u);
    // u is x / 4 plus the last argument: -6 / 4 = -1.5, shifted by 0.37. The 12 m card thus
    // repeats the texture three times.
    EXPECT_FLOAT_EQ(m.vertices[0].uv[0], -1.5f + 0.37f);
    EXPECT_FLOAT_EQ(m.vertices[1].uv[0], 1.5f + 0.37f);
    EXPECT_EQ(m.vertices[2].pos.x, 6.0f);
    // The upper edge lies 1 m above the height passed in.
    EXPECT_FLOAT_EQ(m.vertices[2].pos.y, 2.05f);
    EXPECT_EQ(m.vertices[2].pos.z, -1.1f);
    EXPECT_EQ(m.vertices[2].uv[1], 0.0f);
}

TEST(Lights, OnlyLampAndFloodlightShine) {
    struct Case {
        const char* key;
        size_t n;
    };
    // Keys without lights, unknown ones included, give an empty list.
    const Case kCases[] = {{"gen/lamp", 1},      {"gen/floodlight", 2}, {"gen/grandstand", 0},
                           {"gen/lamp_post", 0}, {"gen/lamp ", 0},      {"", 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(props::lights(c.key).size(), c.n);
    }
    const props::LightDef& lamp = props::lights("gen/lamp")[0];
    // 0.08 m under the underside of the lamp's glass.
    const auto glass = (*structures::generated("gen/lamp"))[1];
    // The glass starts at y = 8.78, so the lamp sits at 8.70. Moving the glass means moving the
    // light too.
    EXPECT_NEAR(bounds(glass.mesh).lo.y - lamp.pos.y, 0.08f, 1e-5f);
    EXPECT_EQ(lamp.dir, (Vec3{0, -1, 0}));
    EXPECT_EQ(lamp.range_m, 45.0f);
    const auto flood = props::lights("gen/floodlight");
    // The two lights mirror each other in x. Their height is the middle of the glass, (21.2 + 23)
    // / 2 = 22.1, and z = 0.4 is 0.1 m in front of it.
    EXPECT_EQ(flood[0].pos, (Vec3{-1.2f, 22.1f, 0.4f}));
    EXPECT_EQ(flood[1].pos, (Vec3{1.2f, 22.1f, 0.4f}));
    EXPECT_EQ(flood[1].spot_deg, 70.0f);
    EXPECT_EQ(flood[1].colour, (std::array<float, 3>{1.0f, 0.96f, 0.88f}));
}

}  // namespace
