#pragma once
// The 3D viewport's frame values and the plain pieces of its input and tools:
// camera gestures, the ground pick, screen handles, the real-world ways on
// the screen and brush steps. Nothing here touches ImGui, so tests drive it
// with made-up input values.
#include "app/input.hpp"
#include "app/painter.hpp"
#include "app/screen.hpp"
#include "doc.hpp"
#include "geo/osm.hpp"
#include "render/camera.hpp"
#include "road.hpp"
#include "terrain.hpp"

#include <optional>
#include <span>
#include <vector>

namespace app {

using Camera = render::camera::OrbitCamera;

inline constexpr float kMinDistance = 5, kMaxDistance = 10000;  // metres
inline constexpr float kMinPitch = 0.05f, kMaxPitch = 1.55f;    // radians
inline constexpr float kEyeClearance = 2;                       // metres above the ground
inline constexpr float kMinNear = 0.1f;                         // metres, the nearest near plane
// Pick radii on the screen, points.
inline constexpr float kPointPick = 10, kPropPick = 12, kWayPick = 8;
inline constexpr float kMinBrush = 3, kMaxBrush = 300;  // brush radius, metres

inline render::camera::ScreenPt screen_pt(Pt p) {
    return {p.x, p.y};
}
inline render::camera::Rect camera_rect(Rect r) {
    return {{r.min.x, r.min.y}, {r.max.x, r.max.y}};
}

// One way's screen polyline, split where it passes behind the camera.
using Runs = std::vector<std::vector<Pt>>;

// What the viewport works out once per frame before its tools run.
struct ViewFrame {
    Input in;
    float aspect = 1;       // width / max(height, 1)
    bool ready = false;     // terrain ready: the loaded ground is the document's
    float near = kMinNear;  // metres, the near plane of view_proj (near_plane)
    render::Mat4 view_proj;
    std::vector<render::camera::ScreenPt> point_handles;  // selected road; (+inf, +inf) behind the eye
    std::vector<render::camera::ScreenPt> prop_handles;   // every prop
    std::vector<Runs> way_runs;                           // per loaded way
    std::optional<size_t> hovered_way;                    // pick-roads tool only
};

// The ground under screen position `p` of `rect`: the camera ray through it
// onto `ground`, none when it misses.
std::optional<Vec3> ground_pick(const Camera& cam, const terrain::Heightfield& ground, Rect rect, Pt p);

// Pan (middle drag, or secondary drag with Shift), orbit (secondary drag)
// and zoom (scroll over the rectangle) of one frame's input.
void camera_gestures(Camera& cam, const Input& in);

// The ground as the viewport draws it, besides the sculpted heightfield: the
// terrain conformed to the roads and the road surfaces.
struct DrawnGround {
    const terrain::Heightfield* terrain = nullptr;     // none: the sculpted one is drawn
    std::span<const std::vector<road::Sample>> roads;  // per road, its samples
};

// The highest road surface over (x, z) that is not more than `above` metres
// above `y` (a deck higher up has room under it); none when there is none.
// A banked road counts at the height of its higher edge.
std::optional<float> road_surface_at(std::span<const std::vector<road::Sample>> roads, float x, float z,
                                     float y, float above);

// Puts the target on the ground, then tilts the camera up in 0.02 rad steps
// (up to the highest pitch) until the eye is 2 m above the ground below it:
// the sculpted heightfield, and the ground as drawn when given.
void settle_camera(Camera& cam, const terrain::Heightfield& ground, const DrawnGround& drawn = {});

// The near plane of `cam` for a view of `aspect`: its usual one
// (OrbitCamera::near_m), brought nearer the eye where the ground as drawn
// (as for settle_camera) would reach into the part of the view in front of
// it, so that no ground before the eye is cut away; 0.1 m at the nearest.
float near_plane(const Camera& cam, float aspect, const terrain::Heightfield& ground,
                 const DrawnGround& drawn = {});

// The arc length of the sample nearest `hit` (3D, the first on equal
// distance) when it lies horizontally within half its width plus 20 m;
// none for no samples.
std::optional<float> profile_hover(std::span<const road::Sample> samples, Vec3 hit);

// Centres the camera on the bounding box of every control point with a
// distance of at least 60 m; false and unchanged when there is no point.
bool frame_points(Camera& cam, std::span<const doc::Road> roads);

// Brush radius one step smaller ("[") or larger ("]"), within 3 to 300 m.
inline float brush_smaller(float r) {
    const float down = r / 1.25f;
    return down > kMinBrush ? down : kMinBrush;
}
inline float brush_larger(float r) {
    const float up = r * 1.25f;
    return up < kMaxBrush ? up : kMaxBrush;
}

// A way's display piece (map x, z) lifted 0.5 m over `ground`, projected and
// split into runs wherever a point falls behind the camera.
void way_runs(const render::Mat4& view_proj, Rect rect, const terrain::Heightfield& ground,
              std::span<const Vec2> piece, Runs& out);

// Distance from `p` to the segment a-b (the parameter clamped to it).
float segment_distance(Pt p, Pt a, Pt b);

// The way whose runs pass nearest `p` within `radius` (the first on equal
// distance); a one-point run counts as a point.
std::optional<size_t> nearest_way(std::span<const Runs> ways, Pt p, float radius);

}  // namespace app
