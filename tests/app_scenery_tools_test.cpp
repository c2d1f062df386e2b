// The scenery tools of the viewport: placing props, the gizmo's write-back
// and the three brushes, driven by plain input values on a headless App.
#include "app_harness.hpp"

#include "app/painter.hpp"
#include "ground.hpp"
#include "image_codec.hpp"
#include "images.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using app::Tool;
using harness::Harness;

// Every input in these tests uses this viewport, so the pixel positions below mean the same thing
// in each test.
const app::Rect kView{{0, 0}, {800, 600}};
const app::Pt kGround{400, 300};  // the camera looks at (0, 0, 0)
// Close to the upper edge, so the ray through it meets no ground. The tests use it for the case
// where a tool must leave the document alone.
const app::Pt kSky{400, 5};

// One frame of the viewport's input: hover at `p` (none for no pointer).
app::Input frame(std::optional<app::Pt> p, bool down, bool started = false, bool stopped = false) {
    app::Input in;
    in.rect = kView;
    in.hover = p;
    in.down[0] = down;
    in.dragging[0] = down;
    in.drag_started[0] = started;
    in.drag_stopped[0] = stopped;
    // The release frame has `down` false but still needs a position, so `stopped` counts here too.
    // A frame that merely hovers gets none.
    if (down || stopped) in.interact = p;
    in.dt = 1.0f / 60;
    return in;
}

// A click is one frame with `clicked` set and no button held, so the drag flags keep their
// defaults.
app::Input click(app::Pt p) {
    app::Input in;
    in.rect = kView;
    in.hover = p;
    in.interact = p;
    in.clicked = true;
    return in;
}

// A drag over the given pointer positions (none: off the viewport).
void drag(app::App& a, const std::vector<std::optional<app::Pt>>& path, bool shift = false) {
    for (size_t i = 0; i < path.size(); ++i) {
        app::Input in = frame(path[i], true, i == 0);
        in.shift = shift;
        a.prop_tools(in);
    }
    a.prop_tools(frame(path.back(), false, false, true));
}

// The pixels are the same for every name, so a test that must tell two pictures apart has to do so
// by name or id.
doc::PackedImage picture(const char* name) {
    const uint8_t red[4] = {200, 10, 10, 255};
    const std::vector<uint8_t> png = codec::encode_png(codec::Image::filled(8, 8, red));
    return images::pack(name, png).value();
}

TEST(PlaceProps, TwoPropsAreTwoStepsAndTheSecondIsSelected) {
    Harness h;
    app::App& a = *h.app;
    a.tool = Tool::PlaceProps;
    // Set beforehand so the test can see that placing a prop drops the point selection: a prop and
    // a point are not left selected together.
    a.selected_point = 2;
    a.prop_tools(click(kGround));
    a.prop_tools(click({420, 320}));
    ASSERT_EQ(a.doc.props.size(), 2u);
    EXPECT_EQ(a.history.undo_stack.size(), 2u);
    EXPECT_EQ(a.selected_prop, 1u);
    EXPECT_FALSE(a.selected_point);
    const doc::Prop& p = a.doc.props[0];
    EXPECT_EQ(p.model, "gen/grandstand");
    // The position comes from a ray through the pixel meeting the terrain, so it is compared with
    // a tolerance and not exactly.
    EXPECT_NEAR(p.pos.x, 0, 0.5);
    EXPECT_NEAR(p.pos.z, 0, 0.5);
    EXPECT_EQ(p.rot, (Quat{0, 0, 0, 1}));
    EXPECT_EQ(p.scale, (Vec3{1, 1, 1}));
    EXPECT_TRUE(p.solid);
    EXPECT_FALSE(p.image);
    // The sky places nothing.
    a.prop_tools(click(kSky));
    EXPECT_EQ(a.doc.props.size(), 2u);
}

TEST(PlaceProps, ImagesForKindsThatShowThem) {
    Harness h;
    app::App& a = *h.app;
    a.tool = Tool::PlaceProps;
    a.prop_kind = "gen/billboard";
    a.prop_tools(click(kGround));  // empty image list: no image
    ASSERT_EQ(a.doc.props.size(), 1u);
    EXPECT_FALSE(a.doc.props[0].image);
    a.doc.images = {picture("a.png"), picture("b.png")};
    // Both pictures have equal pixels, so the second gets an id of its own. Without it the check
    // below might not show which of the two was taken.
    a.doc.images[1].id = "bbbb";
    a.prop_tools(click(kGround));
    EXPECT_EQ(a.doc.props[1].image, "bbbb");  // the last image
    a.prop_kind = "zindle/pylon";             // a cone: no face, not solid
    a.prop_tools(click(kGround));
    EXPECT_FALSE(a.doc.props[2].image);
    EXPECT_FALSE(a.doc.props[2].solid);
}

TEST(Brushes, ADragIsOneStepAndOverTheSkyNone) {
    Harness h;
    app::App& a = *h.app;
    a.tool = Tool::Sculpt;
    // A stale message, there to show that sculpting clears it. Tree painting is expected to keep
    // it, as a later test checks.
    a.export_error = "old";
    // The pointer rests on one spot for three frames. The dabs change the document as they go, yet
    // the history gets a single step for the whole drag.
    drag(a, {kGround, kGround, kGround});
    ASSERT_TRUE(a.doc.sculpt);
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
    EXPECT_FALSE(a.drag_snapshot);
    EXPECT_FALSE(a.export_error);
    EXPECT_GT(a.doc.sculpt->sample(0, 0), 0.0f);
    EXPECT_FALSE(h.repaints->empty());  // dabs go on while the pointer rests
    // Over the sky only: no dab, no step.
    const doc::Doc before = a.doc;
    drag(a, {kSky, kSky});
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
    EXPECT_EQ(a.doc, before);
    // Undo restores the grid before the drag.
    a.undo();
    EXPECT_FALSE(a.doc.sculpt);
}

TEST(Brushes, SkyThenGroundDabsOnlyOnHitsAndFlattenTakesItsFirstHit) {
    Harness h;
    app::App& a = *h.app;
    // A hill under the pointer: its height is Flatten's target.
    grid::Sculpt hill = grid::Sculpt::matching(*a.base, 0.0f);
    // The grid is level at 7, so wherever the ray lands the height picked up is the same.
    for (float& c : hill.data) c = 7;
    a.doc.sculpt = std::make_shared<const grid::Sculpt>(hill);
    h.frame();  // the sculpted terrain follows
    a.tool = Tool::Sculpt;
    a.brush.kind = sculpt::BrushKind::Flatten;
    // Neither the hill's height nor zero, so a target that was never picked up would show in the
    // check after the loop.
    a.brush.target = -3;
    int dabs = 0;
    // Grids are shared and constant, so a dab puts a new one in the document and comparing
    // pointers tells whether anything was painted. Holding this copy also keeps the old grid
    // alive, so its address can't be reused.
    auto sculpt_id = a.doc.sculpt;
    for (const auto& p : std::vector<std::optional<app::Pt>>{kSky, std::nullopt, kSky, kGround, kGround}) {
        // Only the first frame carries the start flag, and it is over the sky. The first hit comes
        // on the fourth frame, so Flatten must take its target at the first hit and not at the
        // start of the drag.
        a.prop_tools(frame(p, true, dabs++ == 0));
        if (!p || *p == kSky) {
            EXPECT_EQ(a.doc.sculpt, sculpt_id);  // nothing painted
        }
    }
    EXPECT_NEAR(a.brush.target, 7, 0.05);  // not 0 from the sky at the start
    EXPECT_NE(a.doc.sculpt, sculpt_id);
    EXPECT_NEAR(a.doc.sculpt->sample(0, 0), 7, 0.05);  // the plateau stays
    a.prop_tools(frame(kGround, false, false, true));
    // Flattening a level plateau to its own height changes next to nothing, so the test accepts
    // either one step or none, but not one per dab.
    EXPECT_LE(a.history.undo_stack.size(), 1u);
}

TEST(Brushes, GridsAreMadeOrRemadePerGrid) {
    // none, matching, other origin, other spacing, other size
    struct Case {
        const char* name;
        bool present;
        Vec2 origin;
        float spacing;
        uint64_t n;
        bool kept;  // cells away from the dab keep their value
    };
    // The matching grid has 513 points at 3.90625, so it spans 512 × 3.90625 = 2000, from -1000 to
    // 1000. Each later case changes one property: the origin by 1, the spacing to 4, or the size
    // to 257 points, which reach only from -1000 to 0.
    const Case cases[] = {
        {"none", false, {}, 0, 0, false},
        {"matching", true, {-1000, -1000}, 3.90625f, 513, true},
        {"other origin", true, {-999, -1000}, 3.90625f, 513, false},
        {"other spacing", true, {-1000, -1000}, 4.0f, 513, false},
        {"other size", true, {-1000, -1000}, 3.90625f, 257, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        app::App& a = *h.app;
        // Index 5 lies on the first row, 5 × 3.90625 ≈ 19.5 from the corner at -1000. That is
        // about 1400 from the dab at the origin, so only remaking the grid can change it.
        const uint64_t far = 5;  // a cell far from the dab
        // The grid's cell type follows from the type of `value`, which is why the callers write
        // `2.5f` and `uint8_t(40)`: a plain 40 would make a grid of int.
        auto make = [&](auto value) {
            using G = grid::Grid<decltype(value)>;
            G g;
            g.origin = c.origin;
            g.spacing = c.spacing;
            g.nx = g.nz = c.n;
            g.data.assign(c.n * c.n, value);
            return std::make_shared<const G>(g);
        };
        if (c.present) {
            a.doc.sculpt = make(2.5f);
            a.doc.tree_density = make(uint8_t(40));
            a.doc.paint = make(std::array<uint8_t, 4>{0, 0, 255, 0});
        }
        // Brings `a.sculpted` up to date with the grids just set. The expected paint on the next
        // line is worked out from it, and must be taken before the dabs change the document.
        h.frame();
        const grid::GroundPaint expected_paint = ground::weights(*a.sculpted, a.doc.paint.get());
        a.sculpt_dab({0, 0, 0}, 0.1f);
        a.paint_dab({0, 0, 0}, 0.1f);
        a.forest_dab({0, 0, 0}, false, 0.1f);
        ASSERT_TRUE(a.doc.sculpt && a.doc.paint && a.doc.tree_density);
        // Sculpting follows the cells of the base terrain, while paint and trees follow those of
        // the sculpted one.
        EXPECT_TRUE(a.doc.sculpt->same_cells(*a.base));
        EXPECT_TRUE(a.doc.paint->same_cells(*a.sculpted));
        EXPECT_TRUE(a.doc.tree_density->same_cells(*a.sculpted));
        // A sculpt or tree grid that doesn't fit is replaced by one of zeros, not resampled. The
        // 2.5 and 40 survive only in the matching case.
        EXPECT_EQ(a.doc.sculpt->data[far], c.kept ? 2.5f : 0.0f);
        EXPECT_EQ(a.doc.tree_density->data[far], c.kept ? 40 : 0);
        // Paint is resampled (or the slope default), never dropped.
        EXPECT_EQ(a.doc.paint->data[far], expected_paint.data[far]);
        EXPECT_GT(a.doc.sculpt->sample(0, 0), c.kept ? 2.5f : 0.0f);
    }
}

TEST(Brushes, TreeDensityValuesAndErase) {
    Harness h;
    app::App& a = *h.app;
    a.brush.strength = 5;
    auto centre = [&] {
        const grid::TreeDensity& g = *a.doc.tree_density;
        // Reads the first cell found within 2 of the origin. `at(0)` throws if there is none, so a
        // wrong grid fails the test instead of reading past the end.
        return g.data[g.within(0, 0, 2).at(0).first];
    };
    // A whole second at strength 5 goes all the way to the value.
    struct Case {
        float density;
        bool erase;
        uint8_t value;
    };
    // The cases share one grid and their order matters. Erasing starts from 255, so its 0 is a
    // real change, and the last case leaves 255 for the shift-drag below to lower. A density of
    // 400 would give 408, which is held at 255.
    for (const Case c :
         {Case{80, false, 82}, Case{250, false, 255}, Case{80, true, 0}, Case{400, false, 255}}) {
        SCOPED_TRACE(c.density);
        a.tree_paint_density = c.density;
        a.forest_dab({0, 0, 0}, c.erase, 1.0f);
        EXPECT_EQ(centre(), c.value);  // 80 / 250 × 255 = 81.6 rounds to 82
    }
    // Shift-dragging erases; tree painting leaves the export error.
    a.tool = Tool::PaintTrees;
    a.export_error = "kept";
    drag(a, {kGround, kGround}, true);
    // Two frames of 1/60 s are too short to count on a full erase, so the value only has to drop.
    EXPECT_LT(centre(), 255);
    EXPECT_EQ(a.export_error, "kept");
    // The four direct `forest_dab` calls record no history. The step comes from the drag through
    // `prop_tools`.
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
}

TEST(Brushes, AnUndoDuringADragIsNotUndoneByTheRelease) {
    Harness h;
    app::App& a = *h.app;
    a.tool = Tool::PaintGround;
    drag(a, {kGround});
    ASSERT_EQ(a.history.undo_stack.size(), 1u);
    // A second drag is left open, with no release, so that the undo falls in the middle of it.
    a.prop_tools(frame(kGround, true, true));
    a.prop_tools(frame(kGround, true));
    a.undo();  // back to no paint; the drag's snapshot goes with the old document
    EXPECT_FALSE(a.drag_snapshot);
    a.prop_tools(frame(kGround, false, false, true));
    EXPECT_FALSE(a.doc.paint);
    EXPECT_TRUE(a.history.undo_stack.empty());
    // Had the release recorded a step, the undo stack would not be empty. The redo entry is still
    // there after it, so the undone work can be redone.
    EXPECT_EQ(a.history.redo_stack.size(), 1u);
}

TEST(Brushes, NothingWithoutReadyTerrain) {
    Harness h;
    app::App& a = *h.app;
    a.tool = Tool::Sculpt;
    a.doc.terrain.real = doc::TerrainSrc::Real{{45, 9}, 1000};  // not loaded
    // The same pixels hit the ground in the other tests; here the terrain isn't ready, so there is
    // nothing to dab on and no step to record.
    drag(a, {kGround, kGround});
    EXPECT_FALSE(a.doc.sculpt);
    EXPECT_TRUE(a.history.undo_stack.empty());
}

// Returns an equal document on each call, so the test can use it both as the starting state and as
// the expected undo entry.
doc::Doc one_prop() {
    doc::Doc d;
    d.props.push_back({"gen/tyre_stack", {1, 2, 3}, {}, {1, 1, 1}, true, std::nullopt});
    return d;
}

TEST(GizmoWrite, OnePushPerDragAndSaneValues) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(one_prop());
    a.selected_prop = 0;
    a.export_error = "old";
    const double nan = std::nan("");
    const double inf = INFINITY;
    // Already of unit length: 0.6² + 0.8² = 1.
    const gizmo::DQuat turn{0, 0.6, 0, 0.8};
    struct Case {
        const char* name;
        // The values are given as scale, rotation, translation, while the expected ones below are
        // in the order position, scale, rotation.
        gizmo::Trs t;
        Vec3 pos, scale;
        Quat rot;
    };
    // The cases run in order on one prop, so a rejected part is expected to keep what the case
    // before left. Each part is judged alone: an infinite scale is dropped while the move to 6
    // beside it is taken. A translation is refused whole, so {nan, 0, 0} leaves {5, 2, 3}. A
    // rotation of {0, 1.2, 0, 1.6} has length 2 and becomes {0, 0.6, 0, 0.8}; scales of -1 and 0
    // become 0.01. 1e300 is finite as a double but too large for a float.
    const Case cases[] = {
        {"moved", {{1, 1, 1}, {}, {5, 2, 3}}, {5, 2, 3}, {1, 1, 1}, {}},
        {"turned, not unit",
         {{1, 1, 1}, {0, 1.2, 0, 1.6}, {5, 2, 3}},
         {5, 2, 3},
         {1, 1, 1},
         {0, 0.6f, 0, 0.8f}},
        {"scale -1 and 0", {{-1, 0, 2}, turn, {5, 2, 3}}, {5, 2, 3}, {0.01f, 0.01f, 2}, {0, 0.6f, 0, 0.8f}},
        {"rotation of no length",
         {{1, 1, 1}, {0, 0, 0, 0}, {5, 2, 3}},
         {5, 2, 3},
         {1, 1, 1},
         {0, 0.6f, 0, 0.8f}},
        {"rotation not finite",
         {{1, 1, 1}, {nan, 0, 0, 1}, {5, 2, 3}},
         {5, 2, 3},
         {1, 1, 1},
         {0, 0.6f, 0, 0.8f}},
        {"translation not finite", {{1, 1, 1}, turn, {nan, 0, 0}}, {5, 2, 3}, {1, 1, 1}, {0, 0.6f, 0, 0.8f}},
        {"scale not finite", {{inf, 1, 1}, turn, {6, 2, 3}}, {6, 2, 3}, {1, 1, 1}, {0, 0.6f, 0, 0.8f}},
        {"too far for a float",
         {{1e300, 1, 1}, turn, {1e300, 0, 0}},
         {6, 2, 3},
         {1, 1, 1},
         {0, 0.6f, 0, 0.8f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.gizmo_write(c.t);
        const doc::Prop& p = a.doc.props[0];
        EXPECT_EQ(p.pos, c.pos);
        EXPECT_EQ(p.scale, c.scale);
        // The turns are all about the y axis, so y and w are enough to compare.
        EXPECT_NEAR(p.rot.y, c.rot.y, 1e-6);
        EXPECT_NEAR(p.rot.w, c.rot.w, 1e-6);
    }
    EXPECT_EQ(a.history.undo_stack.size(), 1u);  // one drag
    EXPECT_FALSE(a.export_error);
    // The step holds the document from before the first write, so one undo takes back the whole
    // drag.
    EXPECT_EQ(a.history.undo_stack[0], one_prop());
}

TEST(GizmoWrite, ADragThroughTheViewportIsOneStepAndBlocksTheTools) {
    Harness h;
    app::App& a = *h.app;
    doc::Doc d;
    d.props.push_back({"gen/tyre_stack", {0, 0, 0}, {}, {1, 1, 1}, true, std::nullopt});
    a.set_doc(d);
    a.selected_prop = 0;
    a.tool = Tool::PlaceProps;
    app::RecordingPainter painter;
    // A frame without a pointer draws the gizmo, and the test reads the arrows' positions from the
    // painter instead of working out the projection itself.
    a.prop_gizmo(frame(std::nullopt, false), painter);
    const auto arrows = painter.of(app::Shape::Kind::Segment);
    ASSERT_EQ(arrows.size(), 3u);
    const app::Pt c = arrows[0].points[0], tip = arrows[0].points[1];
    // Four fifths of the way from the centre to the tip, on the first arrow, which the checks
    // below show to be the x axis.
    const app::Pt on_x = c + (tip - c) * 0.8f;
    a.prop_gizmo(frame(on_x, false), painter);
    EXPECT_TRUE(a.gizmo_busy());  // the tools leave the pointer alone
    a.prop_gizmo(frame(on_x, true, true), painter);
    // Moves along the arrow on screen by 10, 20 and 30 % of its length, so the prop should slide
    // along x with z unchanged.
    for (float k : {10.0f, 20.0f, 30.0f}) a.prop_gizmo(frame(on_x + (tip - c) * (k / 100), true), painter);
    EXPECT_TRUE(a.gizmo_drag);
    EXPECT_GT(a.doc.props[0].pos.x, 1.0f);
    EXPECT_NEAR(a.doc.props[0].pos.z, 0, 1e-3);
    // The button being up is enough to end the drag; no stop flag is sent.
    a.prop_gizmo(frame(on_x, false), painter);
    EXPECT_FALSE(a.gizmo_drag);
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
    // A second drag is a second step.
    a.prop_gizmo(frame(on_x, true, true), painter);
    a.prop_gizmo(frame(on_x + app::Pt{0, 30}, true), painter);
    a.prop_gizmo(frame(on_x, false), painter);
    EXPECT_EQ(a.history.undo_stack.size(), 2u);
    // Without a valid selection nothing is drawn and nothing blocks.
    a.selected_prop = 7;
    // The painter keeps the shapes of earlier frames, so it has to be emptied before the check
    // that nothing is drawn.
    painter.clear();
    a.prop_gizmo(frame(on_x, false), painter);
    EXPECT_TRUE(painter.shapes.empty());
    EXPECT_FALSE(a.gizmo_busy());
}

}  // namespace
