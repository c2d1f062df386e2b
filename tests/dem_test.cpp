/*
 * Checks the path from elevation tiles to a height grid in metres: decoding a PNG tile, stitching
 * tiles into a mosaic, sampling that by pixel or by degrees, and building a heightfield around a
 * point. The first tests use images made in memory. Those on the DemOffline fixture run the full
 * load against a local server, with its cache and its errors. Heights in the mosaic are absolute,
 * while a heightfield is shifted so that its lowest point is 0, which explains the different
 * numbers expected from the same colours.
 */
#include "geo/dem.hpp"

#include "loopback_server.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace fs = std::filesystem;
using geo::dem::Mosaic;
using geo::dem::Tile;

codec::RgbImage filled(uint32_t side, uint8_t r, uint8_t g, uint8_t b) {
    codec::RgbImage img{side, side, std::vector<uint8_t>(size_t(side) * side * 3)};
    for (size_t i = 0; i < img.px.size(); i += 3) img.px[i] = r, img.px[i + 1] = g, img.px[i + 2] = b;
    return img;
}

// Tiles of one colour covering the square, as the load fetches them.
std::vector<Tile> covering(double lat, double lon, float side, const codec::RgbImage& img) {
    std::vector<Tile> tiles;
    const auto keys = geo::dem::tiles_covering(lat, lon, side, 15);
    for (const geo::TileKey& k : *keys) tiles.push_back({k, img});
    return tiles;
}

TEST(DemTile, DecodesTerrariumPixels) {
    struct Case {
        uint8_t r, g, b;
        float metres;
    };
    // Metres are r * 256 + g + b / 256 - 32768. For (130, 10, 128) that is 33280 + 10 + 0.5 -
    // 32768 = 522.5. These values fit a float exactly, so the test compares with EXPECT_EQ.
    const Case cases[] = {
        {128, 0, 0, 0.0f}, {0, 0, 0, -32768.0f}, {130, 10, 128, 522.5f}, {255, 255, 255, 32767.99609375f}};
    for (const Case& c : cases) {
        auto img = geo::dem::decode_tile(codec::encode_png_rgb(filled(256, c.r, c.g, c.b)));
        ASSERT_TRUE(img.ok()) << img.error();
        const Mosaic m = Mosaic::from_tiles({{{5, 7}, *img}}, 15);
        EXPECT_EQ(m.heights[0], c.metres);
        EXPECT_EQ(m.heights[256 * 256 - 1], c.metres);
    }
}

TEST(DemTile, OnlySmallPngImagesAreAccepted) {
    // RGBA drops its alpha.
    codec::Image rgba = codec::Image::filled(4, 4, {1, 2, 3, 4});
    auto from_rgba = geo::dem::decode_tile(codec::encode_png(rgba));
    ASSERT_TRUE(from_rgba.ok());
    EXPECT_EQ(from_rgba->px, filled(4, 1, 2, 3).px);

    const std::vector<uint8_t> jpeg = codec::encode_jpeg(codec::Image::filled(8, 8, {9, 9, 9, 255}), 90);
    EXPECT_EQ(geo::dem::decode_tile(jpeg).error(), "not a PNG image");

    // A side over 1024 is refused from the header alone: the pixel data
    // after it is not even valid.
    std::vector<uint8_t> wide = codec::encode_png_rgb(filled(8, 0, 0, 0));
    // A PNG holds its width in bytes 16 to 19, highest byte first: 0x0401 is 1025, one over the
    // limit. The 1024 image further down shows that the limit itself is accepted.
    wide[16] = 0, wide[17] = 0, wide[18] = 0x04, wide[19] = 0x01;  // width 1025
    wide.resize(40);
    auto refused = geo::dem::decode_tile(wide);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("1025 x 8"), std::string::npos) << refused.error();
    EXPECT_TRUE(geo::dem::decode_tile(codec::encode_png_rgb(filled(1024, 1, 1, 1))).ok());

    // Half a file keeps its signature and header, so it gets past the first checks and fails in
    // the decoding, with a different message.
    std::vector<uint8_t> cut = codec::encode_png_rgb(filled(64, 5, 6, 7));
    cut.resize(cut.size() / 2);
    EXPECT_EQ(geo::dem::decode_tile(cut).error(), "PNG image does not decode");
    EXPECT_EQ(geo::dem::decode_tile({}).error(), "not a PNG image");
}

TEST(DemMosaic, StitchesTilesAndSamplesBilinearly) {
    // Two tiles side by side; the right one only 128 x 128.
    Tile left{{10, 20}, filled(256, 128, 100, 0)};   // 100 m
    Tile right{{11, 20}, filled(128, 128, 200, 0)};  // 200 m
    // The tiles go in right before left to show that a tile's key, not its order, decides its
    // place. The smallest key becomes the mosaic's origin.
    const Mosaic m = Mosaic::from_tiles({right, left}, 15);
    ASSERT_EQ(m.width, 512u);
    ASSERT_EQ(m.height, 256u);
    EXPECT_EQ(m.tile_x, 10u);
    EXPECT_EQ(m.tile_y, 20u);
    EXPECT_EQ(m.heights[255 * 512 + 0], 100.0f);
    // Heights are indexed as row * width + column. This is the last pixel of the small image,
    // which fills the top left of its tile; the rest of that tile is NaN.
    EXPECT_EQ(m.heights[127 * 512 + 256 + 127], 200.0f);
    EXPECT_TRUE(std::isnan(m.heights[128 * 512 + 256])) << "below the small image";
    EXPECT_TRUE(std::isnan(m.heights[0 * 512 + 256 + 128])) << "right of the small image";

    EXPECT_EQ(m.sample_px(100, 100), 100.0f);
    EXPECT_EQ(m.sample_px(255.5, 50), 150.0f) << "halfway between the tiles";
    // Column 383 is the last real one and 384 is NaN. The weights of the corners that remain are
    // scaled up to one, so the result is 200 and not a part of it.
    EXPECT_EQ(m.sample_px(383.6, 50), 200.0f) << "a NaN neighbour is left out";
    EXPECT_TRUE(std::isnan(m.sample_px(400, 200))) << "all four corners missing";
    EXPECT_EQ(m.sample_px(-50, 10), 100.0f) << "west of the mosaic takes its first column";

    // In degrees: the centre of pixel (0, 0) of tile (10, 20) at zoom 15.
    const double world = 256.0 * 32768.0;
    // The half pixel is needed because world pixels count from a pixel's edge, while sample_px
    // puts whole numbers at pixel centres. The latitude below undoes the Mercator projection.
    const double lon = (10 * 256 + 0.5) / world * 360.0 - 180.0;
    const double lat = std::atan(std::sinh(3.14159265358979323846 * (1 - 2 * (20 * 256 + 0.5) / world))) *
                       180.0 / 3.14159265358979323846;
    EXPECT_NEAR(m.sample(lat, lon), 100.0f, 1e-4f);
    // This longitude lies about 2 pixels from the world's west edge, while the mosaic starts at
    // pixel 2560, so the sample is clamped to the first column.
    EXPECT_NEAR(m.sample(lat, -179.9999), 100.0f, 1e-4f);

    // With no tiles, the mosaic is still one tile wide and filled with NaN, so sampling it is
    // allowed.
    const Mosaic empty = Mosaic::from_tiles({}, 15);
    EXPECT_EQ(empty.width, 256u);
    EXPECT_TRUE(std::isnan(empty.sample(0, 0)));
}

TEST(DemHeightfield, GridOfTheSquare) {
    struct Case {
        float side, cell;
        uint64_t n;
    };
    // The nodes include both edges, so n is side / cell + 1. A side of 800 at 2 m gives 401 nodes.
    // At 2 m a side of 1500 would need 751, but it is split into 512 wider cells instead, which
    // gives 513.
    for (const Case c : {Case{1500, 2.9296875f, 513}, Case{800, 2.0f, 401}, Case{500, 2.0f, 251}}) {
        SCOPED_TRACE(c.side);
        auto hf = geo::dem::heightfield_from_tiles(45.6, 9.28, c.side,
                                                   covering(45.6, 9.28, c.side, filled(256, 128, 120, 128)));
        ASSERT_TRUE(hf.ok()) << hf.error();
        EXPECT_EQ(hf->spacing, c.cell);
        EXPECT_EQ(hf->nx, c.n);
        EXPECT_EQ(hf->nz, c.n);
        // The grid is centred on the given point, so its first node lies half a side away on both
        // axes.
        EXPECT_EQ(hf->origin, (Vec2{-c.side / 2, -c.side / 2}));
        ASSERT_EQ(hf->heights.size(), c.n * c.n);
        for (float h : hf->heights) ASSERT_EQ(h, 0.0f) << "every node at 120.5 m becomes 0";
    }
}

TEST(DemHeightfield, MissingDataAndRefusedAreas) {
    auto none = geo::dem::heightfield_from_tiles(0, 0, 800, {});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Elevation data for this area is empty.");

    // One tile of the area only 128 x 128: nodes over the missing part end at
    // the level of the lowest real point.
    std::vector<Tile> tiles = covering(0, 0, 1500, filled(256, 128, 100, 0));
    tiles[5].image = filled(128, 128, 50, 0);
    auto hf = geo::dem::heightfield_from_tiles(0, 0, 1500, tiles);
    ASSERT_TRUE(hf.ok()) << hf.error();
    // The lowest real height is 50 m, so the small image becomes 0 and the 100 m tiles become 50.
    // Nodes without data also end at 0, and the zeros count both kinds.
    size_t zeros = 0, full = 0;
    for (float h : hf->heights) {
        zeros += h == 0.0f;
        full += h == 50.0f;
    }
    EXPECT_GT(zeros, 1000u);
    EXPECT_GT(full, hf->heights.size() / 2);

    // NaN is in the list because every ordered comparison with it is false, so a check of the form
    // side <= 0 would let it through.
    for (float side : {0.0f, -1.0f, 20000.0f, NAN})
        EXPECT_FALSE(geo::dem::heightfield_from_tiles(0, 0, side, tiles).ok());
    // A mosaic over these two keys would be 3001 tiles, or 768256 pixels, wide: nearly 800 MB of
    // floats for two tiny images.
    std::vector<Tile> spread{{{0, 0}, filled(1, 128, 0, 0)}, {{3000, 0}, filled(1, 128, 0, 0)}};
    EXPECT_FALSE(geo::dem::heightfield_from_tiles(0, 0, 500, spread).ok()) << "tiles spanning too much";
}

// A new fixture is built for each test, so request counts and cached tiles do not carry over from
// one test to another.
struct DemOffline : ::testing::Test {
    loopback::Server server;
    loopback::TempDir tmp;
    loopback::Pauses pauses;
    geo::Sources sources;
    void SetUp() override { sources = loopback::offline_sources(server, tmp.path / "cache", pauses); }
};

TEST_F(DemOffline, AServedPlaneComesBackWithinFiveCentimetres) {
    const double lat = 45.6156, lon = 9.2811;
    const float side = 1500;
    auto keys = geo::dem::tiles_covering(lat, lon, side, 15);
    ASSERT_TRUE(keys.ok());
    // The plane is measured from the first tile's corner. Any fixed origin would do, since the
    // lowest height is subtracted from both sides before they are compared.
    const double gx0 = keys->front().x * 256.0, gy0 = keys->front().y * 256.0;
    // Height over global pixel index (gx, gy): a tilted plane.
    auto plane = [&](double gx, double gy) { return 300.0 + 0.02 * (gx - gx0) - 0.03 * (gy - gy0); };
    for (const geo::TileKey& k : *keys) {
        const std::string path = "/terrarium/15/" + std::to_string(k.x) + "/" + std::to_string(k.y) + ".png";
        server.serve(path, loopback::terrarium_png(256, [&](uint32_t px, uint32_t py) {
                         return plane(k.x * 256.0 + px, k.y * 256.0 + py);
                     }));
    }
    auto hf = geo::dem::load_heightfield(lat, lon, side, sources);
    ASSERT_TRUE(hf.ok()) << hf.error();
    // One request per tile: none is fetched twice and none is left out.
    EXPECT_EQ(server.requests(), keys->size());

    // The expected heights: the plane at each node's place, lowest node at 0.
    const double R = geo::dem::kEarthRadius, deg = 3.14159265358979323846 / 180.0;
    std::vector<double> want(hf->heights.size());
    double lowest = 1e9;
    for (uint64_t k = 0; k < want.size(); ++k) {
        const float x = hf->origin.x + float(k % hf->nx) * hf->spacing;
        const float z = hf->origin.z + float(k / hf->nx) * hf->spacing;
        // Turns metres into degrees. z grows southwards, so it is subtracted from the latitude. A
        // degree of longitude shrinks with cos(lat), so the same x covers more degrees further
        // from the equator.
        const double node_lat = lat - z / R / deg, node_lon = lon + x / (R * std::cos(lat * deg)) / deg;
        // The plane is defined on pixel indices, whose heights belong to pixel centres, so half a
        // pixel comes off the world position.
        want[k] = plane(geo::dem::world_px_x(node_lon, 15) - 0.5, geo::dem::world_px_y(node_lat, 15) - 0.5);
        lowest = std::min(lowest, want[k]);
    }
    // Tile heights come in steps of 1/256 m, so rounding to a pixel value takes up little of the 5
    // cm allowed.
    for (uint64_t k = 0; k < want.size(); ++k) ASSERT_NEAR(hf->heights[k], want[k] - lowest, 0.05) << k;

    // Every tile is now cached; loading again asks the server nothing.
    EXPECT_TRUE(fs::exists(tmp.path / "cache" / "terrarium" / "15" / std::to_string(keys->front().x) /
                           (std::to_string(keys->front().y) + ".png")));
    auto again = geo::dem::load_heightfield(lat, lon, side, sources);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->heights, hf->heights);
    // The count has not moved since the first load, so the second one was answered from the cache.
    EXPECT_EQ(server.requests(), keys->size());
}

std::string path_of(geo::TileKey k) {
    return "/terrarium/15/" + std::to_string(k.x) + "/" + std::to_string(k.y) + ".png";
}

TEST_F(DemOffline, ATileThatFailsNamesItself) {
    auto keys = geo::dem::tiles_covering(0, 0, 500, 15);
    ASSERT_TRUE(keys.ok());
    for (const geo::TileKey& k : *keys) {
        const std::string path = path_of(k);
        // Just the last tile is bad, so the error has to name that one out of several.
        if (k == keys->back()) {
            server.serve(path, loopback::bytes_of("<html>not a tile</html>"));
        } else {
            server.serve(path, loopback::terrarium_png(256, [](uint32_t, uint32_t) { return 10.0; }));
        }
    }
    auto hf = geo::dem::load_heightfield(0, 0, 500, sources);
    ASSERT_FALSE(hf.ok());
    const std::string name = "15/" + std::to_string(keys->back().x) + "/" + std::to_string(keys->back().y);
    EXPECT_EQ(hf.error(), "Could not download elevation (tile " + name + "): not a PNG image");

    // An oversized PNG is refused; a 128 x 128 one fills its corner.
    std::vector<uint8_t> huge = codec::encode_png_rgb(filled(8, 128, 0, 0));
    // Width and height both become 0x0800 = 2048; their upper two bytes are already zero in an 8 x
    // 8 image.
    huge[18] = 0x08, huge[19] = 0, huge[22] = 0x08, huge[23] = 0;  // 2048 x 2048 in the header
    // The next load reports this image and not the earlier HTML, which shows that a refused answer
    // is not kept in the cache.
    server.serve(path_of(keys->back()), huge);
    hf = geo::dem::load_heightfield(0, 0, 500, sources);
    ASSERT_FALSE(hf.ok());
    EXPECT_NE(hf.error().find("2048 x 2048"), std::string::npos) << hf.error();
    server.serve(path_of(keys->back()),
                 loopback::terrarium_png(128, [](uint32_t, uint32_t) { return 10.0; }));
    hf = geo::dem::load_heightfield(0, 0, 500, sources);
    ASSERT_TRUE(hf.ok()) << hf.error();

    // Web Mercator tiles end near 85 degrees of latitude, so no tile covers a square at 89.
    auto far = geo::dem::load_heightfield(89, 0, 500, sources);
    ASSERT_FALSE(far.ok());
}

}  // namespace
