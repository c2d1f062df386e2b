// Edit transactions: immediate edits, panel gestures with real widgets, the
// undo limit and a brush drag undone.
#include "app_harness.hpp"

#include "sculpt.hpp"

#include <imgui_stdlib.h>

#include <gtest/gtest.h>

namespace {

using harness::FrameInput;
using harness::Harness;
namespace key = app::key;

// Checks how changes to the document become undo steps. An immediate edit pushes the old document
// at once, while a gesture keeps a snapshot from its start, applies changes as they come and
// pushes that snapshot at its end only if the document differs. The tests drive gestures first
// with hand-made flags, then through a real text field, and finally repeat the same snapshot
// pattern by hand for a brush drag. Most of them start from the harness's default document; the
// width tests use this road, whose points are all 12 wide.
doc::Doc one_road() {
    doc::Doc d;
    d.roads.resize(1);
    d.roads[0].points.resize(3);
    for (size_t i = 0; i < 3; ++i) {
        d.roads[0].points[i].pos = {float(i) * 100, 0, 0};
        d.roads[0].points[i].width = 12;
    }
    return d;
}

TEST(Edit, AnImmediateEditIsOneStepAndRebuilds) {
    Harness h;
    app::App& a = *h.app;
    a.export_error = "Export failed";
    const doc::Doc before = a.doc;
    const uint64_t gen = a.scene->meshes_gen;
    a.edit([](doc::Doc& d) { d.pits = 4; });
    EXPECT_EQ(a.doc.pits, 4u);
    ASSERT_EQ(a.history.undo_stack.size(), 1u);
    EXPECT_EQ(a.history.undo_stack[0], before);
    EXPECT_FALSE(a.export_error);
    EXPECT_EQ(a.scene->meshes_gen, gen + 1);
    // A click that sets the value it already had is still a step.
    a.edit([](doc::Doc& d) { d.pits = 4; });
    // Unlike a gesture, an immediate edit is not compared with the document before it.
    EXPECT_EQ(a.history.undo_stack.size(), 2u);
}

TEST(Edit, AGestureBackToItsStartLeavesNoStep) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(one_road());
    a.export_error = "x";
    auto width = [&](float w) { return [w](doc::Doc& d) { d.roads[0].points[1].width = w; }; };
    const uint64_t gen = a.scene->meshes_gen;
    // The flags are start, change and end. Width 0 is passed where nothing changed, so applying it
    // by mistake would leave a width other than 12 and so a step.
    a.gesture({true, false, false}, width(0));
    a.gesture({false, true, false}, width(15));
    EXPECT_EQ(a.doc.roads[0].points[1].width, 15.0f);
    EXPECT_FALSE(a.export_error);
    // 12 is the width the road began with, so the end finds the document equal to its snapshot.
    a.gesture({false, true, false}, width(12));
    a.gesture({false, false, true}, width(0));
    EXPECT_TRUE(a.history.undo_stack.empty());
    EXPECT_FALSE(a.panel_snapshot);
    EXPECT_EQ(a.scene->meshes_gen, gen + 2);  // every change rebuilt

    // Many changes, one step; the export error may be left alone.
    a.export_error = "kept";
    // Start and change arrive in one call, so the snapshot has to be taken before the change is
    // applied: the step must hold 12, not 13.
    a.gesture({true, true, false}, width(13), true);
    for (float w : {14.0f, 15.0f, 16.0f}) a.gesture({false, true, false}, width(w), true);
    a.gesture({false, false, true}, width(0), true);
    ASSERT_EQ(a.history.undo_stack.size(), 1u);
    EXPECT_EQ(a.history.undo_stack[0].roads[0].points[1].width, 12.0f);
    EXPECT_EQ(a.export_error, "kept");
}

TEST(Edit, ReplacingTheDocumentDropsTheGesture) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(one_road());
    a.gesture({true, true, false}, [](doc::Doc& d) { d.roads[0].closed = true; });
    a.set_doc(one_road());
    a.gesture({false, false, true}, [](doc::Doc&) {});
    EXPECT_TRUE(a.history.undo_stack.empty());
}

// A text field bound to the track's author through a panel gesture.
struct AuthorField {
    app::App& a;
    bool focus = true;
    void draw() {
        ImGui::SetNextWindowPos({600, 400});
        ImGui::Begin("author", nullptr, ImGuiWindowFlags_NoSavedSettings);
        // Applies to the next widget, so it comes before the field, and is asked for once so that
        // later frames leave the focus alone.
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        std::string buf = a.doc.meta.author;
        const bool changed = ImGui::InputText("##author", &buf);
        // Only the change is passed in; start and end come from ImGui's state of the last item, so
        // no other widget may come between the field and this call.
        a.gesture(app::item_gesture(changed), [&](doc::Doc& d) { d.meta.author = buf; });
        ImGui::End();
    }
};

FrameInput typed(unsigned c) {
    FrameInput in;
    in.chars = {c};
    return in;
}

FrameInput pressed(int k) {
    FrameInput in;
    in.keys = {k};
    return in;
}

TEST(Edit, ATypedFieldIsOneStepWhateverTheKeystrokes) {
    Harness h;
    app::App& a = *h.app;
    AuthorField field{a};
    auto draw = [&] { field.draw(); };
    // A focus request takes effect on the following frame, hence two frames before the gesture is
    // checked.
    h.frame({}, draw);
    h.frame({}, draw);
    ASSERT_TRUE(a.panel_snapshot);  // focus taken: the gesture began
    for (unsigned c : {'A', 'n', 'n', 'a'}) h.frame(typed(c), draw);
    EXPECT_EQ(a.doc.meta.author, "Anna");
    EXPECT_TRUE(a.history.undo_stack.empty());
    h.frame(pressed(key::Return), draw);
    h.frame({}, draw);
    EXPECT_FALSE(a.panel_snapshot);
    ASSERT_EQ(a.history.undo_stack.size(), 1u);
    EXPECT_EQ(a.history.undo_stack[0].meta.author, "");
    // Typing and then Escape restores the text: no step.
    field.focus = true;
    h.frame({}, draw);
    h.frame({}, draw);
    h.frame(typed('x'), draw);
    EXPECT_EQ(a.doc.meta.author, "Annax");
    h.frame(pressed(key::Escape), draw);
    h.frame({}, draw);
    EXPECT_EQ(a.doc.meta.author, "Anna");
    // The one step is still the first gesture's, since the restored text equals the second
    // snapshot.
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
}

TEST(Edit, TheUndoStackKeepsTheNewest200) {
    Harness h;
    app::App& a = *h.app;
    for (uint32_t i = 1; i <= 205; ++i) a.edit([i](doc::Doc& d) { d.pits = i; });
    EXPECT_EQ(a.history.undo_stack.size(), 200u);
    while (!a.history.undo_stack.empty()) a.undo();
    // Each step holds the document before its edit: the default, then 1 to 204. Dropping the
    // oldest five leaves 5 at the bottom.
    EXPECT_EQ(a.doc.pits, 5u);  // the five oldest steps are gone
    EXPECT_EQ(a.history.redo_stack.size(), 200u);
    a.edit([](doc::Doc& d) { d.pits = 1; });
    EXPECT_TRUE(a.history.redo_stack.empty());
}

TEST(Edit, ASculptDragIsOneStepAndUndoingItRestoresTheGrid) {
    Harness h;
    app::App& a = *h.app;
    h.frame();
    // The brush gesture: snapshot at the drag's start, grids changed during
    // it, pushed if changed at its end.
    a.drag_snapshot = a.doc;
    auto grid = std::make_shared<grid::Sculpt>(grid::Sculpt::matching(*a.base, 0.0f));
    for (int i = 0; i < 5; ++i) sculpt::apply(*grid, *a.base, a.brush, 0, 0, 0.1f);
    // The snapshot was taken before the grid was attached, so it holds none and undo clears the
    // pointer.
    a.doc.sculpt = grid;
    h.frame();
    EXPECT_GT(a.sculpted->height_at(0, 0), 0.0f);
    doc::Doc before = std::move(*a.drag_snapshot);
    // Moving the value out leaves the optional engaged, so it has to be reset to end the drag.
    a.drag_snapshot.reset();
    a.history.push_if_changed(std::move(before), a.doc);
    ASSERT_EQ(a.history.undo_stack.size(), 1u);

    a.undo();
    EXPECT_FALSE(a.doc.sculpt);
    // The sculpted heights follow the document only when a frame runs, so each undo or redo needs
    // one before the height is read.
    h.frame();
    EXPECT_EQ(a.sculpted->height_at(0, 0), 0.0f);
    a.redo();
    h.frame();
    EXPECT_GT(a.sculpted->height_at(0, 0), 0.0f);
}

}  // namespace
