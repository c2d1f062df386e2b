/*
 * Checks how material::kn5_material turns a Mat into a shader name, a property list and numbered
 * samplers, and how a TexturePool fills up with the DDS files those samplers name. The tests build
 * Mats from small generated textures, run them into a pool and compare the outcome with
 * written-out values, with a direct call of the DDS encoder or with a second pool. Encodings of
 * fixed textures live as long as the process and are found by name, so the tests keep to texture
 * names of their own.
 */
#include "material_kn5.hpp"

#include "export/dds.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using export_::kn5::Material;
using export_::kn5::Prop;
using export_::kn5::Sampler;
using material::Mat;
using material::TexRef;
using material::TexturePool;

// A texture of one colour under a name no other test uses.
TexRef tex(std::string name, uint8_t shade, bool fixed = false, uint32_t side = 8) {
    // Alpha is 128 in every pixel whatever the test asks for, so a DXT1 or DXT5 result can only
    // come from the alpha flag and not from the image. The default side of 8 is a multiple of 4,
    // which encoding requires; the failure tests pass 6 or 10 to break that rule.
    return {std::move(name),
            std::make_shared<const codec::Image>(codec::Image::filled(side, side, {shade, 20, 30, 128})),
            fixed};
}

// The four-character code sits at byte 84 of a DDS file: 4 bytes of magic, 72 bytes of header
// before the pixel format, then 8 bytes of its size and flags. The data must hold at least 88
// bytes.
std::string fourcc(const std::vector<uint8_t>& dds) {
    return std::string(dds.begin() + 84, dds.begin() + 88);
}

// The file name includes the ".dds" ending. The pointer leads into the pool's own vector, so it
// holds only until the pool changes; null means no such file.
const std::vector<uint8_t>* find(const TexturePool& pool, const std::string& file) {
    for (const auto& t : pool.textures)
        if (t.name == file) return &t.data;
    return nullptr;
}

TEST(Kn5Material, TheFourShaders) {
    Mat::Simple plain{tex("s4_plain", 1), std::nullopt, false};
    Mat::Simple nm{tex("s4_nm", 2), tex("s4_nm_nm", 3), false};
    Mat::Simple at{tex("s4_at", 4), tex("s4_at_nm", 5), true};
    Mat::Multilayer ml{tex("s4_base", 6),
                       tex("s4_mask", 7),
                       {tex("s4_d0", 8), tex("s4_d1", 9), tex("s4_d2", 10), tex("s4_d3", 11)},
                       {2, 3, 4, 5}};
    // These values hold for the plain and the normal-mapped shader. The alpha-tested and the
    // multilayer cases differ in several numbers and spell out their whole lists.
    const std::vector<Prop> basic = {{"ksAmbient", 0.4f},   {"ksDiffuse", 0.4f}, {"ksSpecular", 0.1f},
                                     {"ksSpecularEXP", 10}, {"ksEmissive", 0},   {"ksAlphaRef", 0}};
    // The normal-mapped shader takes the basic list unchanged and adds five more properties after
    // it, all zero.
    std::vector<Prop> nm_props = basic;
    for (const char* p : {"fresnelC", "fresnelEXP", "nmObjectSpace", "isAdditive", "fresnelMaxLevel"})
        nm_props.push_back({p, 0});

    struct Case {
        Mat mat;
        Material want;
        std::vector<std::string> dxt5;  // pool files with alpha
    };
    // The alpha-tested material is given a normal map, yet its expected samplers hold the diffuse
    // texture alone. In the multilayer case the factors 2, 3, 4, 5 come back as multR to multA,
    // and the mask is the one file that must keep its alpha.
    const Case cases[] = {
        {{plain}, {"m", "ksPerPixel", basic, {{"txDiffuse", 0, "s4_plain.dds"}}, false}, {}},
        {{nm},
         {"m",
          "ksPerPixelNM",
          nm_props,
          {{"txDiffuse", 0, "s4_nm.dds"}, {"txNormal", 1, "s4_nm_nm.dds"}},
          false},
         {}},
        {{at},
         {"m",
          "ksPerPixelAT",
          {{"ksAmbient", 0.45f},
           {"ksDiffuse", 0.45f},
           {"ksSpecular", 0},
           {"ksSpecularEXP", 10},
           {"ksEmissive", 0},
           {"ksAlphaRef", 0.5f}},
          {{"txDiffuse", 0, "s4_at.dds"}},
          true},
         {"s4_at.dds"}},
        {{ml},
         {"m",
          "ksMultilayer",
          {{"ksAmbient", 0.45f},
           {"ksDiffuse", 0.4f},
           {"ksSpecular", 0.05f},
           {"ksSpecularEXP", 15},
           {"ksEmissive", 0},
           {"ksAlphaRef", 0},
           {"multR", 2},
           {"multG", 3},
           {"multB", 4},
           {"multA", 5},
           {"magicMult", 1},
           {"boh", 0}},
          {{"txDiffuse", 0, "s4_base.dds"},
           {"txMask", 1, "s4_mask.dds"},
           {"txDetailR", 2, "s4_d0.dds"},
           {"txDetailG", 3, "s4_d1.dds"},
           {"txDetailB", 4, "s4_d2.dds"},
           {"txDetailA", 5, "s4_d3.dds"}},
          false},
         {"s4_mask.dds"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.shader);
        // A pool per case, since the size and order checks below would otherwise count the files
        // of the cases before.
        TexturePool pool;
        auto got = material::kn5_material("m", c.mat, pool);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.want);
        // The pool holds exactly the sampled files, in sampler order.
        ASSERT_EQ(pool.textures.size(), c.want.samplers.size());
        // The size check above stops the test on a mismatch, so the same index is valid in both
        // lists.
        for (size_t i = 0; i < pool.textures.size(); ++i) {
            const std::string& file = pool.textures[i].name;
            EXPECT_EQ(file, c.want.samplers[i].texture);
            // A file not listed in dxt5 must be DXT1, so an alpha channel kept by mistake fails
            // here as well as a lost one.
            const bool alpha = std::find(c.dxt5.begin(), c.dxt5.end(), file) != c.dxt5.end();
            EXPECT_EQ(fourcc(pool.textures[i].data), alpha ? "DXT5" : "DXT1") << file;
        }
    }
}

TEST(Kn5Material, PoolAddsEachNameOnceAndTheFirstAlphaWins) {
    const TexRef shared = tex("dedupe_shared", 50);
    TexturePool pool;
    auto a = material::kn5_material("a", {Mat::Simple{shared, std::nullopt, false}}, pool);
    // The second material is alpha-tested and would want DXT5, but the pool already holds the name
    // from the first. Its sampler still names the shared file, and the stored bytes stay DXT1.
    auto b = material::kn5_material("b", {Mat::Simple{shared, std::nullopt, true}}, pool);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(pool.textures.size(), 1u);
    EXPECT_EQ(a->samplers[0].texture, "dedupe_shared.dds");
    EXPECT_EQ(b->samplers[0].texture, "dedupe_shared.dds");
    EXPECT_EQ(fourcc(pool.textures[0].data), "DXT1");

    // The other order shows that the first request decides, not the stronger one: alpha first
    // gives DXT5, and the later call without alpha succeeds but changes nothing.
    TexturePool other;
    ASSERT_TRUE(other.add(shared, true));
    ASSERT_TRUE(other.add(shared, false));
    ASSERT_EQ(other.textures.size(), 1u);
    EXPECT_EQ(fourcc(other.textures[0].data), "DXT5");
}

TEST(Kn5Material, FixedTexturesAreEncodedOncePerProcess) {
    // Same names, other pixels: a fixed texture comes from the cache, any
    // other is encoded again.
    const auto first = export_::dds::encode(*tex("x", 10).image, false);
    for (bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed" : "not fixed");
        // Each pass needs its own name, or the loose pass could meet an entry left by the fixed
        // one.
        const std::string name = fixed ? "cache_fixed" : "cache_loose";
        // Two pools are needed because a single pool would drop the second texture as a duplicate
        // name before any encoding was looked up.
        TexturePool one, two;
        ASSERT_TRUE(one.add(tex(name, 10, fixed), false));
        ASSERT_TRUE(two.add(tex(name, 240, fixed), false));
        EXPECT_EQ(one.textures[0].data, *first);
        // With fixed true, shade 240 must yield the bytes of shade 10, as the name alone finds
        // them. With fixed false the new pixels must show.
        EXPECT_EQ(two.textures[0].data == *first, fixed);
    }
}

TEST(Kn5Material, KeptEncodingsFollowTheSidesPixelsAndAlpha) {
    // Textures not of fixed name are kept by their content: each of these
    // differs from the first in one input only, and must give its own bytes,
    // also after the first was kept and a round ended.
    codec::Image base = codec::Image::filled(8, 4, {200, 20, 30, 128});
    codec::Image one_pixel = base, turned = base;
    // Byte 21 is the green channel of pixel 5, changed from 20 to 90.
    one_pixel.px[4 * 5 + 1] = 90;
    // 4 x 8 needs the same 128 bytes as 8 x 4, so the pixel data stay equal and only the sides
    // tell the two images apart.
    turned.width = 4, turned.height = 8;
    struct Case {
        const char* what;
        codec::Image image;
        bool alpha;
    };
    const Case cases[] = {{"same", base, false},
                          {"one pixel", one_pixel, false},
                          {"sides", turned, false},
                          {"alpha", base, true}};
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (round ? ", second round" : ""));
            TexturePool pool;
            // The name is the same in all cases, so it cannot be what separates them. The pool is
            // new each time, because a pool keeps the first texture of a name.
            ASSERT_TRUE(
                pool.add({"kept_by_content", std::make_shared<const codec::Image>(c.image), false}, c.alpha));
            const auto direct = export_::dds::encode(c.image, c.alpha);
            ASSERT_TRUE(direct);
            EXPECT_EQ(pool.textures[0].data, *direct);
            // Ends a round after each case, not after each pass, so by the second pass four rounds
            // have ended since "same" was first encoded. The bytes must be right whether or not an
            // entry is still kept.
            material::end_encoding_round();
        }
}

TEST(Kn5Material, FailuresNameTheTextureAndKeepEarlierOnes) {
    TexturePool pool;
    // The diffuse map is a valid 8 x 8 and only the normal map, at 6 x 6, cannot be encoded.
    const Mat nm{Mat::Simple{tex("fail_diffuse", 1), tex("fail_nm", 2, false, 6), false}};
    auto r = material::kn5_material("m", nm, pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "fail_nm: texture is 6x6; both sides must be a multiple of 4");
    // The diffuse map comes first in sampler order and stays in the pool after the failure, so a
    // caller gets no rollback.
    ASSERT_EQ(pool.textures.size(), 1u);
    EXPECT_EQ(pool.textures[0].name, "fail_diffuse.dds");

    // An alpha-tested material never adds its normal map, so it cannot fail on it.
    TexturePool at;
    ASSERT_TRUE(
        material::kn5_material("m", {Mat::Simple{tex("fail_at", 1), tex("fail_nm", 2, false, 6), true}}, at));
    EXPECT_EQ(at.textures.size(), 1u);

    // In the terrain the first failing texture in sampler order is reported,
    // and the ones before it stay.
    Mat::Multilayer ml{
        tex("fail_base", 1),
        tex("fail_mask", 2),
        {tex("fail_d0", 3), tex("fail_d1", 4, false, 10), tex("fail_d2", 5, false, 6), tex("fail_d3", 6)}};
    TexturePool terrain;
    r = material::kn5_material("t", {ml}, terrain);
    ASSERT_FALSE(r);
    // Both fail_d1 and fail_d2 have bad sides; the earlier one must be named.
    EXPECT_EQ(r.error(), "fail_d1: texture is 10x10; both sides must be a multiple of 4");
    // Base, mask and fail_d0 remain. The valid fail_d3 comes after the failure and is not added.
    EXPECT_EQ(terrain.textures.size(), 3u);
}

TEST(Kn5Material, ParallelEncodingEqualsAddingOneByOne) {
    auto big = [](std::string name, uint8_t seed) {
        codec::Image img{256, 128, std::vector<uint8_t>(256 * 128 * 4)};
        // Wraps at 256 on purpose and gives each seed its own pattern. With seed 3, byte 1024 is
        // 1024 * 3 / 7 = 438, plus 1024 >> 9 = 2, so 440, stored as 184.
        for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = uint8_t(i * seed / 7 + (i >> 9));
        return TexRef{std::move(name), std::make_shared<const codec::Image>(std::move(img)), false};
    };
    const TexRef d = big("par_detail", 3);
    // The same texture fills detail slots 0 and 2, so six references make five files.
    Mat::Multilayer ml{big("par_base", 1), big("par_mask", 2), {d, big("par_d1", 5), d, big("par_d3", 9)}};
    TexturePool together, serial;
    // The reference pool is filled in sampler order, with alpha for the mask only, which is how
    // kn5_material must fill its own.
    ASSERT_TRUE(serial.add(ml.base, false));
    ASSERT_TRUE(serial.add(ml.mask, true));
    for (const TexRef& t : ml.details) ASSERT_TRUE(serial.add(t, false));
    ASSERT_TRUE(material::kn5_material("t", {ml}, together));
    EXPECT_EQ(together.textures.size(), 5u);
    // Compares whole entries in order, so files finished out of turn would fail even with the
    // right bytes.
    EXPECT_EQ(together.textures, serial.textures);
    EXPECT_NE(find(together, "par_mask.dds"), nullptr);
}

}  // namespace
