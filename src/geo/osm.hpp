#pragma once
// Roads from real-world map data: road lines from vector tiles, joined into
// ways, polyline clipping and thinning, and the road made from picked ways.
#include "doc.hpp"
#include "geo/dem.hpp"
#include "geo/fetch.hpp"
#include "num.hpp"
#include "result.hpp"
#include "terrain.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace geo::osm {

// One imported road line in the local map frame: origin at the picked centre,
// x east and z south, metres.
struct Way {
    std::string class_;        // "motorway", "trunk", ..., "raceway"
    std::vector<Vec2> points;  // at least two once stitched
    bool operator==(const Way&) const = default;
};

// A point in global pixel coordinates at zoom 14 (2^22 pixels around the world).
struct PixelPoint {
    double x = 0, y = 0;
    bool operator==(const PixelPoint&) const = default;
};

// A road line of one tile, in global pixel coordinates.
struct TileLine {
    std::string class_;
    std::vector<PixelPoint> points;
    bool operator==(const TileLine&) const = default;
};

constexpr uint8_t kZoom = 14;  // road tiles

// True for the nine transportation classes that are imported.
bool is_road_class(std::string_view cls);

// ---------------------------------------------------------------- tiles and ways

// The road tile URL template: the first "tiles" entry of the TileJSON index at
// sources.road_index. The index is downloaded on every call and cached as
// "openfreemap/planet.json" only once it parses and lists a template; when the
// download fails the cached copy is used.
Result<std::string> tile_url_template(const Sources& sources);

// The tile set's version folder named by a template: its fourth '/'-separated
// piece from the end, letters, digits and underscores kept; empty when the
// template has fewer than four pieces.
std::string version_folder(std::string_view url_template);

// The road ways of the square of side `side_m` centred on (lat, lon): the
// zoom-14 road tiles covering it, fetched through the cache on up to six
// threads, converted to the local map frame and stitched. The same place and
// the same tiles always give the same ways.
Result<std::vector<Way>> fetch_ways(double lat, double lon, float side_m, const Sources& sources);

// The road lines of one Mapbox Vector Tile at (tile_x, tile_y, zoom 14): the
// line features of the first "transportation" layer whose "class" is a road
// class, cut at the tile border, in global pixels. A tile without that layer
// gives none; anything undecodable (including a layer extent of 0) fails with
// "unreadable road tile: ...".
Result<std::vector<TileLine>> tile_roads(std::span<const uint8_t> bytes, uint32_t tile_x, uint32_t tile_y);

// A global pixel point at zoom 14 in the local map frame around (lat0, lon0).
Vec2 to_local(PixelPoint p, double lat0, double lon0);

// Joins lines whose ends meet (within 1.0 m) into ways where exactly two line
// ends of the same class meet, in the order of the lines that start them, each
// in its first line's direction. Lines with fewer than two points are dropped.
// An end joins the first-made node within 1.0 m, which keeps the position of
// the point that made it.
std::vector<Way> stitch(const std::vector<Way>& lines);

// ---------------------------------------------------------------- polylines

// The pieces of a 2D polyline inside the square [-h, h] x [-h, h], in order
// and direction, each of at least two points (Liang-Barsky per segment; pieces
// joined where consecutive clipped segments meet exactly). A segment only
// touching the square in one point is outside.
std::vector<std::vector<Vec2>> clip_to_square(const std::vector<Vec2>& points, float h);

// Thins a polyline with Douglas-Peucker in 3D at a tolerance of 1.5: the
// first and last points are always kept, kept points stay in input order, and
// of equally far points the later one is kept. Two or fewer points come back
// as a copy.
std::vector<Vec3> simplify(const std::vector<Vec3>& points);

// ---------------------------------------------------------------- road from ways

// Full road width of a class, metres: 12 for "motorway" and "raceway", 10
// "trunk", 9 "primary", 8 "secondary", 7 "tertiary", 5 "service", 4 "track",
// 6 for anything else.
float road_width(std::string_view cls);

// The polylines joined end to end in the given order, each oriented to
// continue the result; a line's first point is left out when it lies less
// than 1.0 m from the result's last point. Empty lines are skipped.
std::vector<Vec2> chain(const std::vector<std::vector<Vec2>>& lines);

// Heights smoothed along a line: each point gets the value at its place of
// the weighted least-squares line through the points within 25 m of arc
// length (`s`, increasing). On a closed line of loop length `loop_m` offsets
// wrap the shorter way round. Returns one height per point.
std::vector<float> smooth_along(const std::vector<float>& s, const std::vector<float>& h, bool closed,
                                float loop_m);

// Limits the grade between neighbouring points to 17 per cent by forward and
// backward passes (at most 100 pass pairs, until no height moves by more than
// 1e-4 m); a closed line also limits its closing pair.
void cap_grade(std::vector<float>& h, const std::vector<float>& s, bool closed, float loop_m);

// The main road along a chain of ground points: closed when the chain has 3 or
// more points and its ends lie within 30 m; heights from the terrain, smoothed
// and grade-limited on points at most 2 m apart, then thinned to few control
// points of the given width, no banking and no style; the default profile.
doc::Road road_from_chain(const std::vector<Vec2>& chain, const terrain::Heightfield& ground, float width);

}  // namespace geo::osm
