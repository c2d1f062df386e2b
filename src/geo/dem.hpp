#pragma once
// Web Mercator tile ranges and the elevation heightfield of a real place, from
// Terrarium-encoded PNG tiles at zoom 15.
// Based on: the Web Mercator tiling scheme (256-pixel tiles) and the Terrarium
// height encoding (red * 256 + green + blue / 256 - 32768 metres).
#include "geo/fetch.hpp"
#include "image_codec.hpp"
#include "result.hpp"
#include "terrain.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace geo {

// A map tile at some zoom z: x eastward from longitude -180, y southward from
// the northern edge; both 0 .. 2^z - 1.
struct TileKey {
    uint32_t x = 0, y = 0;
    bool operator==(const TileKey&) const = default;
};

}  // namespace geo

namespace geo::dem {

constexpr double kEarthRadius = 6378137.0;  // metres, the Web Mercator sphere
constexpr uint8_t kZoom = 15;               // elevation tiles
constexpr double kMaxLatitude = 85.0511;    // degrees, the Web Mercator limit
constexpr float kMaxSide = 10000.0f;        // metres
constexpr uint64_t kMaxTiles = 2048;

// World pixel coordinates at `zoom` (256 * 2^zoom pixels around the world) of
// a longitude and a latitude in degrees.
double world_px_x(double lon, uint8_t zoom);
double world_px_y(double lat, uint8_t zoom);

// Refuses an area that cannot be loaded: a non-finite centre or side, a side
// outside (0, 10000] m or a centre beyond latitude 85.0511.
Status check_area(double lat, double lon, float side_m);

// The tiles at `zoom` (at most 24) covering the square of side `side_m`
// centred on (lat, lon), with one tile of margin on every side and clamped to
// the map, row by row from the north-west. Fails as check_area does, and when
// more than 2048 tiles would be needed.
Result<std::vector<TileKey>> tiles_covering(double lat, double lon, float side_m, uint8_t zoom);

// Decodes elevation tile bytes into 8-bit RGB (alpha dropped). Only PNG is
// accepted, and an image with a side over 1024 pixels is refused before it is
// decoded.
Result<codec::RgbImage> decode_tile(std::span<const uint8_t> bytes);

// One elevation tile through the cache at sources.cache_root:
// "terrarium/{z}/{x}/{y}.png", downloaded from sources.elevation_base followed
// by the same path. Errors read "Could not download elevation (tile z/x/y): ...".
Result<codec::RgbImage> fetch_tile(uint32_t x, uint32_t y, uint8_t zoom, const Sources& sources);

struct Tile {
    TileKey key;
    codec::RgbImage image;
};

// The tiles stitched into one raster of heights, metres, row-major; NaN where
// no tile supplied a value.
struct Mosaic {
    std::vector<float> heights;
    size_t width = 0;                 // pixels per row: 256 * tile columns
    size_t height = 0;                // rows: 256 * tile rows
    uint32_t tile_x = 0, tile_y = 0;  // the top-left tile
    uint8_t zoom = kZoom;

    // The bounding rectangle of the tiles' keys, each tile's first 256 x 256
    // pixels written into its block (a smaller image leaves the rest NaN).
    // No tiles give a 256 x 256 mosaic of NaN at tile (0, 0). Precondition:
    // the rectangle holds at most kMaxTiles tiles.
    static Mosaic from_tiles(const std::vector<Tile>& tiles, uint8_t zoom);

    // Bilinear height at a position in degrees; corners without data are left
    // out and the rest renormalised; NaN when none has data. Positions off the
    // mosaic take its border values.
    float sample(double lat, double lon) const;
    // The same at a mosaic pixel position (pixel centres at whole numbers).
    float sample_px(double px, double py) const;
};

// The heightfield of the square of side `side_m` centred on (lat, lon) from
// already fetched tiles: cell max(side / 512, 2) m, nodes from (-side / 2,
// -side / 2), x east and z south, lowest point at 0 (nodes without data at 0).
// Fails as check_area does, when the tiles span more than 2048, and with
// "Elevation data for this area is empty." when no node has data.
Result<terrain::Heightfield> heightfield_from_tiles(double lat, double lon, float side_m,
                                                    const std::vector<Tile>& tiles);

// The heightfield of a real place: its zoom-15 tiles fetched on up to six
// threads, then heightfield_from_tiles. The first error is returned.
Result<terrain::Heightfield> load_heightfield(double lat, double lon, float side_m, const Sources& sources);

}  // namespace geo::dem
