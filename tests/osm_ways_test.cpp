/*
 * Follows map roads from raw vector tiles to finished ways, against a local server and a temporary
 * cache. tile_roads turns one tile's bytes into classed lines in global pixels, and stitch joins
 * lines of one class where exactly two ends meet. The tile index supplies the URL template and the
 * name of the cache folder, and fetch_ways puts all these steps together. stitch is also compared
 * with reference_stitch, a slow and plain version of the same rule, on random networks. The
 * byte-level cases build their tiles in memory.
 */
#include "geo/osm.hpp"

#include "loopback_server.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using geo::osm::PixelPoint;
using geo::osm::TileLine;
using geo::osm::Way;
using loopback::MvtFeature;
using loopback::MvtLayer;

std::string slurp(const fs::path& p) {
    // Binary mode keeps the bytes unchanged for the comparison. A file that cannot be opened reads
    // as an empty string.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

Result<std::vector<TileLine>> roads_of(const std::string& tile, uint32_t x = 10, uint32_t y = 20) {
    return geo::osm::tile_roads({reinterpret_cast<const uint8_t*>(tile.data()), tile.size()}, x, y);
}

MvtFeature line(const char* cls, std::vector<std::pair<int32_t, int32_t>> pts) {
    MvtFeature f;
    // The geometry type stays at the default of MvtFeature; tests that need a point or a polygon
    // set type to 1 or 3, the numbers of the vector tile format.
    f.props = {{"class", std::string(cls)}};
    f.lines = {std::move(pts)};
    return f;
}

// ---------------------------------------------------------------- tile_roads

TEST(OsmTileRoads, KeepsRoadLinesOfTheFirstTransportationLayer) {
    // The features named here must leave no trace in the result: a path, a class that is not a
    // string, a polygon, a point and a road without a class. multi stays and gives one entry for
    // each of its two lines.
    MvtFeature path = line("path", {{0, 0}, {100, 100}});
    MvtFeature numeric = line("x", {{0, 0}, {100, 100}});
    numeric.props = {{"class", int64_t(5)}};
    MvtFeature polygon = line("service", {{10, 10}, {20, 10}, {20, 20}});
    polygon.type = 3;
    MvtFeature point = line("primary", {{10, 10}});
    point.type = 1;
    MvtFeature unclassed = line("primary", {{0, 0}, {100, 100}});
    unclassed.props = {{"name", std::string("Main Street")}, {"kind", std::string("primary")}};
    MvtFeature multi = line("secondary", {{100, 100}, {200, 100}});
    multi.lines.push_back({{300, 300}, {300, 400}});
    multi.props.push_back({"class", std::string("motorway")});  // only the first "class" counts
    const std::string tile = loopback::mvt_tile({
        {"transportation_name", 4096, {line("motorway", {{0, 0}, {4096, 4096}})}},
        {"transportation",
         4096,
         {line("motorway", {{0, 2048}, {4096, 2048}}), path, numeric, polygon, point, unclassed, multi,
          line("tertiary", {{-100, 100}, {200, 100}})}},
        {"transportation", 4096, {line("trunk", {{0, 0}, {10, 10}})}},
    });
    auto roads = roads_of(tile);
    ASSERT_TRUE(roads.ok()) << roads.error();
    // Tile (10, 20): global pixels (2560, 5120) + tile units / 16.
    const std::vector<TileLine> want{
        {"motorway", {{2560, 5248}, {2816, 5248}}},
        {"secondary", {{2566.25, 5126.25}, {2572.5, 5126.25}}},
        {"secondary", {{2578.75, 5138.75}, {2578.75, 5145}}},
        {"tertiary", {{2560, 5126.25}, {2572.5, 5126.25}}},  // cut at the tile's western edge
    };
    EXPECT_EQ(*roads, want);
}

TEST(OsmTileRoads, EmptyTilesAndUnreadableOnes) {
    auto none = roads_of(loopback::mvt_tile({{"water", 4096, {line("motorway", {{0, 0}, {5, 5}})}}}));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty()) << "no transportation layer";
    auto empty = roads_of("");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    // An extent written as 0 is an error, unlike one that is left out, which the next case shows
    // to mean 4096.
    MvtLayer flat{"transportation", 0u, {line("motorway", {{0, 0}, {5, 5}})}};
    auto zero = roads_of(loopback::mvt_tile({flat}));
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error(), "unreadable road tile: layer extent is 0");

    MvtLayer unsized{"transportation", std::nullopt, {line("primary", {{0, 2048}, {4096, 2048}})}};
    auto fallback = roads_of(loopback::mvt_tile({unsized}));
    ASSERT_TRUE(fallback.ok());
    ASSERT_EQ(fallback->size(), 1u);
    EXPECT_EQ((*fallback)[0].points.back(), (PixelPoint{2816, 5248})) << "an absent extent is 4096";

    MvtFeature broken = line("primary", {});
    // Command 2 is LineTo in the vector tile format, here with a count of 1 and its two
    // parameters. No MoveTo has set a starting point before it.
    broken.raw_geometry = {loopback::mvt_command(2, 1), 4, 4};
    auto bad_geometry = roads_of(loopback::mvt_tile({{"transportation", 4096, {broken}}}));
    ASSERT_FALSE(bad_geometry.ok());
    EXPECT_EQ(bad_geometry.error(), "unreadable road tile: LineTo before MoveTo");

    for (const char* garbage : {"\xff\xff\xff", "<html>", "\x1a\x05\x0a\x03"}) {
        auto r = roads_of(garbage);
        ASSERT_FALSE(r.ok()) << garbage;
        // rfind with position 0 tests for a prefix; the words after it may differ with the way the
        // bytes fail to parse.
        EXPECT_EQ(r.error().rfind("unreadable road tile: ", 0), 0u) << r.error();
    }
}

// ---------------------------------------------------------------- stitch

std::vector<Way> lines(std::initializer_list<std::pair<const char*, std::vector<Vec2>>> list) {
    std::vector<Way> out;
    for (const auto& [cls, pts] : list) out.push_back({cls, pts});
    return out;
}

TEST(OsmStitch, Examples) {
    struct Case {
        const char* name;
        std::vector<Way> lines;
        std::vector<Way> ways;
    };
    // A way takes its direction from its first line in the input: in the backwards case the line
    // from 10 to 20 comes first, gains 30 at its end and then 0 at its front. Three ends at a
    // junction stop all joining there. In the case with two nodes, x = 0.9 is 0.9 m from both 0
    // and 1.8 and goes to 0, which was made first.
    const Case cases[] = {
        {"a street cut at a tile border",
         lines({{"primary", {{0, 0}, {10, 0}}}, {"primary", {{10.5f, 0}, {20, 0}}}}),
         lines({{"primary", {{0, 0}, {10, 0}, {20, 0}}}})},
        {"three streets at a junction",
         lines({{"minor", {{0, 0}, {10, 0}}}, {"minor", {{10, 0}, {20, 0}}}, {"minor", {{10, 0}, {10, 10}}}}),
         lines(
             {{"minor", {{0, 0}, {10, 0}}}, {"minor", {{10, 0}, {20, 0}}}, {"minor", {{10, 0}, {10, 10}}}})},
        {"primary meets secondary",
         lines({{"primary", {{0, 0}, {10, 0}}}, {"secondary", {{10, 0}, {20, 0}}}}),
         lines({{"primary", {{0, 0}, {10, 0}}}, {"secondary", {{10, 0}, {20, 0}}}})},
        {"a ring of one line", lines({{"track", {{0, 0}, {10, 0}, {10, 10}, {0, 0.5f}}}}),
         lines({{"track", {{0, 0}, {10, 0}, {10, 10}, {0, 0.5f}}}})},
        {"a ring of two lines",
         lines({{"track", {{0, 0}, {10, 0}, {10, 10}}}, {"track", {{10, 10}, {0, 10}, {0, 0}}}}),
         lines({{"track", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}})},
        {"extended backwards through a reversed line",
         lines({{"service", {{10, 0}, {20, 0}}},
                {"service", {{0, 0}, {10, 0}}},
                {"service", {{30, 0}, {20, 0}}}}),
         lines({{"service", {{0, 0}, {10, 0}, {20, 0}, {30, 0}}}})},
        {"an end near two nodes joins the first made",
         lines({{"minor", {{0, 0}, {1.8f, 0}}}, {"minor", {{0.9f, 0}, {5, 5}}}}),
         lines({{"minor", {{5, 5}, {0, 0}, {1.8f, 0}}}})},
        {"lines of one point are dropped",
         lines({{"minor", {{1, 1}}}, {"minor", {}}, {"minor", {{0, 0}, {1, 0}}}}),
         lines({{"minor", {{0, 0}, {1, 0}}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(geo::osm::stitch(c.lines), c.ways);
    }
}

// The joining rule written out plainly, with a linear search for nodes.
std::vector<Way> reference_stitch(const std::vector<Way>& input) {
    std::vector<Way> ls;
    for (const Way& w : input)
        if (w.points.size() >= 2) ls.push_back(w);
    // inc lists for each node the line ends that meet there, as a line index and 0 for its front
    // or 1 for its back; ends maps the other way, from a line's end to its node. A node stays
    // where its first point put it, so input order affects the result.
    std::vector<Vec2> nodes;
    std::vector<std::vector<std::pair<size_t, int>>> inc;
    std::vector<std::array<size_t, 2>> ends(ls.size());
    auto node = [&](Vec2 p) {
        // The first node within reach wins, even if a later one is nearer, and exactly 1 m still
        // counts.
        for (size_t i = 0; i < nodes.size(); ++i)
            if (num::distance(nodes[i], p) <= 1.0f) return i;
        nodes.push_back(p);
        inc.emplace_back();
        return nodes.size() - 1;
    };
    for (size_t l = 0; l < ls.size(); ++l) {
        ends[l][0] = node(ls[l].points.front());
        inc[ends[l][0]].push_back({l, 0});
        ends[l][1] = node(ls[l].points.back());
        inc[ends[l][1]].push_back({l, 1});
    }
    std::vector<bool> taken(ls.size());
    std::vector<Way> out;
    for (size_t l = 0; l < ls.size(); ++l) {
        if (taken[l]) continue;
        taken[l] = true;
        Way w = ls[l];
        // The way first grows at its back, then at its front. In a ring of several lines the first
        // pass can use them all, and the second then stops at a line already taken.
        for (int from = 1; from >= 0; --from) {
            size_t walked = l, at = ends[l][from];
            while (inc[at].size() == 2) {
                // Of the two ends at the node, this picks the one that is not the line just
                // walked. If both belong to that line it is a ring by itself, and the check below
                // stops it from joining its own end.
                auto next = inc[at][0].first == walked ? inc[at][1] : inc[at][0];
                if (next.first == walked || taken[next.first] || ls[next.first].class_ != ls[walked].class_)
                    break;
                taken[next.first] = true;
                std::vector<Vec2> copy = ls[next.first].points;
                // The next line touches the node with its last point, so it is turned to lead away
                // from the node.
                if (next.second == 1) std::reverse(copy.begin(), copy.end());
                if (from == 1) {
                    // The first point of the copy is the joint and is skipped, so the way keeps
                    // its own point: 10 stays and 10.5 goes.
                    w.points.insert(w.points.end(), copy.begin() + 1, copy.end());
                } else {
                    // At the front the copy must lead towards the node, so it is turned again, and
                    // the joint is now its last point.
                    std::reverse(copy.begin(), copy.end());
                    w.points.insert(w.points.begin(), copy.begin(), copy.end() - 1);
                }
                at = ends[next.first][1 - next.second];
                walked = next.first;
            }
        }
        out.push_back(w);
    }
    return out;
}

TEST(OsmStitch, MatchesThePlainRuleOnDenseNetworks) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        uint32_t s = seed;
        auto rnd = [&] {
            s = s * 1664525u + 1013904223u;
            return float(s >> 8) / float(1 << 24);
        };
        // Short lines whose ends land on a coarse lattice with jitter, so
        // that many ends fall within 1 m of each other across cell borders.
        std::vector<Way> input;
        for (int i = 0; i < 300; ++i) {
            auto end = [&] {
                // Rows lie 1.7 m apart and never join. Along a row the jitter brings ends of
                // neighbouring columns as close as 0.5 m, and can also part two ends of one column
                // by more than 1 m.
                return Vec2{std::floor(rnd() * 12) * 1.7f + rnd() * 1.2f, std::floor(rnd() * 12) * 1.7f};
            };
            Way w{rnd() < 0.8f ? "minor" : "service", {end()}};
            if (rnd() < 0.5f) w.points.push_back({rnd() * 20, rnd() * 20});
            w.points.push_back(end());
            input.push_back(w);
        }
        EXPECT_EQ(geo::osm::stitch(input), reference_stitch(input));
    }
}

// ---------------------------------------------------------------- index and version folder

TEST(OsmIndex, VersionFolders) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://tiles.openfreemap.org/planet/20250101_001001_pt/{z}/{x}/{y}.pbf", "20250101_001001_pt"},
        {"https://example.org/v1.2-b/{z}/{x}/{y}.pbf", "v12b"},
        {"{z}/{x}/{y}.pbf", ""},
        {"a/b/c/d", "a"},
        {"", ""},
    };
    // The folder is the fourth part from the end, whatever the parts hold, so a/b/c/d gives a.
    // Dots and dashes are left out, which turns v1.2-b into v12b, while underscores stay.
    for (const auto& [tmpl, folder] : cases) EXPECT_EQ(geo::osm::version_folder(tmpl), folder) << tmpl;
}

// Each test gets a new fixture, so its cache starts empty and its request counts start at zero.
// sources is declared last and is therefore destroyed before the server, folder and pauses it was
// made from.
struct OsmOffline : ::testing::Test {
    loopback::Server server;
    loopback::TempDir tmp;
    loopback::Pauses pauses;
    geo::Sources sources;
    fs::path cached_index() const { return tmp.path / "cache" / "openfreemap" / "planet.json"; }
    void SetUp() override { sources = loopback::offline_sources(server, tmp.path / "cache", pauses); }
    void index(const std::string& body) { server.serve("/planet", loopback::bytes_of(body)); }
};

TEST_F(OsmOffline, TheIndexIsCachedOnlyWhenItListsATemplate) {
    struct Case {
        const char* name;
        const char* body;
        const char* result;  // the template, or the start of the error
        bool ok;
    };
    const Case cases[] = {
        {"a template", R"({"tiles": ["https://t.example/v1/{z}/{x}/{y}.pbf"]})",
         "https://t.example/v1/{z}/{x}/{y}.pbf", true},
        {"an empty list", R"({"tiles": []})", "OpenFreeMap's tile index lists no tiles", false},
        {"a number first", R"({"tiles": [5, "x"]})", "OpenFreeMap's tile index lists no tiles", false},
        {"no tiles member", R"({"name": "planet"})", "OpenFreeMap's tile index lists no tiles", false},
        {"tiles not a list", R"({"tiles": "x"})", "OpenFreeMap's tile index lists no tiles", false},
        {"an array", R"(["x"])", "OpenFreeMap's tile index lists no tiles", false},
        {"not JSON", "<html>captive portal</html>", "[json.exception.parse_error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Without this, the copy cached by an earlier case would still exist and fail the check
        // that a bad index is not stored.
        fs::remove(cached_index(), ec);
        index(c.body);
        auto t = geo::osm::tile_url_template(sources);
        ASSERT_EQ(t.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*t, c.result);
            EXPECT_EQ(slurp(cached_index()), c.body);
        } else {
            EXPECT_EQ(t.error().rfind(c.result, 0), 0u) << t.error();
            EXPECT_FALSE(fs::exists(cached_index())) << "a bad index is never cached";
        }
    }

    // A bad answer does not replace a good cached copy.
    index(R"({"tiles": ["https://t.example/v2/{z}/{x}/{y}.pbf"]})");
    ASSERT_TRUE(geo::osm::tile_url_template(sources).ok());
    index("<html>captive portal</html>");
    // An answer that arrives but cannot be used is an error even with a good copy in the cache;
    // the next test shows the copy used when the download itself fails.
    EXPECT_FALSE(geo::osm::tile_url_template(sources).ok());
    EXPECT_EQ(slurp(cached_index()), R"({"tiles": ["https://t.example/v2/{z}/{x}/{y}.pbf"]})");
}

TEST_F(OsmOffline, AnUnreachableIndexFallsBackToTheCachedOne) {
    auto none = geo::osm::tile_url_template(sources);  // nothing served: 404
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().rfind("Could not reach OpenFreeMap for roads: ", 0), 0u) << none.error();
    EXPECT_NE(none.error().find("404"), std::string::npos);

    fs::create_directories(cached_index().parent_path());
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the next call reads it.
    std::ofstream(cached_index()) << R"({"tiles": ["http://cached/{z}/{x}/{y}"]})";
    auto cached = geo::osm::tile_url_template(sources);
    ASSERT_TRUE(cached.ok()) << cached.error();
    EXPECT_EQ(*cached, "http://cached/{z}/{x}/{y}");
    // Eight requests from two calls show that a failed download is repeated within a call, and
    // that having a cached copy does not spare the attempt.
    EXPECT_EQ(server.requests("/planet"), 8u) << "downloaded on every call";
}

TEST_F(OsmOffline, FetchWaysStitchesAcrossTilesTheSameWayEveryTime) {
    const double lat = 0, lon = 0;
    const float side = 1500;
    auto keys = geo::dem::tiles_covering(lat, lon, side, 14);
    ASSERT_TRUE(keys.ok());
    ASSERT_EQ(keys->size(), 16u);
    index(R"({"tiles": [")" + server.url("/tiles/v1.2-b/{z}/{x}/{y}.pbf") + R"("]})");
    // A primary road through tiles (8191, 8191) and (8192, 8191), running
    // into each tile's buffer; a service road in (8191, 8192); the rest empty.
    for (const geo::TileKey& k : *keys) {
        // The two primary lines run 50 units past the edge they share, 4146 against 4096 and -50
        // against 0. Cut there, both end at the same spot and can be joined. Tiles with no road
        // are served as well, since a tile that cannot be had fails the whole call.
        std::vector<MvtFeature> features;
        if (k == geo::TileKey{8191, 8191}) features = {line("primary", {{3000, 3000}, {4146, 3000}})};
        if (k == geo::TileKey{8192, 8191}) features = {line("primary", {{-50, 3000}, {1000, 3000}})};
        if (k == geo::TileKey{8191, 8192}) features = {line("service", {{3500, 100}, {3500, 900}})};
        const std::string path =
            "/tiles/v1.2-b/14/" + std::to_string(k.x) + "/" + std::to_string(k.y) + ".pbf";
        server.serve(path, loopback::bytes_of(loopback::mvt_tile({{"transportation", 4096, features}})));
    }
    auto ways = geo::osm::fetch_ways(lat, lon, side, sources);
    ASSERT_TRUE(ways.ok()) << ways.error();
    ASSERT_EQ(ways->size(), 2u);
    const Way& primary = (*ways)[0];
    EXPECT_EQ(primary.class_, "primary");
    ASSERT_EQ(primary.points.size(), 3u) << "joined at the tile border";
    // 187.5 pixels of 9.55 m west of and north of the origin; 62.5 east.
    const float px = float(2 * 3.14159265358979323846 * 6378137.0 / 4194304.0);
    // Tile 8191 starts 256 pixels west of the origin, and 3000 / 16 = 187.5 pixels into it gives
    // -68.5. Tile 8192 starts at the origin, so 1000 / 16 = 62.5. Row 8191 lies north of the
    // equator, where z is negative, which gives -68.5 for z too.
    EXPECT_NEAR(primary.points[0].x, -68.5f * px, 0.5f);
    EXPECT_NEAR(primary.points[1].x, 0.0f, 1e-3f);
    EXPECT_NEAR(primary.points[2].x, 62.5f * px, 0.5f);
    EXPECT_NEAR(primary.points[0].z, -68.5f * px, 1.0f);
    EXPECT_EQ((*ways)[1].class_, "service");
    EXPECT_TRUE(fs::exists(tmp.path / "cache" / "openfreemap" / "v12b" / "14" / "8191" / "8191.pbf"));

    // Again: the tiles come from the cache, the ways are the same.
    const size_t before = server.requests();
    auto again = geo::osm::fetch_ways(lat, lon, side, sources);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *ways);
    EXPECT_EQ(server.requests(), before + 1) << "only the index is downloaded again";

    // A tile that cannot be had names itself; the first in tile order wins.
    fs::remove_all(tmp.path / "cache" / "openfreemap" / "v12b");
    server.serve("/tiles/v1.2-b/14/8190/8190.pbf", loopback::bytes_of("\xff\xff"));
    auto bad = geo::osm::fetch_ways(lat, lon, side, sources);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("Could not download roads (tile 14/8190/8190): unreadable road tile: ", 0),
              0u)
        << bad.error();
}

}  // namespace
