#include "furniture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using furniture::Rgb;

// A box of the post primitive: 20 vertices, 30 indices.
mesh::Mesh box(Vec3 base = {}) {
    mesh::Mesh m;
    const Vec3 corners[4] = {base, base + Vec3{1, 0, 0}, base + Vec3{1, 1, 0}, base + Vec3{0, 1, 0}};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 5; ++i) {
        const uint32_t b = uint32_t(m.vertices.size());
        for (int k = 0; k < 4; ++k)
            m.vertices.push_back({corners[k], {0, 0, 1}, {uv[k][0], uv[k][1]}, {1, 0, 0}});
        for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(b + k);
    }
    return m;
}

material::Mat plain(const char* name, bool nm = false, bool at = false) {
    auto img = std::make_shared<const material::Image>(material::Image::filled(1, 1, {255, 255, 255, 255}));
    material::Mat::Simple s{{name, img, true}, std::nullopt, at};
    if (nm) s.normal = material::TexRef{std::string(name) + "_nm", img, true};
    return {s};
}

TEST(Kit, MergesBySurfaceNameAndMaterialKeyInFirstCreatedOrder) {
    furniture::Kit kit;
    kit.add("WALL", "gantry", plain("metal"), box());
    kit.add(std::nullopt, "gantry", plain("metal"), box());
    kit.add("WALL", "gantry", plain("metal"), box({5, 0, 0}));            // extends the first piece
    kit.add(std::nullopt, "boards", plain("metal"), box());               // another name
    kit.add(std::nullopt, "gantry", plain("metal", true), box());         // key "metal_nm"
    kit.add(std::nullopt, "gantry", plain("metal", false, true), box());  // key "metal_at"
    kit.add("ROAD", "gantry", plain("metal"), box());                     // another surface
    kit.add(std::nullopt, "gantry", plain("metal"), mesh::Mesh{});        // no triangles: vanishes
    kit.add(std::nullopt, "signs", plain("metal"), mesh::Mesh{});         // not even a piece

    struct Want {
        const char* name;
        std::optional<std::string> surface;
        std::string key;
        size_t vertices;
    };
    const Want kWant[] = {
        {"gantry", "WALL", "metal", 40},          {"gantry", std::nullopt, "metal", 20},
        {"boards", std::nullopt, "metal", 20},    {"gantry", std::nullopt, "metal_nm", 20},
        {"gantry", std::nullopt, "metal_at", 20}, {"gantry", "ROAD", "metal", 20},
    };
    ASSERT_EQ(kit.pieces.size(), std::size(kWant));
    for (size_t i = 0; i < kit.pieces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kit.pieces[i].name, kWant[i].name);
        EXPECT_EQ(kit.pieces[i].surface, kWant[i].surface);
        EXPECT_EQ(kit.pieces[i].mat.key(), kWant[i].key);
        EXPECT_EQ(kit.pieces[i].mesh.vertices.size(), kWant[i].vertices);
    }
    // The merged box's indices are offset by the first box's vertex count.
    const auto& merged = kit.pieces[0].mesh;
    ASSERT_EQ(merged.indices.size(), 60u);
    EXPECT_EQ(merged.indices[30], 20u);
    EXPECT_EQ(merged.vertices[20].pos, (Vec3{5, 0, 0}));
}

TEST(Kit, MergedPieceKeepsItsFirstMaterial) {
    furniture::Kit kit;
    material::Mat first = plain("sign_pit_in");
    material::Mat second = first;
    std::get<material::Mat::Simple>(second.form).diffuse.fixed = false;  // same key, different value
    kit.add(std::nullopt, "signs", first, box());
    kit.add(std::nullopt, "signs", second, box());
    ASSERT_EQ(kit.pieces.size(), 1u);
    EXPECT_EQ(kit.pieces[0].mat, first);
}

TEST(Kit, FaceShowsTheImageUprightTowardsItsNormal) {
    furniture::Kit kit;
    const material::TexRef tex = furniture::text_tex("12");
    kit.face("signs", tex, {10, 2, 0}, {1, 0, 0}, 2, 1);
    ASSERT_EQ(kit.pieces.size(), 1u);
    const section::Part& p = kit.pieces[0];
    EXPECT_EQ(p.mat.key(), "sign_12");
    EXPECT_FALSE(p.surface.has_value());
    ASSERT_EQ(p.mesh.vertices.size(), 4u);
    // Facing +x, right = up × normal = -z.
    EXPECT_EQ(p.mesh.vertices[0].pos, (Vec3{10, 1.5f, 1}));
    EXPECT_EQ(p.mesh.vertices[2].pos, (Vec3{10, 2.5f, -1}));
    EXPECT_EQ(p.mesh.vertices[0].tangent, (Vec3{0, 0, -1}));
    EXPECT_EQ(p.mesh.vertices[3].uv[0], 0.0f);
    EXPECT_EQ(p.mesh.vertices[3].uv[1], 0.0f);  // top left of the image
    const Vec3 n = num::cross(p.mesh.vertices[1].pos - p.mesh.vertices[0].pos,
                              p.mesh.vertices[2].pos - p.mesh.vertices[0].pos);
    EXPECT_GT(n.x, 0.0f);
}

TEST(Kit, FaceWithAVerticalNormalStaysFinite) {
    furniture::Kit kit;
    kit.face("signs", furniture::text_tex("1"), {0, 1, 0}, {0, 1, 0}, 2, 1);
    ASSERT_EQ(kit.pieces.size(), 1u);
    for (const auto& v : kit.pieces[0].mesh.vertices)
        ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.tangent.x));
}

TEST(Kit, SignPostsPlateAndFace) {
    struct Case {
        const char* name;
        uint32_t posts;
        float dx, dz;
        std::vector<float> post_offsets;
        Vec3 f;
    };
    const Case kCases[] = {
        {"one post under the centre", 1, 4, 0, {0}, {1, 0, 0}},
        {"two posts at 0.35 of the width", 2, 0, -2, {-0.7f, 0.7f}, {0, 0, -1}},
        {"no direction faces +z", 1, 0, 0, {0}, {0, 0, 1}},
        {"NaN direction faces +z", 1, NAN, 1, {0}, {0, 0, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        furniture::Kit kit;
        const Vec3 base{5, 1, 5};
        kit.sign("signs", furniture::text_tex("5"), base, c.posts, c.dx, c.dz, 2, 1, 1.5f);
        // Posts and plate merge into one metal piece, the face is its own.
        ASSERT_EQ(kit.pieces.size(), 2u);
        const auto& metal = kit.pieces[0].mesh;
        EXPECT_EQ(kit.pieces[0].mat, material::Mat::asset("metal"));
        ASSERT_EQ(metal.vertices.size(), (c.posts + 1) * 20);
        const Vec3 s{c.f.z, 0, -c.f.x};
        for (size_t i = 0; i < c.posts; ++i) {
            // The post's top face (vertices 16..19) is centred over its foot.
            Vec3 mid{};
            for (size_t k = 16; k < 20; ++k) mid += metal.vertices[i * 20 + k].pos * 0.25f;
            const Vec3 foot = base + s * c.post_offsets[i] - c.f * 0.08f;
            EXPECT_NEAR(mid.x, foot.x, 1e-5f);
            EXPECT_NEAR(mid.z, foot.z, 1e-5f);
            EXPECT_NEAR(mid.y, base.y + 0.9f + 1.5f, 1e-5f);
        }
        const auto& face = kit.pieces[1].mesh;
        ASSERT_EQ(face.vertices.size(), 4u);
        EXPECT_EQ(face.vertices[0].normal, c.f);
        EXPECT_NEAR(face.vertices[0].pos.y, base.y + 1.5f, 1e-5f);  // lower edge at the lift
        Vec3 centre{};
        for (const auto& v : face.vertices) centre += v.pos * 0.25f;
        EXPECT_NEAR(num::dot(centre - base, c.f), 0.025f, 1e-5f);
    }
}

Rgb pixel(const material::Image& img, uint32_t x, uint32_t y) {
    const uint8_t* p = &img.px[(size_t(y) * img.width + x) * 4];
    return {p[0], p[1], p[2]};
}

// The glyph as an ASCII sketch of the drawn image, one character per pixel.
std::vector<std::string> sketch(const material::Image& img, Rgb ink) {
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < img.height; ++y) {
        std::string r;
        for (uint32_t x = 0; x < img.width; ++x) r += pixel(img, x, y) == ink ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

TEST(DrawText, GlyphPixelsAtScaleOne) {
    material::Image img = material::Image::filled(7, 9, {0, 0, 0, 0});
    furniture::draw_text(img, "4", 3, 4, 1, {9, 8, 7});
    // x0 = 3 - 5 / 2 = 1, y0 = 4 - 7 / 2 = 1.
    // clang-format off
    const std::vector<std::string> want = {
        ".......",
        "....#..",
        "...##..",
        "..#.#..",
        ".#..#..",
        ".#####.",
        "....#..",
        "....#..",
        ".......",
    };
    // clang-format on
    EXPECT_EQ(sketch(img, {9, 8, 7}), want);
    EXPECT_EQ(img.px[(1 * 7 + 4) * 4 + 3], 255);  // drawn pixels are opaque
    EXPECT_EQ(img.px[3], 0);                      // others untouched
}

TEST(DrawText, BlocksOfScaleAndClippingAtTheBorder) {
    // "T" at scale 2 centred on (0, 0): x0 = -5, y0 = -7; only the right
    // half of its stem lands in the image, nothing wraps.
    material::Image img = material::Image::filled(6, 8, {0, 0, 0, 255});
    furniture::draw_text(img, "T", 0, 0, 2, {200, 0, 0});
    // clang-format off
    const std::vector<std::string> want = {
        "#.....",
        "#.....",
        "#.....",
        "#.....",
        "#.....",
        "#.....",
        "#.....",
        "......",
    };
    // clang-format on
    EXPECT_EQ(sketch(img, {200, 0, 0}), want);
}

TEST(DrawText, BlankCharactersKeepTheirPlace) {
    struct Case {
        const char* text;
        bool ink_in_second_slot;
    };
    // "1" drawn in the second of two slots: a blank first character still
    // advances six pixels.
    const Case kCases[] = {{"11", true}, {"A1", true}, {" 1", true},
                           {"a1", true}, {"é1", true}, {"1 ", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        material::Image img = material::Image::filled(11, 7, {0, 0, 0, 255});
        furniture::draw_text(img, c.text, 5, 3, 1, {255, 255, 255});  // x0 = 5 - 11 / 2 = 0
        bool second = false;
        for (uint32_t y = 0; y < 7; ++y)
            for (uint32_t x = 6; x < 11; ++x) second |= pixel(img, x, y)[0] == 255;
        EXPECT_EQ(second, c.ink_in_second_slot);
    }
    material::Image img = material::Image::filled(8, 8, {1, 2, 3, 4});
    const material::Image before = img;
    furniture::draw_text(img, "", 4, 4, 1, {255, 255, 255});
    furniture::draw_text(img, "AHS:zbc", 4, 4, 1, {255, 255, 255});
    EXPECT_EQ(img, before);
}

TEST(DrawText, FarOutsideTheImageDrawsNothing) {
    material::Image img = material::Image::filled(8, 8, {1, 2, 3, 4});
    const material::Image before = img;
    furniture::draw_text(img, "888", INT32_MAX, INT32_MIN, 1000, {255, 255, 255});
    furniture::draw_text(img, "888", -100000, 4, 3, {255, 255, 255});
    EXPECT_EQ(img, before);
}

// The leftmost and rightmost inked columns of a sign.
std::pair<int, int> ink_span(const material::Image& img) {
    int lo = INT32_MAX, hi = -1;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            if (pixel(img, x, y) == Rgb{250, 250, 250}) lo = std::min(lo, int(x)), hi = std::max(hi, int(x));
    return {lo, hi};
}

TEST(TextTex, NameScaleAndPlacement) {
    struct Case {
        const char* text;
        const char* name;
        int left, right;
    };
    const Case kCases[] = {
        // 6 characters at scale 5: 175 px from x = 41; "N" fills its last column.
        {"PIT IN", "sign_pit_in", 41, 41 + 175 - 1},
        // 7 characters at scale 4: 164 px from x = 46; "T" fills its last column.
        {"PIT OUT", "sign_pit_out", 46, 46 + 164 - 1},
        // One character at scale 10 from x = 103; "1" inks only columns 1..3.
        {"1", "sign_1", 113, 142},
        // Scale 204 / 17 = 12 capped at 10, from x = 43; the "0" fills its last column.
        {"150", "sign_150", 53, 212},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const material::TexRef t = furniture::text_tex(c.text);
        EXPECT_EQ(t.name, c.name);
        EXPECT_TRUE(t.fixed);
        ASSERT_TRUE(t.image);
        ASSERT_EQ(t.image->width, 256u);
        ASSERT_EQ(t.image->height, 128u);
        const auto [lo, hi] = ink_span(*t.image);
        EXPECT_EQ(lo, c.left);
        EXPECT_EQ(hi, c.right);
    }
    const material::TexRef pit = furniture::text_tex("PIT IN");
    EXPECT_EQ(pixel(*pit.image, 0, 0), (Rgb{245, 245, 245}));
    EXPECT_EQ(pixel(*pit.image, 5, 64), (Rgb{245, 245, 245}));
    EXPECT_EQ(pixel(*pit.image, 6, 64), (Rgb{20, 70, 160}));
    EXPECT_EQ(pixel(*pit.image, 250, 64), (Rgb{245, 245, 245}));
    // The space (characters 71..100) stays blue.
    for (uint32_t x = 41 + 90; x < 41 + 120; ++x)
        for (uint32_t y = 0; y < 128; ++y) ASSERT_NE(pixel(*pit.image, x, y), (Rgb{250, 250, 250})) << x;
}

TEST(TextTex, NamesLowerCaseFullUnicode) {
    EXPECT_EQ(furniture::text_tex("Turn 3").name, "sign_turn_3");
    EXPECT_EQ(furniture::text_tex("ÄÖ Ü").name, "sign_äö_ü");
    EXPECT_EQ(furniture::text_tex("").name, "sign_");
    // Bytes that are not UTF-8 count as one blank character each and keep the name finite.
    const material::TexRef odd = furniture::text_tex(
        "\xff"
        "1");
    EXPECT_EQ(odd.name.substr(0, 5), "sign_");
    EXPECT_EQ(ink_span(*odd.image).first, 128 - 55 + 6 * 10 + 10);  // "1" in the second slot at scale 10
    // A text too wide for the board is clipped, never out of bounds.
    const material::TexRef wide = furniture::text_tex(std::string(200, '8'));
    EXPECT_EQ(wide.image->px.size(), 256u * 128u * 4u);
}

TEST(Bordered, FrameAndFill) {
    const material::Image img = furniture::bordered(5, 4, 1, {1, 2, 3}, {7, 8, 9});
    ASSERT_EQ(img.px.size(), 5u * 4u * 4u);
    EXPECT_EQ(pixel(img, 0, 0), (Rgb{1, 2, 3}));
    EXPECT_EQ(pixel(img, 4, 2), (Rgb{1, 2, 3}));
    EXPECT_EQ(pixel(img, 2, 3), (Rgb{1, 2, 3}));
    EXPECT_EQ(pixel(img, 1, 1), (Rgb{7, 8, 9}));
    EXPECT_EQ(pixel(img, 3, 2), (Rgb{7, 8, 9}));
    for (size_t i = 3; i < img.px.size(); i += 4) ASSERT_EQ(img.px[i], 255);
    // A frame wider than the image is all frame.
    const material::Image thick = furniture::bordered(3, 3, 10, {1, 2, 3}, {7, 8, 9});
    EXPECT_EQ(pixel(thick, 1, 1), (Rgb{1, 2, 3}));
}

TEST(LightsTex, FiveLampsOnTheGantryPanel) {
    const material::Image img = furniture::lights_tex(320, 80);
    ASSERT_EQ(img.width, 320u);
    ASSERT_EQ(img.height, 80u);
    ASSERT_EQ(img.px.size(), 320u * 80u * 4u);
    struct Case {
        uint32_t x, y;
        Rgb c;
    };
    const Case kCases[] = {
        {32, 40, {255, 200, 160}},  {96, 40, {255, 200, 160}},
        {288, 40, {255, 200, 160}}, {42, 40, {255, 95, 70}},  // d = 10: t = 0.5, 60 + 35, 40 + 30
        {52, 40, {60, 10, 10}},                               // d = 20: the ring
        {32, 63, {60, 10, 10}},                               // d = 23
        {32, 64, {12, 12, 14}},                               // d = 24: housing
        {0, 0, {12, 12, 14}},       {64, 40, {12, 12, 14}},
        {32, 59, {255, 60, 40}},  // d = 19: t = 0.05, truncated to the rim colour
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(pixel(img, c.x, c.y), c.c);
    }
    for (size_t i = 3; i < img.px.size(); i += 4) ASSERT_EQ(img.px[i], 255);
}

}  // namespace
