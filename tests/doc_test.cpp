#include "doc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A document that uses every record, every optional present.
doc::Doc full_doc() {
    doc::Doc d;
    d.meta = {"Ring", "Ana", "CH", "Bern", "hilly \"loop\"\t ü", {"fast", "hill"}, "2.3"};
    doc::Road main;
    main.closed = true;
    doc::Style style;
    style.left = {doc::Verge::AsphaltGravel, 12.5f, doc::Barrier::Tyres, 4.f};
    style.right.barrier = doc::Barrier::None;
    style.kerb = doc::KerbStyle::YellowBlack;
    style.kerb_raised = true;
    style.kerb_shape = doc::KerbShape::Baguette;
    main.points = {{{0, 1, 2}, 12, 0, std::nullopt}, {{100, 1.5f, -0.0f}, 10, -4.5f, style}, {{50, 0, 80}, 11, 2, {}}};
    main.profile.style = style;
    main.profile.runoff = doc::Runoff{doc::Verge::PaintedGreen, 1.5f, 2.f};
    main.profile.asphalt = "asphalt_grey";
    main.profile.paint.grid_boxes = false;
    doc::Road pit;
    pit.kind = doc::RoadKind::Pit;
    pit.points = {{{0, 0, 10}, 8, 0, {}}, {{40, 0, 10}, 8, 0, {}}};
    pit.profile.join_track = false;
    pit.profile.wall = true;
    doc::Road cut;
    cut.kind = doc::RoadKind::Shortcut;
    d.roads = {main, pit, cut};
    d.terrain.real = doc::TerrainSrc::Real{{46.5, 7.25}, 2000};
    d.pits = 12;
    d.props = {{"gen/billboard", {1, 2, 3}, {0, 0.7071f, 0, 0.7071f}, {2, 2, 2}, true, "00ff00ff00ff00ff"},
               {"zindle/cone", {}, {}, {1, 1, 1}, false, std::nullopt}};
    d.trees = {120.5f, 18446744073709551615u, {1, 0, 0.25f}};
    auto sculpt = std::make_shared<grid::Sculpt>();
    sculpt->origin = {-4, -4};
    sculpt->spacing = 4;
    sculpt->nx = sculpt->nz = 3;
    sculpt->data = {0, 0.5f, -1, 2, 3, 4, 5, 6, 1e-7f};
    d.sculpt = sculpt;
    d.ground = {"grass", "sand", "dirt", "rock"};
    auto paint = std::make_shared<grid::GroundPaint>();
    paint->spacing = 2;
    paint->nx = paint->nz = 2;
    paint->data = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 255}};
    d.paint = paint;
    auto density = std::make_shared<grid::TreeDensity>();
    density->spacing = 8;
    density->nx = 2;
    density->nz = 3;
    density->data = {0, 1, 2, 3, 254, 255};
    d.tree_density = density;
    d.furniture.marshal_posts = false;
    d.bridges = {{{10, 20}, {1, 0}, 6}};
    d.layouts = {{"Full circuit", {}, 0, 12, true}, {"Short", {2}, 15.5f, 4, false}};
    d.images = {{"00ff00ff00ff00ff", "ad.png", std::make_shared<const std::string>("iVBORw0KGgo=")}};
    d.auto_billboards = true;
    d.night = doc::Night{45};
    return d;
}

TEST(Doc, NewDocumentValues) {
    doc::Doc d;
    EXPECT_EQ(d, doc::Doc{});
    EXPECT_EQ(d.meta.name, "My Track");
    EXPECT_EQ(d.meta.version, "1.0");
    EXPECT_EQ(doc::default_version(), "1.0");
    EXPECT_EQ(d.pits, 8u);
    EXPECT_FALSE(d.terrain.real);
    EXPECT_FALSE(d.sculpt || d.paint || d.tree_density || d.night);
    EXPECT_EQ(d.ground, (std::array<std::string, 4>{"grass", "gravel", "dirt", "rock"}));
    EXPECT_EQ(d.trees, (doc::Trees{0, 1, {0.5f, 0.35f, 0.15f}}));
}

TEST(Doc, ChangingAnyFieldMakesDocumentsUnequal) {
    struct Case { const char* name; void (*edit)(doc::Doc&); };
    const Case kCases[] = {
        {"meta version", [](doc::Doc& d) { d.meta.version = "2.4"; }},
        {"meta tag", [](doc::Doc& d) { d.meta.tags[1] = "flat"; }},
        {"road order", [](doc::Doc& d) { std::swap(d.roads[1], d.roads[2]); }},
        {"control point y", [](doc::Doc& d) { d.roads[0].points[2].pos.y = 0.01f; }},
        {"control point style", [](doc::Doc& d) { d.roads[0].points[0].style = doc::Style{}; }},
        {"side asphalt band", [](doc::Doc& d) { d.roads[0].profile.style->left.asphalt_m = 4.5f; }},
        {"run-off scale", [](doc::Doc& d) { d.roads[0].profile.runoff->scale = 1.25f; }},
        {"road lifts", [](doc::Doc& d) { d.roads[0].profile.lifts.push_back({10, 6, 20, 30, 0}); }},
        {"asphalt key", [](doc::Doc& d) { d.roads[1].profile.asphalt = "asphalt_grey"; }},
        {"terrain size", [](doc::Doc& d) { d.terrain.real->size_m = 1000; }},
        {"terrain flat", [](doc::Doc& d) { d.terrain.real.reset(); }},
        {"pits", [](doc::Doc& d) { d.pits = 13; }},
        {"prop rotation w", [](doc::Doc& d) { d.props[0].rot.w = 1; }},
        {"prop image", [](doc::Doc& d) { d.props[1].image = "x"; }},
        {"tree mix", [](doc::Doc& d) { d.trees.mix[2] = 0.5f; }},
        {"sculpt cell", [](doc::Doc& d) {
             auto g = std::make_shared<grid::Sculpt>(*d.sculpt);
             g->data[8] = 0;
             d.sculpt = g;
         }},
        {"sculpt absent", [](doc::Doc& d) { d.sculpt.reset(); }},
        {"ground layer", [](doc::Doc& d) { d.ground[3] = "gravel"; }},
        {"paint cell", [](doc::Doc& d) {
             auto g = std::make_shared<grid::GroundPaint>(*d.paint);
             g->data[0][3] = 1;
             d.paint = g;
         }},
        {"tree density cell", [](doc::Doc& d) {
             auto g = std::make_shared<grid::TreeDensity>(*d.tree_density);
             g->data[5] = 0;
             d.tree_density = g;
         }},
        {"furniture", [](doc::Doc& d) { d.furniture.pit_signs = false; }},
        {"bridge clearance", [](doc::Doc& d) { d.bridges[0].clearance_m = 5; }},
        {"layout shortcuts", [](doc::Doc& d) { d.layouts[1].shortcuts.push_back(1); }},
        {"image data text", [](doc::Doc& d) { d.images[0].data = std::make_shared<const std::string>("AAAA"); }},
        {"auto billboards", [](doc::Doc& d) { d.auto_billboards = false; }},
        {"night spacing", [](doc::Doc& d) { d.night->every_m = 60; }},
    };
    const doc::Doc base = full_doc();
    EXPECT_EQ(base, full_doc());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Doc d = base;
        c.edit(d);
        EXPECT_NE(d, base);
    }
}

TEST(Doc, FloatsCompareByValueOrIdenticalBits) {
    doc::Doc a = full_doc();
    doc::Doc b = a;
    b.roads[0].points[1].pos.z = 0.0f;  // was -0.0
    EXPECT_EQ(a, b);
    // note: a NaN document equals its own copy, so an unchanged gesture on it
    // records no undo step.
    a.roads[0].points[0].width = kNaN;
    auto g = std::make_shared<grid::Sculpt>(*a.sculpt);
    g->data[0] = kNaN;
    a.sculpt = g;
    b = a;
    EXPECT_EQ(a, b);
    b.roads[0].points[0].width = 12;
    EXPECT_NE(a, b);
}

TEST(Doc, CopiesShareGridsAndImageDataButNotRoads) {
    const doc::Doc a = full_doc();
    const long sculpt_refs = a.sculpt.use_count(), image_refs = a.images[0].data.use_count();
    doc::Doc b = a;
    EXPECT_EQ(b.sculpt, a.sculpt);
    EXPECT_EQ(b.paint, a.paint);
    EXPECT_EQ(b.tree_density, a.tree_density);
    EXPECT_EQ(a.sculpt.use_count(), sculpt_refs + 1);
    EXPECT_EQ(a.images[0].data.use_count(), image_refs + 1);

    // The make-unique step of an edit: copy the shared grid, then change it.
    auto mine = std::make_shared<grid::Sculpt>(*b.sculpt);
    mine->data[0] = 42;
    b.sculpt = mine;
    EXPECT_EQ(a.sculpt->data[0], 0.f);
    b.roads[0].points[0].width = 1;
    EXPECT_EQ(a.roads[0].points[0].width, 12.f);

    // Equal image texts in different handles are equal.
    doc::Doc c = a;
    c.images[0].data = std::make_shared<const std::string>(*a.images[0].data);
    EXPECT_EQ(c, a);
}

TEST(Doc, LayoutFallsBackPastTheEnd) {
    doc::Doc d;
    d.pits = 12;
    const doc::Layout fallback{"", {}, 0, 12, true};
    EXPECT_EQ(d.layout(0), fallback);
    d.layouts = {{"A", {1}, 3, 4, false}};
    EXPECT_EQ(d.layout(0), d.layouts[0]);
    EXPECT_EQ(d.layout(1), fallback);
    EXPECT_EQ(d.layout(UINT64_MAX), fallback);
}

TEST(Doc, BumpVersion) {
    struct Case { const char* in; const char* out; };
    const Case kCases[] = {
        {"", "1.0"},           {"  \t ", "1.0"},       {" 7 ", "8"},          {"007", "8"},
        {"+7", "8"},           {"1.9", "1.10"},        {"1.2.3", "1.2.4"},    {"rc1.2", "rc1.3"},
        {"beta", "beta.1"},    {"1.+3", "1.4"},        {"1.007", "1.8"},      {"1.", "1..1"},
        {"1.-2", "1.-2.1"},    {"+", "+.1"},           {"1.4294967296", "1.4294967296.1"},
        {"1.4294967295", "1.4294967296"},              {"4294967295", "4294967296"},
        {"\u00a01.0\u3000", "1.1"},                    {"1.2 ", "1.3"},       {"1.++2", "1.++2.1"},
        {"v\xff", "v\xff.1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(doc::bump_version(c.in), c.out);
    }
}

doc::Doc numbered(uint32_t n) {
    doc::Doc d;
    d.pits = n;
    return d;
}

TEST(History, KeepsTheNewest200Snapshots) {
    doc::History h;
    for (uint32_t i = 0; i < 200; ++i) h.push(numbered(i));
    ASSERT_EQ(h.undo_stack.size(), 200u);
    EXPECT_EQ(h.undo_stack.front().pits, 0u);
    h.push(numbered(200));
    ASSERT_EQ(h.undo_stack.size(), 200u);
    EXPECT_EQ(h.undo_stack.front().pits, 1u);
    EXPECT_EQ(h.undo_stack.back().pits, 200u);

    // Three undos and three redos come back to a full stack and no redo.
    doc::Doc cur = numbered(999);
    for (int i = 0; i < 3; ++i) cur = *h.undo(cur);
    EXPECT_EQ(cur.pits, 198u);
    EXPECT_EQ(h.redo_stack.size(), 3u);
    for (int i = 0; i < 3; ++i) cur = *h.redo(cur);
    EXPECT_EQ(cur.pits, 999u);
    EXPECT_EQ(h.undo_stack.size(), 200u);
    EXPECT_TRUE(h.redo_stack.empty());
}

TEST(History, UndoRedoRoundTrip) {
    doc::History h;
    EXPECT_FALSE(h.undo(numbered(1)));
    EXPECT_FALSE(h.redo(numbered(1)));
    h.push(numbered(1));
    auto back = h.undo(numbered(2));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, numbered(1));
    EXPECT_FALSE(h.undo(numbered(1)));
    EXPECT_EQ(h.redo_stack.size(), 1u);  // an empty undo leaves redo alone
    auto again = h.redo(*back);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, numbered(2));
    EXPECT_EQ(h.undo_stack.size(), 1u);
    EXPECT_TRUE(h.redo_stack.empty());

    // Recording after an undo empties redo.
    (void)h.undo(*again);
    h.push(numbered(3));
    EXPECT_FALSE(h.redo(numbered(4)));
}

TEST(History, PushIfChangedRecordsOnlyRealChanges) {
    doc::History h;
    h.push(numbered(1));
    doc::Doc cur = *h.undo(numbered(2));  // redo now holds one
    h.push_if_changed(cur, cur);
    EXPECT_TRUE(h.undo_stack.empty());
    EXPECT_EQ(h.redo_stack.size(), 1u);

    // A NaN document that did not change records nothing either.
    doc::Doc nan = full_doc();
    nan.bridges[0].over.x = kNaN;
    h.push_if_changed(nan, nan);
    EXPECT_TRUE(h.undo_stack.empty());
    EXPECT_EQ(h.redo_stack.size(), 1u);

    // One grid cell is a change.
    doc::Doc after = full_doc();
    auto g = std::make_shared<grid::TreeDensity>(*after.tree_density);
    g->data[0] = 9;
    after.tree_density = g;
    h.push_if_changed(full_doc(), after);
    EXPECT_EQ(h.undo_stack.size(), 1u);
    EXPECT_TRUE(h.redo_stack.empty());
}

}  // namespace
