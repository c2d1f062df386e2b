// The transform gizmo: its double-precision maths and its drags, driven by
// plain input values and seen through a recording painter.
#include "app/gizmo.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using gizmo::D3;
using gizmo::DQuat;
using gizmo::Trs;

constexpr double kEps = 1e-9;

void expect_near(D3 a, D3 b, double eps = kEps) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// The same rotation (q and -q are one).
void expect_same_rotation(DQuat a, DQuat b, double eps = kEps) {
    const double d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::abs(d), 1.0, eps);
}

TEST(GizmoMaths, ComposeThenDecomposeGivesTheTransformBack) {
    const DQuat turn = gizmo::axis_angle({0, 1, 0}, 1.2) * gizmo::axis_angle({1, 0, 0}, -0.4);
    struct Case {
        const char* name;
        Trs t;
    };
    const Case cases[] = {
        {"identity", {}},
        {"moved", {{1, 1, 1}, {}, {1e5, -3.25, 7}}},
        {"turned half way round y", {{1, 1, 1}, gizmo::axis_angle({0, 1, 0}, M_PI), {}}},
        {"turned about x by pi", {{1, 1, 1}, gizmo::axis_angle({1, 0, 0}, M_PI), {}}},
        {"turned about z by pi", {{1, 1, 1}, gizmo::axis_angle({0, 0, 1}, M_PI), {}}},
        {"all three", {{2, 0.5, 3}, turn, {10, 20, 30}}},
        {"mirrored in x", {{-2, 1, 1}, turn, {0, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Trs back = gizmo::decompose(gizmo::compose(c.t));
        expect_near(back.pos, c.t.pos);
        expect_near(back.scale, c.t.scale, 1e-12);
        expect_same_rotation(back.rot, c.t.rot);
        EXPECT_NEAR(gizmo::length(back.rot), 1.0, 1e-12);
    }
    // A collapsed axis keeps a rotation of the other two and scale 0.
    const Trs flat = gizmo::decompose(gizmo::compose({{1, 0, 2}, turn, {}}));
    expect_near(flat.scale, {1, 0, 2}, 1e-12);
    expect_same_rotation(flat.rot, turn);
}

TEST(GizmoMaths, AxisClosestPointRingAngleAndScale) {
    // A ray down -z through (3, 0, 10) passes the x axis at x = 3.
    const gizmo::Ray down_z{{3, 0, 10}, {0, 0, -1}};
    EXPECT_NEAR(*gizmo::axis_param(down_z, {0, 0, 0}, {1, 0, 0}), 3.0, kEps);
    EXPECT_NEAR(*gizmo::axis_param(down_z, {1, 0, 0}, {1, 0, 0}), 2.0, kEps);
    // Along the axis there is no closest point.
    EXPECT_FALSE(gizmo::axis_param(down_z, {0, 0, 0}, {0, 0, 1}));
    // A ray down -y onto the ground meets the ring plane of y at (0, 0, -2):
    // angle -pi/2 from +z towards y × z = +x.
    const gizmo::Ray down_y{{0, 5, -2}, {0, -1, 0}};
    EXPECT_NEAR(*gizmo::ring_angle(down_y, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}), M_PI, kEps);
    const gizmo::Ray down_y2{{2, 5, 0}, {0, -1, 0}};
    EXPECT_NEAR(*gizmo::ring_angle(down_y2, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}), M_PI / 2, kEps);
    // In the plane, or meeting it behind the ray's origin: no angle.
    EXPECT_FALSE(gizmo::ring_angle({{0, 0, 5}, {1, 0, 0}}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    EXPECT_FALSE(gizmo::ring_angle({{0, 5, 0}, {0, 1, 0}}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    EXPECT_DOUBLE_EQ(*gizmo::axis_scale(2, 3), 1.5);
    EXPECT_DOUBLE_EQ(*gizmo::axis_scale(2, -2), -1.0);
    EXPECT_FALSE(gizmo::axis_scale(0, 1));
    EXPECT_DOUBLE_EQ(gizmo::segment_distance({5, 3}, {0, 0}, {10, 0}), 3.0);
    EXPECT_DOUBLE_EQ(gizmo::segment_distance({-4, 3}, {0, 0}, {10, 0}), 5.0);
}

// A camera 20 m up the +z axis looking at the origin, 800 × 600 points.
gizmo::Config front_view() {
    gizmo::Config c;
    c.view = gizmo::M4::translate(D3{0, 0, -20});
    c.proj = render::perspective(1 / std::tan(M_PI / 3 / 2), 800.0 / 600.0, 0.1, 20000.0);
    c.rect = {{0, 0}, {800, 600}};
    return c;
}

TEST(GizmoMaths, ScreenRaysAndProjectionAgree) {
    const gizmo::Config c = front_view();
    const gizmo::M4 vp = c.proj * c.view;
    const D3 p{3, -2, 1};
    const app::Pt s = *gizmo::to_screen(vp, p, c.rect);
    const gizmo::Ray r = *gizmo::screen_ray(vp, s, c.rect);
    // The ray passes through the point.
    const D3 to_p = p - r.origin;
    expect_near(gizmo::cross(r.dir, to_p), {0, 0, 0}, 1e-4);
    EXPECT_FALSE(gizmo::to_screen(vp, {0, 0, 30}, c.rect));  // behind the eye
    // 60° over 600 points at 20 m: 2 · 20 · tan 30° / 600 metres per point.
    EXPECT_NEAR(*gizmo::metres_per_point(vp, {0, 0, 0}, c.rect), 40 * std::tan(M_PI / 6) / 600, 1e-12);
}

app::Input at(app::Pt p, bool down) {
    app::Input in;
    in.rect = {{0, 0}, {800, 600}};
    in.hover = p;
    in.down[0] = down;
    if (down) in.interact = p;
    return in;
}

TEST(GizmoDrag, MoveRotateAndScaleHandles) {
    const gizmo::Config c = front_view();
    const gizmo::Layout l = *gizmo::layout(c, Trs{});
    EXPECT_EQ(l.centre, (app::Pt{400, 300}));
    struct Case {
        const char* name;
        app::Pt from, to;
        gizmo::Handle handle;
    };
    const app::Pt x_arrow = l.centre + (l.arrow_tips[0] - l.centre) * 0.8f;
    const app::Pt scale_x = l.scale_handles[0];
    const app::Pt ring_z = l.rings[2][gizmo::kRingPoints / 8];  // 45° round the ring about z
    const Case cases[] = {
        {"x arrow", x_arrow, x_arrow + app::Pt{50, 0}, gizmo::Handle::MoveX},
        {"x scale", scale_x, scale_x + app::Pt{scale_x.x - 400, 0}, gizmo::Handle::ScaleX},
        {"ring about z", ring_z, {800 - ring_z.x, ring_z.y}, gizmo::Handle::RotZ},  // to 135°
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        gizmo::State s;
        app::RecordingPainter painter;
        Trs t;
        EXPECT_FALSE(gizmo::manipulate(s, c, at(k.from, false), painter, t));
        EXPECT_EQ(s.hot, k.handle);
        EXPECT_TRUE(gizmo::has_focus(s));
        // The press starts the drag without a change.
        EXPECT_FALSE(gizmo::manipulate(s, c, at(k.from, true), painter, t));
        EXPECT_EQ(s.active, k.handle);
        const std::optional<Trs> moved = gizmo::manipulate(s, c, at(k.to, true), painter, t);
        ASSERT_TRUE(moved);
        switch (k.handle) {
            case gizmo::Handle::MoveX:
                // 50 points at 20 m to the right.
                expect_near(moved->pos, {50 * *gizmo::metres_per_point(c.proj * c.view, {}, c.rect), 0, 0},
                            1e-6);
                expect_near(moved->scale, {1, 1, 1});
                break;
            case gizmo::Handle::ScaleX:
                expect_near(moved->scale, {2, 1, 1}, 1e-6);
                expect_near(moved->pos, {0, 0, 0});
                break;
            default:
                // A quarter turn about +z (screen up from screen right, y up).
                expect_same_rotation(moved->rot, gizmo::axis_angle({0, 0, 1}, M_PI / 2), 1e-6);
                expect_near(moved->pos, {0, 0, 0}, 1e-9);
                break;
        }
        // Held still: nothing new. Released: the drag is over.
        EXPECT_FALSE(gizmo::manipulate(s, c, at(k.to, true), painter, *moved));
        EXPECT_FALSE(gizmo::manipulate(s, c, at(k.to, false), painter, *moved));
        EXPECT_EQ(s.active, gizmo::Handle::None);
    }
}

TEST(GizmoDrag, APressAwayFromTheHandlesIsNotADragAndHidesBehindTheEye) {
    const gizmo::Config c = front_view();
    gizmo::State s;
    app::RecordingPainter painter;
    const app::Pt away{40, 40};
    EXPECT_FALSE(gizmo::manipulate(s, c, at(away, false), painter, Trs{}));
    EXPECT_FALSE(gizmo::has_focus(s));
    EXPECT_FALSE(gizmo::manipulate(s, c, at(away, true), painter, Trs{}));
    EXPECT_EQ(s.active, gizmo::Handle::None);
    // Rings, arrows (segment and head) and scale handles are painted.
    EXPECT_EQ(painter.of(app::Shape::Kind::Polyline).size(), 6u);
    EXPECT_EQ(painter.of(app::Shape::Kind::Segment).size(), 6u);
    EXPECT_EQ(painter.of(app::Shape::Kind::FilledRect).size(), 6u);
    // A transform behind the camera draws nothing and picks nothing.
    painter.clear();
    Trs behind;
    behind.pos = {0, 0, 40};
    EXPECT_FALSE(gizmo::manipulate(s, c, at({400, 300}, false), painter, behind));
    EXPECT_TRUE(painter.shapes.empty());
    EXPECT_FALSE(gizmo::has_focus(s));
}

}  // namespace
