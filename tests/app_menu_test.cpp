// The menu bar in headless frames: the items reach the commands, the export
// items are off while an export runs, view switches and an empty undo.
#include "app_harness.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using harness::FrameInput;
using harness::Harness;

// Drives the menus with the pointer as a user would: finds the three titles
// by sweeping the bar with File open, then clicks items by row.
struct Menus {
    Harness& h;
    std::array<float, 3> title_x{};

    explicit Menus(Harness& harness) : h(harness) {
        h.frame();
        click({12, 10});
        std::vector<float> popups;
        for (float x = 12; x < 400 && popups.size() < 3; x += 2) {
            h.frame(at({x, 10}));
            ImGuiWindow* w = popup();
            if (w && (popups.empty() || w->Pos.x > popups.back() + 1)) {
                popups.push_back(w->Pos.x);
                title_x[popups.size() - 1] = x + 6;
            }
        }
        EXPECT_EQ(popups.size(), 3u);
        h.frame(at({1000, 600}, true));  // a click elsewhere closes the menu
        h.frame(at({1000, 600}));
        EXPECT_FALSE(popup());
    }

    static FrameInput at(app::Pt p, bool down = false) {
        FrameInput in;
        in.mouse = p;
        in.buttons[0] = down;
        return in;
    }
    void click(app::Pt p) {
        h.frame(at(p));
        h.frame(at(p, true));
        h.frame(at(p));
        h.frame(at(p));  // a menu closed by the click is gone in the next frame
    }
    static ImGuiWindow* popup() {
        ImGuiWindow* w = ImGui::FindWindowByName("##Menu_00");
        return w && w->Active ? w : nullptr;
    }
    // The centre of item `row` of the open menu, below `separators` separators.
    static app::Pt item(int row, int separators = 0) {
        ImGuiWindow* w = popup();
        EXPECT_TRUE(w);
        if (!w) return {0, 0};
        const ImGuiStyle& s = ImGui::GetStyle();
        const float font = ImGui::GetFontSize();
        return {w->Pos.x + 40, w->Pos.y + s.WindowPadding.y + float(row) * (font + s.ItemSpacing.y) +
                                   float(separators) * s.ItemSpacing.y +
                                   font / 2};  // a separator takes only the spacing
    }
    void open(int menu) { click({title_x[size_t(menu)], 10}); }
    void choose(int menu, int row, int separators = 0) {
        open(menu);
        click(item(row, separators));
    }
};

enum { kFile, kView, kEdit };

TEST(MenuBar, FileItemsReachTheCommands) {
    Harness h;
    app::App& a = *h.app;
    Menus m(h);
    m.choose(kFile, 2);  // Open…
    ASSERT_EQ(h.dialogs->calls.size(), 1u);
    EXPECT_EQ(h.dialogs->calls[0].kind, "open");
    m.choose(kFile, 4);  // Save As…
    ASSERT_EQ(h.dialogs->calls.size(), 2u);
    EXPECT_EQ(h.dialogs->calls[1].kind, "save");
    m.choose(kFile, 1);  // New from real place…
    EXPECT_TRUE(a.picker.open);
    EXPECT_TRUE(a.history.undo_stack.empty());
    a.edit([](doc::Doc& d) { d.meta.name = "Mine"; });
    a.path = "/tmp/x.vorbell";
    m.choose(kFile, 0);  // New
    EXPECT_EQ(a.doc, doc::Doc{});
    EXPECT_FALSE(a.path);
    EXPECT_EQ(a.history.undo_stack.size(), 2u);
    EXPECT_FALSE(Menus::popup());
}

TEST(MenuBar, ExportItemsAreOffWhileAnExportRuns) {
    Harness h;
    app::App& a = *h.app;
    Menus m(h);
    auto [tx, rx] = app::channel<app::ExportResult>();  // a job still running
    a.export_rx = std::move(rx);
    m.choose(kFile, 5, 1);         // Export to AC…
    EXPECT_FALSE(Menus::popup());  // the click closed the menu all the same
    m.choose(kFile, 6, 1);         // Export as zip…
    EXPECT_TRUE(h.dialogs->calls.empty());
    m.open(kFile);
    h.frame(Menus::at(Menus::item(6, 1)));
    h.frame(Menus::at(Menus::item(6, 1)));
    EXPECT_FALSE(h.drawn("##Tooltip_00"));

    a.export_rx.reset();
    a.issues.clear();  // the empty track's checks would refuse the export
    h.frame(Menus::at(Menus::item(6, 1)));
    h.frame(Menus::at(Menus::item(6, 1)));
    EXPECT_TRUE(h.drawn("##Tooltip_00"));
    m.click(Menus::item(5, 1));
    ASSERT_EQ(h.dialogs->calls.size(), 1u);
    EXPECT_EQ(h.dialogs->calls[0].kind, "folder");
}

TEST(MenuBar, ViewSwitchesAndTheTestDrive) {
    Harness h;
    app::App& a = *h.app;
    Menus m(h);
    const uint64_t gen = a.scene->meshes_gen;
    m.choose(kView, 0);  // Ground grid
    EXPECT_FALSE(a.show_grid);
    m.choose(kView, 1);  // Elevation profile
    EXPECT_FALSE(a.show_profile);
    EXPECT_EQ(a.scene->meshes_gen, gen);
    m.choose(kView, 2);  // Racing line
    EXPECT_TRUE(a.show_racing_line);
    EXPECT_EQ(a.scene->meshes_gen, gen + 1);
    const size_t started = h.jobs->started();
    m.choose(kView, 3, 1);  // Test drive
    EXPECT_TRUE(a.drive_rx);
    m.choose(kView, 3, 1);
    EXPECT_EQ(h.jobs->started(), started + 1);
}

TEST(MenuBar, UndoWithAnEmptyHistoryChangesNothing) {
    Harness h;
    app::App& a = *h.app;
    Menus m(h);
    const doc::Doc before = a.doc;
    m.choose(kEdit, 0);
    EXPECT_EQ(a.doc, before);
    EXPECT_TRUE(a.history.undo_stack.empty());
    EXPECT_TRUE(a.history.redo_stack.empty());
    EXPECT_FALSE(Menus::popup());
    // Undo and Redo of a rename through the menu.
    a.edit([](doc::Doc& d) { d.meta.name = "Mine"; });
    m.choose(kEdit, 0);
    EXPECT_EQ(a.doc.meta.name, "My Track");
    m.choose(kEdit, 1);
    EXPECT_EQ(a.doc.meta.name, "Mine");
}

}  // namespace
