#pragma once
// A layout's side files beside its AI lines: the TV camera set and the map
// parameters as INI text ("data/cameras.ini", "data/map.ini"), and the three
// images "map.png", "outline.png" and "preview.png" (an antialiased polyline
// rasteriser and a small software renderer).
#include "image_codec.hpp"
#include "mesh.hpp"
#include "num.hpp"
#include "road.hpp"
#include "terrain.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace export_::extras {

// ---------------------------------------------------------------- map parameters

// How "map.png" relates to the world: world (x, z) lies on map pixel
// ((x + x_offset) / scale, (z + z_offset) / scale).
struct MapParams {
    float scale = 1;     // metres per map pixel
    float x_offset = 0;  // metres added to a world x before dividing by scale
    float z_offset = 0;  // metres added to a world z before dividing by scale
    float width = 0;     // map width in pixels, not rounded
    float height = 0;    // map height in pixels, not rounded
    bool operator==(const MapParams&) const = default;
};

// Margin around the lap and longest map side that "data/map.ini" records.
inline constexpr float kMapMargin = 20.0f;     // metres
inline constexpr float kMapMaxSize = 1600.0f;  // pixels

// The map of the lap samples `lap` (ground plane x, z): a 20 m margin on
// every side, the longer side at most 1600 pixels and never more than one
// pixel per metre. Without samples the lap counts as the single point (0, 0).
MapParams map_params(const std::vector<road::Sample>& lap);

// ---------------------------------------------------------------- INI texts

// "data/cameras.ini": one TV camera per ~250 m of the lap (3 to 20), each
// 20 m beyond the road edge of the sample nearest its station, alternately
// left and right, 6 m above the terrain (off the terrain, 6 m above the
// road's sample), looking at the centreline and
// covering an equal part of the lap. `lap` holds every lap sample (on a
// closed lap the repeated first one too); empty, it counts as one sample at
// the origin. Every line ends with "\r\n".
std::string cameras_ini(const std::vector<road::Sample>& lap, const terrain::Heightfield& terrain);

// "data/map.ini" of the map parameters; every line ends with "\r\n".
std::string map_ini(const MapParams& params);

// ---------------------------------------------------------------- images

// A point of an image in pixel units: x the column, y the row (pixel centres
// at half-integers).
struct Point {
    float x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// Widest radius a stroke is drawn with, pixels.
// note: a line 128 pixels wide already covers most of any map or outline;
// a wider one (an absurd road width) would make every segment paint the
// whole image.
inline constexpr float kMaxStrokeRadius = 64.0f;

// A width × height RGBA image, white and transparent, with the polyline
// through `points` drawn into its alpha at radius `radius` pixels (at most
// kMaxStrokeRadius): opaque within radius − 0.5 of a segment, fading to
// nothing over the next pixel; overlapping segments keep the larger alpha.
// No segment closes the line; fewer than two points draw nothing.
codec::Image stroke(const std::vector<Point>& points, uint32_t width, uint32_t height, float radius);

// "map.png": the lap drawn as wide as the road at its widest (at least one
// pixel) into an image of the map's size rounded up.
codec::Image map_png(const std::vector<road::Sample>& lap, const MapParams& params);

// "outline.png": the lap scaled uniformly into the middle 341 × 168 of a
// 365 × 192 image, 1.5 pixels wide.
codec::Image outline_png(const std::vector<road::Sample>& lap);

// A mesh of the preview with its flat colour (red, green, blue, alpha in
// 0..1; alpha is not used). A null mesh draws nothing.
struct PreviewMesh {
    const mesh::Mesh* mesh = nullptr;
    std::array<float, 4> rgba{};
};

// Sides of the preview: rendered at twice the delivered size and filtered down.
inline constexpr uint32_t kPreviewWidth = 355, kPreviewHeight = 200;

// "preview.png": the meshes seen from above and behind the lap's middle,
// framed so the lap's bounds fill about 85 % of the frame, over a sky
// gradient, with flat lighting from above and fog; 355 × 200 RGB. Triangles
// reaching behind the near plane are left out whole; both windings render alike.
codec::RgbImage preview_png(const std::vector<PreviewMesh>& meshes, const std::vector<road::Sample>& lap);

}  // namespace export_::extras
