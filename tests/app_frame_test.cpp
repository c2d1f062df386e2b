// The per-frame update in headless frames: shortcuts, the reload rule, grid
// change detection, the quick terrain preview and the profile panel.
#include "app_harness.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using harness::FrameInput;
using harness::Harness;
namespace key = app::key;
using namespace std::chrono_literals;

// Goes through App::edit rather than writing to the document directly, so each call leaves one
// undo step; the tests count on two renames giving an undo stack of 2.
void rename(app::App& a, const std::string& name) {
    a.edit([&](doc::Doc& d) { d.meta.name = name; });
}

// A folder of this test process's own for the files it writes.
std::filesystem::path scratch() {
    // The process id keeps test processes running side by side out of each other's folder. Tests
    // within one process share it, and several delete it when done, so each calls this again to
    // have it recreated.
    const auto dir =
        std::filesystem::temp_directory_path() / ("vorbell_app_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Harness::frame clears every key before applying the input, so the key is released by the next
// frame that doesn't list it.
FrameInput plain(int k) {
    FrameInput in;
    in.keys = {k};
    return in;
}

// A button held over several frames has to be passed as true in each of them; leaving it out of a
// frame is the release.
FrameInput pointer(app::Pt at, bool primary = false) {
    FrameInput in;
    in.mouse = at;
    in.buttons[0] = primary;
    return in;
}

// Sets only the modifier flags that ImGui reports, without a key press for the modifier itself.
FrameInput ctrl(int k, bool shift = false) {
    FrameInput in;
    in.keys = {k};
    in.ctrl = true;
    in.shift = shift;
    return in;
}

TEST(Shortcuts, RedoIsTestedBeforeUndo) {
    Harness h;
    app::App& a = *h.app;
    rename(a, "One");
    rename(a, "Two");
    // Nothing to redo: Ctrl+Shift+Z does nothing and does not undo.
    h.frame(ctrl(key::Z, true));
    EXPECT_EQ(a.doc.meta.name, "Two");
    EXPECT_EQ(a.history.undo_stack.size(), 2u);
    // An idle frame lets go of Z. Without it the next Ctrl+Z would count as the same held key and
    // not as a new press.
    h.frame();
    h.frame(ctrl(key::Z));
    EXPECT_EQ(a.doc.meta.name, "One");
    // The text buffer for the name has to follow the document on undo, or it would still show the
    // undone name.
    EXPECT_EQ(a.name_buf, "One");
    h.frame();
    h.frame(ctrl(key::Z, true));
    EXPECT_EQ(a.doc.meta.name, "Two");
    EXPECT_EQ(a.history.redo_stack.size(), 0u);
    EXPECT_EQ(a.history.undo_stack.size(), 2u);
    // A held key is one press.
    h.frame();
    h.frame(ctrl(key::Z));
    h.frame(ctrl(key::Z));
    EXPECT_EQ(a.doc.meta.name, "One");
    // Alt is allowed on top; without the command key nothing happens.
    h.frame();
    // One undo step is left here: the held key took back "Two", and this press takes back "One",
    // which uncovers the name the document started with.
    FrameInput alt = ctrl(key::Z);
    alt.alt = true;
    h.frame(alt);
    EXPECT_EQ(a.doc.meta.name, "My Track");
    h.frame();
    h.frame(plain(key::Z));
    EXPECT_EQ(a.doc.meta.name, "My Track");
}

TEST(Shortcuts, UndoKeepsTheRoadSelectionInside) {
    Harness h;
    app::App& a = *h.app;
    // Two steps, from no roads to 1 and then to 3, so that the first undo leaves road index 2 out
    // of range and the second leaves no road at all.
    a.edit([](doc::Doc& d) { d.roads.resize(1); });
    a.edit([](doc::Doc& d) { d.roads.resize(3); });
    a.selected_road = 2;
    a.selected_point = 0;
    h.frame(ctrl(key::Z));
    EXPECT_EQ(a.doc.roads.size(), 1u);
    EXPECT_EQ(a.selected_road, 0u);
    // The selected point belonged to a road that is gone, so it is dropped rather than carried
    // over to the road now selected.
    EXPECT_FALSE(a.selected_point);
    h.frame();
    a.selected_road = 0;
    h.frame(ctrl(key::Z));
    EXPECT_TRUE(a.doc.roads.empty());
    // With no roads the index still rests at 0, so a selected_road of 0 does not prove that a road
    // exists.
    EXPECT_EQ(a.selected_road, 0u);
}

TEST(Shortcuts, TypingBlocksUndoButNotSave) {
    Harness h;
    app::App& a = *h.app;
    rename(a, "Edited");
    const auto file = scratch() / "shortcut_save.vorbell";
    // Removes any earlier copy, so that finding the file at the end proves this save wrote it.
    std::filesystem::remove(file);
    a.path = file;
    harness::TextField field;
    auto draw = [&] { field.draw(); };
    // The field asks for focus when first drawn, and ImGui reports WantTextInput only in a later
    // frame. Every later frame must draw the field too, since ImGui drops the focus of a widget
    // that is no longer submitted.
    for (int i = 0; i < 3; ++i) h.frame({}, draw);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    h.frame(ctrl(key::Z), draw);
    h.frame({}, draw);
    h.frame(ctrl(key::Z, true), draw);
    EXPECT_EQ(a.doc.meta.name, "Edited");
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
    h.frame({}, draw);
    h.frame(ctrl(key::S), draw);
    EXPECT_EQ(a.status, "Saved " + file.string());
    EXPECT_TRUE(std::filesystem::exists(file));
    // The press was taken: nothing later in the frame sees S.
    EXPECT_TRUE(a.consumed.has(key::S));
    std::filesystem::remove_all(file.parent_path());
}

TEST(Shortcuts, SaveWithoutAPathAsksAndForcesTheExtension) {
    Harness h;
    app::App& a = *h.app;
    // The answer queue is empty, so the fake dialog returns nothing, which is how a cancelled
    // dialog looks to the app.
    h.frame(ctrl(key::S));
    ASSERT_EQ(h.dialogs->calls.size(), 1u);
    EXPECT_EQ(h.dialogs->calls[0].kind, "save");
    EXPECT_EQ(h.dialogs->calls[0].filters, (std::vector<app::FileFilter>{{"vorbell", {"vorbell"}}}));
    EXPECT_FALSE(a.path);  // cancelled
    EXPECT_EQ(a.status, "");
    const auto dir = scratch();
    std::filesystem::remove(dir / "vorbell_typed.vorbell");
    // The answer carries the wrong extension: "vorbell_typed.txt" must be saved as
    // "vorbell_typed.vorbell", with the extension replaced and not appended.
    h.dialogs->answers.push_back(dir / "vorbell_typed.txt");
    h.frame();
    h.frame(ctrl(key::S));
    EXPECT_EQ(a.path, dir / "vorbell_typed.vorbell");
    EXPECT_TRUE(std::filesystem::exists(dir / "vorbell_typed.vorbell"));
    EXPECT_FALSE(std::filesystem::exists(dir / "vorbell_typed.txt"));
    std::filesystem::remove_all(dir);
}

// A source that differs from the default flat one. Each call gives an equal value, so tests can
// compare against a fresh call.
doc::TerrainSrc real_place() {
    doc::TerrainSrc s;
    s.real = doc::TerrainSrc::Real{{45.6, 9.28}, 1500};
    return s;
}

TEST(ReloadRule, LoadsADifferentSourceOnceAndNotAfterAFailure) {
    Harness h;
    app::App& a = *h.app;
    a.doc.terrain = real_place();
    h.frame();
    ASSERT_TRUE(a.load_rx);
    // The first frame also starts shaping the terrain; that job stays held.
    const size_t shaping = a.terrain_rx ? 1 : 0;
    // No test step runs the queued jobs, so the load stays pending and the count shows only what
    // was started.
    EXPECT_EQ(h.jobs->started(), 1u + shaping);
    EXPECT_EQ(a.last_load, (app::LoadKey{real_place(), false}));
    EXPECT_FALSE(a.terrain_ready());
    // A running load: no second one, and a repaint is asked for.
    h.repaints->clear();
    h.frame();
    EXPECT_EQ(h.jobs->started(), 1u + shaping);
    EXPECT_EQ(*h.repaints, (std::vector<std::chrono::milliseconds>{100ms}));
    // A failed load stops the rule until the document is replaced.
    a.load_rx.reset();
    // Fakes the failure by hand: the pending load is dropped and its key recorded as failed. The
    // document still differs from what is loaded, so only this record keeps the rule from starting
    // another load on each frame.
    a.failed_load = a.last_load;
    h.frame();
    h.frame();
    EXPECT_EQ(h.jobs->started(), 1u + shaping);
    doc::Doc again = a.doc;
    // The new document has the same terrain source, so it is the replacement itself, not a changed
    // source, that lifts the block.
    a.set_doc(again);
    h.frame();
    EXPECT_EQ(h.jobs->started(), 2u + shaping);
}

TEST(ReloadRule, AFlatSourceIsInstalledAtOnce) {
    Harness h;
    app::App& a = *h.app;
    // Pretends a real place is loaded while the document still has the default flat source. That
    // mismatch triggers the rule.
    a.loaded = real_place();
    // Ways, picks and the road picking tool all depend on the old terrain. They must go with it,
    // or the picks would index ways that no longer exist.
    a.ways = {{{"primary", {{0, 0}, {10, 0}}}, {{0, 0}, {10, 0}}}};
    a.picked = {0};
    a.tool = app::Tool::PickRoads;
    const auto old_base = a.base;
    h.frame();
    EXPECT_FALSE(a.load_rx);
    EXPECT_EQ(a.loaded, doc::TerrainSrc{});
    // Compares pointers first, to show the base was replaced, and then the contents, to show it
    // was replaced by flat terrain.
    EXPECT_NE(a.base, old_base);
    EXPECT_EQ(*a.base, app::flat_terrain());
    EXPECT_EQ(a.terrain_gen, 1u);
    EXPECT_TRUE(a.ways.empty() && a.picked.empty());
    EXPECT_EQ(a.tool, app::Tool::Select);
    EXPECT_TRUE(a.terrain_ready());
}

// Builds a new grid on each call, so two calls with the same offset are equal in content but
// differ in identity. The one changed sample is the centre of the 513 by 513 grid: row 256, column
// 256, index 513 * 256 + 256 = 131584.
std::shared_ptr<const grid::Sculpt> sculpt_grid(float offset) {
    auto g = std::make_shared<grid::Sculpt>(grid::Sculpt::matching(app::flat_terrain(), 0.0f));
    g->data[513 * 256 + 256] = offset;
    return g;
}

TEST(GridWatch, ChangesAreSeenByIdentity) {
    Harness h;
    app::App& a = *h.app;
    // During a drag the flag is not taken by the terrain job, so it shows here.
    a.drag_snapshot = a.doc;
    // The clock stands still in this test, so no time passes since this preview and none falls due
    // to disturb the checks.
    a.last_preview = h.clock->now;
    a.terrain_dirty = false;
    h.frame();
    EXPECT_FALSE(a.terrain_dirty);

    a.doc.sculpt = sculpt_grid(2);
    const auto before = a.sculpted;
    h.frame();
    EXPECT_TRUE(a.terrain_dirty);
    // A pointer comparison: applying a sculpt puts a new terrain in place instead of changing the
    // shared one.
    EXPECT_NE(a.sculpted, before);
    EXPECT_EQ(a.sculpted->heights[513 * 256 + 256], 2.0f);

    // The same grid again: nothing to do.
    a.terrain_dirty = false;
    const auto seen = a.sculpted;
    h.frame();
    EXPECT_FALSE(a.terrain_dirty);
    EXPECT_EQ(a.sculpted, seen);

    // An equal grid that is a new value counts as a change.
    a.doc.sculpt = sculpt_grid(2);
    h.frame();
    EXPECT_TRUE(a.terrain_dirty);
    EXPECT_NE(a.sculpted, seen);

    // The grid removed (its reference expired): a change, back to the base.
    a.terrain_dirty = false;
    a.doc.sculpt.reset();
    // The document held the last strong reference, and the watch keeps only a weak one, so the
    // grid is already gone before the frame runs. The watch has to notice that from the expired
    // reference.
    EXPECT_TRUE(a.seen_sculpt.expired());
    h.frame();
    EXPECT_TRUE(a.terrain_dirty);
    EXPECT_EQ(a.sculpted->heights[513 * 256 + 256], 0.0f);

    // Paint and density: present versus absent, then a new grid.
    a.terrain_dirty = false;
    auto density = std::make_shared<grid::TreeDensity>(grid::TreeDensity::matching(*a.sculpted, 0));
    a.doc.tree_density = density;
    h.frame();
    EXPECT_TRUE(a.terrain_dirty);
    a.terrain_dirty = false;
    h.frame();
    EXPECT_FALSE(a.terrain_dirty);
    a.doc.tree_density = std::make_shared<grid::TreeDensity>(*density);
    // Drops the test's own reference, so the old density grid really expires and only the equal
    // copy in the document is left.
    density.reset();
    h.frame();
    EXPECT_TRUE(a.terrain_dirty);
}

// A weak reference that never held a grid reads as expired too. The watch must tell that apart
// from a grid that was removed, or a document without grids would rebuild its terrain on every
// frame.
TEST(GridWatch, NoGridIsNeverAChange) {
    Harness h;
    app::App& a = *h.app;
    a.drag_snapshot = a.doc;
    a.terrain_dirty = false;
    a.last_preview = h.clock->now;
    const auto sculpted = a.sculpted;
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_FALSE(a.terrain_dirty);
    EXPECT_EQ(a.sculpted, sculpted);
}

TEST(QuickPreview, AtMostEvery50msAndTreesUntouched) {
    Harness h;
    app::App& a = *h.app;
    const auto trees = std::make_shared<const std::vector<render::SceneMesh>>();
    // Generation 7 is a marker: previews count the terrain generation up from 1, so a tree layer
    // touched by one would no longer show this number and this mesh pointer.
    a.trees_layer = render::Layer{trees, 7};
    a.drag_snapshot = a.doc;
    a.terrain_dirty = true;
    // Puts the last preview 100 ms back, so one is due in the very first frame.
    a.last_preview = h.clock->now - 100ms;
    h.frame();
    ASSERT_TRUE(a.terrain_layer);
    EXPECT_EQ(a.terrain_layer->gen, 1u);
    ASSERT_TRUE(a.scene->terrain);
    EXPECT_EQ(a.scene->terrain->gen, 1u);
    ASSERT_EQ(a.scene->terrain->meshes->size(), 1u);
    const render::SceneMesh& m = a.scene->terrain->meshes->front();
    EXPECT_TRUE(m.grid);
    EXPECT_EQ(m.opacity, 1.0f);
    EXPECT_FALSE(m.lod);
    // One vertex for each terrain sample, so the preview is drawn at full resolution even during a
    // drag.
    EXPECT_EQ(m.mesh.vertices.size(), 513u * 513u);
    EXPECT_EQ(a.scene->trees->meshes, trees);
    EXPECT_EQ(a.scene->trees->gen, 7u);
    EXPECT_TRUE(a.terrain_dirty);  // the full job runs after the drag

    // 30 ms after the preview is too early; the next 20 ms make exactly 50, which is enough, so
    // the limit is inclusive.
    h.clock->advance(30ms);
    h.frame();
    EXPECT_EQ(a.terrain_layer->gen, 1u);
    h.clock->advance(20ms);
    h.frame();
    EXPECT_EQ(a.terrain_layer->gen, 2u);
    EXPECT_EQ(a.scene->trees->gen, 7u);

    // The drag ends: the flag goes to the terrain job, no more previews.
    a.drag_snapshot.reset();
    // Enough time passes for another preview to be due, so the unchanged generation below comes
    // from the end of the drag and not from the time limit.
    h.clock->advance(100ms);
    h.frame();
    EXPECT_FALSE(a.terrain_dirty);
    EXPECT_EQ(a.terrain_layer->gen, 2u);
}

TEST(Panels, TheProfilePanelNeedsARoadOfTwoPoints) {
    Harness h;
    app::App& a = *h.app;
    const road::Sample s{};
    struct Case {
        const char* name;
        size_t points;
        size_t selected;
        bool show;
        bool drawn;
    };
    const Case cases[] = {
        {"two points", 2, 0, true, true},
        {"one point", 1, 0, true, false},
        {"switched off", 2, 0, false, false},
        {"no such road", 2, 1, true, false},
    };
    // All cases share one harness, so each pass sets every field that the panel depends on. ImGui
    // also keeps windows that are no longer drawn, which is why drawn() checks that the window was
    // active in the last frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.doc.roads.assign(1, doc::Road{});
        a.doc.roads[0].points.assign(c.points, doc::CtrlPt{});
        for (size_t i = 0; i < c.points; ++i) a.doc.roads[0].points[i].pos = {float(i) * 50, 0, 0};
        a.selected_road = c.selected;
        a.show_profile = c.show;
        // Stale samples are put in before each frame: a hidden panel must clear them, while a
        // drawn one must end up with some.
        a.profile_samples = {s, s};
        h.frame();
        EXPECT_EQ(h.drawn("profile"), c.drawn);
        EXPECT_EQ(a.profile_samples.empty(), !c.drawn);
        EXPECT_TRUE(h.drawn("menu") && h.drawn("status") && h.drawn("side") && h.drawn("viewport"));
    }
}

TEST(Panels, LayoutFollowsThePanelOrder) {
    Harness h;
    app::App& a = *h.app;
    a.doc.roads.assign(1, doc::Road{});
    a.doc.roads[0].points.resize(2);
    a.doc.roads[0].points[1].pos = {100, 0, 0};
    h.frame();
    // Looks the window up by name, so a frame has to be drawn first; ImGui knows a window only
    // once it has been begun.
    auto rect = [](const char* name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return app::Rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
    };
    const app::Rect menu = rect("menu"), status = rect("status"), side = rect("side"),
                    profile = rect("profile"), view = rect("viewport");
    EXPECT_EQ(menu.min, (app::Pt{0, 0}));
    EXPECT_EQ(menu.width(), 1600.0f);
    EXPECT_GE(menu.height(), 20.0f);
    EXPECT_EQ(status.max, (app::Pt{1600, 1000}));
    EXPECT_GE(status.height(), 20.0f);
    EXPECT_EQ(side.min, (app::Pt{0, menu.max.y}));
    EXPECT_EQ(side.width(), 250.0f);
    EXPECT_EQ(side.max.y, status.min.y);
    EXPECT_EQ(profile.min.x, side.max.x);
    EXPECT_EQ(profile.max, (app::Pt{1600, status.min.y}));
    EXPECT_EQ(profile.height(), 210.0f);
    EXPECT_EQ(view.min, (app::Pt{side.max.x, menu.max.y}));
    // The viewport gets what the others leave: from the side panel's right edge to 1600, and from
    // below the menu to the top of the profile panel.
    EXPECT_EQ(view.max, (app::Pt{1600, profile.min.y}));
    // The side panel stops at 96 however far it is narrowed.
    a.panels.side_w = 10;
    h.frame();
    EXPECT_EQ(rect("side").width(), 96.0f);
}

TEST(Panels, DraggingTheSidePanelEdgeResizesIt) {
    Harness h;
    app::App& a = *h.app;
    const float y = 300;
    // Hovers 2 pixels inside the edge at 250 before pressing. Dragging from 248 to 400 gives 402
    // if the grab offset is kept and 400 if the edge follows the pointer, hence the tolerance of
    // 2.
    h.frame(pointer({248, y}));
    h.frame(pointer({248, y}, true));
    h.frame(pointer({400, y}, true));
    h.frame(pointer({400, y}));
    EXPECT_NEAR(a.panels.side_w, 400.0f, 2.0f);
    h.frame(pointer({398, y}, true));
    h.frame(pointer({20, y}, true));
    h.frame();
    // Here the stored width itself is held at 96, not just the drawn one.
    EXPECT_EQ(a.panels.side_w, 96.0f);
}

TEST(Panels, AMinimisedWindowStillRunsItsFrames) {
    // Both sizes are smaller than the panels' minimums, such as the side panel's 96, so no room is
    // left over for the viewport. The frames, one of them with a press, must still get through.
    for (ImVec2 size : {ImVec2{0, 0}, ImVec2{50, 30}}) {
        Harness h({std::string(VORBELL_TEST_DATA) + "/kart.vorbell"}, size);
        h.frame();
        h.frame(pointer({10, 10}, true));
        h.frame();
        EXPECT_TRUE(h.drawn("viewport"));
    }
}

TEST(StatusLine, RetryStartsTheFailedLoadAgain) {
    Harness h;
    app::App& a = *h.app;
    // The flag is true here, while the reload rule's own load in the test above used false. The
    // check on last_load therefore shows that the retry repeats the failed key as it was.
    a.failed_load = app::LoadKey{real_place(), true};
    a.loaded = real_place();  // no reload of its own
    a.doc.terrain = real_place();
    h.frame();
    ImGuiWindow* w = ImGui::FindWindowByName("status");
    ASSERT_TRUE(w);
    // With an empty status the button is the first item of the row.
    const app::Pt at{w->Pos.x + 20, w->Pos.y + w->Size.y / 2};
    const size_t started = h.jobs->started();  // the terrain job of the first frame
    // Hover, press and release take a frame each. The button acts on release, so no load may have
    // started after the press alone.
    h.frame(pointer(at));
    h.frame(pointer(at, true));
    EXPECT_FALSE(a.load_rx);
    h.frame(pointer(at));
    EXPECT_FALSE(a.failed_load);
    ASSERT_TRUE(a.load_rx);
    EXPECT_EQ(a.last_load, (app::LoadKey{real_place(), true}));
    EXPECT_EQ(h.jobs->started(), started + 1);
}

}  // namespace
