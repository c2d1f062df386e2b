// The transform gizmo: handle layout, picking, drags and painting.
#include "app/gizmo.hpp"

#include <cmath>

namespace gizmo {
namespace {

constexpr std::array<D3, 3> kAxes = {D3{1, 0, 0}, D3{0, 1, 0}, D3{0, 0, 1}};
// A unit vector in each ring's plane, where its angle 0 lies.
constexpr std::array<D3, 3> kRingU = {D3{0, 1, 0}, D3{0, 0, 1}, D3{1, 0, 0}};

constexpr app::Color kAxisColor[3] = {{220, 60, 60, 255}, {80, 200, 80, 255}, {70, 110, 230, 255}};
constexpr app::Color kHotColor{255, 210, 40, 255};

enum class Kind : uint8_t { None, Move, Rotate, Scale };

Kind kind_of(Handle h) {
    switch (h) {
        case Handle::MoveX:
        case Handle::MoveY:
        case Handle::MoveZ:
            return Kind::Move;
        case Handle::RotX:
        case Handle::RotY:
        case Handle::RotZ:
            return Kind::Rotate;
        case Handle::ScaleX:
        case Handle::ScaleY:
        case Handle::ScaleZ:
            return Kind::Scale;
        case Handle::None:
            break;
    }
    return Kind::None;
}

// 0, 1 or 2 for the handle's axis.
size_t axis_of(Handle h) {
    // Relies on the order of Handle: None is 0, then come three groups of x, y, z. RotY is 5, and
    // (5 - 1) % 3 gives 1, the y axis.
    return (size_t(h) - 1) % 3;
}

Handle handle(Kind k, size_t axis) {
    // The inverse of kind_of and axis_of: the groups start at 1, 4 and 7, so Rotate with axis 1 is
    // 5, RotY. Reordering Handle breaks both directions.
    const size_t base = k == Kind::Move ? 1 : k == Kind::Rotate ? 4 : 7;
    return Handle(base + axis);
}

// The unit direction of a handle's axis: the world axis, or the prop's own
// axis for a scale handle.
D3 axis_dir(Handle h, const Trs& t) {
    const D3 a = kAxes[axis_of(h)];
    return kind_of(h) == Kind::Scale ? normalize(rotate(t.rot, a)) : a;
}

M4 view_proj(const Config& c) {
    return c.proj * c.view;
}

// The handle's value under ray `r`: the axis parameter or the ring angle.
std::optional<double> value_at(Handle h, const Trs& t, const Ray& r) {
    const size_t i = axis_of(h);
    // Radians for a ring, metres along the axis for arrows and scale handles. None when the ray
    // gives no stable answer, such as a ring seen edge-on or an axis pointing along the ray.
    if (kind_of(h) == Kind::Rotate) return ring_angle(r, t.pos, kAxes[i], kRingU[i]);
    const D3 axis = axis_dir(h, t);
    if (axis == D3{}) return std::nullopt;
    return axis_param(r, t.pos, axis);
}

// The transform of the drag in `s` with the handle's value now `v`.
std::optional<Trs> dragged(const State& s, double v) {
    // Each frame starts again from the transform at the grab, not from the last result, so
    // rounding doesn't pile up and bringing the pointer back restores the start.
    const Trs& t0 = s.start;
    const size_t i = axis_of(s.active);
    switch (kind_of(s.active)) {
        case Kind::Move:
            // Grabbed at 2 and now at 5, the prop moves 3 metres along the world axis.
            return decompose(M4::translate(kAxes[i] * (v - s.start_value)) * compose(t0));
        case Kind::Rotate:
            // Read from the right: the prop is carried to the world origin, turned there and
            // carried back, so its position stays put while it turns about the world axis.
            return decompose(M4::translate(t0.pos) * rotation(axis_angle(kAxes[i], v - s.start_value)) *
                             M4::translate(t0.pos * -1) * compose(t0));
        case Kind::Scale: {
            const std::optional<double> f = axis_scale(s.start_value, v);
            if (!f) return std::nullopt;
            D3 k{1, 1, 1};
            (i == 0 ? k.x : i == 1 ? k.y : k.z) = *f;
            // Multiplied on the right, the factor acts before the prop's rotation and so along its
            // own axis. On the left it would shear a turned prop.
            return decompose(compose(t0) * scaling(k));
        }
        case Kind::None:
            break;
    }
    return std::nullopt;
}

void paint(app::Painter& p, const Layout& l, const State& s) {
    // `hot` is not picked again during a drag, so the dragged handle keeps the highlight even when
    // the pointer strays from it.
    auto color = [&](Handle h) { return s.hot == h ? kHotColor : kAxisColor[axis_of(h)]; };
    for (size_t i = 0; i < 3; ++i) p.polyline(l.rings[i], 2, color(handle(Kind::Rotate, i)), true);
    for (size_t i = 0; i < 3; ++i) {
        const app::Color c = color(handle(Kind::Move, i));
        const app::Pt tip = l.arrow_tips[i];
        p.segment(l.centre, tip, 3, c);
        const float dx = tip.x - l.centre.x, dy = tip.y - l.centre.y;
        const float len = std::hypot(dx, dy);
        // An axis pointing almost at the viewer has no usable direction on screen, and dividing by
        // its length would blow up, so the head is left out.
        if (len > 1) {
            const app::Pt d{dx / len, dy / len}, n{-d.y, d.x};
            const std::array<app::Pt, 3> head = {tip + d * 10, tip + n * 5, tip - n * 5};
            const std::array<uint32_t, 3> tri = {0, 1, 2};
            p.triangles(head, tri, std::span<const app::Color>(&c, 1));
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        const app::Pt h = l.scale_handles[i];
        p.filled_rect({{h.x - 4, h.y - 4}, {h.x + 4, h.y + 4}}, 0, color(handle(Kind::Scale, i)));
    }
}

}  // namespace

std::optional<Layout> layout(const Config& c, const Trs& t) {
    const M4 vp = view_proj(c);
    const std::optional<app::Pt> centre = to_screen(vp, t.pos, c.rect);
    const std::optional<double> mpp = metres_per_point(vp, t.pos, c.rect);
    if (!centre || !mpp) return std::nullopt;
    Layout l;
    l.centre = *centre;
    l.metres_per_point = *mpp;
    // A handle point that can't be projected falls back to the centre, so the layout as a whole
    // still holds.
    auto at = [&](D3 p) { return to_screen(vp, p, c.rect).value_or(*centre); };
    for (size_t i = 0; i < 3; ++i) {
        // Sizes in points times metres per point keep the gizmo equally large on screen at any
        // distance: at 0.02 metres per point the arrow is 90 * 0.02 = 1.8 metres long.
        l.arrow_tips[i] = at(t.pos + kAxes[i] * (kArrow * *mpp));
        l.scale_handles[i] = at(t.pos + axis_dir(handle(Kind::Scale, i), t) * (kScaleAt * *mpp));
        // The same `v` as in ring_angle, so drawn points and measured angles run the same way
        // round.
        const D3 u = kRingU[i], v = cross(kAxes[i], u);
        for (size_t k = 0; k < kRingPoints; ++k) {
            // The last point stops one step short of the first, which is why painting and picking
            // both treat the ring as closed.
            const double a = 2 * M_PI * double(k) / double(kRingPoints);
            l.rings[i][k] = at(t.pos + (u * std::cos(a) + v * std::sin(a)) * (kRing * *mpp));
        }
    }
    return l;
}

Handle pick(const Layout& l, app::Pt p) {
    Handle best = Handle::None;
    double best_d = kPickPoints;
    auto consider = [&](Handle h, double d) {
        // A distance of exactly kPickPoints still counts for the first candidate. After that only
        // a strictly smaller one wins, so the order of the loops below settles ties.
        if (d <= best_d && (best == Handle::None || d < best_d)) {
            best = h;
            best_d = d;
        }
    };
    for (size_t i = 0; i < 3; ++i) consider(handle(Kind::Scale, i), app::distance(p, l.scale_handles[i]));
    for (size_t i = 0; i < 3; ++i) {
        // note: the arrow's first fifth is left to the centre, where all meet.
        const app::Pt from = l.centre + (l.arrow_tips[i] - l.centre) * 0.2f;
        consider(handle(Kind::Move, i), segment_distance(p, from, l.arrow_tips[i]));
    }
    for (size_t i = 0; i < 3; ++i) consider(handle(Kind::Rotate, i), polyline_distance(p, l.rings[i], true));
    return best;
}

std::optional<Trs> manipulate(State& s, const Config& c, const app::Input& in, app::Painter& painter,
                              const Trs& current) {
    const bool down = in.down[size_t(app::Button::Primary)];
    // Only the change from up to down can grab, so a button pressed elsewhere and then moved onto
    // a handle starts nothing.
    const bool pressed = down && !s.was_down;
    s.was_down = down;
    // Ends the drag before any value is read, so the frame of the release reports no transform and
    // picks the hovered handle anew.
    if (!down) s.active = Handle::None;
    const std::optional<Layout> l = layout(c, current);
    const std::optional<app::Pt> pointer = in.interact ? in.interact : in.hover;
    const M4 vp = view_proj(c);
    std::optional<Trs> out;
    if (s.active == Handle::None) {
        s.hot = l && in.hover ? pick(*l, *in.hover) : Handle::None;
        // A `hot` other than None implies that `l` holds a layout, which the dereference further
        // down relies on.
        if (pressed && s.hot != Handle::None && pointer) {
            const std::optional<Ray> r = screen_ray(vp, *pointer, c.rect);
            const std::optional<double> v = r ? value_at(s.hot, current, *r) : std::nullopt;
            // Without a value no drag begins, and since `was_down` is already set, the button must
            // be let go and pressed again for another try.
            if (v) {
                s.active = s.hot;
                s.start = current;
                s.last = current;
                s.start_value = *v;
                s.metres_per_point = l->metres_per_point;
            }
        }
    } else if (pointer) {
        const std::optional<Ray> r = screen_ray(vp, *pointer, c.rect);
        // Measured against `s.start`, not `current`: the value must share its origin and axis with
        // `start_value`, and `current` may already have moved with the drag.
        const std::optional<double> v = r ? value_at(s.active, s.start, *r) : std::nullopt;
        const std::optional<Trs> t = v ? dragged(s, *v) : std::nullopt;
        // A pointer at rest gives the same transform again, which is not reported, so the caller
        // sees a result just when something changed.
        if (t && !(*t == s.last)) {
            s.last = *t;
            out = t;
        }
    }
    // Painted after the state is settled, so the highlight is this frame's. The layout still comes
    // from `current`, so a transform returned now shows in the handles once the caller passes it
    // back in.
    if (l) paint(painter, *l, s);
    return out;
}

}  // namespace gizmo
