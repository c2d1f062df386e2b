/*
 * Checks the asset table and the colour and normal images looked up from it by key, whether
 * decoded from embedded files or made in code. Small helpers in the unnamed namespace turn an
 * Image into pixel values, line averages and step sizes, and the tests compare those with exact
 * colours or tolerances. Several tests address ASSETS by row number, so reordering the table
 * breaks them even when the keys stay the same. The last tests cover sharing: repeated and
 * concurrent requests, then images prepared in bulk against freshly made ones.
 */
#include "assets.hpp"

#include "embedded.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace {

using assets::Image;

// Pixels are stored row by row, four bytes each, with alpha at offset 3. The cast to size_t keeps
// the product from wrapping in 32 bits. There is no bounds check, and the pointer is valid only
// while the image lives.
const uint8_t* px(const Image& img, uint32_t x, uint32_t y) {
    return &img.px[(size_t(y) * img.width + x) * 4];
}

std::array<uint8_t, 4> rgba(const Image& img, uint32_t x, uint32_t y) {
    const uint8_t* p = px(img, x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Sums red, green and blue without dividing by three, so the result runs from 0 to 765. Use it
// only to compare lines with each other. Alpha is ignored.
float row_mean(const Image& img, uint32_t y) {
    float s = 0;
    for (uint32_t x = 0; x < img.width; ++x)
        s += float(px(img, x, y)[0]) + px(img, x, y)[1] + px(img, x, y)[2];
    return s / float(img.width);
}

float col_mean(const Image& img, uint32_t x) {
    float s = 0;
    for (uint32_t y = 0; y < img.height; ++y)
        s += float(px(img, x, y)[0]) + px(img, x, y)[1] + px(img, x, y)[2];
    return s / float(img.height);
}

const Image kMagenta = Image::filled(4, 4, {255, 0, 255, 255});

TEST(AssetTable, RowsAndLookups) {
    std::set<std::string_view> keys;
    // A repeated key would collapse in the set and bring the count below 37.
    for (const auto& a : assets::ASSETS) keys.insert(a.key);
    EXPECT_EQ(keys.size(), 37u);
    EXPECT_EQ(assets::ASSETS[0].key, "asphalt_dark");
    EXPECT_EQ(assets::ASSETS[36].key, "lamp_glass");
    // Comparing addresses shows that get returns the table row itself, not a copy.
    EXPECT_EQ(assets::get("macro"), &assets::ASSETS[33]);
    EXPECT_EQ(assets::get("macro")->category, 1);
    EXPECT_EQ(assets::get("macro")->tile_m, 1.0f);
    EXPECT_EQ(assets::get("nope"), nullptr);
    EXPECT_EQ(assets::get("fence")->label, "Catch fence");
    EXPECT_TRUE(assets::get("fence")->alpha);
    EXPECT_TRUE(assets::get("crowd")->alpha);

    struct Case {
        const char* key;
        float tile_m;
    };
    // These sizes have exact binary float values, so the equality check below needs no tolerance.
    const Case kCases[] = {{"asphalt_dark", 4.0f}, {"concrete", 2.5f}, {"astroturf", 2.0f}, {"fence", 2.0f},
                           {"rock", 6.0f},         {"road-2", 3.0f},   {"", 3.0f}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(assets::tile_m(c.key), c.tile_m);
    }
}

TEST(AssetTable, PickerListsCategoriesInTheGivenOrder) {
    const uint8_t ground_then_road[] = {1, 0};
    std::vector<size_t> want;
    for (size_t i = 3; i <= 12; ++i) want.push_back(i);
    // Row 33 is "macro", which has category 1, so it follows rows 3 to 12 although it lies far
    // from them in the table. Category 0 comes last because it was asked for last.
    want.insert(want.end(), {33, 0, 1, 2});
    EXPECT_EQ(assets::picker_rows(ground_then_road), want);
    const uint8_t road[] = {0};
    EXPECT_EQ(assets::picker_rows(road), (std::vector<size_t>{0, 1, 2}));
}

TEST(AssetColor, UnknownKeysAndBadBytesGiveMagenta) {
    EXPECT_EQ(*assets::color("no_such_asset"), kMagenta);
    EXPECT_EQ(assets::normal("no_such_asset"), nullptr);
    // Starts like a PNG but departs from the signature at the fifth byte, so a matching prefix
    // alone must not be accepted.
    const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_EQ(assets::decode(junk), kMagenta);
    EXPECT_EQ(assets::decode({}), kMagenta);
}

TEST(AssetColor, DecodeRoundTripsAPng) {
    Image img = Image::filled(3, 2, {10, 20, 30, 40});
    // Byte 5 is the green of the second pixel (1 * 4 + 1). The odd value makes the image uneven,
    // so swapped pixels or channels would show up.
    img.px[5] = 99;
    EXPECT_EQ(assets::decode(codec::encode_png(img)), img);
}

TEST(AssetColor, EmbeddedFilesHaveTheirKindsAndSizes) {
    for (size_t i = 0; i < 23; ++i) {
        const assets::Asset& a = assets::ASSETS[i];
        SCOPED_TRACE(std::string(a.key));
        // The reference owns nothing, so the image must stay held elsewhere, as by the cache, for
        // the rest of the loop body.
        const Image& c = *assets::color(a.key);
        ASSERT_EQ(c.width, 1024u);
        ASSERT_EQ(c.height, 1024u);
        bool clear = false, opaque = false;
        // Starts at 3 to visit alpha bytes only. Values between 0 and 255 set neither flag.
        for (size_t k = 3; k < c.px.size(); k += 4) {
            clear |= c.px[k] == 0;
            opaque |= c.px[k] == 255;
        }
        EXPECT_TRUE(opaque);
        // Checked both ways: a flagged asset needs a fully clear pixel, and an unflagged one must
        // have none.
        EXPECT_EQ(clear, a.alpha);
        const auto n = assets::normal(a.key);
        if (a.alpha) {
            EXPECT_EQ(n, nullptr);
            // Cut-out textures have no normal map, so the checks below would dereference null.
            continue;
        }
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->width, 512u);
        EXPECT_EQ(n->height, 512u);
        // Tangent-space normals lean around the surface normal: on average
        // red and green sit near the middle and blue dominates.
        double mean[3] = {0, 0, 0};
        // Each byte is divided as it is added, so the sums end up as means. This holds only for a
        // 512 by 512 map.
        for (size_t k = 0; k < n->px.size(); k += 4)
            for (int ch = 0; ch < 3; ++ch) mean[ch] += n->px[k + ch] / (512.0 * 512.0);
        EXPECT_NEAR(mean[0], 128, 12);
        EXPECT_NEAR(mean[1], 128, 12);
        EXPECT_GT(mean[2], 200);
    }
}

// Mean colour step between columns a and b (rows when `rows`).
float step(const Image& img, uint32_t a, uint32_t b, bool rows) {
    float s = 0;
    // Two rows are compared along the width, two columns along the height.
    const uint32_t n = rows ? img.width : img.height;
    for (uint32_t k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c)
            s += rows ? std::abs(float(px(img, k, a)[c]) - float(px(img, k, b)[c]))
                      : std::abs(float(px(img, a, k)[c]) - float(px(img, b, k)[c]));
    // Channel differences are summed, not averaged: differences of 2, 3 and 1 in every pixel give
    // 6.
    return s / float(n);
}

TEST(AssetColor, SurfaceTexturesTileWithoutSeams) {
    // The range must hold only rows that have a normal map, since both pointers are dereferenced
    // below.
    for (size_t i = 0; i < 20; ++i) {
        const assets::Asset& a = assets::ASSETS[i];
        SCOPED_TRACE(std::string(a.key));
        for (const Image* img : {assets::color(a.key).get(), assets::normal(a.key).get()}) {
            SCOPED_TRACE(img->width);
            for (bool rows : {false, true}) {
                // The wrap-around step is about as large as the largest step
                // inside (JPEG chroma at the image edges adds a little).
                const uint32_t n = rows ? img->height : img->width;
                float inside = 0;
                // Sampling every seventh pair saves time. With n = 1024 the last pair is 1022 and
                // 1023, and the k + 1 test keeps the second index inside the image.
                for (uint32_t k = 0; k + 1 < n; k += 7) inside = std::max(inside, step(*img, k, k + 1, rows));
                // If the largest inner step is 8, the wrap-around step may reach 12. The added 2
                // leaves room when the texture is almost flat.
                EXPECT_LE(step(*img, n - 1, 0, rows), 1.25f * inside + 2.0f) << (rows ? "rows" : "columns");
            }
        }
    }
}

TEST(AssetColor, LeafClustersStandOnTheBottomOfTheirCells) {
    for (const char* key : {"foliage_broad", "foliage_pine"}) {
        SCOPED_TRACE(key);
        const Image& img = *assets::color(key);
        for (uint32_t cell = 0; cell < 4; ++cell) {
            // The low bit of cell picks the column and the high bit the row, so cell 2 starts at
            // (0, 512).
            const uint32_t x0 = (cell & 1) * 512, y0 = (cell >> 1) * 512;
            bool top = false, bottom = false;
            for (uint32_t x = x0; x < x0 + 512; ++x) {
                top |= px(img, x, y0)[3] != 0;
                // One fully opaque pixel in the last 12 rows is enough, while the first row must
                // be wholly transparent.
                for (uint32_t y = y0 + 500; y < y0 + 512; ++y) bottom |= px(img, x, y)[3] == 255;
            }
            EXPECT_FALSE(top) << "cell " << cell;
            EXPECT_TRUE(bottom) << "cell " << cell;
        }
    }
}

TEST(AssetColor, FixedSynthesisedPixels) {
    EXPECT_EQ(*assets::color("white"), Image::filled(4, 4, {240, 240, 240, 255}));
    EXPECT_EQ(*assets::color("lamp_glass"), Image::filled(4, 4, {255, 244, 214, 255}));

    const Image& bb = *assets::color("billboard_blank");
    ASSERT_EQ(bb.width, 256u);
    ASSERT_EQ(bb.height, 128u);
    using P = std::array<uint8_t, 4>;
    // The frame is 6 pixels wide: x = 250 and y = 122 are its first pixels on the right and
    // bottom, while (6, 6) and (249, 8) already lie inside.
    EXPECT_EQ(rgba(bb, 0, 0), (P{40, 44, 52, 255}));
    EXPECT_EQ(rgba(bb, 250, 60), (P{40, 44, 52, 255}));
    EXPECT_EQ(rgba(bb, 100, 122), (P{40, 44, 52, 255}));
    EXPECT_EQ(rgba(bb, 6, 6), (P{236, 236, 230, 255}));
    EXPECT_EQ(rgba(bb, 249, 8), (P{226, 228, 222, 255}));
    EXPECT_EQ(rgba(bb, 100, 16), (P{236, 236, 230, 255}));

    const Image& macro = *assets::color("macro");
    ASSERT_EQ(macro.width, 256u);
    ASSERT_EQ(macro.height, 256u);
    for (size_t i = 0; i < macro.px.size(); i += 4) {
        ASSERT_EQ(macro.px[i], macro.px[i + 1]);
        ASSERT_GE(macro.px[i], 232);
        // The product is truncated, not rounded: 232 * 0.97 = 225.04 gives 225.
        ASSERT_EQ(macro.px[i + 2], uint8_t(float(macro.px[i]) * 0.97f));
    }

    const Image& turf = *assets::color("astroturf");
    ASSERT_EQ(turf.width, 256u);
    ASSERT_EQ(turf.height, 256u);
    EXPECT_GT(px(turf, 5, 5)[1], px(turf, 5, 5)[0]);
}

TEST(AssetColor, CrowdFigures) {
    const Image& img = *assets::color("crowd");
    ASSERT_EQ(img.width, 512u);
    ASSERT_EQ(img.height, 128u);
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 192; x < 256; ++x) ASSERT_EQ(px(img, x, y)[3], 0) << x << "," << y;
    // Slot 0's head is centred at (38, 44) with radius 13 (pixel centres).
    EXPECT_EQ(px(img, 25, 44)[3], 255);
    // Pixel 25 has its centre at 25.5, 12.5 from the middle and inside the radius; pixel 24 is
    // 13.5 away and outside. The same half-pixel offset explains 50 against 51 and 31 against 30.
    EXPECT_EQ(px(img, 24, 44)[3], 0);
    EXPECT_EQ(px(img, 50, 44)[3], 255);
    EXPECT_EQ(px(img, 51, 44)[3], 0);
    EXPECT_EQ(px(img, 38, 31)[3], 255);
    EXPECT_EQ(px(img, 38, 30)[3], 0);
    EXPECT_EQ(px(img, 0, 0)[3], 0);
}

TEST(AssetColor, KerbStripesSeamsAndEdges) {
    const Image& k = *assets::color("kerb_red");
    ASSERT_EQ(k.width, 128u);
    ASSERT_EQ(k.height, 512u);
    for (uint32_t y : {20u, 128u, 240u}) {
        const uint8_t* p = px(k, 64, y);
        EXPECT_GT(p[0], 2 * p[1]) << y;  // red
    }
    for (uint32_t y : {270u, 400u, 500u}) {
        const uint8_t* p = px(k, 64, y);
        EXPECT_GT(p[1], 150) << y;  // near white
        EXPECT_LT(std::abs(int(p[0]) - int(p[1])), 40) << y;
    }
    // Each pair lies within one stripe, so the difference comes from darkening at the seams and
    // not from the stripe colour.
    EXPECT_LT(row_mean(k, 0), row_mean(k, 10));
    EXPECT_LT(row_mean(k, 256), row_mean(k, 266));
    EXPECT_LT(row_mean(k, 511), row_mean(k, 500));
    // Every column crosses both stripes, so these means differ only through darkening towards the
    // sides.
    EXPECT_LT(col_mean(k, 0), col_mean(k, 40));
    EXPECT_LT(col_mean(k, 127), col_mean(k, 80));
}

TEST(AssetColor, RunoffGreenLowerHalfIsTheAsphalt) {
    const Image& ro = *assets::color("runoff_green");
    const Image& as = *assets::color("asphalt_dark");
    ASSERT_EQ(ro.width, 512u);
    ASSERT_EQ(ro.height, 512u);
    ASSERT_EQ(as.width, 1024u);
    // Each pixel is an exact copy of every second asphalt pixel, with no averaging: (10, 300)
    // comes from (20, 600).
    for (uint32_t y = 256; y < 512; ++y)
        for (uint32_t x = 0; x < 512; ++x) ASSERT_EQ(rgba(ro, x, y), rgba(as, 2 * x, 2 * y)) << x << "," << y;
    // The upper half is painted green.
    const uint8_t* p = px(ro, 100, 100);
    EXPECT_GT(p[1], p[0]);
    EXPECT_GT(p[1], p[2]);
}

TEST(AssetNormal, SharedMapsAndNone) {
    const auto concrete = assets::normal("concrete");
    ASSERT_NE(concrete, nullptr);
    // Compares pointers, so these assets must share one image object; equal pixels in a second
    // copy would fail.
    EXPECT_EQ(assets::normal("kerb_green"), concrete);
    EXPECT_EQ(assets::normal("kerb_sausage"), concrete);
    EXPECT_EQ(assets::normal("runoff_red"), assets::normal("asphalt_dark"));
    EXPECT_EQ(assets::normal("astroturf"), assets::normal("grass"));
    EXPECT_EQ(assets::normal("white"), nullptr);
    EXPECT_EQ(assets::normal("crowd"), nullptr);
    EXPECT_EQ(assets::normal("foliage_broad"), nullptr);
}

TEST(AssetCache, SameSharedImageAndSafeAcrossThreads) {
    EXPECT_EQ(assets::color("concrete"), assets::color("concrete"));
    const char* keys[] = {"kerb_blue", "runoff_red", "gravel", "crowd", "no_such_key_mt", "kerb_yellow"};
    // Sized before the threads start, and each thread appends only to its own entry, so the
    // results need no lock.
    std::vector<std::vector<assets::ImagePtr>> got(6);
    std::vector<std::thread> threads;
    // t is captured by value, because the loop changes it while earlier threads are still running.
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < std::size(keys); ++i) {
                // Each thread starts at a different key, so different images are requested at
                // once. The normal maps are requested in the same order by all threads, which
                // makes them meet on one key.
                got[t].push_back(assets::color(keys[(i + t) % std::size(keys)]));
                (void)assets::normal(keys[i]);
            }
        });
    for (auto& th : threads) th.join();
    for (size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(keys[i]);
        const assets::ImagePtr now = assets::color(keys[i]);
        for (size_t t = 0; t < got.size(); ++t) {
            // Undoes the rotation to find where thread t stored key i. Adding 36 first keeps the
            // unsigned subtraction from wrapping: i = 1, t = 4 gives 33 % 6 = 3, and (3 + 4) % 6
            // is 1 again.
            const assets::ImagePtr& mine = got[t][(i + got.size() * std::size(keys) - t) % std::size(keys)];
            ASSERT_NE(mine, nullptr);
            EXPECT_EQ(*mine, *now);
        }
    }
}

// Made several at a time, the textures are the ones made one by one: the
// decoded files equal a fresh decode, the made ones a fresh make.
TEST(AssetCache, PreparedTexturesAreTheOnesMadeOnFirstUse) {
    assets::prepare_all();
    for (const assets::Asset& a : assets::ASSETS) {
        SCOPED_TRACE(a.key);
        // An empty file name means there is no embedded file to compare with.
        if (!a.color.empty()) {
            EXPECT_EQ(*assets::color(a.key), assets::decode(*embedded::texture(a.color)));
        }
        if (!a.normal.empty()) {
            EXPECT_EQ(*assets::normal(a.key), assets::decode(*embedded::texture(a.normal)));
        }
    }
    // Calling the makers directly bypasses lookup by key. Equality also requires them to give the
    // same pixels on every call.
    EXPECT_EQ(*assets::color("macro"), assets::macro_variation());
    EXPECT_EQ(*assets::color("crowd"), assets::crowd());
    EXPECT_EQ(*assets::color("kerb_red"), assets::kerb({200, 30, 30}, {235, 235, 235}));
    EXPECT_EQ(*assets::color("runoff_green"), assets::runoff({40, 135, 65}, std::nullopt));
}

}  // namespace
