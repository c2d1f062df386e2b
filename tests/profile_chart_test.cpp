// The profile chart: figures and header, scales, stripes, columns, markers,
// every gesture and the cursor, painted into the recording painter.
#include "app/profile_chart.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using app::Pt;
using app::Rect;
using app::Shape;
using Kind = app::Shape::Kind;
using profile::Action;
using profile::Drag;

// Index of the primary button in the per-button arrays of `app::Input`.
constexpr size_t kPrimary = 0;
// A plot 500 wide and 208 high: band A 4..102, B 108..157, C 163..212.
constexpr Rect kChart{{0, 0}, {562, 216}};

// A trace of samples 1 m apart with the given lists (ground and grades and
// banks default to zero) and one handle per entry of `handles` (at that
// sample, for the point of the same position in the list).
profile::Trace trace_of(std::vector<float> heights, std::vector<size_t> handles = {},
                        std::vector<float> grades = {}, std::vector<float> banks = {},
                        std::vector<float> ground = {}) {
    profile::Trace t;
    // Taken before `heights` is moved from. It sets the length of all lists, so any other list
    // passed in must have as many entries.
    const size_t n = heights.size();
    t.heights = std::move(heights);
    t.grades = grades.empty() ? std::vector<float>(n, 0) : std::move(grades);
    t.banks = banks.empty() ? std::vector<float>(n, 0) : std::move(banks);
    t.ground = ground.empty() ? std::vector<float>(n, 0) : std::move(ground);
    for (size_t i = 0; i < n; ++i) {
        road::Sample s;
        s.s = float(i);
        s.pos = {float(i), t.heights[i], 0};
        t.samples.push_back(s);
    }
    for (size_t i = 0; i < handles.size(); ++i) t.handles.push_back({i, float(handles[i])});
    // Without samples the length is 0. Computing n - 1 there would wrap around, as n is unsigned.
    t.length = n ? float(n - 1) : 0;
    return t;
}

// Input with neither pointer nor buttons, for frames that are only painted.
app::Input over(Rect r) {
    app::Input in;
    in.rect = r;
    return in;
}

app::Input hover_at(Pt p, Rect r = kChart) {
    app::Input in;
    in.rect = r;
    in.hover = p;
    return in;
}

// The frames of a primary drag from `from` through `to` (one frame each),
// released at the last point.
struct Gesture {
    // What the chart returned in each frame, the release last, so a drag through k points gives k
    // + 1 entries.
    std::vector<std::optional<Action>> actions;
};
// `st` is passed by reference because it carries the drag from one frame to the next. `to` needs
// at least one point, since the release uses its last one.
Gesture drag(const profile::Trace& t, profile::ChartState& st, Pt from, std::vector<Pt> to,
             bool shift = false, Rect r = kChart) {
    Gesture g;
    app::RecordingPainter p;
    for (size_t i = 0; i < to.size(); ++i) {
        app::Input in;
        in.rect = r;
        in.press_origin = from;
        in.interact = to[i];
        in.shift = shift;
        in.down[kPrimary] = in.dragging[kPrimary] = true;
        // Set in the first frame only. The press origin stays at `from` while the pointer moves
        // on.
        in.drag_started[kPrimary] = i == 0;
        g.actions.push_back(profile::chart(t, st, std::nullopt, in, p));
    }
    // The release frame sets neither the press origin nor shift, so the chart has to know from
    // `st` which drag is ending.
    app::Input up;
    up.rect = r;
    up.interact = to.back();
    up.drag_stopped[kPrimary] = true;
    g.actions.push_back(profile::chart(t, st, std::nullopt, up, p));
    return g;
}

// The centres in painting order. Tests pick markers by index: all height markers come first, then
// all banking markers.
std::vector<Pt> filled_circles(const app::RecordingPainter& p) {
    std::vector<Pt> out;
    for (const Shape& s : p.of(Kind::FilledCircle)) out.push_back(s.points[0]);
    return out;
}

std::vector<std::string> texts(const app::RecordingPainter& p) {
    std::vector<std::string> out;
    for (const Shape& s : p.of(Kind::Text)) out.push_back(s.text);
    return out;
}

// Stripes and highlights are filled rectangles like others in the chart, so tests tell them apart
// by colour.
size_t count_color(const std::vector<Shape>& shapes, app::Color c) {
    size_t n = 0;
    for (const Shape& s : shapes) n += s.color == c;
    return n;
}

TEST(ProfileChart, UnderTwoSamplesOnlyTheHint) {
    for (size_t n : {0, 1}) {
        const profile::Trace t = trace_of(std::vector<float>(n, 2.0f), std::vector<size_t>(n, 0));
        profile::ChartState st;
        // A drag under way, a click and a 3D hover are all present, so the test shows that a trace
        // this short ignores every one of them and leaves the state alone.
        st.drag.kind = Drag::Height{0};
        const profile::ChartState before = st;
        app::RecordingPainter p;
        app::Input in = hover_at({100, 50});
        in.clicked = true;
        EXPECT_FALSE(profile::chart(t, st, 0.0f, in, p));
        EXPECT_TRUE(p.shapes.empty());
        EXPECT_EQ(st, before);
        EXPECT_EQ(profile::header(t),
                  (std::vector<profile::Label>{{profile::kHint, profile::Label::Tone::Dim}}));
    }
}

TEST(ProfileChart, LayoutAndTheFlatHeightBand) {
    // The plot is 208 high. Two gaps of 6 leave 196, split into a half and two quarters: 98, 49
    // and 49.
    const profile::Layout l = profile::layout(kChart);
    EXPECT_EQ(l.plot, (Rect{{54, 4}, {554, 212}}));
    EXPECT_EQ(l.a, (Rect{{54, 4}, {554, 102}}));
    EXPECT_EQ(l.b, (Rect{{54, 108}, {554, 157}}));
    EXPECT_EQ(l.c, (Rect{{54, 163}, {554, 212}}));

    // A flat road at 0 over flat ground at 0: the band runs from -1 to 6 m.
    app::RecordingPainter p;
    profile::ChartState st;
    profile::chart(trace_of(std::vector<float>(50, 0.0f)), st, std::nullopt, over(kChart), p);
    EXPECT_EQ(texts(p), (std::vector<std::string>{"6 m", "-1 m", "grade", "bank"}));
    // The polylines come in the order height, then gradient. The band shows 7 m in 98 points, 14
    // per metre, so 0 m lies 14 above the bottom, at 88.
    const Shape height = p.of(Kind::Polyline)[0];
    EXPECT_FLOAT_EQ(height.points[0].y, 102 - 98.0f / 7);
    // All painting happens inside one clip, which is opened first and closed last.
    EXPECT_EQ(p.shapes.front().kind, Kind::PushClip);
    EXPECT_EQ(p.shapes.back().kind, Kind::PopClip);
}

// Shows that size counts and sign does not: -30 gives the same kind of figure, stripe and scale as
// a climb. `scale` is the gradient at the edge of the band.
TEST(ProfileChart, GradientScaleFigureAndStripes) {
    struct Case {
        float steepest;
        const char* figure;
        bool red;
        size_t stripes;
        float scale;
    };
    for (const Case& c :
         {Case{25, "Max gradient 25.0%", true, 1, 25}, Case{18, "Max gradient 18.0%", false, 0, 18},
          Case{-30, "Max gradient 30.0%", true, 1, 30}}) {
        SCOPED_TRACE(c.figure);
        std::vector<float> grades(40, 2.0f);
        // Four steep samples in a row form one stretch, so they give one stripe and not one per
        // pair.
        for (size_t i = 10; i < 14; ++i) grades[i] = c.steepest;
        const profile::Trace t = trace_of(std::vector<float>(40, 0.0f), {}, grades);
        const std::vector<profile::Label> h = profile::header(t);
        ASSERT_EQ(h.size(), 6u);
        EXPECT_EQ(h[3].text, c.figure);
        EXPECT_EQ(h[3].tone == profile::Label::Tone::Red, c.red);

        app::RecordingPainter p;
        profile::ChartState st;
        profile::chart(t, st, std::nullopt, over(kChart), p);
        const auto rects = p.of(Kind::FilledRect);
        EXPECT_EQ(count_color(rects, {255, 64, 64, 120}), c.stripes);
        if (c.stripes) {
            // Samples 10..13 are steep: the pairs from 10 to 14.
            const Shape s = rects[1];
            // 40 samples have 39 gaps over 500 points, so sample i lies at 54 + 500 * i / 39. The
            // stripe runs from about 182 to 233.
            EXPECT_FLOAT_EQ(s.points[0].x, 54 + 500 * 10 / 39.0f);
            EXPECT_FLOAT_EQ(s.points[1].x, 54 + 500 * 14 / 39.0f);
            EXPECT_EQ(s.points[0].y, 108);
            EXPECT_EQ(s.points[1].y, 157);
        }
        // The gradient curve reaches the band's edge at the steepest value.
        const Shape grade = p.of(Kind::Polyline)[1];
        // The band's middle is 132.5 and half its height 24.5. A gradient of 25 on a scale of 25
        // lands on the top edge at 108, and -30 on 30 on the bottom edge at 157.
        EXPECT_FLOAT_EQ(grade.points[10].y, 132.5f - 24.5f * c.steepest / c.scale);
    }
    // Banking above 12° is red; 12° exactly is not.
    EXPECT_EQ(profile::header(trace_of({0, 0}, {}, {}, {12.5f, 0}))[4],
              (profile::Label{"Max banking 12.5\xC2\xB0", profile::Label::Tone::Red}));
    EXPECT_EQ(profile::header(trace_of({0, 0}, {}, {}, {0, -12}))[4].tone, profile::Label::Tone::Plain);
}

TEST(ProfileChart, HeaderFigures) {
    // Only rises count as climb: 2 from 1 to 3 and 3.5 from 2 to 5.5 make 5.5, printed as 6 m.
    // Five samples 1 m apart give a length of 4 m.
    const profile::Trace t = trace_of({1, 3, 2, 5.5f, 4});
    EXPECT_EQ(profile::header(t),
              (std::vector<profile::Label>{
                  {"Length 4 m", profile::Label::Tone::Plain},
                  {"Climb 6 m", profile::Label::Tone::Plain},
                  {"High 5.5 m  Low 1.0 m", profile::Label::Tone::Plain},
                  {"Max gradient 0.0%", profile::Label::Tone::Plain},
                  {"Max banking 0.0\xC2\xB0", profile::Label::Tone::Plain},
                  {"Drag a handle: height or banking. Shift-drag: smooth a stretch. Click: "
                   "look there.",
                   profile::Label::Tone::Dim},
              }));
}

// 3000 samples on a plot 500 wide give a step of 6. Samples 0, 6 and so on up to 2994 make 500
// columns, and the last sample, 2999, is added as number 501. Without it the curves would end
// short of the right edge.
TEST(ProfileChart, ColumnsEverySixthAndTheLast) {
    std::vector<float> heights(3000);
    for (size_t i = 0; i < heights.size(); ++i) heights[i] = float(i % 7);
    app::RecordingPainter p;
    profile::ChartState st;
    profile::chart(trace_of(heights), st, std::nullopt, over(kChart), p);
    const auto lines = p.of(Kind::Polyline);
    ASSERT_EQ(lines.size(), 3u);
    for (const Shape& l : lines) {
        ASSERT_EQ(l.points.size(), 501u);
        EXPECT_FLOAT_EQ(l.points[1].x, 54 + 500 * 6 / 2999.0f);
        EXPECT_FLOAT_EQ(l.points[499].x, 54 + 500 * 2994 / 2999.0f);
        EXPECT_FLOAT_EQ(l.points[500].x, 554);
        EXPECT_EQ(l.width, 1.5f);
    }
    const auto tris = p.of(Kind::Triangles);
    ASSERT_EQ(tris.size(), 1u);
    // Two corners per column, and two triangles of three indices for each of the 500 gaps between
    // columns.
    EXPECT_EQ(tris[0].points.size(), 2 * 501u);
    EXPECT_EQ(tris[0].indices.size(), 6 * 500u);
}

// Handles at samples 0, 20 and 40 of a flat road at 0 (band -1..6).
struct ProfileHandles : ::testing::Test {
    // 40 m over 500 points is 12.5 points per metre, so the handles lie at x = 54, 304 and 554.
    // Most positions in the tests below follow from this.
    profile::Trace t = trace_of(std::vector<float>(41, 0.0f), {0, 20, 40});
    profile::ChartState st;
    std::vector<Pt> marks;  // three height markers, then three banking markers
    // Paints one frame to learn where the markers are. If there are not six, the fatal check keeps
    // the test body from running, so the tests can index `marks` freely.
    void SetUp() override {
        app::RecordingPainter p;
        profile::chart(t, st, std::nullopt, over(kChart), p);
        marks = filled_circles(p);
        ASSERT_EQ(marks.size(), 6u);
    }
};

TEST_F(ProfileHandles, MarkersSitOnTheCurves) {
    EXPECT_EQ(marks[1].x, 54 + 250);
    EXPECT_FLOAT_EQ(marks[1].y, 102 - 98.0f / 7);
    // Zero banking lies in the middle of band C, halfway between 163 and 212.
    EXPECT_FLOAT_EQ(marks[4].y, 187.5f);
}

TEST_F(ProfileHandles, APressEightAwayIsAClick) {
    // The offset is vertical and just outside the catch radius of 7. The x stays at the handle's,
    // so the click below means (304 - 54) / 12.5 = 20 m.
    const Pt o = marks[1] + Pt{0, 8};
    app::Input in = hover_at(o);
    in.press_origin = o;
    in.interact = o;
    in.down[kPrimary] = in.dragging[kPrimary] = in.drag_started[kPrimary] = true;
    app::RecordingPainter p;
    EXPECT_FALSE(profile::chart(t, st, std::nullopt, in, p));
    // The press caught no marker, so no drag is stored and the release can count as a click.
    EXPECT_TRUE(st.drag.none());
    app::Input up = hover_at(o);
    up.interact = o;
    up.clicked = true;
    EXPECT_EQ(profile::chart(t, st, std::nullopt, up, p), (Action{Action::LookAt{20}}));
}

TEST_F(ProfileHandles, TheNearestMarkerWithinSevenIsDragged) {
    // Markers 3 and 5 from the press: the one at 3.
    const float mid = 0.5f * (marks[0].x + marks[1].x);
    // Turns plot positions back into metres, at 250 points per 20 m. With `mid` at 179 the markers
    // lie at 176 and 184, which is 9.76 m and 10.4 m. Both are within reach, so distance has to
    // decide.
    t.handles = {{0, 20 * (mid - 3 - 54) / 250}, {1, 20 * (mid + 5 - 54) / 250}};
    const Gesture g = drag(t, st, {mid, marks[1].y}, {{mid, marks[1].y}});
    ASSERT_TRUE(g.actions[0]);
    EXPECT_EQ(std::get<Action::SetHeight>(g.actions[0]->kind).point, 0u);
    EXPECT_EQ(g.actions[1], (Action{Action::DragEnd{}}));
    EXPECT_TRUE(st.drag.none());
}

TEST(ProfileChart, AHeightMarkerWithinSevenBeatsANearerBankMarker) {
    // A plot 13 high: band A 0.5 and band C 0.25 high, 12 apart.
    const Rect r{{0, 0}, {562, 21}};
    const profile::Trace t = trace_of(std::vector<float>(41, 0.0f), {20});
    profile::ChartState st;
    app::RecordingPainter p;
    profile::chart(t, st, std::nullopt, over(r), p);
    const std::vector<Pt> m = filled_circles(p);
    ASSERT_EQ(m.size(), 2u);
    const Pt o = m[0] + Pt{0, 6.5f};
    // Makes sure the press really is nearer to the banking marker: about 5.9 against 6.5.
    // Otherwise the test would pass without showing that height goes first.
    ASSERT_LT(app::distance(o, m[1]), 6.5f);
    const Gesture h = drag(t, st, o, {o}, false, r);
    ASSERT_TRUE(h.actions[0]);
    EXPECT_TRUE(std::holds_alternative<Action::SetHeight>(h.actions[0]->kind));
    // The banking marker is dragged where no height marker is near.
    const Pt ob = m[1] + Pt{0, 3};
    const Gesture g = drag(t, st, ob, {ob}, false, r);
    ASSERT_TRUE(g.actions[0]);
    EXPECT_TRUE(std::holds_alternative<Action::SetBank>(g.actions[0]->kind));
}

TEST(ProfileChart, BankDragsAreLimitedTo15) {
    std::vector<float> banks(41, 0.0f);
    banks[30] = -20;  // band C is scaled to ±20
    const profile::Trace t = trace_of(std::vector<float>(41, 0.0f), {0, 20}, {}, banks);
    profile::ChartState st;
    app::RecordingPainter p;
    profile::chart(t, st, std::nullopt, over(kChart), p);
    // Two height markers come first, so index 3 is the banking marker of the second handle, point
    // 1.
    const Pt bank = filled_circles(p)[3];
    // Band C has its middle at 187.5 and is 24.5 high on each side for 20 degrees. 175.25 is 12.25
    // above the middle, so 10 degrees. The other two points are far outside and stop at 15 and
    // -15, although the scale reaches 20.
    const Gesture g = drag(t, st, bank, {{bank.x, 175.25f}, {bank.x, -500}, {bank.x, 900}});
    ASSERT_EQ(g.actions.size(), 4u);
    EXPECT_EQ(g.actions[0], (Action{Action::SetBank{1, 10}}));
    EXPECT_EQ(g.actions[1], (Action{Action::SetBank{1, 15}}));
    EXPECT_EQ(g.actions[2], (Action{Action::SetBank{1, -15}}));
    EXPECT_EQ(g.actions[3], (Action{Action::DragEnd{}}));
}

TEST_F(ProfileHandles, AHeightDragHoldsItsRangeAndEnds) {
    const Pt h = marks[1];
    app::RecordingPainter p;
    // One frame of a drag by hand, since the trace changes between frames and `drag` keeps to one
    // trace. The press origin stays on the marker throughout.
    auto frame = [&](const profile::Trace& tr, Pt at, bool first) {
        app::Input in;
        in.rect = kChart;
        in.press_origin = h;
        in.interact = at;
        in.down[kPrimary] = in.dragging[kPrimary] = true;
        in.drag_started[kPrimary] = first;
        return profile::chart(tr, st, std::nullopt, in, p);
    };
    // Far above the band the height stops at the top of the range, 6 m. At the bottom edge, 102,
    // it is -1 m.
    EXPECT_EQ(frame(t, {h.x, -100}, true), (Action{Action::SetHeight{1, 6}}));
    // The first frame does not hold the range yet. It is held from the next frame on, with the
    // values from before the road changed.
    EXPECT_FALSE(st.frozen_range);
    EXPECT_EQ(frame(t, {h.x, 102}, false), (Action{Action::SetHeight{1, -1}}));
    EXPECT_EQ(st.frozen_range, (std::pair{-1.0f, 6.0f}));
    // The road rose by 50 m meanwhile: the range stays.
    profile::Trace lifted = t;
    for (float& v : lifted.heights) v += 50;
    // Had the range followed the lifted road, the same pointer position would give a height of
    // more than 50 m, and the road would run away from the pointer.
    EXPECT_EQ(frame(lifted, {h.x, -100}, false), (Action{Action::SetHeight{1, 6}}));
    app::Input up;
    up.rect = kChart;
    up.drag_stopped[kPrimary] = true;
    EXPECT_EQ(profile::chart(lifted, st, std::nullopt, up, p), (Action{Action::DragEnd{}}));
    // The release clears the held range along with the drag, so the next drag starts from the road
    // as it is then.
    EXPECT_EQ(st, profile::ChartState{});
}

TEST_F(ProfileHandles, ShiftDragSmoothsTheStretch) {
    // Released left of the plot: from 0.
    Gesture g = drag(t, st, {54 + 125, 50}, {{54 + 200, 50}, {-30, 50}}, true);
    ASSERT_EQ(g.actions.size(), 3u);
    EXPECT_FALSE(g.actions[0] || g.actions[1]);
    EXPECT_EQ(g.actions[2], (Action{Action::Smooth{0, 10}}));
    // Right to left comes out ordered, even starting on a marker.
    g = drag(t, st, marks[2], {{54 + 125, 50}}, true);
    EXPECT_EQ(g.actions.back(), (Action{Action::Smooth{10, 40}}));
    // The stretch is highlighted while it is dragged.
    app::Input in;
    in.rect = kChart;
    in.press_origin = Pt{54 + 125, 50};
    in.interact = Pt{54 + 300, 50};
    in.shift = in.dragging[kPrimary] = in.drag_started[kPrimary] = true;
    app::RecordingPainter p;
    profile::chart(t, st, std::nullopt, in, p);
    const auto rects = p.of(Kind::FilledRect);
    ASSERT_EQ(count_color(rects, {120, 200, 255, 40}), 1u);
    // Spans the two x positions over the full height of the plot, across all three bands, and is
    // painted after the other filled rectangles.
    EXPECT_EQ(rects.back().points, (std::vector<Pt>{{179, 4}, {354, 212}}));
}

// In the cases an empty `x` means that no cursor is expected, and a null `readout` means that its
// text is not compared.
TEST_F(ProfileHandles, CursorFollowsThe3DHoverElseThePointer) {
    struct Case {
        const char* name;
        std::optional<float> hover_m;
        std::optional<Pt> pointer;
        std::optional<float> x;
        const char* readout;
    };
    // 4.25 is exactly halfway between two printed values and can be stored exactly in a float.
    // Printing rounds it to the even digit, hence +4.2% below.
    t.grades[30] = 4.25f;
    t.banks[30] = -3;
    const Case cases[] = {
        {"3D hover, pointer away", 30.0f, std::nullopt, 54 + 375, "30 m  0.0 m  +4.2%  -3.0\xC2\xB0"},
        {"3D hover wins over the pointer", 30.0f, Pt{60, 50}, 54 + 375, nullptr},
        {"pointer over the chart", std::nullopt, Pt{54 + 250, 50}, 54 + 250,
         "20 m  0.0 m  +0.0%  +0.0\xC2\xB0"},
        {"neither", std::nullopt, std::nullopt, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::RecordingPainter p;
        app::Input in = over(kChart);
        in.hover = c.pointer;
        profile::chart(t, st, c.hover_m, in, p);
        std::vector<Shape> cursor;
        // The cursor is picked out by its colour, as the chart may draw other segments.
        for (const Shape& s : p.of(Kind::Segment))
            if (s.color == app::Color{255, 140, 0}) cursor.push_back(s);
        ASSERT_EQ(cursor.size(), c.x ? 1u : 0u);
        if (!c.x) continue;
        EXPECT_EQ(cursor[0].points, (std::vector<Pt>{{*c.x, 4}, {*c.x, 212}}));
        // The readout is the last text painted. It stands 4 right of the cursor line and 2 below
        // the top of the plot.
        const Shape readout = p.of(Kind::Text).back();
        EXPECT_EQ(readout.points[0], (Pt{*c.x + 4, 6}));
        if (c.readout) {
            EXPECT_EQ(readout.text, c.readout);
        }
    }
}

// At 20 high the margins take 8 and the gaps 12, so the bands are left with 0, and smaller charts
// with less. A pointer height then has no meaning as metres or degrees, while smoothing needs only
// the x position.
TEST_F(ProfileHandles, ATinyChartStartsNoHandleDrag) {
    // 20 points high: the bands have no positive height.
    for (float height : {20.0f, 12.0f, 0.0f, -8.0f}) {
        SCOPED_TRACE(height);
        const Rect r{{0, 0}, {562, height}};
        app::RecordingPainter p;
        profile::ChartState s;
        profile::chart(t, s, std::nullopt, over(r), p);
        for (Pt m : filled_circles(p)) {
            // Presses exactly on a marker and moves far off it. No frame may return an action, the
            // release included, so there is no DragEnd for a drag that never began.
            const Gesture g = drag(t, s, m, {m + Pt{0, -30}, m}, false, r);
            for (const auto& a : g.actions) EXPECT_FALSE(a);
            EXPECT_TRUE(s.drag.none());
        }
        // Smoothing and clicks still work.
        EXPECT_EQ(drag(t, s, {54, 0}, {{554, 0}}, true, r).actions.back(), (Action{Action::Smooth{0, 40}}));
    }
}

}  // namespace
