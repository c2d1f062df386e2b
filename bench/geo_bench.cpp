// Real-world import: the heightfield from fetched tiles, the road lines of a
// vector tile and the stitching of road pieces into ways.
#include "geo/dem.hpp"
#include "geo/osm.hpp"

#include "tile_writers.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// The 25 zoom-15 tiles of a 1500 m square at 45.6 degrees north, decoded:
// rolling hills of a few hundred metres.
std::vector<geo::dem::Tile> hill_tiles(double lat, double lon, float side) {
    std::vector<geo::dem::Tile> tiles;
    const auto keys = geo::dem::tiles_covering(lat, lon, side, 15);
    for (const geo::TileKey& k : *keys) {
        codec::RgbImage img{256, 256, std::vector<uint8_t>(256 * 256 * 3)};
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x) {
                const double gx = k.x * 256.0 + x, gy = k.y * 256.0 + y;
                loopback::terrarium_pixel(400 + 80 * std::sin(gx / 90) * std::cos(gy / 130),
                                          &img.px[(size_t(y) * 256 + x) * 3]);
            }
        tiles.push_back({k, std::move(img)});
    }
    return tiles;
}

void BM_HeightfieldFromTiles(benchmark::State& state) {
    const double lat = 45.6156, lon = 9.2811;
    const float side = 1500;
    const std::vector<geo::dem::Tile> tiles = hill_tiles(lat, lon, side);
    size_t nodes = 0;
    for (auto _ : state) {
        auto hf = geo::dem::heightfield_from_tiles(lat, lon, side, tiles);
        nodes = hf->heights.size();
        benchmark::DoNotOptimize(hf->heights.data());
    }
    state.counters["tiles"] = double(tiles.size());
    state.counters["nodes"] = double(nodes);
}
BENCHMARK(BM_HeightfieldFromTiles)->Unit(benchmark::kMillisecond);

// A dense town tile: 6000 road lines of 12 points in the transportation
// layer among footpaths, labels and 4000 building polygons in other layers.
std::string town_tile() {
    std::vector<loopback::MvtFeature> roads, buildings, labels;
    const char* classes[] = {"primary", "secondary", "minor", "service", "path", "track"};
    uint32_t s = 7;
    auto rnd = [&](int n) {
        s = s * 1664525u + 1013904223u;
        return int32_t((s >> 8) % uint32_t(n));
    };
    for (int i = 0; i < 6000; ++i) {
        loopback::MvtFeature f;
        f.props = {{"class", std::string(classes[i % 6])},
                   {"name", std::string("Street ") + std::to_string(i % 300)}};
        std::vector<std::pair<int32_t, int32_t>> line;
        int32_t x = rnd(4400) - 150, y = rnd(4400) - 150;
        for (int k = 0; k < 12; ++k) {
            line.push_back({x, y});
            x += rnd(120) - 60, y += rnd(120) - 60;
        }
        f.lines = {line};
        roads.push_back(f);
    }
    for (int i = 0; i < 4000; ++i) {
        loopback::MvtFeature f;
        f.type = 3;
        f.props = {{"class", std::string("house")}};
        const int32_t x = rnd(4000), y = rnd(4000);
        f.lines = {{{x, y}, {x + 20, y}, {x + 20, y + 15}, {x, y + 15}}};
        buildings.push_back(f);
    }
    for (int i = 0; i < 500; ++i) {
        loopback::MvtFeature f;
        f.type = 1;
        f.props = {{"name", std::string("Place ") + std::to_string(i)}};
        f.lines = {{{rnd(4096), rnd(4096)}}};
        labels.push_back(f);
    }
    return loopback::mvt_tile(
        {{"building", 4096, buildings}, {"transportation", 4096, roads}, {"place", 4096, labels}});
}

void BM_TileRoads(benchmark::State& state) {
    const std::string tile = town_tile();
    size_t lines = 0;
    for (auto _ : state) {
        auto roads =
            geo::osm::tile_roads({reinterpret_cast<const uint8_t*>(tile.data()), tile.size()}, 8612, 5853);
        lines = roads->size();
        benchmark::DoNotOptimize(roads->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tile.size()));
    state.counters["tile_bytes"] = double(tile.size());
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_TileRoads)->Unit(benchmark::kMillisecond);

// 10^5 road pieces of a street grid: every 25 m block edge is cut into two
// pieces at its middle, so the halves join and the ways stop at junctions;
// every tenth street is of another class, half the pieces are drawn
// backwards and the ends are jittered by up to 0.4 m.
std::vector<geo::osm::Way> street_pieces() {
    std::vector<geo::osm::Way> pieces;
    const int n = 159;  // 4 * 159 * 158 = 100488 half edges
    for (int j = 0; j < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const float a = float(i) * 25.0f, m = a + 12.5f, b = a + 25.0f, c = float(j) * 25.0f;
            const char* cls = j % 10 == 0 ? "secondary" : "minor";
            const float jitter = float((i * 7 + j * 3) % 5) * 0.1f;
            pieces.push_back({cls, {{a, c}, {a + 6, c + 0.5f}, {m + jitter, c}}});
            pieces.push_back({cls, {{b, c}, {b - 6, c - 0.5f}, {m, c + jitter}}});
            pieces.push_back({cls, {{c, a}, {c + 0.5f, a + 6}, {c, m - jitter}}});
            pieces.push_back({cls, {{c + jitter, m}, {c - 0.5f, b - 6}, {c, b}}});
        }
    pieces.resize(100000);
    return pieces;
}

void BM_Stitch(benchmark::State& state) {
    const std::vector<geo::osm::Way> pieces = street_pieces();
    size_t ways = 0;
    for (auto _ : state) {
        auto out = geo::osm::stitch(pieces);
        ways = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pieces.size()));
    state.counters["pieces"] = double(pieces.size());
    state.counters["ways"] = double(ways);
}
BENCHMARK(BM_Stitch)->Unit(benchmark::kMillisecond);

}  // namespace
