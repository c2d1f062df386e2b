#pragma once
// The transform gizmo of the selected prop: move arrows along the world
// axes, rotation rings about them and scale handles on the prop's own axes,
// all offered at once, drawn with the painter and driven by the frame's input
// value. Its state is kept across frames (the handle under the pointer and
// the drag in progress).
#include "app/gizmo_math.hpp"
#include "app/input.hpp"
#include "app/painter.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace gizmo {

enum class Handle : uint8_t { None, MoveX, MoveY, MoveZ, RotX, RotY, RotZ, ScaleX, ScaleY, ScaleZ };

// Screen sizes, points.
inline constexpr double kArrow = 90;     // length of a move arrow
inline constexpr double kRing = 70;      // radius of a rotation ring
inline constexpr double kScaleAt = 45;   // distance of a scale handle from the centre
inline constexpr float kPickPoints = 7;  // how near the pointer must be to a handle
inline constexpr size_t kRingPoints = 64;

struct State {
    Handle hot = Handle::None;     // under the pointer, or being dragged
    Handle active = Handle::None;  // being dragged
    Trs start{};                   // the transform when the drag began
    double start_value = 0;        // axis parameter or ring angle when it began
    double metres_per_point = 0;   // handle scale when it began
    Trs last{};                    // the transform last reported (or the start)
    bool was_down = false;         // the primary button in the last frame
    bool operator==(const State&) const = default;
};

// The view, the projection and the viewport rectangle of this frame.
struct Config {
    M4 view{};
    M4 proj{};
    app::Rect rect{};
};

// Whether the gizmo holds the pointer: a handle is hovered or dragged.
inline bool has_focus(const State& s) {
    return s.hot != Handle::None || s.active != Handle::None;
}

// Where the handles show on the screen for a transform.
struct Layout {
    app::Pt centre{};
    std::array<app::Pt, 3> arrow_tips{};                      // x, y, z
    std::array<app::Pt, 3> scale_handles{};                   // the prop's own x, y, z
    std::array<std::array<app::Pt, kRingPoints>, 3> rings{};  // about x, y, z
    double metres_per_point = 0;
};
// None when the transform's position lies behind the camera.
std::optional<Layout> layout(const Config& c, const Trs& t);

// The handle at screen point `p` (the nearest within kPickPoints; scale
// handles before arrows before rings on equal distance), or None.
Handle pick(const Layout& l, app::Pt p);

// One frame of the gizmo for `current`: picks, starts, follows and ends a
// drag with the primary button, paints the handles, and returns the new
// transform on frames in which a drag changes it.
std::optional<Trs> manipulate(State& s, const Config& c, const app::Input& in, app::Painter& painter,
                              const Trs& current);

}  // namespace gizmo
