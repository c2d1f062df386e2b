#pragma once
// The 2D shapes drawn over the viewport's scene: real-world ways, road
// centrelines, the racing line, gameplay markers, the sketch stroke, the
// handles and the brush ring, from plain inputs onto any painter.
#include "app/app.hpp"
#include "app/painter.hpp"
#include "app/view.hpp"

#include <optional>
#include <span>
#include <utility>

namespace app {

inline constexpr Color kWhite{255, 255, 255, 255};
inline constexpr Color kWayColor{140, 190, 255, 255};
inline constexpr Color kPickedColor{255, 140, 0, 255};
inline constexpr Color kCentreline{255, 255, 0, 255};
inline constexpr Color kSelected{255, 165, 0, 255};
inline constexpr Color kPropColor{200, 90, 220, 255};
inline constexpr Color kStartColor{80, 140, 255, 255};
inline constexpr Color kPitColor{60, 200, 90, 255};
inline constexpr Color kBrushColor{255, 220, 90, 255};

// Everything the overlays show in one frame; shapes are clipped to `rect`.
struct Overlay {
    Rect rect;
    render::Mat4 view_proj;
    std::span<const WayPiece> ways;
    std::span<const Runs> way_runs;  // per way
    std::span<const size_t> picked;
    std::optional<size_t> hovered_way;
    std::optional<Pt> hover;
    std::span<const std::vector<road::Sample>> centrelines;  // the as-built roads' 1 m samples
    std::span<const LinePoint> racing_line;
    std::span<const export_::kn5::Dummy> markers;
    std::span<const Vec3> stroke;
    std::span<const render::camera::ScreenPt> point_handles, prop_handles;
    std::optional<size_t> selected_point, selected_prop;
};

// The racing-line colour of speed `v` on the ramp blue, green, yellow, red
// from `lo` to `hi`. A speed that is not a number, or a range that is not
// one, gives the slowest colour (blue).
Color speed_color(float v, float lo, float hi);

// Lowest and highest speed of the line, ignoring those that are not
// numbers; none when no speed is a number.
std::optional<std::pair<float, float>> speed_range(std::span<const LinePoint> line);

// The partner of the "_L" marker `i`: the first marker whose name has the
// same length and text before the last two characters and ends in "_R".
std::optional<size_t> gate_partner(std::span<const export_::kn5::Dummy> markers, size_t i);

// Shapes 1 to 12 in drawing order, inside a clip of the rectangle.
void draw_overlays(Painter& p, const Overlay& o);

// The brush ring: 65 points around `hit` at radius `radius`, 0.3 m over
// `ground`, joined where they show.
void draw_brush_ring(Painter& p, const render::Mat4& view_proj, Rect rect, const terrain::Heightfield& ground,
                     Vec3 hit, float radius);

}  // namespace app
