/*
 * Checks texture references and materials: solid colours and their names, average colours, the
 * fitting of image sides to multiples of four, and the keys and built-in assets of Mat. Most tests
 * run a table of inputs or a hand-painted image whose result can be worked out on paper. Averages
 * are cached by texture name for the whole process, so each average test has to use a name that no
 * other test has taken.
 */
#include "material.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using material::Image;
using material::TexRef;

// Gives a flat image through a shared pointer to const, the form in which a TexRef holds its
// pixels.
std::shared_ptr<const Image> image(uint32_t w, uint32_t h, const uint8_t (&rgba)[4]) {
    return std::make_shared<const Image>(Image::filled(w, h, rgba));
}

TEST(Solid, NamesAndPixels) {
    struct Case {
        material::Rgba rgba;
        const char* name;
    };
    // Each channel is limited to 0..1, scaled by 255, rounded and written as two hex digits. So
    // 0.25 gives 63.75, rounded to 64, which is 40 in hex; -1 gives 00, 2 gives ff, and NaN counts
    // as 0.
    const Case kCases[] = {
        {{1, 0, 0, 1}, "solid_ff0000ff"},
        {{0.5f, 0.5f, 0.5f, 1}, "solid_808080ff"},  // 127.5 rounds up
        {{-1, 2, 0.25f, 1}, "solid_00ff40ff"},
        {{NAN, 1, 0, 0}, "solid_00ff0000"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const TexRef t = TexRef::solid(c.rgba);
        EXPECT_EQ(t.name, c.name);
        EXPECT_TRUE(t.fixed);
        ASSERT_EQ(t.image->width, 4u);
        ASSERT_EQ(t.image->height, 4u);
        ASSERT_EQ(t.image->px.size(), 64u);
    }
    const TexRef red = TexRef::solid({1, 0, 0, 1});
    // Bytes 60 to 63 are the last of the 16 pixels, so the fill must reach the end of the image.
    EXPECT_EQ(red.image->px[60], 255);
    EXPECT_EQ(red.image->px[61], 0);
}

TEST(Average, EmptyOrTransparentIsOpaqueWhite) {
    const material::Rgba white{1, 1, 1, 1};
    // Alpha 127 is already too transparent to count. With no pixel left there is nothing to divide
    // by, and white takes the place of a mean.
    EXPECT_EQ(TexRef::average({"avg_test_clear", image(8, 8, {10, 20, 30, 127}), false}), white);
    EXPECT_EQ(TexRef::average({"avg_test_empty", std::make_shared<const Image>(), false}), white);
}

TEST(Average, SamplingStepAndCutOut) {
    // 4 × 4: every pixel counts; the transparent half is skipped.
    Image small = Image::filled(4, 4, {255, 0, 0, 255});
    // The first eight pixels get alpha 0 and full green, so any of them wrongly counted would show
    // up as green in the mean.
    for (size_t i = 0; i < 8; ++i) small.px[i * 4 + 3] = 0, small.px[i * 4 + 1] = 255;
    small.px[15 * 4 + 2] = 255;  // the last pixel is looked at
    const material::Rgba m = TexRef::average({"avg_test_small", std::make_shared<const Image>(small), false});
    EXPECT_FLOAT_EQ(m[0], 1.0f);
    EXPECT_FLOAT_EQ(m[1], 0.0f);
    // One blue pixel among the eight opaque ones.
    EXPECT_FLOAT_EQ(m[2], 1.0f / 8.0f);
    EXPECT_FLOAT_EQ(m[3], 1.0f);

    // 64 × 128 = 8192 pixels: step 2, so only even pixels count.
    Image big = Image::filled(64, 128, {0, 0, 0, 255});
    // Only even pixels are red. A step of 2 sees nothing but red and gives 1.0, where a full scan
    // would give 0.5.
    for (size_t i = 0; i < 8192; i += 2) big.px[i * 4] = 255;
    const material::Rgba b = TexRef::average({"avg_test_big", std::make_shared<const Image>(big), false});
    EXPECT_FLOAT_EQ(b[0], 1.0f);
    EXPECT_FLOAT_EQ(b[1], 0.0f);
}

TEST(Average, CachedByName) {
    const material::Rgba first = TexRef::average({"avg_test_cached", image(4, 4, {0, 0, 0, 255}), false});
    // White pixels under the known name still return the black mean of the first call: the name is
    // the whole cache key and the image is not looked at again.
    const material::Rgba again =
        TexRef::average({"avg_test_cached", image(4, 4, {255, 255, 255, 255}), false});
    EXPECT_EQ(first, again);
    EXPECT_EQ(first[0], 0.0f);
}

TEST(Fit4, RoundsSidesDownToMultiplesOfFourNeverBelowFour) {
    struct Case {
        uint32_t w, h, fw, fh;
    };
    // 1023 goes down to 1020 and 7 to 4, while 2, 3 and 0 are raised to 4. An empty image
    // therefore still comes out as 4 x 4.
    const Case kCases[] = {
        {1024, 1024, 1024, 1024}, {1023, 7, 1020, 4}, {2, 2, 4, 4},
        {513, 513, 512, 512},     {6, 3, 4, 4},       {0, 0, 4, 4},
        {8, 12, 8, 12},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const Image src = Image::filled(c.w, c.h, {10, 200, 30, 255});
        const Image out = material::fit4(src);
        EXPECT_EQ(out.width, c.fw);
        EXPECT_EQ(out.height, c.fh);
        ASSERT_EQ(out.px.size(), size_t(c.fw) * c.fh * 4);
        // Sides that already fit must return the image unchanged, with no filtering.
        if (c.w == c.fw && c.h == c.fh) {
            EXPECT_EQ(out, src);
        }
        // A source without pixels has no colour to keep, so only its size is checked.
        if (c.w > 0) {
            // A flat colour stays that colour through the filter.
            EXPECT_EQ(out.px[0], 10);
            EXPECT_EQ(out.px[1], 200);
        }
    }
}

TEST(MatKey, SimpleAndMultilayer) {
    material::Mat::Simple s{TexRef::solid({1, 0, 0, 1}), std::nullopt, false};
    EXPECT_EQ(material::Mat{s}.key(), "solid_ff0000ff");
    s.normal = TexRef::solid({0.5f, 0.5f, 1, 1});
    s.alpha_test = true;
    // The key is the diffuse name with "_nm" for a normal map and "_at" for alpha test, in that
    // order. The normal map's own name does not enter it.
    EXPECT_EQ(material::Mat{s}.key(), "solid_ff0000ff_nm_at");

    material::Mat::Multilayer ml;
    ml.mask = {"ground_mask_1f", image(4, 4, {1, 2, 3, 4}), false};
    ml.details[2] = TexRef::solid({0, 1, 0, 1});
    // The mask name alone makes the key; the green detail texture set above leaves no trace in it.
    EXPECT_EQ(material::Mat{ml}.key(), "ml_ground_mask_1f");
}

TEST(MatAsset, BuiltInAndUnknownKeys) {
    const material::Mat grass = material::Mat::asset("grass");
    const auto& g = std::get<material::Mat::Simple>(grass.form);
    EXPECT_EQ(g.diffuse.name, "grass");
    EXPECT_TRUE(g.diffuse.fixed);
    ASSERT_TRUE(g.normal);
    EXPECT_EQ(g.normal->name, "grass_nm");
    EXPECT_TRUE(g.normal->fixed);
    EXPECT_FALSE(g.alpha_test);
    // The material key happens to equal the name of its normal map.
    EXPECT_EQ(grass.key(), "grass_nm");

    const material::Mat pine = material::Mat::asset("foliage_pine");
    const auto& p = std::get<material::Mat::Simple>(pine.form);
    EXPECT_FALSE(p.normal);
    EXPECT_TRUE(p.alpha_test);
    EXPECT_EQ(pine.key(), "foliage_pine_at");

    // Copied by value because the Mat is a temporary here; a reference into its form would dangle
    // after this statement.
    const auto kerb = std::get<material::Mat::Simple>(material::Mat::asset("kerb_red").form);
    const auto concrete = std::get<material::Mat::Simple>(material::Mat::asset("concrete").form);
    ASSERT_TRUE(kerb.normal && concrete.normal);
    EXPECT_EQ(kerb.normal->name, "kerb_red_nm");
    // Compares the pointers: the two normal maps have different names but share one image.
    EXPECT_EQ(kerb.normal->image, concrete.normal->image);

    // An unknown key is no error. It stays as the texture name and gets a 4 x 4 magenta image,
    // with no normal map and no alpha test.
    const material::Mat road = material::Mat::asset("road-2");
    const auto& r = std::get<material::Mat::Simple>(road.form);
    EXPECT_EQ(r.diffuse.name, "road-2");
    EXPECT_FALSE(r.normal);
    EXPECT_FALSE(r.alpha_test);
    EXPECT_EQ(road.key(), "road-2");
    EXPECT_EQ(*r.diffuse.image, Image::filled(4, 4, {255, 0, 255, 255}));
}

}  // namespace
