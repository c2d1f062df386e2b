// The profile panel: what it traces, and the chart's gestures applied to the
// document through the edit transactions, driven by scripted frames.
#include "app/profile_chart.hpp"
#include "app_harness.hpp"
#include "profile.hpp"
#include "reference_tracks.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using app::Pt;
using harness::FrameInput;
using harness::Harness;

// The chart as the panel drew it in the last frame: its rectangle, the trace
// of the selected road, the markers and the height scale.
struct Chart {
    profile::Layout l;
    profile::Trace t;
    std::vector<Pt> height, bank;  // markers, one per handle
    float low = 0, high = 0;

    float x_of(float d) const { return l.plot.min.x + l.plot.width() * d / std::max(t.length, 1.0f); }
    float d_of(float x) const {
        return std::clamp((x - l.plot.min.x) / l.plot.width(), 0.0f, 1.0f) * t.length;
    }
    float px_per_m() const { return l.a.height() / (high - low); }
};

Chart chart_of(const app::App& a) {
    // note: the chart is the window's last item, laid out from the line after
    // the header row to the window's content end.
    ImGuiWindow* w = ImGui::FindWindowByName("profile");
    EXPECT_TRUE(w && w->Active);
    const app::Rect r{{w->DC.CursorStartPos.x, w->DC.CursorPosPrevLine.y},
                      {w->DC.CursorMaxPos.x, w->DC.CursorMaxPos.y}};
    Chart c;
    c.l = profile::layout(r);
    const doc::Road& own = a.doc.roads[a.selected_road];
    const bool as_drawn = own.kind == doc::RoadKind::Pit || a.selected_road >= a.built_roads.size();
    c.t = profile::trace(as_drawn ? own : a.built_roads[a.selected_road], *a.sculpted);
    profile::ChartState st;
    app::RecordingPainter p;
    app::Input in;
    in.rect = r;
    profile::chart(c.t, st, std::nullopt, in, p);
    const auto circles = p.of(app::Shape::Kind::FilledCircle);
    const size_t n = c.t.handles.size();
    EXPECT_EQ(circles.size(), 2 * n);
    for (size_t i = 0; i < circles.size(); ++i) (i < n ? c.height : c.bank).push_back(circles[i].points[0]);
    float lo = INFINITY, hi = -INFINITY;
    for (const auto* v : {&c.t.heights, &c.t.ground})
        for (float x : *v) lo = std::min(lo, x), hi = std::max(hi, x);
    c.low = lo - 1;
    c.high = std::max(hi + 1, lo + 6);
    return c;
}

// ImGui keeps the pointer on whole points.
Pt floor(Pt p) {
    return {std::floor(p.x), std::floor(p.y)};
}

FrameInput at(Pt p, bool down, bool shift = false) {
    FrameInput in;
    in.mouse = p;
    in.buttons[0] = down;
    in.shift = shift;
    return in;
}

// Press at `from`, one frame at each point of `path` with the button held,
// release at the last one.
void drag(Harness& h, Pt from, const std::vector<Pt>& path, bool shift = false) {
    h.frame(at(from, true, shift));
    for (Pt p : path) h.frame(at(p, true, shift));
    h.frame(at(path.back(), false, shift));
}

void click(Harness& h, Pt p) {
    h.frame(at(p, true));
    h.frame(at(p, false));
}

doc::Doc hexagon_loop() {
    doc::Doc d;
    doc::Road r;
    r.closed = true;
    const float heights[] = {0, 8, 1, 9, 2, 7};
    for (int i = 0; i < 6; ++i) {
        const float t = float(i) * num::kPi / 3;
        r.points.push_back({{150 * std::cos(t), heights[i], 150 * std::sin(t)}, 12, 0, {}});
    }
    d.roads.push_back(r);
    return d;
}

TEST(ProfilePanel, TracesTheAsBuiltRoadButAPitLaneOrANewRoadAsDrawn) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(reference::grand_prix());
    ASSERT_EQ(a.built_roads.size(), 3u);
    h.frame();
    EXPECT_EQ(a.profile_samples, road::sample(a.built_roads[0], 1.0f));

    a.selected_road = 1;
    h.frame();
    EXPECT_EQ(a.profile_samples, road::sample(a.doc.roads[1], 1.0f));
    EXPECT_NE(a.profile_samples, road::sample(a.built_roads[1], 1.0f));  // the joined lane is longer
    EXPECT_EQ(chart_of(a).t.handles.size(), a.doc.roads[1].points.size());

    a.doc.roads.push_back(reference::kart().roads[0]);
    a.selected_road = 3;
    h.frame();
    ASSERT_EQ(a.built_roads.size(), 3u);
    EXPECT_EQ(a.profile_samples, road::sample(a.doc.roads[3], 1.0f));
}

// A straight road along x, control points 20 m apart, lifted over a cross
// road at x = 0: the point at x = 60 sits on the ramp, but too far from the
// crossing to change the rise.
doc::Doc overpass() {
    doc::Doc d;
    doc::Road upper, lower;
    for (int i = 0; i <= 20; ++i) upper.points.push_back({{float(i * 20 - 200), 0, 0}, 10, 0, {}});
    for (int i = -1; i <= 1; ++i) lower.points.push_back({{0, 0, float(i * 100)}, 10, 0, {}});
    d.roads = {upper, lower};
    d.bridges.push_back({{0, 0}, {1, 0}, 5});
    return d;
}

TEST(ProfilePanel, AHeightDragOnABridgeRaisesThePointUnderItsLift) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(overpass());
    a.export_error = "kept";
    h.frame();
    const Chart c = chart_of(a);
    constexpr size_t p = 13;  // x = 60
    ASSERT_EQ(c.t.handles[p].point, p);
    const float h0 = c.t.heights[profile::sample_at(c.t, c.t.handles[p].s)];
    const float lift = h0 - a.doc.roads[0].points[p].pos.y;
    ASSERT_GT(lift, 1);
    const doc::Doc before = a.doc;
    const Pt m = floor(c.height[p]);
    const Pt up = m - Pt{0, std::round(2 * c.px_per_m())};
    ASSERT_GT(up.y, c.l.a.min.y);
    drag(h, m, {m - Pt{0, 10}, up});

    // The handle went where the pointer went: up by 2 m, give or take a point.
    const float raise = (c.high - c.low) * (c.l.a.max.y - up.y) / c.l.a.height() + c.low - h0;
    EXPECT_NEAR(raise, 2, 1 / c.px_per_m());
    // note: the raise lengthens the road a little, which moves the ramp by millimetres.
    EXPECT_NEAR(a.doc.roads[0].points[p].pos.y, before.roads[0].points[p].pos.y + raise, 0.02);
    EXPECT_EQ(a.selected_point, p);
    EXPECT_EQ(a.export_error, "kept");
    ASSERT_EQ(a.history.undo_stack.size(), 1u);
    EXPECT_FALSE(a.panel_snapshot);
    const Chart after = chart_of(a);
    const float y = after.t.heights[profile::sample_at(after.t, after.t.handles[p].s)];
    EXPECT_NEAR(y - a.doc.roads[0].points[p].pos.y, lift, 0.05);  // the lift stays on top
    a.undo();
    EXPECT_EQ(a.doc, before);
}

TEST(ProfilePanel, ADragBackToItsStartLeavesNoStep) {
    Harness h;
    app::App& a = *h.app;
    doc::Doc d;
    d.roads.resize(1);
    // note: the first sample is the first point itself, so the handle's
    // offset is exactly 0 again once the point is back.
    for (float x : {0, 100}) d.roads[0].points.push_back({{x, 0, 0}, 10, 0, {}});
    a.set_doc(d);
    h.frame();
    // note: band A made 112 points high for the 7 m of the flat road's band,
    // so the marker's place and the height read back from it are exact.
    a.panels.profile_h += 2 * 112 + 20 - chart_of(a).l.chart.height();
    h.frame();
    const Chart c = chart_of(a);
    ASSERT_EQ(c.l.a.height(), 112);
    ASSERT_EQ(c.high - c.low, 7);
    const Pt m = c.height[0];
    ASSERT_EQ(m, floor(m));
    const doc::Doc before = a.doc;
    // The first frame of the drag already moves the point.
    h.frame(at(m, true));
    h.frame(at(m - Pt{0, 20}, true));
    EXPECT_NE(a.doc, before);
    EXPECT_TRUE(a.panel_snapshot);
    h.frame(at(m, true));
    h.frame(at(m, false));
    EXPECT_EQ(a.doc, before);
    EXPECT_TRUE(a.history.undo_stack.empty());
    EXPECT_FALSE(a.panel_snapshot);
}

TEST(ProfilePanel, ABankDragSelectsThePoint) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(reference::grand_prix());
    a.export_error = "kept";
    h.frame();
    const Chart c = chart_of(a);
    const size_t p = c.t.handles[5].point;
    const float old = a.doc.roads[0].points[p].bank_deg;
    drag(h, c.bank[5], {c.bank[5] - Pt{0, 12}});
    EXPECT_EQ(a.selected_point, p);
    EXPECT_GT(a.doc.roads[0].points[p].bank_deg, old + 1);
    EXPECT_LE(a.doc.roads[0].points[p].bank_deg, 15);
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
    EXPECT_EQ(a.export_error, "kept");
}

TEST(ProfilePanel, ShiftDragSmoothsTheHandlesItCovers) {
    struct Case {
        const char* name;
        size_t from_gap, to_gap;  // between handles gap - 1 and gap; 0: left of the plot
        size_t first, last;
    };
    const Case cases[] = {
        {"second to fourth handle", 1, 4, 1, 3},
        {"from the loop's start, wrapping", 0, 2, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Harness h;
        app::App& a = *h.app;
        a.set_doc(hexagon_loop());
        a.export_error = "cleared";
        h.frame();
        const Chart c = chart_of(a);
        ASSERT_EQ(c.t.handles.size(), 6u);
        auto gap = [&](size_t g) {
            return g == 0 ? c.l.plot.min.x - 20
                          : 0.5f * (c.x_of(c.t.handles[g - 1].s) + c.x_of(c.t.handles[g].s));
        };
        const float y = c.l.b.min.y;
        doc::Doc want = a.doc;
        profile::smooth_heights(want.roads[0].points, k.first, k.last, true);
        const doc::Doc before = a.doc;
        drag(h, {gap(k.from_gap), y}, {{gap(k.to_gap), y}}, true);
        EXPECT_EQ(a.doc, want);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(a.doc.roads[0].points[i] == before.roads[0].points[i], i < k.first || i > k.last) << i;
        ASSERT_EQ(a.history.undo_stack.size(), 1u);
        EXPECT_FALSE(a.export_error);
    }
}

TEST(ProfilePanel, AShiftDragWithoutHandlesAddsNoStep) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(reference::grand_prix());
    h.frame();
    const Chart c = chart_of(a);
    const float x0 = c.x_of(c.t.handles[2].s), x1 = c.x_of(c.t.handles[3].s);
    ASSERT_GT(x1 - x0, 24);
    const doc::Doc before = a.doc;
    drag(h, {x0 + 6, c.l.b.min.y}, {{x1 - 6, c.l.b.min.y}}, true);
    EXPECT_EQ(a.doc, before);
    EXPECT_TRUE(a.history.undo_stack.empty());
}

TEST(ProfilePanel, AClickLooksThere) {
    for (float distance : {300.0f, 50.0f}) {
        SCOPED_TRACE(distance);
        Harness h;
        app::App& a = *h.app;
        a.set_doc(reference::grand_prix());
        a.camera.distance = distance;
        h.frame();
        const Chart c = chart_of(a);
        const doc::Doc before = a.doc;
        const Pt spot = floor(Pt{c.l.plot.min.x + 0.3f * c.l.plot.width(), c.l.b.min.y});
        click(h, spot);
        // The viewport puts the target back on the ground each frame, so
        // only its ground position is the sample's.
        const Vec3 look = c.t.samples[profile::sample_at(c.t, c.d_of(spot.x))].pos;
        EXPECT_EQ(a.camera.target.x, look.x);
        EXPECT_EQ(a.camera.target.z, look.z);
        EXPECT_EQ(a.camera.distance, std::min(distance, 80.0f));
        EXPECT_EQ(a.doc, before);
        EXPECT_TRUE(a.history.undo_stack.empty());
    }
}

TEST(ProfilePanel, ATwentyPointPanelReportsNothing) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(reference::grand_prix());
    a.panels.profile_h = 20;
    h.frame();
    ImGuiWindow* w = ImGui::FindWindowByName("profile");
    ASSERT_TRUE(w && w->Active);
    EXPECT_EQ(w->Size.y, 20);
    const doc::Doc before = a.doc;
    for (float fx : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f})
        for (float dy : {-4.0f, 4.0f, 10.0f}) {
            const Pt o{w->Pos.x + fx * w->Size.x, w->Pos.y + 10};
            drag(h, o, {o + Pt{0, -40}, o + Pt{0, dy}});
        }
    EXPECT_EQ(a.doc, before);
    EXPECT_TRUE(a.history.undo_stack.empty());
    EXPECT_FALSE(a.panel_snapshot);
    EXPECT_FALSE(a.profile_samples.empty());
}

}  // namespace
