/*
 * Tests the track document and its equality, version bumping, the undo and redo history, and the
 * text project file with its save and load. One fully filled document is the common fixture: the
 * equality tests edit copies of it, and the file tests write it out and read it back. A second
 * fixed point is the exact listing of a new document, which the save tests compare byte for byte
 * against what lands on disk. File tests work inside a scratch folder that lives as long as the
 * test body, and small tables of cases with a traced name drive the larger tests.
 */
#include "doc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <cmath>
#include <limits>

namespace {

// NaN is unequal to itself under ==, so a document holding it shows whether equality also accepts
// identical bits.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A document that uses every record, every optional present.
doc::Doc full_doc() {
    // Other tests edit this document by index, for example roads[0].points[2], props[1] and
    // layouts[1], and dereference optionals such as the profile style and run-off of roads[0].
    // Reordering or dropping entries here breaks those edits. Each call also allocates new grids,
    // so two results share no pointers.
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
    // The first point has no style so that a case can tell an absent style from a default one. The
    // -0.0f in the second point is needed by the test that compares it with +0.0.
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
    // The seed is 2^64 - 1, the largest unsigned 64-bit value, so the round trip fails if the seed
    // passes through a signed or floating type on its way.
    d.trees = {120.5f, 18446744073709551615u, {1, 0, 0.25f}};
    auto sculpt = std::make_shared<grid::Sculpt>();
    sculpt->origin = {-4, -4};
    sculpt->spacing = 4;
    sculpt->nx = sculpt->nz = 3;
    // Nine cells match nx * nz = 3 * 3, which loading insists on. The last one is tiny but not
    // zero: a comparison with a tolerance would miss the case that sets it to 0.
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
    // The sides differ here, 2 by 3, so exchanging nx and nz on one side of the round trip would
    // give an unequal grid.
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

// These defaults matter beyond a new document: a field that is absent from a project file takes
// the same values when it is read.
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

// Each case changes one thing in a copy of the full document and expects inequality, so a field
// left out of a comparison shows up by name. A new field needs a case here, and a non-default
// value in full_doc if it is to be exercised well.
TEST(Doc, ChangingAnyFieldMakesDocumentsUnequal) {
    // The lambdas capture nothing, which lets them convert to plain function pointers and sit in
    // one constant table.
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
             // The copy under edit shares its grids with the base document. Changing a cell in
             // place would change both and leave them equal, so the grid is cloned, edited and put
             // back under a new pointer.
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
    // The two documents come from separate calls, so their grids sit at different addresses.
    // Equality therefore has to look at the cells and not just the pointers.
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
    // Copying duplicates the roads but shares the grid, so the NaN width is compared as two
    // separate floats while the NaN cell is reached through the same grid on both sides.
    b = a;
    EXPECT_EQ(a, b);
    b.roads[0].points[0].width = 12;
    EXPECT_NE(a, b);
}

TEST(Doc, CopiesShareGridsAndImageDataButNotRoads) {
    const doc::Doc a = full_doc();
    // The counts are taken before the copy and only their growth by one is checked, so the test
    // does not depend on how many owners the fixture leaves behind.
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
    // The write to the cloned grid must not reach the first document. This sharing is what makes a
    // snapshot cheap, and it holds only while editors clone a grid before changing it.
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
    // The fallback is not a constant: it takes its pit count from the document, 12 here, with an
    // empty name, no shortcuts and the closing flag true.
    const doc::Layout fallback{"", {}, 0, 12, true};
    EXPECT_EQ(d.layout(0), fallback);
    d.layouts = {{"A", {1}, 3, 4, false}};
    EXPECT_EQ(d.layout(0), d.layouts[0]);
    EXPECT_EQ(d.layout(1), fallback);
    // The largest 64-bit index must fall back too. A bounds check written as index + 1 <= size
    // would wrap to 0 and accept it.
    EXPECT_EQ(d.layout(UINT64_MAX), fallback);
}

TEST(Doc, BumpVersion) {
    struct Case { const char* in; const char* out; };
    // One leading plus is accepted, but a minus or a second plus is not. The part must fit 32 bits
    // unsigned: 4294967295 is raised to 4294967296, so the sum needs a wider type, while
    // 4294967296 itself no longer parses and gets .1 appended. A byte that is not valid UTF-8
    // passes through unchanged.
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

// The pit count serves as a label, so a test can tell which snapshot came back from the history.
doc::Doc numbered(uint32_t n) {
    doc::Doc d;
    d.pits = n;
    return d;
}

TEST(History, KeepsTheNewest200Snapshots) {
    doc::History h;
    // Pushing 0 to 199 fills the stack exactly. The next push, 200, drops the oldest, which leaves
    // 1 to 200.
    for (uint32_t i = 0; i < 200; ++i) h.push(numbered(i));
    ASSERT_EQ(h.undo_stack.size(), 200u);
    EXPECT_EQ(h.undo_stack.front().pits, 0u);
    h.push(numbered(200));
    ASSERT_EQ(h.undo_stack.size(), 200u);
    EXPECT_EQ(h.undo_stack.front().pits, 1u);
    EXPECT_EQ(h.undo_stack.back().pits, 200u);

    // Three undos and three redos come back to a full stack and no redo.
    doc::Doc cur = numbered(999);
    // Each undo hands in the current document, which goes to redo, and returns the newest
    // snapshot: 999 gives 200, 200 gives 199, 199 gives 198. Redo walks the same way back and puts
    // its argument on the undo stack, so the size climbs from 197 to 200 again without dropping a
    // snapshot.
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
    // With nothing to return, both calls give an empty optional. They must also not store the
    // document passed in, or the later size checks would be off.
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
    // The undo just before leaves one document in redo. A push starts a new line of edits, so the
    // redo entry no longer follows from the current state and is dropped.
    h.push(numbered(3));
    EXPECT_FALSE(h.redo(numbered(4)));
}

TEST(History, PushIfChangedRecordsOnlyRealChanges) {
    doc::History h;
    h.push(numbered(1));
    // Undoing the only snapshot leaves undo empty and redo with one entry, a state in which both a
    // wrongly added step and a wrongly cleared redo can be seen.
    doc::Doc cur = *h.undo(numbered(2));  // redo now holds one
    h.push_if_changed(cur, cur);
    EXPECT_TRUE(h.undo_stack.empty());
    EXPECT_EQ(h.redo_stack.size(), 1u);

    // A NaN document that did not change records nothing either.
    doc::Doc nan = full_doc();
    nan.bridges[0].over.x = kNaN;
    // If equality were == alone, this document would differ from itself, and an unchanged gesture
    // would add an undo step and wipe redo.
    h.push_if_changed(nan, nan);
    EXPECT_TRUE(h.undo_stack.empty());
    EXPECT_EQ(h.redo_stack.size(), 1u);

    // One grid cell is a change.
    doc::Doc after = full_doc();
    auto g = std::make_shared<grid::TreeDensity>(*after.tree_density);
    g->data[0] = 9;
    after.tree_density = g;
    // The document before the edit is what gets recorded, and the record clears redo just as a
    // plain push does. The two arguments differ in a single tree density cell.
    h.push_if_changed(full_doc(), after);
    EXPECT_EQ(h.undo_stack.size(), 1u);
    EXPECT_TRUE(h.redo_stack.empty());
}

// ---------------------------------------------------------------- project file

const char kNewDocText[] = R"((
    meta: (
        name: "My Track",
        author: "",
        country: "",
        city: "",
        description: "",
        tags: [],
        version: "1.0",
    ),
    roads: [],
    terrain: Flat,
    pits: 8,
    props: [],
    trees: (
        per_ha: 0.0,
        seed: 1,
        mix: (0.5, 0.35, 0.15),
    ),
    sculpt: None,
    ground: ("grass", "gravel", "dirt", "rock"),
    paint: None,
    tree_density: None,
    furniture: (
        start_gantry: true,
        braking_boards: true,
        corner_signs: true,
        marshal_posts: true,
        pit_wall: true,
        pit_signs: true,
    ),
    bridges: [],
    layouts: [],
    images: [],
    auto_billboards: false,
    night: None,
))";

// The listing fixes the format byte for byte: field order, four-space indent, a comma after the
// last field, floats with a decimal point, and no newline after the closing bracket. Changing a
// default or adding a field to the document changes this text and its size.
TEST(ProjectFile, NewDocumentIsTheFixedListing) {
    auto text = doc::serialize(doc::Doc{});
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->size(), 717u);
    EXPECT_EQ(*text, kNewDocText);
    auto back = doc::deserialize(*text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, doc::Doc{});
}

TEST(ProjectFile, RealTerrainAndBarrierNoneForms) {
    doc::Doc d;
    d.terrain.real = doc::TerrainSrc::Real{{46.5, 7.25}, 2000};
    auto text = doc::serialize(d);
    ASSERT_TRUE(text.ok());
    // The Real variant carries its fields directly in its own brackets, and the nested center
    // indents one level further. The following pits line shows that the outer indent is restored
    // afterwards.
    EXPECT_THAT(*text, testing::HasSubstr("    terrain: Real(\n        center: (\n            lat: 46.5,\n"
                                          "            lon: 7.25,\n        ),\n        size_m: 2000.0,\n    ),\n"
                                          "    pits: 8,\n"));
    // The barrier value None is written as r#None, the raw identifier form, which keeps it apart
    // from the bare None that stands for an absent optional.
    auto side = notation::write_text(doc::Side{});
    ASSERT_TRUE(side.ok());
    EXPECT_EQ(*side, "(\n    verge: Grass,\n    verge_m: 8.0,\n    barrier: r#None,\n    asphalt_m: 3.0,\n)");
}

TEST(ProjectFile, EveryRecordRoundTrips) {
    const doc::Doc d = full_doc();
    auto text = doc::serialize(d);
    ASSERT_TRUE(text.ok());
    EXPECT_THAT(*text, testing::Not(testing::HasSubstr("lifts")));
    auto back = doc::deserialize(*text);
    ASSERT_TRUE(back.ok()) << back.error();
    // The document read back can equal the one written only because the fixture has no lifts; with
    // lifts set, they would be lost on the way.
    EXPECT_EQ(*back, d);
    // Lifts belong to the as-built document and are never written.
    doc::Doc lifted = d;
    lifted.roads[0].profile.lifts = {{1, 2, 3, 4, 5}};
    auto lifted_text = doc::serialize(lifted);
    ASSERT_TRUE(lifted_text.ok());
    EXPECT_EQ(*lifted_text, *text);
}

template <class T>
Result<T> read(std::string_view text) {
    // The value starts with the defaults of T, so fields absent from the text keep them. The
    // unqualified get is looked up in the namespace of T when the template is instantiated, which
    // lets one helper read any record that has a reader.
    T v{};
    Status st = notation::read_text(text, [&](notation::Reader& r) { get(r, v); });
    if (!st) return err(st.error());
    return v;
}

// Most records accept an empty pair of brackets. Fields without a default, such as the at and over
// of a bridge, have to be given, so those cases spell them out.
TEST(ProjectFile, MissingFieldsTakeTheirDefaults) {
    EXPECT_EQ(*read<doc::Style>("()"), doc::Style{});
    EXPECT_EQ(*read<doc::Side>("(barrier: Armco)"), (doc::Side{doc::Verge::Grass, 8, doc::Barrier::Armco, 3}));
    EXPECT_EQ(*read<doc::Runoff>("Runoff()"), doc::Runoff{});
    EXPECT_EQ(*read<doc::Trees>("(seed: 4)"), (doc::Trees{0, 4, {0.5f, 0.35f, 0.15f}}));
    EXPECT_EQ(*read<doc::Night>("()"), doc::Night{60});
    EXPECT_EQ(*read<doc::Layout>("()"), (doc::Layout{"", {}, 0, 8, true}));
    EXPECT_EQ(*read<doc::Furniture>("()"), doc::Furniture{});
    EXPECT_EQ(*read<doc::Bridge>("(at: (1.0, 2.0), over: (0.0, 1.0))"), (doc::Bridge{{1, 2}, {0, 1}, 5}));
    doc::Profile kerbless;
    kerbless.kerbs = false;
    // The text gives a lift, yet the expected profile has none: the name is skipped like an
    // unknown field. The nested paint record fills its other fields from defaults as well.
    EXPECT_EQ(*read<doc::Profile>("(kerbs: false, paint: (start_line: false), lifts: [(at: 1.0)])"),
              [&] { auto p = kerbless; p.paint.start_line = false; return p; }());
    // Reading does not judge values: a negative width and a NaN bank angle are kept. The raw form
    // r#Pit means the same as Pit, and the unknown colour field is skipped.
    auto road = read<doc::Road>("Road(kind: r#Pit, closed: false, points: [CtrlPt(pos: (1.0, 2.0, 3.0), "
                                "width: -4.0, bank_deg: NaN, colour: 7)])");
    ASSERT_TRUE(road.ok()) << road.error();
    EXPECT_EQ(road->kind, doc::RoadKind::Pit);
    EXPECT_EQ(road->profile, doc::Profile{});
    EXPECT_EQ(road->points[0].width, -4.f);  // kept as read
    EXPECT_TRUE(std::isnan(road->points[0].bank_deg));

    // Unknown fields are skipped at the top level too, here a whole list. The meta record omits
    // description, tags and version, which fall back to their defaults.
    auto d = doc::deserialize(R"((meta: (name: "x", author: "", country: "", city: ""), roads: [], notes: [1, 2]))");
    ASSERT_TRUE(d.ok()) << d.error();
    doc::Doc want;
    want.meta.name = "x";
    EXPECT_EQ(*d, want);
}

TEST(ProjectFile, RecordMessages) {
    // Each case reads a different type, so the value is thrown away and only success or the
    // message is kept as Result<int>. That gives all the readers one signature.
    struct Case { const char* name; Result<int> (*read)(); const char* message; };
#define READ(T, text) [] { auto r = read<T>(text); return r.ok() ? Result<int>(0) : Result<int>(err(r.error())); }
    // A duplicate is reported as soon as it is met, before missing fields are looked for: "(pits:
    // 1, pits: 1)" also lacks meta and roads, but the message names pits. When several fields are
    // missing, the first in declaration order is named, so a road with neither kind nor points
    // reports kind.
    const Case kCases[] = {
        {"doc without roads", READ(doc::Doc, R"((meta: (name: "", author: "", country: "", city: "")))"),
         "Unexpected missing field named `roads` in `Doc`"},
        {"empty doc", READ(doc::Doc, "()"), "Unexpected missing field named `meta` in `Doc`"},
        {"pits twice", READ(doc::Doc, "(pits: 1, pits: 1)"), "Unexpected duplicate field named `pits` in `Doc`"},
        {"meta without name and author", READ(doc::Meta, R"((country: "", city: ""))"),
         "Unexpected missing field named `name` in `Meta`"},
        {"real without size", READ(doc::TerrainSrc, "Real(center: (lat: 1.0, lon: 2.0))"),
         "Unexpected missing field named `size_m` in `Real`"},
        {"centre without lon", READ(doc::TerrainSrc, "Real(center: (lat: 1.0), size_m: 1.0)"),
         "Unexpected missing field named `lon` in `LatLon`"},
        {"terrain variant", READ(doc::TerrainSrc, "Grass"),
         "Unexpected variant named `Grass` in enum `TerrainSrc`, expected either `Flat` or `Real` instead"},
        {"road without kind and points", READ(doc::Road, "(closed: true)"),
         "Unexpected missing field named `kind` in `Road`"},
        {"road without points", READ(doc::Road, "(kind: Main, closed: true)"),
         "Unexpected missing field named `points` in `Road`"},
        {"closed twice", READ(doc::Road, "(closed: true, closed: true)"),
         "Unexpected duplicate field named `closed` in `Road`"},
        {"point without bank", READ(doc::Road, "(kind: Main, closed: true, points: [(pos: (0.0, 0.0, 0.0), width: 1.0)])"),
         "Unexpected missing field named `bank_deg` in `CtrlPt`"},
        {"road kind in lower case", READ(doc::Road, "(kind: pit)"),
         "Unexpected variant named `pit` in enum `RoadKind`, expected one of `Main`, `Pit`, or `Shortcut` instead"},
        {"road with another type name", READ(doc::Road, "Doc(kind: Main)"), "Expected struct `Road` but found `Doc`"},
        {"verge", READ(doc::Side, "(verge: GRASS)"),
         "Unexpected variant named `GRASS` in enum `Verge`, expected one of `Grass`, `Gravel`, `Sand`, `Runoff`, "
         "`Dirt`, `PaintedRed`, `PaintedGreen`, `AsphaltGravel`, or `Astroturf` instead"},
        {"barrier", READ(doc::Side, "(barrier: Wall)"),
         "Unexpected variant named `Wall` in enum `Barrier`, expected one of `None`, `Concrete`, `Armco`, `Tyres`, "
         "`Fence`, or `WallAndFence` instead"},
        {"kerb style", READ(doc::Style, "(kerb: Red)"),
         "Unexpected variant named `Red` in enum `KerbStyle`, expected one of `RedWhite`, `BlueWhite`, "
         "`YellowBlack`, or `GreenWhite` instead"},
        {"kerb shape", READ(doc::Style, "(kerb_shape: Round)"),
         "Unexpected variant named `Round` in enum `KerbShape`, expected one of `Flat`, `Raised`, `Sausage`, or "
         "`Baguette` instead"},
        {"quoted verge", READ(doc::Side, R"((verge: "Grass"))"), "Expected identifier"},
        {"left twice", READ(doc::Style, "(left: (), left: ())"), "Unexpected duplicate field named `left` in `Style`"},
        {"style with another name", READ(doc::Style, "Side()"), "Expected struct `Style` but found `Side`"},
        {"empty prop", READ(doc::Prop, "()"), "Unexpected missing field named `model` in `Prop`"},
        {"prop without solid",
         READ(doc::Prop, R"((model: "m", pos: (0.0, 0.0, 0.0), rot: (0.0, 0.0, 0.0, 1.0), scale: (1.0, 1.0, 1.0)))"),
         "Unexpected missing field named `solid` in `Prop`"},
        {"image without name and data", READ(doc::PackedImage, R"((id: "a"))"),
         "Unexpected missing field named `name` in `PackedImage`"},
        {"image without data", READ(doc::PackedImage, R"((id: "a", name: "b"))"),
         "Unexpected missing field named `data` in `PackedImage`"},
        {"bridge without at and over", READ(doc::Bridge, "(clearance_m: 1.0)"),
         "Unexpected missing field named `at` in `Bridge`"},
        {"bridge without over", READ(doc::Bridge, "(at: (0.0, 0.0))"), "Unexpected missing field named `over` in `Bridge`"},
        {"negative seed", READ(doc::Trees, "(seed: -1)"), "Integer is out of bounds"},
        {"night not optional", READ(doc::Doc, "(night: (every_m: 60.0))"), "Expected option"},
    };
#undef READ
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto r = c.read();
        ASSERT_FALSE(r.ok());
        // Only part of the message is matched, which leaves room for text around it such as the
        // position in the input.
        EXPECT_THAT(r.error(), testing::HasSubstr(c.message));
    }
}

// A fresh folder for file tests, removed afterwards.
struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        // The process id keeps test processes that run at the same time apart, and the test name
        // separates tests within one process. Create it inside a running test, since there is no
        // current test info elsewhere, and only once per test: a second one would have the same
        // path and wipe the first.
        dir = std::filesystem::temp_directory_path() /
              ("vorbell-doc-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

// A file that cannot be opened gives an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::filesystem::path& p, std::string_view text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // next line can already read the file. Existing content is truncated.
    std::ofstream(p, std::ios::binary) << text;
}

TEST(ProjectFile, SaveThenLoadGivesAnEqualDocument) {
    Scratch s;
    const auto target = s.dir / "track.txt";
    ASSERT_TRUE(doc::save(target, full_doc()).ok());
    // The temporary name comes from the target with its extension replaced, so track.txt is
    // written through track.vorbell.tmp. After a good save the rename has taken that name away.
    EXPECT_FALSE(std::filesystem::exists(s.dir / "track.vorbell.tmp"));
    auto back = doc::load(target);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, full_doc());
    // A second save over the first replaces it whole.
    ASSERT_TRUE(doc::save(target, doc::Doc{}).ok());
    // The new document is much shorter than the full one, so bytes left over from the first save
    // would show here.
    EXPECT_EQ(slurp(target), kNewDocText);
}

TEST(ProjectFile, DamagedGridsAreRefusedInOrder) {
    // A null message means that loading must succeed. When several grids are damaged, the first in
    // the order sculpt, ground paint, tree density is the one reported.
    struct Case { const char* name; void (*edit)(doc::Doc&); const char* message; };
    const Case kCases[] = {
        {"paint nx 1", [](doc::Doc& d) {
             auto g = std::make_shared<grid::GroundPaint>(*d.paint);
             // A width of 1 with nz = 2 calls for 2 cells, while the data still holds 4.
             g->nx = 1;
             d.paint = g;
         }, "the ground paint data in this file is damaged"},
        {"sculpt and tree density", [](doc::Doc& d) {
             auto s = std::make_shared<grid::Sculpt>(*d.sculpt);
             s->spacing = 0;
             d.sculpt = s;
             auto t = std::make_shared<grid::TreeDensity>(*d.tree_density);
             t->data.pop_back();
             d.tree_density = t;
         }, "the sculpt data in this file is damaged"},
        {"paint and tree density", [](doc::Doc& d) {
             auto p = std::make_shared<grid::GroundPaint>(*d.paint);
             // Negative zero is not greater than zero, so it is refused like a plain zero spacing.
             // The tree density below is damaged as well, but the paint is reported first.
             p->spacing = -0.0f;
             d.paint = p;
             auto t = std::make_shared<grid::TreeDensity>(*d.tree_density);
             t->origin.z = std::numeric_limits<float>::infinity();
             d.tree_density = t;
         }, "the ground paint data in this file is damaged"},
        {"tree density negative spacing", [](doc::Doc& d) {
             auto t = std::make_shared<grid::TreeDensity>(*d.tree_density);
             t->spacing = -8;
             d.tree_density = t;
         }, "the tree density data in this file is damaged"},
        {"huge sizes, no cells", [](doc::Doc& d) {
             auto s = std::make_shared<grid::Sculpt>(*d.sculpt);
             // Each side is 2^32, so the product 2^64 wraps to 0 in 64 bits and would match the
             // empty data. The check has to refuse the sizes without relying on that product.
             s->nx = s->nz = 4294967296u;
             s->data.clear();
             d.sculpt = s;
         }, "the sculpt data in this file is damaged"},
        {"subnormal spacing", [](doc::Doc& d) {
             auto s = std::make_shared<grid::Sculpt>(*d.sculpt);
             // This is below the smallest normal float but still greater than zero, so it is a
             // valid spacing and must come back with exactly the same value.
             s->spacing = 1e-40f;
             d.sculpt = s;
         }, nullptr},
        {"no grids", [](doc::Doc& d) { d.sculpt = nullptr; d.paint = nullptr; d.tree_density = nullptr; }, nullptr},
    };
    Scratch s;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Doc d = full_doc();
        c.edit(d);
        // Saving does not check the grids, which is how the test gets a damaged file on disk. The
        // check happens on load.
        ASSERT_TRUE(doc::save(s.dir / "t.vorbell", d).ok());
        auto r = doc::load(s.dir / "t.vorbell");
        if (!c.message) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, d);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.message);
        }
    }
}

TEST(ProjectFile, LoadFailures) {
    Scratch s;
    auto missing = doc::load(s.dir / "nope.vorbell");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), std::strerror(ENOENT));
    std::string bad = kNewDocText;
    // Two characters are replaced, so the name becomes M, the byte 0xff and " Track". That byte
    // cannot occur in UTF-8, and the load stops with this message before any parsing error.
    bad.replace(bad.find("My Track"), 2, "M\xff");
    spit(s.dir / "bad.vorbell", bad);
    auto utf = doc::load(s.dir / "bad.vorbell");
    ASSERT_FALSE(utf.ok());
    EXPECT_EQ(utf.error(), "stream did not contain valid UTF-8");
    spit(s.dir / "comma.vorbell",
         "(\n    meta: (name: \"\", author: \"\", country: \"\", city: \"\")\n    roads: [],\n)");
    auto comma = doc::load(s.dir / "comma.vorbell");
    ASSERT_FALSE(comma.ok());
    EXPECT_EQ(comma.error(), "3:5: Expected comma");

    // Nothing but a regular file of at most kMaxFileBytes is read: a FIFO
    // without a writer never blocks, and a sparse file one byte too large is
    // refused from its size.
    const auto fifo = s.dir / "pipe.vorbell";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = s.dir / "huge.vorbell";
    spit(huge, "");
    std::filesystem::resize_file(huge, doc::kMaxFileBytes + 1);
    // The first entry names std::pair and so fixes the element type as a path and a C string; the
    // other braced entries convert to it. The device /dev/zero has no end, so it must be refused
    // by its file type and not by reading.
    for (const auto& [path, message] : {std::pair{fifo, "not a regular file"},
                                        {"/dev/zero", "not a regular file"},
                                        {huge, "larger than 1073741824 bytes"}}) {
        SCOPED_TRACE(path);
        auto r = doc::load(path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), message);
    }
}

// The extension, if there is one, is replaced by .vorbell.tmp, and a trailing slash or "/." is
// ignored. A leading dot does not start an extension, so .track is kept whole, but ..track splits
// into "." and ".track" and becomes ..vorbell.tmp. Paths that end in no file name, such as "/" or
// "dir/..", come back unchanged.
TEST(ProjectFile, TemporaryPath) {
    struct Case { const char* target; const char* temp; };
    const Case kCases[] = {
        {"dir/track.vorbell", "dir/track.vorbell.tmp"},
        {"dir/track", "dir/track.vorbell.tmp"},
        {"dir/track.txt", "dir/track.vorbell.tmp"},
        {"dir/a.b.vorbell", "dir/a.b.vorbell.tmp"},
        {"dir/.track", "dir/.track.vorbell.tmp"},
        {"dir/..track", "dir/..vorbell.tmp"},
        {"track.", "track.vorbell.tmp"},
        {"/x/track/", "/x/track.vorbell.tmp"},
        {"/x/track.vorbell/.", "/x/track.vorbell.tmp"},
        {"a.d/track", "a.d/track.vorbell.tmp"},
        {"", ""},
        {"/", "/"},
        {"dir/..", "dir/.."},
        {".", "."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        // The native strings are compared because path equality works element by element and would
        // overlook doubled separators.
        EXPECT_EQ(doc::temp_path(c.target).native(), c.temp);
    }
}

TEST(ProjectFile, FailedSaveLeavesTheTargetAsItWas) {
    Scratch s;
    // The folder is missing: nothing can be created.
    auto gone = doc::save(s.dir / "missing" / "track.vorbell", doc::Doc{});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), std::strerror(ENOENT));

    // A directory planted at the temporary name blocks the save; the old file stays.
    const auto target = s.dir / "track.vorbell";
    spit(target, "old");
    std::filesystem::create_directory(s.dir / "track.vorbell.tmp");
    EXPECT_FALSE(doc::save(target, doc::Doc{}).ok());
    EXPECT_EQ(slurp(target), "old");
    std::filesystem::remove(s.dir / "track.vorbell.tmp");

    // A failed rename keeps the complete temporary file: it holds the latest work.
    const auto folder_target = s.dir / "track2.vorbell";
    // The target is a directory with content, which a file cannot be renamed over. The save
    // therefore gets as far as a complete temporary file and fails in the last step.
    std::filesystem::create_directories(folder_target / "inside");
    EXPECT_FALSE(doc::save(folder_target, doc::Doc{}).ok());
    EXPECT_EQ(slurp(s.dir / "track2.vorbell.tmp"), kNewDocText);
    EXPECT_TRUE(std::filesystem::is_directory(folder_target / "inside"));

    // A leftover temporary file does not prevent the next save.
    spit(s.dir / "track.vorbell.tmp", "stale and much longer than nothing");
    // The stale file is replaced and then renamed onto the target, so neither its text nor its
    // name remains.
    ASSERT_TRUE(doc::save(target, doc::Doc{}).ok());
    EXPECT_EQ(slurp(target), kNewDocText);
    EXPECT_FALSE(std::filesystem::exists(s.dir / "track.vorbell.tmp"));
}

TEST(ProjectFile, SaveIntoReadOnlyFolderFails) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    Scratch s;
    const auto target = s.dir / "track.vorbell";
    spit(target, "old");
    // Read and execute still allow looking up names in the folder, but not creating or renaming
    // any. The target itself stays writable, so the failure shows that the save needs a new file
    // beside it.
    std::filesystem::permissions(s.dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    Status st = doc::save(target, doc::Doc{});
    // The permissions are restored before the first assertion. A failed ASSERT leaves the function
    // at once, and the scratch folder could not then be emptied.
    std::filesystem::permissions(s.dir, std::filesystem::perms::owner_all);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), std::strerror(EACCES));
    EXPECT_EQ(slurp(target), "old");
}

TEST(ProjectFile, LinkAtTheTemporaryNameIsNotFollowed) {
    Scratch s;
    const auto victim = s.dir / "victim.txt";
    spit(victim, "precious");
    std::filesystem::create_symlink(victim, s.dir / "track.vorbell.tmp");
    const auto target = s.dir / "track.vorbell";
    // The save has to put a new file in place of the link. Writing through it would overwrite
    // victim.txt, and renaming the link itself would turn the target into a link, which the checks
    // below rule out.
    ASSERT_TRUE(doc::save(target, doc::Doc{}).ok());
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(slurp(target), kNewDocText);
    // symlink_status looks at the link itself, so even a link whose destination is gone would
    // count as present.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(s.dir / "track.vorbell.tmp")));
}

}  // namespace
