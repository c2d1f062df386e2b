// Web Mercator tile ranges and the elevation heightfield of a real place.
#include "geo/dem.hpp"

#include "num.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <string>

namespace geo::dem {

namespace {

// Turns a square area, given by its centre and side in metres, into a grid of heights above its
// lowest point. The area is first mapped to Web Mercator tiles, which are fetched, decoded and
// stitched into one mosaic of heights; the grid's nodes are then projected into the mosaic and
// interpolated. Tiles and mosaic share the world pixel scale of one zoom level, 256 pixels to a
// tile, with y growing southwards. Pixels without data are NaN in the mosaic and are left out of
// the interpolation. A failed step ends the load with its error.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr uint32_t kMaxTileSide = 1024;  // pixels; a Terrarium tile has 256
// The number is written out here, apart from kMaxTiles, so the two must change together.
constexpr const char* kTooManyTiles = "The area needs more than 2048 map tiles.";

// PNG stores its integers with the most significant byte first.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

std::string tile_name(uint8_t zoom, uint32_t x, uint32_t y) {
    return std::to_string(zoom) + "/" + std::to_string(x) + "/" + std::to_string(y);
}

// The inclusive tile range of [t0, t1] widened by one tile, clamped to the map.
std::pair<uint32_t, uint32_t> tile_range(double t0, double t1, uint32_t max_index) {
    uint32_t first = num::sat<uint32_t>(t0);
    // Tile 0 has no tile before it; subtracting there would wrap to the largest index.
    first = first > 0 ? first - 1 : 0;
    // Added in 64 bits, so a saturated t1 does not wrap to 0.
    const uint64_t last = uint64_t(num::sat<uint32_t>(t1)) + 1;
    return {std::min(first, max_index), uint32_t(std::min<uint64_t>(last, max_index))};
}

}  // namespace

// Longitude -180 maps to 0 and 180 to the full world width, 256 * 2^zoom pixels. The result is
// fractional and counts from the map's west edge.
double world_px_x(double lon, uint8_t zoom) {
    const double world = std::ldexp(256.0, zoom);
    return (lon + 180.0) / 360.0 * world;
}

double world_px_y(double lat, uint8_t zoom) {
    const double world = std::ldexp(256.0, zoom);
    const double phi = lat * kDeg;
    // The Mercator formula, flipped so that north is at the top: the equator lies at half the
    // world height, and latitudes near 85.0511 north and south reach 0 and the full height.
    return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / kPi) / 2.0 * world;
}

Status check_area(double lat, double lon, float side_m) {
    if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(side_m))
        return err("The area's centre and side must be finite numbers.");
    if (!(side_m > 0.0f) || side_m > kMaxSide)
        return err("The area's side must be more than 0 m and at most 10000 m.");
    if (std::fabs(lat) > kMaxLatitude)
        return err("The area's centre lies beyond latitude 85.0511, outside the map.");
    return {};
}

// Lists the tiles row by row from the north, west to east within a row. The margin of one tile
// added by tile_range gives interpolation its neighbours where the area ends near a tile border.
Result<std::vector<TileKey>> tiles_covering(double lat, double lon, float side_m, uint8_t zoom) {
    assert(zoom <= 24);
    if (Status ok = check_area(lat, lon, side_m); !ok) return err(ok.error());
    const double half = double(side_m * 0.5f);
    const double lat_r = lat * kDeg, lon_r = lon * kDeg;
    // Metres over the Earth's radius give an angle in radians; dividing by kDeg turns it into
    // degrees.
    const double north = (lat_r + half / kEarthRadius) / kDeg;
    const double south = (lat_r - half / kEarthRadius) / kDeg;
    // Circles of latitude shrink with the cosine: at 60 degrees a metre spans twice as much
    // longitude as at the equator.
    const double west = (lon_r - half / (kEarthRadius * std::cos(lat_r))) / kDeg;
    const double east = (lon_r + half / (kEarthRadius * std::cos(lat_r))) / kDeg;
    const uint32_t max_index = uint32_t((uint64_t(1) << zoom) - 1);
    const auto [x0, x1] =
        tile_range(world_px_x(west, zoom) / 256.0, world_px_x(east, zoom) / 256.0, max_index);
    // North comes first because tile rows count southwards, so it gives the smaller index.
    const auto [y0, y1] =
        tile_range(world_px_y(north, zoom) / 256.0, world_px_y(south, zoom) / 256.0, max_index);
    // An inverted range would wrap the unsigned subtractions below.
    if (x0 > x1 || y0 > y1) return std::vector<TileKey>{};
    const uint64_t count = (uint64_t(x1) - x0 + 1) * (uint64_t(y1) - y0 + 1);
    if (count > kMaxTiles) return err(kTooManyTiles);
    std::vector<TileKey> keys;
    keys.reserve(count);
    // With zoom at most 24, the indices stay far below the uint32_t limit, so these inclusive
    // loops end.
    for (uint32_t y = y0; y <= y1; ++y)
        for (uint32_t x = x0; x <= x1; ++x) keys.push_back({x, y});
    return keys;
}

// Reads the size from the header first, so an oversized image is refused before any pixel is
// decoded.
Result<codec::RgbImage> decode_tile(std::span<const uint8_t> bytes) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The signature, then the IHDR chunk: length, type, width, height.
    if (bytes.size() < 24 || !std::equal(kSignature, kSignature + 8, bytes.begin()) ||
        !std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR"))
        return err("not a PNG image");
    // Width starts at byte 16: 8 of signature, 4 of chunk length and 4 of chunk type come before
    // it.
    const uint32_t w = be32(&bytes[16]), h = be32(&bytes[20]);
    if (w == 0 || h == 0 || w > kMaxTileSide || h > kMaxTileSide)
        return err("PNG image of " + std::to_string(w) + " x " + std::to_string(h) +
                   " pixels refused: sides of 1 to 1024 pixels are accepted");
    auto img = codec::decode(bytes, uint64_t(kMaxTileSide) * kMaxTileSide);
    if (!img) return err("PNG image does not decode");
    codec::RgbImage rgb{img->width, img->height, std::vector<uint8_t>(size_t(img->width) * img->height * 3)};
    // Drops the fourth byte of each decoded pixel, since the height is held in red, green and blue
    // alone.
    for (size_t i = 0, j = 0; j < rgb.px.size(); i += 4, j += 3) {
        rgb.px[j] = img->px[i];
        rgb.px[j + 1] = img->px[i + 1];
        rgb.px[j + 2] = img->px[i + 2];
    }
    return rgb;
}

Result<codec::RgbImage> fetch_tile(uint32_t x, uint32_t y, uint8_t zoom, const Sources& sources) {
    // The same relative path serves the address and the cache file. It is appended to
    // elevation_base as plain text, so that base must bring its own trailing separator.
    const std::string path = "terrarium/" + tile_name(zoom, x, y) + ".png";
    auto img =
        fetch_cached(sources.elevation_base + path, sources.cache_root / path, decode_tile, sources.policy);
    if (!img.ok())
        return err("Could not download elevation (tile " + tile_name(zoom, x, y) + "): " + img.error());
    return img;
}

// Lays the tiles out in the smallest rectangle holding all their keys. Places without a tile stay
// NaN, and of two tiles with the same key the later one overwrites the pixels it covers.
Mosaic Mosaic::from_tiles(const std::vector<Tile>& tiles, uint8_t zoom) {
    Mosaic m;
    m.zoom = zoom;
    if (tiles.empty()) {
        m.width = m.height = 256;
    } else {
        uint32_t x0 = tiles[0].key.x, x1 = x0, y0 = tiles[0].key.y, y1 = y0;
        for (const Tile& t : tiles) {
            x0 = std::min(x0, t.key.x), x1 = std::max(x1, t.key.x);
            y0 = std::min(y0, t.key.y), y1 = std::max(y1, t.key.y);
        }
        // Callers must have limited the extent already: two far-apart tiles are enough to ask for
        // a huge mosaic.
        assert((uint64_t(x1) - x0 + 1) * (uint64_t(y1) - y0 + 1) <= kMaxTiles);
        m.width = (size_t(x1) - x0 + 1) * 256;
        m.height = (size_t(y1) - y0 + 1) * 256;
        m.tile_x = x0;
        m.tile_y = y0;
    }
    m.heights.assign(m.width * m.height, std::numeric_limits<float>::quiet_NaN());
    for (const Tile& t : tiles) {
        const codec::RgbImage& img = t.image;
        if (img.px.size() != size_t(img.width) * img.height * 3) continue;  // malformed image: no data
        // A larger image is cut to its top-left 256 by 256 pixels, so it cannot spill into a
        // neighbour's place; a smaller one leaves the rest NaN.
        const size_t cols = std::min<size_t>(img.width, 256), rows = std::min<size_t>(img.height, 256);
        const size_t col0 = size_t(t.key.x - m.tile_x) * 256, row0 = size_t(t.key.y - m.tile_y) * 256;
        for (size_t py = 0; py < rows; ++py) {
            const uint8_t* src = &img.px[py * img.width * 3];
            float* dst = &m.heights[(row0 + py) * m.width + col0];
            // Terrarium encoding: the colour (131, 232, 128) is 33536 + 232 + 0.5 - 32768 = 1000.5
            // m.
            for (size_t px = 0; px < cols; ++px, src += 3)
                dst[px] = float(src[0]) * 256.0f + float(src[1]) + float(src[2]) / 256.0f - 32768.0f;
        }
    }
    return m;
}

float Mosaic::sample(double lat, double lon) const {
    // A pixel's value belongs to its centre, so half a pixel is taken off to make whole numbers
    // fall on the centres.
    const double px = world_px_x(lon, zoom) - double(tile_x) * 256.0 - 0.5;
    const double py = world_px_y(lat, zoom) - double(tile_y) * 256.0 - 0.5;
    return sample_px(px, py);
}

// Blends the four pixels around a position given in mosaic pixels. Positions outside the mosaic
// take the value at its nearest edge.
float Mosaic::sample_px(double px, double py) const {
    if (width < 2 || height < 2 || heights.size() != width * height)
        return std::numeric_limits<float>::quiet_NaN();
    px = num::clamp(px, 0.0, double(width - 1));
    py = num::clamp(py, 0.0, double(height - 1));
    // Stopping at width - 2 keeps column i + 1 inside: at px = 255 in a mosaic 256 wide, i is 254
    // and fx is 1, which gives the last column its full weight.
    const size_t i = std::min(num::floor_to<size_t>(px), width - 2);
    const size_t j = std::min(num::floor_to<size_t>(py), height - 2);
    const float fx = float(px - double(i)), fy = float(py - double(j));
    const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    const float h[4] = {heights[j * width + i], heights[j * width + i + 1], heights[(j + 1) * width + i],
                        heights[(j + 1) * width + i + 1]};
    // note: the sums are in double, so equal corner heights come back exactly.
    double sum = 0, wsum = 0;
    for (int c = 0; c < 4; ++c) {
        // The remaining weights are rescaled by wsum. Midway between 10, 20, 30 and a missing
        // corner, the sum is 15 and wsum 0.75, so the result is 20.
        if (!std::isfinite(h[c])) continue;
        sum += double(w[c]) * double(h[c]);
        wsum += double(w[c]);
    }
    // wsum is 0 when no finite corner carries weight, and the position then counts as having no
    // data.
    return wsum > 0 ? float(sum / wsum) : std::numeric_limits<float>::quiet_NaN();
}

Result<terrain::Heightfield> heightfield_from_tiles(double lat, double lon, float side_m,
                                                    const std::vector<Tile>& tiles) {
    if (Status ok = check_area(lat, lon, side_m); !ok) return err(ok.error());
    if (!tiles.empty()) {
        uint32_t x0 = tiles[0].key.x, x1 = x0, y0 = tiles[0].key.y, y1 = y0;
        for (const Tile& t : tiles) {
            x0 = std::min(x0, t.key.x), x1 = std::max(x1, t.key.x);
            y0 = std::min(y0, t.key.y), y1 = std::max(y1, t.key.y);
        }
        // Returns an error before from_tiles allocates; the assertion there disappears in builds
        // with NDEBUG.
        if ((uint64_t(x1) - x0 + 1) * (uint64_t(y1) - y0 + 1) > kMaxTiles) return err(kTooManyTiles);
    }
    const Mosaic mosaic = Mosaic::from_tiles(tiles, kZoom);

    // Nodes stand at least 2 m apart. A side of 1000 m gives 2 m cells and 501 nodes per line;
    // 10000 m gives cells of about 19.5 m and 513 nodes.
    const float cell = std::max(side_m / 512.0f, 2.0f);
    // Rounded up, so the last node may lie past the area's edge but does not fall short of it.
    const uint64_t n = num::ceil_to<uint64_t>(side_m / cell) + 1;
    // The area's centre is the local origin, with x growing east and z growing south.
    const Vec2 origin{-side_m / 2.0f, -side_m / 2.0f};
    const double lat_r = lat * kDeg;
    const double east_scale = kEarthRadius * std::cos(lat_r);
    // note: a node's longitude depends only on its column and its latitude
    // only on its row, so the mosaic positions are found once per line.
    std::vector<double> px(n), py(n);
    for (uint64_t k = 0; k < n; ++k) {
        const float x = origin.x + float(k) * cell;
        const float z = origin.z + float(k) * cell;
        const double node_lon = lon + double(x) / east_scale / kDeg;
        // Latitude falls as z grows, hence the minus; row 0 is the northern edge.
        const double node_lat = lat - double(z) / kEarthRadius / kDeg;
        px[k] = world_px_x(node_lon, mosaic.zoom) - double(mosaic.tile_x) * 256.0 - 0.5;
        py[k] = world_px_y(node_lat, mosaic.zoom) - double(mosaic.tile_y) * 256.0 - 0.5;
    }
    terrain::Heightfield hf;
    hf.origin = origin;
    hf.nx = hf.nz = n;
    hf.spacing = cell;
    hf.heights.resize(n * n);
    // Stays infinite if no node has data, which the check after the loops turns into an error.
    float lowest = std::numeric_limits<float>::infinity();
    for (uint64_t row = 0; row < n; ++row)
        for (uint64_t col = 0; col < n; ++col) {
            const float h = mosaic.sample_px(px[col], py[row]);
            hf.heights[row * n + col] = h;
            if (std::isfinite(h)) lowest = std::min(lowest, h);
        }
    if (!std::isfinite(lowest)) return err("Elevation data for this area is empty.");
    // Done after the whole grid is sampled, as the lowest height is not known earlier. Nodes
    // without data end up at 0, level with the lowest point.
    for (float& h : hf.heights) h = std::isfinite(h) ? h - lowest : 0.0f;
    return hf;
}

// The tile list, the downloads and the mosaic must all use kZoom, because a tile key names a place
// only together with its zoom.
Result<terrain::Heightfield> load_heightfield(double lat, double lon, float side_m, const Sources& sources) {
    auto keys = tiles_covering(lat, lon, side_m, kZoom);
    if (!keys.ok()) return err(keys.error());
    auto tiles = fetch_all(*keys, [&](const TileKey& key) -> Result<Tile> {
        auto img = fetch_tile(key.x, key.y, kZoom, sources);
        if (!img.ok()) return err(img.error());
        return Tile{key, std::move(*img)};
    });
    if (!tiles.ok()) return err(tiles.error());
    return heightfield_from_tiles(lat, lon, side_m, *tiles);
}

}  // namespace geo::dem
