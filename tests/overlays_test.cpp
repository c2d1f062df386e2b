// The viewport overlays through the recording painter: colours, widths,
// drawing order and what is left out behind the camera or over the sky.
#include "app_harness.hpp"

#include "app/overlays.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Each test here feeds hand-built input to the overlay code and checks the result as plain data,
// so no window or GPU output is compared. Most drawing tests go through Scene: they fill fields of
// its Overlay, call draw(), then ask the recorder for one kind of shape at a time. Shapes come
// back in drawing order, which is why indices such as lines[0] also check what lies underneath.
// The colour ramp, way cutting and nearest-way search are called directly, and the last test runs
// a whole App frame with its own recorder.
doc::Prop prop(const char* model, Vec3 pos = {}) {
    doc::Prop p;
    p.model = model;
    p.pos = pos;
    return p;
}

using app::Color;
using app::Pt;
using app::Shape;
using Kind = app::Shape::Kind;

constexpr Color kBlue{40, 110, 255, 255}, kGreen{40, 200, 90, 255}, kYellow{250, 220, 40, 255},
    kRed{235, 50, 40, 255};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The view-projection is computed once in the constructor, so a test that changes cam or rect
// afterwards must also refresh o. The aspect arguments 800 and 600 have to match rect, or
// projected positions would be stretched.
struct Scene {
    app::Camera cam;
    app::Rect rect{{0, 0}, {800, 600}};
    app::Overlay o;
    app::RecordingPainter rec;
    Scene() {
        o.rect = rect;
        o.view_proj = cam.view_proj(render::camera::aspect(800, 600));
    }
    // Clearing first makes every call stand for one frame, so a test can draw repeatedly and still
    // count shapes exactly.
    std::vector<Shape> draw() {
        rec.clear();
        app::draw_overlays(rec, o);
        return rec.shapes;
    }
};

TEST(RacingLineColour, RampStopsAndNaN) {
    struct Case {
        const char* name;
        float v, lo, hi;
        Color want;
    };
    // The stops lie at 0, 1/3, 2/3 and 1 of the range. For 25 in 10..40 the fraction is 0.5,
    // midway between green and yellow, so red is (40 + 250) / 2 = 145, green 210 and blue 65. An
    // empty range would divide 0 by 0, and 20 over an infinite range gives 0; both must end at
    // blue.
    const Case kCases[] = {
        {"slowest", 10, 10, 40, kBlue},
        {"a third", 20, 10, 40, kGreen},
        {"two thirds", 30, 10, 40, kYellow},
        {"fastest", 40, 10, 40, kRed},
        {"half way green to yellow", 25, 10, 40, {145, 210, 65, 255}},
        {"below the range", -5, 10, 40, kBlue},
        {"above the range", 90, 10, 40, kRed},
        {"one speed", 7, 7, 7, kBlue},
        {"not a number", kNaN, 10, 40, kBlue},
        {"infinite range", 20, 0, std::numeric_limits<float>::infinity(), kBlue},
        {"infinite speed", std::numeric_limits<float>::infinity(), 0, 10, kRed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::speed_color(c.v, c.lo, c.hi), c.want);
    }
}

TEST(RacingLineColour, LineSegmentsIgnoreNaNSpeeds) {
    Scene s;
    std::vector<app::LinePoint> line = {{{0, 0, 0}, 20}};
    s.o.racing_line = line;
    auto segs = [&] {
        s.draw();
        return s.rec.of(Kind::Segment);
    };
    // One point: one degenerate segment, blue.
    auto one = segs();
    // The loop closes from the last point to the first, so a single point joins to itself. Its
    // lowest and highest speeds are equal, which is the empty range that gives blue.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].points[0], one[0].points[1]);
    EXPECT_EQ(one[0].color, kBlue);
    EXPECT_EQ(one[0].width, 3.0f);

    // A NaN speed takes the slowest colour and leaves the range alone.
    line = {{{0, 0, 0}, 10}, {{10, 0, 0}, kNaN}, {{20, 0, 0}, 40}};
    s.o.racing_line = line;
    auto three = segs();
    ASSERT_EQ(three.size(), 3u);  // a closed loop
    // Each segment takes the colour of the point it starts from: 10 is the slowest, NaN falls back
    // to blue, and the closing segment starts at 40, the fastest. Red there shows that the NaN did
    // not spoil the 10..40 range.
    EXPECT_EQ(three[0].color, kBlue);
    EXPECT_EQ(three[1].color, kBlue);
    EXPECT_EQ(three[2].color, kRed);

    // Every speed NaN: all blue.
    for (auto& p : line) p.speed = kNaN;
    s.o.racing_line = line;
    for (const Shape& seg : segs()) EXPECT_EQ(seg.color, kBlue);
}

TEST(Overlays, TimingGatesAndMarkers) {
    Scene s;
    auto at = [](std::string name, Vec3 p) {
        export_::kn5::Dummy d;
        d.name = std::move(name);
        d.matrix[3] = {p.x, p.y, p.z, 1};
        return d;
    };
    // The two halves of gate 0 are deliberately not neighbours, so they must be paired by name and
    // not by position in the list.
    const std::vector<export_::kn5::Dummy> m = {
        at("AC_TIME_0_L", {-10, 0, 0}), at("AC_TIME_1_L", {-10, 0, 50}), at("AC_TIME_0_R", {10, 0, 0}),
        at("AC_START_0", {0, 0, 5}),    at("AC_PIT_0", {0, 0, -30}),     at("AC_HOTLAP_START_0", {0, 0, 9}),
    };
    s.o.markers = m;
    s.draw();
    const auto gates = s.rec.of(Kind::Segment);
    ASSERT_EQ(gates.size(), 1u);  // "AC_TIME_1_L" has no partner
    EXPECT_EQ(gates[0].color, app::kWhite);
    EXPECT_EQ(gates[0].width, 2.0f);
    const auto dots = s.rec.of(Kind::FilledCircle);
    // Three markers are not gate posts, but the hotlap start gets no dot. The start and pit dots
    // follow the order of the marker list.
    ASSERT_EQ(dots.size(), 2u);
    EXPECT_EQ(dots[0].color, app::kStartColor);
    EXPECT_EQ(dots[1].color, app::kPitColor);
    EXPECT_EQ(dots[0].radius, 4.0f);
}

TEST(Overlays, WayRunsAreCutBehindTheCamera) {
    const app::Camera cam;  // the eye at (178, 169, 172), looking at the origin
    const auto vp = cam.view_proj(1);
    const app::Rect rect{{0, 0}, {600, 600}};
    const auto flat = app::flat_terrain();
    app::Runs runs;
    // In front, behind the eye, in front again.
    const std::vector<Vec2> piece = {{0, 0}, {10, 10}, {700, 700}, {800, 800}, {20, 20}, {30, 30}, {40, 40}};
    app::way_runs(vp, rect, flat, piece, runs);
    // The points at 700 and 800 lie beyond the eye, so the seven points split into a run of two
    // and a run of three, with no line joining them across the gap.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].size(), 2u);
    EXPECT_EQ(runs[1].size(), 3u);
    // runs still holds the two earlier runs here, so an empty result also shows that the call
    // replaces old contents.
    app::way_runs(vp, rect, flat, std::vector<Vec2>{{700, 700}, {800, 800}}, runs);
    EXPECT_TRUE(runs.empty());

    // Nearest way: within 8 points of a segment or a lone point, the first on ties.
    const std::vector<app::Runs> ways = {{{{0, 0}, {100, 0}}}, {{{50, 5}}}, {{{0, 0}, {100, 0}}}};
    // The lone point (50, 5) is 3 away and the segment 8, so way 1 wins. At (50, -3) ways 0 and 2
    // tie at 3 and the lower index is kept. (108, 0) is exactly 8 past the segment's end, so the
    // limit is inclusive, while 9 is too far.
    EXPECT_EQ(app::nearest_way(ways, {50, 8}, 8), 1u);
    EXPECT_EQ(app::nearest_way(ways, {50, -3}, 8), 0u);
    EXPECT_EQ(app::nearest_way(ways, {108, 0}, 8), 0u);
    EXPECT_FALSE(app::nearest_way(ways, {50, -9}, 8));
}

TEST(Overlays, PickedHoveredWayDrawnOnceWithItsNumber) {
    Scene s;
    const std::vector<app::WayPiece> ways = {{{"primary", {}}, {}}, {{"track", {}}, {}}};
    // The second way has a lone point as its second run. It yields no polyline, so two ways still
    // give two lines.
    const std::vector<app::Runs> runs = {{{{10, 10}, {50, 10}, {90, 10}}}, {{{10, 90}, {90, 90}}, {{5, 5}}}};
    const std::vector<size_t> picked = {0};
    s.o.ways = ways;
    s.o.way_runs = runs;
    s.o.picked = picked;
    s.o.hovered_way = 0;
    s.o.hover = Pt{50, 12};
    s.draw();
    const auto lines = s.rec.of(Kind::Polyline);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].color, app::kWayColor);  // the other way, drawn first
    EXPECT_EQ(lines[0].width, 1.5f);
    EXPECT_EQ(lines[1].color, app::kWhite);
    EXPECT_EQ(lines[1].width, 4.0f);
    const auto circles = s.rec.of(Kind::FilledCircle);
    ASSERT_EQ(circles.size(), 1u);
    // The number sits at the middle of the picked run, which spans x from 10 to 90, and counts
    // from 1.
    EXPECT_EQ(circles[0].points[0], (Pt{50, 10}));
    EXPECT_EQ(circles[0].color, app::kPickedColor);
    const auto texts = s.rec.of(Kind::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "1");
    EXPECT_EQ(texts[0].color, (Color{0, 0, 0, 255}));
    EXPECT_EQ(texts[1].text, "primary");
    // The label is offset from the pointer by 12 right and 12 up: (50 + 12, 12 - 12).
    EXPECT_EQ(texts[1].points[0], (Pt{62, 0}));
    EXPECT_EQ(texts[1].anchor, app::kLeftBottom);

    // Hovered but not picked: white at width 3, no number.
    s.o.picked = {};
    s.draw();
    const auto hovered = s.rec.of(Kind::Polyline);
    ASSERT_EQ(hovered.size(), 2u);
    EXPECT_EQ(hovered[1].width, 3.0f);
    EXPECT_TRUE(s.rec.of(Kind::FilledCircle).empty());
    // Everything sits inside one clip of the rectangle.
    EXPECT_EQ(s.rec.shapes.front().kind, Kind::PushClip);
    EXPECT_EQ(s.rec.shapes.back().kind, Kind::PopClip);
}

TEST(Overlays, CentrelinesStrokeAndHandles) {
    Scene s;
    doc::Road r;
    // The points are 100 m apart, so sampling every metre with both ends included gives 101
    // samples.
    r.points = {{{-50, 0, 0}, 12, 0, {}}, {{50, 0, 0}, 12, 0, {}}};
    const std::vector<Vec3> stroke = {{0, 0, 0}, {5, 0, 5}};
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Handles are already in screen coordinates, and an infinite position marks a point that
    // cannot be projected.
    const std::vector<render::camera::ScreenPt> points = {{10, 10}, {kInf, kInf}, {30, 30}};
    const std::vector<render::camera::ScreenPt> props = {{40, 40}};
    const std::vector<std::vector<road::Sample>> samples = {road::sample(r, 1.0f)};
    s.o.centrelines = samples;
    s.o.stroke = stroke;
    s.o.point_handles = points;
    s.o.prop_handles = props;
    // The selection indexes the full handle list, hidden entries included, so point 2 is the
    // second dot drawn.
    s.o.selected_point = 2;
    s.draw();
    const auto lines = s.rec.of(Kind::Polyline);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].color, app::kCentreline);
    EXPECT_EQ(lines[0].width, 2.0f);
    EXPECT_EQ(lines[0].points.size(), 101u);  // 1 m samples
    EXPECT_EQ(lines[1].color, app::kPickedColor);
    EXPECT_EQ(lines[1].width, 3.0f);
    const auto dots = s.rec.of(Kind::FilledCircle);
    ASSERT_EQ(dots.size(), 2u);  // the point behind the eye is left out
    EXPECT_EQ(dots[0].color, app::kWhite);
    EXPECT_EQ(dots[1].color, app::kSelected);
    EXPECT_EQ(dots[0].radius, 6.0f);
    const auto rings = s.rec.of(Kind::Circle);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].color, app::kPropColor);
    EXPECT_EQ(rings[0].radius, 5.0f);
    EXPECT_EQ(rings[0].width, 2.0f);
}

TEST(Overlays, ViewportDrawsHandlesInEveryToolAndTheBrushRingOnlyOverGround) {
    harness::Harness h;
    app::App& a = *h.app;
    a.doc.props = {prop("gen/lamp", {10, 0, 10})};
    a.rebuild_scene();
    app::RecordingPainter rec;
    app::Input in;
    in.rect = {{0, 0}, {800, 600}};
    a.tool = app::Tool::Sculpt;
    // A shallow pitch puts the horizon inside the view: row 3 looks at the sky and row 500 at the
    // ground.
    a.camera.pitch = 0.2f;
    in.hover = Pt{400, 3};  // the sky
    a.viewport_frame(in, rec, {});
    EXPECT_TRUE(rec.of(Kind::FilledCircle).empty());  // no road, no control points
    EXPECT_EQ(rec.of(Kind::Circle).size(), 1u);       // props always
    EXPECT_TRUE(rec.of(Kind::Polyline).empty());

    // This recorder is not cleared by Scene::draw(), so the first frame's shapes are dropped by
    // hand before counting again.
    rec.clear();
    in.hover = Pt{400, 500};
    a.viewport_frame(in, rec, {});
    const auto ring = rec.of(Kind::Polyline);
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].color, app::kBrushColor);
    EXPECT_EQ(ring[0].width, 2.0f);
    // A closed ring of 64 steps repeats its starting point, hence 65 points.
    EXPECT_EQ(ring[0].points.size(), 65u);
    EXPECT_NEAR(ring[0].points.front().x, ring[0].points.back().x, 0.01);  // the ring closes
    EXPECT_NEAR(ring[0].points.front().y, ring[0].points.back().y, 0.01);
}

}  // namespace
