// Program state and the command line: the initial App, `--look` and
// project files named on the command line.
#include "app_harness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using app::Tab;
using app::Tool;

// Prefix of the project files the tests load. It carries no trailing slash, so each use adds one.
const std::string kData = VORBELL_TEST_DATA;

TEST(AppStart, NoArgumentsGiveTheDefaults) {
    harness::Harness h;
    const app::App& a = *h.app;
    // Comparing with a default Doc covers the whole document; the lines after it pin the values a
    // user sees at the start.
    EXPECT_EQ(a.doc, doc::Doc{});
    EXPECT_EQ(a.doc.meta.name, "My Track");
    EXPECT_EQ(a.name_buf, "My Track");
    EXPECT_TRUE(a.history.undo_stack.empty());
    EXPECT_EQ(a.camera.target, (Vec3{0, 0, 0}));
    EXPECT_EQ(a.camera.yaw, 0.8f);
    EXPECT_EQ(a.camera.pitch, 0.6f);
    EXPECT_EQ(a.camera.distance, 300.0f);
    EXPECT_EQ(a.tool, Tool::PlacePoints);
    EXPECT_EQ(a.tab, Tab::Track);
    EXPECT_EQ(a.status, "");
    EXPECT_EQ(a.prop_kind, "gen/grandstand");
    EXPECT_EQ(a.brush, (sculpt::Brush{30, 3, 0, sculpt::BrushKind::Raise}));
    EXPECT_EQ(a.paint_layer, 1u);
    EXPECT_EQ(a.tree_paint_density, 80.0f);
    EXPECT_TRUE(a.show_profile && a.show_grid && !a.show_racing_line);
    EXPECT_EQ(a.picker.text, "45.6156, 9.2811");
    EXPECT_EQ(a.picker.size_m, 1500.0f);
    // The float and integer settings are compared exactly, since they are stored constants and not
    // results of arithmetic.
    EXPECT_EQ(a.picker.memory.zoom, 14);
    EXPECT_FALSE(a.picker.open);
    // The first rebuild published version 1 and left the terrain to do.
    EXPECT_EQ(a.scene->meshes_gen, 1u);
    EXPECT_TRUE(a.terrain_dirty);
    EXPECT_EQ(a.terrain_gen, 0u);
    // Two separate flat heightfields, 513² nodes 3.90625 m apart from (-1000, -1000).
    ASSERT_TRUE(a.base && a.sculpted);
    // The pointers differ while the contents match. Were both the same heightfield, sculpting
    // would also change the base it starts from.
    EXPECT_NE(a.base, a.sculpted);
    EXPECT_EQ(*a.base, *a.sculpted);
    EXPECT_EQ(a.base->nx, 513u);
    EXPECT_EQ(a.base->nz, 513u);
    // 513 nodes have 512 gaps, and 512 × 3.90625 = 2000 m, so the grid runs from -1000 to 1000.
    // The spacing is exact in binary, which allows a plain comparison.
    EXPECT_EQ(a.base->spacing, 3.90625f);
    EXPECT_EQ(a.base->origin, (Vec2{-1000, -1000}));
    // The app takes its time from the harness's clock, so the two values can be equal and not
    // merely close.
    EXPECT_EQ(a.last_preview, h.clock->now);
}

TEST(AppStart, LookValues) {
    struct Case {
        const char* name;
        const char* value;
        std::optional<std::array<float, 5>> want;
    };
    // Pieces that don't parse are dropped first and the rest are counted, and exactly five must
    // remain. So "1,x,2,3,4,5" passes with five left, while "1,2,3,4,nan" fails with four. 1e39 is
    // above the largest float, about 3.4e38, and drops out the same way.
    const Case cases[] = {
        {"five numbers", "10,20,300,1.5,0.4", std::array<float, 5>{10, 20, 300, 1.5f, 0.4f}},
        {"a piece that does not parse is skipped", "1,x,2,3,4,5", std::array<float, 5>{1, 2, 3, 4, 5}},
        {"white space is trimmed", " 1 ,\t2, 3 ,4 , 5 ", std::array<float, 5>{1, 2, 3, 4, 5}},
        {"signs and exponents", "+1,-2,3e2,.5,5.", std::array<float, 5>{1, -2, 300, 0.5f, 5}},
        {"four numbers", "1,2,3,4", std::nullopt},
        {"six numbers", "1,2,3,4,5,6", std::nullopt},
        {"nan counts as not parsing", "1,2,3,4,nan", std::nullopt},
        {"infinity counts as not parsing", "1,2,3,inf,5", std::nullopt},
        {"beyond the float range", "1,2,1e39,4,5", std::nullopt},
        {"nan skipped, five remain", "nan,1,2,3,4,5", std::array<float, 5>{1, 2, 3, 4, 5}},
        {"trailing text", "1,2,3,4,5m", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::parse_look(c.value), c.want);
    }
}

TEST(AppStart, LookOnTheCommandLine) {
    {
        harness::Harness h({"--look", "10,20,300,1.5,0.4"});
        // The order is x, z, distance, yaw, pitch. The height of the target isn't part of the
        // option and stays 0.
        EXPECT_EQ(h.app->camera.target, (Vec3{10, 0, 20}));
        EXPECT_EQ(h.app->camera.distance, 300.0f);
        EXPECT_EQ(h.app->camera.yaw, 1.5f);
        EXPECT_EQ(h.app->camera.pitch, 0.4f);
        EXPECT_EQ(h.app->status, "");
    }
    {
        // Unclamped: the viewport lifts the pitch later only to keep the eye up.
        harness::Harness h({"--look", "1,x,2,3,4,5"});
        EXPECT_EQ(h.app->camera.target, (Vec3{1, 0, 2}));
        EXPECT_EQ(h.app->camera.distance, 3.0f);
        EXPECT_EQ(h.app->camera.yaw, 4.0f);
        EXPECT_EQ(h.app->camera.pitch, 5.0f);
    }
    {
        // Four numbers: the camera stays and the value is consumed, not opened.
        harness::Harness h({"--look", "1,2,3,4"});
        EXPECT_EQ(h.app->camera, render::camera::OrbitCamera{});
        EXPECT_EQ(h.app->status, "");
    }
    {
        // The option as the last word has no value to consume. It is ignored without a message,
        // like a value that is refused.
        harness::Harness h({"--look"});
        EXPECT_EQ(h.app->camera, render::camera::OrbitCamera{});
        EXPECT_EQ(h.app->status, "");
    }
    {
        // Only the exact word is the option.
        harness::Harness h({"--lookish"});
        // rfind with position 0 can only match at the start, so this tests a prefix. The text
        // after it is the loader's reason and is left open.
        EXPECT_EQ(h.app->status.rfind("Could not open --lookish: ", 0), 0u) << h.app->status;
    }
}

TEST(AppStart, FilesOpenInOrder) {
    const std::string gp = kData + "/grand_prix.vorbell";
    const std::string kart = kData + "/kart.vorbell";
    const std::string missing = kData + "/no_such_track.vorbell";
    {
        // Each file replaces the document before it. Only the last one is visible, and opening
        // leaves no undo step that would lead back to the first.
        harness::Harness h({gp, kart});
        EXPECT_EQ(h.app->doc, doc::load(kart).value());
        EXPECT_EQ(h.app->path, std::filesystem::path(kart));
        EXPECT_EQ(h.app->status, "Opened " + kart);
        EXPECT_TRUE(h.app->history.undo_stack.empty());
        EXPECT_EQ(h.app->name_buf, h.app->doc.meta.name);
    }
    {
        harness::Harness h({missing, gp});
        EXPECT_EQ(h.app->doc, doc::load(gp).value());
        EXPECT_EQ(h.app->status, "Opened " + gp);
    }
    {
        // The last file's message shows; the good document stays open.
        harness::Harness h({gp, missing, "--look", "5,6,70,0.1,0.2"});
        EXPECT_EQ(h.app->doc, doc::load(gp).value());
        EXPECT_EQ(h.app->path, std::filesystem::path(gp));
        EXPECT_EQ(h.app->status.rfind("Could not open " + missing + ": ", 0), 0u) << h.app->status;
        // The look option still takes effect after a file that failed to open, so one bad argument
        // doesn't end the processing of the others.
        EXPECT_EQ(h.app->camera.distance, 70.0f);
    }
}

TEST(AppStart, SetDocResetsThePerDocumentState) {
    harness::Harness h;
    app::App& a = *h.app;
    // All these fields first get values that differ from a fresh document's. Without that, the
    // checks below would pass even if set_doc reset nothing.
    a.selected_road = 3;
    a.selected_point = 2;
    a.selected_prop = 1;
    a.point_drag = a.gizmo_drag = true;
    a.export_error = "x";
    a.panel_snapshot = a.doc;
    a.failed_load = app::LoadKey{};
    a.tool = Tool::Sculpt;
    a.tab = Tab::Scenery;
    doc::Doc d = doc::load(kData + "/grand_prix.vorbell").value();
    // Taken right before set_doc, so the later gen + 1 proves exactly one rebuild, neither none
    // nor one per field that was reset.
    const uint64_t gen = a.scene->meshes_gen;
    a.set_doc(d);
    EXPECT_EQ(a.doc, d);
    EXPECT_EQ(a.name_buf, d.meta.name);
    // The document keeps tags as a list, and the edit buffer holds them joined with a comma and a
    // space.
    EXPECT_EQ(a.tags_buf, "circuit, reference");
    EXPECT_EQ(a.selected_road, 0u);
    // The selected point and prop are optionals, so this asks whether they are set at all. A
    // leftover index 0 would fail here too.
    EXPECT_FALSE(a.selected_point || a.selected_prop || a.point_drag || a.gizmo_drag);
    EXPECT_FALSE(a.export_error || a.panel_snapshot || a.failed_load || a.load_rx);
    EXPECT_EQ(a.scene->meshes_gen, gen + 1);
    // Editor settings are not the document's.
    EXPECT_EQ(a.tool, Tool::Sculpt);
    EXPECT_EQ(a.tab, Tab::Scenery);
}

}  // namespace
