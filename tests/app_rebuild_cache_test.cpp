// The incremental scene rebuild: every published list of a rebuild that
// reuses the pieces of the last one equals, byte for byte, what a rebuild
// from nothing gives; keys see every field; the memory holds one rebuild.
#include "app_harness.hpp"

#include "app/rebuild_cache.hpp"
#include "bridge.hpp"
#include "checks.hpp"
#include "dressing.hpp"
#include "export/track.hpp"
#include "furniture.hpp"
#include "lap.hpp"
#include "props.hpp"
#include "racing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

using harness::Harness;

const std::string kData = VORBELL_TEST_DATA;

doc::Doc track(const char* name) {
    return doc::load(kData + "/" + name + ".vorbell").value();
}

// ---------------------------------------------------------------- a rebuild from nothing

// What a rebuild publishes, made the plain way: the document's own as-built
// copy and the module functions, in the rebuild's order, nothing kept.
struct Published {
    doc::Doc doc;  // the markers after following their crossings
    // The layout index after clamping, which the app's selected_layout must match after its own
    // rebuild.
    size_t layout = 0;
    std::vector<render::SceneMesh> meshes;
    std::vector<export_::kn5::Dummy> markers;
    std::vector<checks::Issue> issues;
    std::vector<bridge::Crossing> crossings;
    std::vector<app::LinePoint> racing_line;
    std::vector<doc::Road> built_roads;
    std::vector<std::vector<road::Sample>> built_samples;
    std::vector<doc::Prop> built_props;
};

// Lifts a flat mesh 2 cm off the surface it lies on. The heights are compared bit by bit with the
// app's, so the lift has to be this same single float addition; adding it in two parts could round
// differently.
render::SceneMesh raised(mesh::Mesh m, material::Mat mat, float opacity = 1.0f) {
    for (mesh::Vertex& v : m.vertices) v.pos.y += 0.02f;
    return {std::move(m), std::move(mat), std::nullopt, 0.0f, 0.0f, opacity, false};
}

// Takes the document by value because the markers move in it. The meshes must be pushed in the
// app's order (furniture, markings, props, the overlay of unused road), since expect_same compares
// the two lists index by index.
Published afresh(doc::Doc d, size_t layout, bool racing_line, props::Library& library) {
    Published p;
    // Comes before built(), so that the as-built roads are lifted at the place the markers have
    // moved to, not where they stood before the edit.
    bridge::follow(d);
    const doc::Doc built = d.built();
    // Clamps to the last layout: index 2 of two layouts becomes 1. The empty case is handled apart
    // because size() - 1 would wrap round to a huge number.
    p.layout = std::min(layout, built.layouts.empty() ? size_t(0) : built.layouts.size() - 1);
    // Markers can fail, for example on a document without a usable road. The list then stays
    // empty, and the steps below carry on with it instead of stopping.
    auto markers = export_::track::gameplay_markers(built, p.layout);
    if (markers) p.markers = *markers;
    for (section::Part& part : furniture::track_parts(built, p.layout, p.markers))
        p.meshes.push_back(raised(std::move(part.mesh), std::move(part.mat)));
    // Only the paint settings are read from this road, the first main one in the document. Without
    // a main road there are no markings, and the mesh list is one shorter.
    const auto main = std::find_if(d.roads.begin(), d.roads.end(),
                                   [](const doc::Road& r) { return r.kind == doc::RoadKind::Main; });
    if (main != d.roads.end())
        p.meshes.push_back(
            raised(dressing::markings(export_::track::visible_markings(p.markers, main->profile.paint)),
                   material::Mat::asset("paint_white")));
    for (props::SceneryMesh& m : props::scenery_meshes(library, built.props, built.images))
        p.meshes.push_back({std::move(m.mesh), std::move(m.mat), std::nullopt, 0.0f, 0.0f, 1.0f, false});
    const auto samples = export_::track::sample_roads(built.roads);
    const auto lap = lap::lap(built, samples, built.layout(p.layout));
    if (lap) {
        // Darkens the stretches that the chosen layout does not drive. An empty overlay is not
        // pushed, because an extra empty mesh would change the count that expect_same asserts
        // first.
        mesh::Mesh overlay = app::unused_overlay(samples, lap->skipped);
        if (!overlay.empty()) {
            material::Mat mat{material::Mat::Simple{material::TexRef::solid({0.06f, 0.06f, 0.08f, 1.0f}),
                                                    std::nullopt, false}};
            p.meshes.push_back({std::move(overlay), std::move(mat), std::nullopt, 0.0f, 0.0f, 0.6f, false});
        }
    }
    p.issues = checks::run(built, library);
    // Of the file's own records, as the editor lists them: errors after the
    // other errors, then what is left out first among the warnings.
    for (std::vector<checks::Issue> more : {checks::out_of_range(d), checks::left_out(d, library)}) {
        // Searched again on each pass, as insert invalidates iterators and the first pass moves
        // the boundary. With errors E1 E2 and warning W1, adding error E3 and then warning W0
        // gives E1 E2 E3 W0 W1.
        const auto at = std::find_if(p.issues.begin(), p.issues.end(), [](const auto& i) { return !i.error; });
        p.issues.insert(at, more.begin(), more.end());
    }
    p.crossings = bridge::crossings(built.roads);
    if (racing_line && lap) {
        // A copy, because the last sample may be removed, while the lap itself is const.
        std::vector<road::Sample> points = lap->samples;
        // A closed lap is handed over without its last sample, with the closed flag saying that
        // the end joins the start. The test for empty is needed because pop_back on an empty
        // vector is undefined.
        if (lap->closed && !points.empty()) points.pop_back();
        const racing::Line line = racing::line(points, lap->closed);
        // Points and speeds are parallel lists, one speed for each point.
        for (size_t i = 0; i < line.points.size(); ++i)
            p.racing_line.push_back({line.points[i], line.speeds[i]});
    }
    p.built_roads = built.roads;
    p.built_samples = samples;
    p.built_props = built.props;
    // Last on purpose: main is an iterator into d.roads, and the checks above read d, so the
    // document can be moved out only when nothing uses it any more.
    p.doc = std::move(d);
    return p;
}

// ---------------------------------------------------------------- byte for byte

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    // Comparing memory is sound only for types without padding, whose bytes could differ at
    // random. The trait proves that for integers but is false for types holding floats, so the
    // three float records are let in by name and the size check below covers them.
    static_assert(std::has_unique_object_representations_v<T> || std::is_same_v<T, mesh::Vertex> ||
                  std::is_same_v<T, app::LinePoint> || std::is_same_v<T, road::Sample>);
    // The empty case is answered before memcmp, because data() of an empty vector may be null and
    // memcmp must not be given a null pointer even for zero bytes.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}
// Floats (and one 64-bit index) without padding.
static_assert(sizeof(mesh::Vertex) == 44 && sizeof(app::LinePoint) == 16 && sizeof(road::Sample) == 64);

// Comparing the bits is stricter than == in one way and looser in another: 0 and -0 differ, while
// a NaN equals a NaN with the same bits. Both matter here, as some test documents hold values that
// are not finite.
uint32_t bits(float v) {
    return std::bit_cast<uint32_t>(v);
}
bool same(float a, float b) {
    return bits(a) == bits(b);
}
bool same(Vec2 a, Vec2 b) {
    return same(a.x, b.x) && same(a.z, b.z);
}
bool same(Vec3 a, Vec3 b) {
    return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z);
}

// Records compare by a key over every field's bytes, and by value.
uint64_t key_of(const std::vector<doc::Road>& roads) {
    // The text given to the key only labels what is hashed. Both sides of a comparison go through
    // this same function, so equal keys mean equal fields, apart from a chance collision.
    app::Key k("test roads");
    app::add(k, roads);
    return k.done();
}
uint64_t key_of(const std::vector<doc::Prop>& props) {
    app::Key k("test props");
    app::add(k, props);
    return k.done();
}

// Every difference between what the app published and a rebuild from nothing.
void expect_same(const app::App& a, const Published& p) {
    // The ASSERT lines leave only this function, not the test that called it. A caller that loops
    // has to look at HasFatalFailure itself if it wants to stop.
    EXPECT_EQ(a.selected_layout, p.layout);
    EXPECT_EQ(a.doc, p.doc);
    // Checked besides the comparison by value because that one takes 0 and -0 as equal, and the
    // sign of a zero kept from an older rebuild would slip through.
    EXPECT_EQ(key_of(a.doc.roads), key_of(p.doc.roads));
    ASSERT_EQ(a.doc.bridges.size(), p.doc.bridges.size());
    for (size_t i = 0; i < p.doc.bridges.size(); ++i) {
        EXPECT_TRUE(same(a.doc.bridges[i].at, p.doc.bridges[i].at));
        EXPECT_TRUE(same(a.doc.bridges[i].over, p.doc.bridges[i].over));
    }

    const std::vector<render::SceneMesh>& meshes = *a.scene->meshes;
    // Fatal, since the loop below indexes both lists with one counter. The same holds for the
    // other size checks in this function.
    ASSERT_EQ(meshes.size(), p.meshes.size());
    for (size_t i = 0; i < meshes.size(); ++i) {
        SCOPED_TRACE("static mesh " + std::to_string(i));
        const render::SceneMesh& m = meshes[i];
        const render::SceneMesh& e = p.meshes[i];
        EXPECT_TRUE(same_bytes(m.mesh.vertices, e.mesh.vertices));
        EXPECT_TRUE(same_bytes(m.mesh.indices, e.mesh.indices));
        EXPECT_EQ(m.mat, e.mat);
        // The key is compared as well as the value, so a material that is equal but hashes
        // differently also shows up.
        EXPECT_EQ(m.mat.key(), e.mat.key());
        EXPECT_TRUE(m.lod == e.lod && same(m.gloss, e.gloss) && same(m.metalness, e.metalness) &&
                    same(m.opacity, e.opacity) && m.grid == e.grid);
    }

    ASSERT_EQ(a.markers.size(), p.markers.size());
    for (size_t i = 0; i < p.markers.size(); ++i) {
        EXPECT_EQ(a.markers[i].name, p.markers[i].name);
        EXPECT_EQ(std::memcmp(&a.markers[i].matrix, &p.markers[i].matrix, sizeof p.markers[i].matrix), 0);
    }
    ASSERT_EQ(a.issues.size(), p.issues.size());
    for (size_t i = 0; i < p.issues.size(); ++i) {
        EXPECT_EQ(a.issues[i].message, p.issues[i].message);
        EXPECT_EQ(a.issues[i].error, p.issues[i].error);
        // Fatal because the next lines dereference both positions once the expected one is there.
        ASSERT_EQ(bool(a.issues[i].position), bool(p.issues[i].position));
        if (p.issues[i].position) {
            EXPECT_TRUE(same(*a.issues[i].position, *p.issues[i].position));
        }
    }
    ASSERT_EQ(a.crossings.size(), p.crossings.size());
    for (size_t i = 0; i < p.crossings.size(); ++i) {
        const bridge::Crossing& c = a.crossings[i];
        const bridge::Crossing& e = p.crossings[i];
        EXPECT_TRUE(c.road_a == e.road_a && same(c.dir_a, e.dir_a) && same(c.s_a, e.s_a) &&
                    same(c.y_a, e.y_a) && same(c.width_a, e.width_a) && c.road_b == e.road_b &&
                    same(c.dir_b, e.dir_b) && same(c.s_b, e.s_b) && same(c.y_b, e.y_b) &&
                    same(c.width_b, e.width_b) && same(c.pos, e.pos));
    }
    EXPECT_TRUE(same_bytes(a.racing_line, p.racing_line));
    EXPECT_EQ(a.built_roads, p.built_roads);
    EXPECT_EQ(key_of(a.built_roads), key_of(p.built_roads));
    ASSERT_EQ(a.built_samples.size(), p.built_samples.size());
    for (size_t r = 0; r < p.built_samples.size(); ++r)
        EXPECT_TRUE(same_bytes(a.built_samples[r], p.built_samples[r]));
    EXPECT_EQ(a.built_props, p.built_props);
    EXPECT_EQ(key_of(a.built_props), key_of(p.built_props));
}

// ---------------------------------------------------------------- random edits

// Deterministic draws on every standard library: no distributions.
struct Draw {
    std::mt19937_64 rng;
    explicit Draw(uint64_t seed) : rng(seed) {}
    // For n == 0 it returns 0 without drawing, which avoids a division by zero but is no valid
    // index, so callers check for empty lists first. Skipping the draw also shifts the sequence,
    // in the same way on every run.
    size_t below(size_t n) { return n == 0 ? 0 : size_t(rng() % n); }
    // The shift leaves 24 bits, as many as a float holds exactly, and dividing by 2^24 scales them
    // to below 1. For in(-20, 20) a draw of 2^23 gives -20 + 40 * 0.5 = 0.
    float in(float lo, float hi) { return lo + (hi - lo) * float(rng() >> 40) / float(uint64_t(1) << 24); }
    bool coin() { return rng() & 1; }
};

doc::Style some_style(Draw& d) {
    // The bounds given to below must not exceed the number of values in each enum, as the result
    // is cast without a check. The right verge's width and other fields not set here keep their
    // defaults.
    doc::Style s;
    s.left.verge = doc::Verge(d.below(9));
    s.left.verge_m = d.in(0, 12);
    s.left.barrier = doc::Barrier(d.below(6));
    s.right.verge = doc::Verge(d.below(9));
    s.right.barrier = doc::Barrier(d.below(6));
    s.kerb = doc::KerbStyle(d.below(4));
    s.kerb_shape = doc::KerbShape(d.below(4));
    s.kerb_raised = d.coin();
    return s;
}

// One random change of the document, as a panel or tool would make it.
void change(doc::Doc& doc, Draw& d, const std::vector<bridge::Crossing>& crossings) {
    // Picks a road, or null without drawing when there is none. The pointer goes into doc.roads,
    // so it is good only until a road is added or removed.
    auto road = [&]() -> doc::Road* {
        return doc.roads.empty() ? nullptr : &doc.roads[d.below(doc.roads.size())];
    };
    // Twelve kinds, 0 to 11, the last of them being the default branch. A new case needs a larger
    // bound here or it is never drawn.
    switch (d.below(12)) {
        case 0:  // a point added between two others
            if (doc::Road* r = road(); r && r->points.size() >= 2) {
                // The last point is left out of the draw so that i + 1 exists. The new point
                // copies width, bank and style from point i and sits halfway to the next, up to 5
                // m aside in x and z.
                const size_t i = d.below(r->points.size() - 1);
                doc::CtrlPt p = r->points[i];
                p.pos = (r->points[i].pos + r->points[i + 1].pos) * 0.5f + Vec3{d.in(-5, 5), 0, d.in(-5, 5)};
                r->points.insert(r->points.begin() + ptrdiff_t(i + 1), p);
            }
            break;
        case 1:  // a point removed
            // A road keeps at least two points through this edit.
            if (doc::Road* r = road(); r && r->points.size() > 2)
                r->points.erase(r->points.begin() + ptrdiff_t(d.below(r->points.size())));
            break;
        case 2:  // a new road beside a stretch of another, or across it
            if (doc::Road* from = road(); from && from->points.size() >= 3) {
                doc::Road r;
                r.kind = doc::RoadKind(d.below(3));
                const size_t a = d.below(from->points.size() - 2);
                // Braced values are evaluated from left to right, so the three draws come in the
                // same order with every compiler. As plain function arguments their order would be
                // open, and a seed would not give the same edits everywhere.
                const Vec3 shift{d.in(-40, 40), d.in(0, 2), d.in(-40, 40)};
                // The bound is drawn afresh on each pass. The first two passes are certain,
                // because a + 2 is at most the last index; the fifth point needs a draw of 3, and
                // a sixth cannot happen. The new road thus has two to five points.
                for (size_t i = a; i < std::min(a + 2 + d.below(4), from->points.size()); ++i) {
                    doc::CtrlPt p = from->points[i];
                    p.pos = p.pos + shift;
                    r.points.push_back(p);
                }
                // Adding to the list may move all roads and leave from dangling, so the points are
                // copied before this.
                doc.roads.push_back(std::move(r));
            }
            break;
        case 3:  // a road removed
            // The last road is kept. The layouts' shortcut indices are not adjusted here, so
            // afterwards they may name another road or none, and both rebuilds have to deal with
            // that alike.
            if (doc.roads.size() > 1)
                doc.roads.erase(doc.roads.begin() + ptrdiff_t(d.below(doc.roads.size())));
            break;
        case 4:  // a road's style
            if (doc::Road* r = road()) {
                switch (d.below(6)) {
                    case 0:
                        r->profile.kerbs = !r->profile.kerbs;
                        break;
                    case 1:
                        r->profile.verge_m = d.in(0, 15);
                        break;
                    case 2:
                        r->profile.style = d.coin() ? std::optional(some_style(d)) : std::nullopt;
                        break;
                    case 3: {
                        doc::Paint& p = r->profile.paint;
                        bool* flags[] = {&p.edge_lines, &p.start_line, &p.grid_boxes};
                        // A reference to the chosen flag, so the flip below reaches the document
                        // itself and not a copy.
                        bool& f = *flags[d.below(3)];
                        f = !f;
                        break;
                    }
                    case 4:
                        r->profile.runoff = d.coin() ? std::optional(doc::Runoff{}) : std::nullopt;
                        break;
                    default:
                        if (!r->points.empty()) r->points[d.below(r->points.size())].style = some_style(d);
                }
            }
            break;
        case 5:  // widths and banks
            if (doc::Road* r = road(); r && !r->points.empty()) {
                doc::CtrlPt& p = r->points[d.below(r->points.size())];
                if (d.coin())
                    p.width = d.in(6, 16);
                else
                    p.bank_deg = d.in(-15, 15);
            }
            break;
        case 6: {  // layouts
            const size_t n = doc.roads.size();
            if (doc.layouts.empty() || d.coin()) {
                doc::Layout l;
                l.name = "L" + std::to_string(doc.layouts.size());
                // Only roads of the shortcut kind are offered, each with an even chance, so the
                // new layout may take none, some or all of them.
                for (size_t r = 0; r < n; ++r)
                    if (doc.roads[r].kind == doc::RoadKind::Shortcut && d.coin()) l.shortcuts.push_back(r);
                l.start_m = d.coin() ? 0.0f : d.in(0, 300);
                l.pit_lane = d.coin();
                doc.layouts.push_back(l);
            } else if (d.coin()) {
                doc.layouts.erase(doc.layouts.begin() + ptrdiff_t(d.below(doc.layouts.size())));
            } else {
                doc.layouts[d.below(doc.layouts.size())].pits = uint32_t(1 + d.below(12));
            }
            break;
        }
        case 7: {  // props
            const char* kinds[] = {"gen/tyre_stack", "gen/marshal_post", "zindle/pylon",
                                   "gen/grandstand_small"};
            // With no props the first branch is certain, so the two below always have something to
            // move or erase.
            if (doc.props.empty() || d.coin()) {
                doc::Prop p;
                p.model = kinds[d.below(4)];
                p.pos = {d.in(-100, 200), 0, d.in(-100, 250)};
                p.solid = d.coin();
                doc.props.push_back(p);
            } else if (d.coin()) {
                doc.props[d.below(doc.props.size())].pos.x += d.in(-10, 10);
            } else {
                doc.props.erase(doc.props.begin() + ptrdiff_t(d.below(doc.props.size())));
            }
            break;
        }
        case 8:  // the automatic props
            if (d.coin())
                doc.auto_billboards = !doc.auto_billboards;
            else
                doc.night = doc.night ? std::nullopt : std::optional(doc::Night{d.in(20, 80)});
            break;
        case 9:  // bridge markers
            // A marker is placed on a crossing that the last rebuild found, with either of its two
            // roads going over. With neither crossings nor markers this kind changes nothing, and
            // the edit goes through with an equal document.
            if (!crossings.empty() && (doc.bridges.empty() || d.coin())) {
                const bridge::Crossing& c = crossings[d.below(crossings.size())];
                doc.bridges.push_back({c.pos, d.coin() ? c.dir_a : c.dir_b, d.in(3, 7)});
            } else if (!doc.bridges.empty()) {
                doc.bridges.erase(doc.bridges.begin() + ptrdiff_t(d.below(doc.bridges.size())));
            }
            break;
        case 10: {  // furniture
            bool* flags[] = {&doc.furniture.start_gantry, &doc.furniture.braking_boards,
                             &doc.furniture.corner_signs, &doc.furniture.marshal_posts,
                             &doc.furniture.pit_wall,     &doc.furniture.pit_signs};
            bool& f = *flags[d.below(6)];
            f = !f;
            break;
        }
        default:  // the name
            // Switches between a named and an unnamed track, so that both states come up in a long
            // run.
            doc.meta.name = doc.meta.name.empty() ? "Named" : "";
    }
}

// Runs `steps` random edits on the document through the app's own paths
// (edit transactions, drags, undo and redo, layout choice, the racing line)
// and compares every rebuild with one from nothing.
void random_edits(doc::Doc start, uint64_t seed, size_t steps) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(start);
    // The expected side has a library of its own, so nothing the app has loaded or kept can reach
    // it.
    props::Library library;
    Draw d(seed);
    for (size_t step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // The document as the rebuild receives it. It has to be noted before the app runs, because
        // afterwards a.doc already has its bridge markers moved, and feeding that to afresh would
        // hide a wrong move.
        doc::Doc input = a.doc;
        // Of eight equal draws three are drag frames, one each undo, redo and a switch of layout
        // or racing line, and two, 6 and 7, are document changes.
        switch (d.below(8)) {
            case 0:
            case 1:
            case 2:  // a drag frame: the point moves, the scene follows, no undo step
                if (doc::Road* r = a.doc.roads.empty() ? nullptr : &a.doc.roads[d.below(a.doc.roads.size())];
                    r && !r->points.empty()) {
                    r->points[d.below(r->points.size())].pos +=
                        Vec3{d.in(-20, 20), d.in(-1, 1), d.in(-20, 20)};
                }
                // Taken again after the point was moved, since the drag writes into a.doc directly
                // and not through an edit.
                input = a.doc;
                a.rebuild_scene();
                break;
            case 3:
                // The step to be restored is read before undo() pops it. With an empty stack undo
                // does nothing, and the published scene must still match the document as it
                // stands.
                if (!a.history.undo_stack.empty()) input = a.history.undo_stack.back();
                a.undo();
                break;
            case 4:
                if (!a.history.redo_stack.empty()) input = a.history.redo_stack.back();
                a.redo();
                break;
            case 5:  // a layout chosen, or the racing line switched
                // The range goes one past the last index, so the rebuild's clamping is tried as
                // well.
                if (d.coin())
                    a.selected_layout = d.below(a.doc.layouts.size() + 1);
                else
                    a.show_racing_line = !a.show_racing_line;
                a.rebuild_scene();
                break;
            default: {
                // Draws on a copy outside the edit, so the same finished document goes to the app
                // and to afresh, with no random draw inside the callback.
                change(input, d, a.crossings);
                const doc::Doc next = input;
                a.edit([&](doc::Doc& doc) { doc = next; });
            }
        }
        // The layout index is read after the app's rebuild, which has clamped it by then; afresh
        // clamps once more, and expect_same compares the two.
        const Published expected = afresh(input, a.selected_layout, a.show_racing_line, library);
        expect_same(a, expected);
        // Stops at the first fatal difference, as the later steps build on the same state and
        // would only repeat it.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The kart circuit with a pit lane beside its start straight, a shortcut
// across its infield and a layout that takes it (every road about 100 m):
//
//      z=0  ------------ main straight ------------>
//      z=-14  pit lane  (-25 .. 95)
//      shortcut (60, 80) -> (10, 60) -> (-30, 30) across the loop
doc::Doc small_circuit() {
    doc::Doc d = track("kart");
    d.pits = 4;
    // Pushed before the shortcut, so the pit lane is road 1 and the shortcut road 2. The edits by
    // road number and the {2} in the layout named "Short" rely on that order.
    doc::Road pit;
    pit.kind = doc::RoadKind::Pit;
    for (const Vec3 p : {Vec3{-25, 0, -14}, Vec3{20, 0, -14}, Vec3{60, 0, -14}, Vec3{95, 0, -12}})
        pit.points.push_back({p, 6.0f, 0.0f, std::nullopt});
    doc::Road shortcut;
    shortcut.kind = doc::RoadKind::Shortcut;
    for (const Vec3 p : {Vec3{60, 0, 80}, Vec3{10, 0, 60}, Vec3{-30, 0, 30}})
        shortcut.points.push_back({p, 8.0f, 0.0f, std::nullopt});
    d.roads.push_back(pit);
    d.roads.push_back(shortcut);
    d.layouts = {{"Full", {}, 0.0f, 4, true}, {"Short", {2}, 0.0f, 4, true}};
    return d;
}

// One edit of each kind of input the rebuild reads, each made on top of a
// rebuild of the same starting document, so that everything the edit leaves
// alone comes from the memory.
TEST(RebuildCache, EveryKindOfEditAfterAWarmRebuild) {
    using Edit = std::function<void(doc::Doc&)>;
    auto road = [](size_t r, std::function<void(doc::Road&)> f) -> Edit {
        // Captures r and f by value, because the returned edit is called long after the arguments
        // of this helper are gone.
        return [r, f](doc::Doc& d) { f(d.roads[r]); };
    };
    doc::Style style;
    style.left.barrier = doc::Barrier::Armco;
    style.right.verge = doc::Verge::Gravel;
    const doc::Prop prop{"gen/tyre_stack", {30, 0, 10}, {}, {1, 1, 1}, true, std::nullopt};
    // The bytes are no picture, so this case also covers an image that cannot be decoded.
    const doc::PackedImage image{"img1", "one.png", std::make_shared<const std::string>("not a picture")};
    // With x not a number this prop cannot be placed. Its cases check that a rebuild reusing older
    // pieces leaves out the same prop and reports it just as a rebuild from nothing does.
    const doc::Prop nan_prop{"zindle/tent", {NAN, 0, 0}, {}, {1, 1, 1}, false, std::nullopt};
    struct Case {
        const char* name;
        Edit edit;
    };
    const Case cases[] = {
        {"nothing", [](doc::Doc&) {}},
        {"a main-road point moves", road(0, [](doc::Road& r) { r.points[3].pos.x += 6; })},
        {"a main-road point rises", road(0, [](doc::Road& r) { r.points[3].pos.y += 2; })},
        {"a pit-lane point moves", road(1, [](doc::Road& r) { r.points[1].pos.z -= 3; })},
        {"a shortcut point moves", road(2, [](doc::Road& r) { r.points[1].pos.x += 5; })},
        {"a width", road(0, [](doc::Road& r) { r.points[5].width = 11; })},
        {"a bank", road(0, [](doc::Road& r) { r.points[5].bank_deg = 8; })},
        {"a point's style", road(0, [&](doc::Road& r) { r.points[4].style = style; })},
        {"the road's style", road(0, [&](doc::Road& r) { r.profile.style = style; })},
        {"kerbs off", road(0, [](doc::Road& r) { r.profile.kerbs = false; })},
        {"verges", road(1, [](doc::Road& r) { r.profile.verge_m = 2; })},
        {"walls", road(0, [](doc::Road& r) { r.profile.wall = true; })},
        {"the asphalt", road(0, [](doc::Road& r) { r.profile.asphalt = "asphalt_light"; })},
        {"no edge lines", road(0, [](doc::Road& r) { r.profile.paint.edge_lines = false; })},
        {"no start line", road(0, [](doc::Road& r) { r.profile.paint.start_line = false; })},
        {"no grid boxes", road(0, [](doc::Road& r) { r.profile.paint.grid_boxes = false; })},
        {"run-off", road(0, [](doc::Road& r) { r.profile.runoff = doc::Runoff{}; })},
        {"the pit lane not joined", road(1, [](doc::Road& r) { r.profile.join_track = false; })},
        {"the shortcut made a pit lane", road(2, [](doc::Road& r) { r.kind = doc::RoadKind::Pit; })},
        {"the loop opened", road(0, [](doc::Road& r) { r.closed = false; })},
        {"a far road added",
         [](doc::Doc& d) {
             // More than half a kilometre from the circuit, so the new road touches no other and
             // the pieces of the existing roads are unaffected by it.
             doc::Road r;
             for (const Vec3 p : {Vec3{600, 0, 600}, Vec3{700, 0, 620}, Vec3{800, 0, 600}})
                 r.points.push_back({p, 8.0f, 0.0f, std::nullopt});
             d.roads.push_back(r);
         }},
        {"the shortcut removed", [](doc::Doc& d) { d.roads.pop_back(); }},
        {"the roads reordered", [](doc::Doc& d) { std::swap(d.roads[1], d.roads[2]); }},
        {"the layout's start", [](doc::Doc& d) { d.layouts[1].start_m = 40; }},
        {"the layout's pits", [](doc::Doc& d) { d.layouts[1].pits = 3; }},
        {"the layout's pit lane", [](doc::Doc& d) { d.layouts[1].pit_lane = false; }},
        {"the layout's name", [](doc::Doc& d) { d.layouts[1].name = "Club"; }},
        {"the layout's shortcuts", [](doc::Doc& d) { d.layouts[1].shortcuts = {}; }},
        {"another layout's grid too long", [](doc::Doc& d) { d.layouts[0].pits = 32; }},
        {"no layouts", [](doc::Doc& d) { d.layouts.clear(); }},
        {"the document's pits", [](doc::Doc& d) { d.pits = 2; }},
        {"a prop", [&](doc::Doc& d) { d.props.push_back(prop); }},
        {"an image", [&](doc::Doc& d) { d.images.push_back(image); }},
        {"billboards", [](doc::Doc& d) { d.auto_billboards = true; }},
        {"lamps", [](doc::Doc& d) { d.night = doc::Night{}; }},
        {"a bridge marker", [](doc::Doc& d) { d.bridges.push_back({{-5, 40}, {1, 0}, 5.0f}); }},
        {"no gantry", [](doc::Doc& d) { d.furniture.start_gantry = false; }},
        {"no boards", [](doc::Doc& d) { d.furniture.braking_boards = false; }},
        {"no corner signs", [](doc::Doc& d) { d.furniture.corner_signs = false; }},
        {"no marshals", [](doc::Doc& d) { d.furniture.marshal_posts = false; }},
        {"no pit wall", [](doc::Doc& d) { d.furniture.pit_wall = false; }},
        {"no pit signs", [](doc::Doc& d) { d.furniture.pit_signs = false; }},
        {"no name", [](doc::Doc& d) { d.meta.name = " "; }},
        {"trees", [](doc::Doc& d) { d.trees.per_ha = 40; }},
        {"a prop not finite", [&](doc::Doc& d) { d.props.insert(d.props.begin(), nan_prop); }},
        {"the prop made not finite", [](doc::Doc& d) { d.props[0].scale.y = INFINITY; }},
        {"lamps, billboards and a prop not finite",
         [&](doc::Doc& d) {
             // Inserted in front, so props[0] is now the bad one and the good prop moves to index
             // 1. A piece remembered by its position in the list would be matched with the wrong
             // prop here.
             d.props.insert(d.props.begin(), nan_prop);
             d.night = doc::Night{};
             d.auto_billboards = true;
         }},
        {"lamps, billboards and the prop made not finite",
         [](doc::Doc& d) {
             // Damages the only prop in its rotation this time, not its position, so nothing that
             // is placed by hand is left and the lamps and billboards remain.
             d.props[0].rot.w = NAN;
             d.night = doc::Night{};
             d.auto_billboards = true;
         }},
    };
    doc::Doc base = small_circuit();
    base.props = {prop};
    // Moves the document's own prop to z = 60, away from the one that the case "a prop" adds at z
    // = 10, so that case ends with two props in different places.
    base.props[0].pos.z = 60;
    Harness h;
    app::App& a = *h.app;
    props::Library library;
    // Left on for all cases, so the racing line is built and compared too.
    a.show_racing_line = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Chosen again for each case because the case without layouts leaves the index at 0.
        // Layout 1 is the one that takes the shortcut, so edits to road 2 reach the lap.
        a.selected_layout = 1;
        // Fills the memory with the pieces of the unedited circuit. One app serves all cases, so
        // this also has to get back from whatever the case before left.
        a.set_doc(base);
        doc::Doc input = a.doc;
        c.edit(input);
        a.edit([&](doc::Doc& d) { d = input; });
        // Passes 1 even where the case removed all layouts; afresh clamps it to 0, as the app must
        // have done.
        expect_same(a, afresh(input, 1, true, library));
    }
}

// Every field of a road changes its key; only what sampling reads changes
// the key of its samples, so a restyled road keeps its samples.
TEST(RebuildCache, RoadKeysSeeEveryField) {
    doc::Road base;
    base.points = {{{0, 0, 0}, 10, 0, std::nullopt}, {{50, 0, 0}, 10, 0, std::nullopt}};
    using Change = std::function<void(doc::Road&)>;
    struct Case {
        const char* name;
        Change change;
        // Whether the key of the samples has to change as well.
        bool samples;
    };
    const Case cases[] = {
        {"kind", [](doc::Road& r) { r.kind = doc::RoadKind::Pit; }, false},
        {"closed", [](doc::Road& r) { r.closed = true; }, true},
        {"a point's position", [](doc::Road& r) { r.points[1].pos.z = 1; }, true},
        {"a point's position, -0", [](doc::Road& r) { r.points[0].pos.y = -0.0f; }, true},
        {"a point's width", [](doc::Road& r) { r.points[1].width = 9; }, true},
        {"a point's bank", [](doc::Road& r) { r.points[1].bank_deg = 3; }, true},
        {"a point's style", [](doc::Road& r) { r.points[1].style = doc::Style{}; }, false},
        {"a point more", [](doc::Road& r) { r.points.push_back(r.points.back()); }, true},
        {"kerbs", [](doc::Road& r) { r.profile.kerbs = false; }, false},
        {"verges", [](doc::Road& r) { r.profile.verge_m = 3; }, false},
        {"wall", [](doc::Road& r) { r.profile.wall = true; }, false},
        {"style", [](doc::Road& r) { r.profile.style = doc::Style{}; }, false},
        {"style's barrier", [](doc::Road& r) { r.profile.style = doc::Style{{}, {.barrier = doc::Barrier::Tyres}}; }, false},
        {"asphalt", [](doc::Road& r) { r.profile.asphalt = "asphalt_light"; }, false},
        {"paint", [](doc::Road& r) { r.profile.paint.grid_boxes = false; }, false},
        {"run-off", [](doc::Road& r) { r.profile.runoff = doc::Runoff{}; }, false},
        {"join", [](doc::Road& r) { r.profile.join_track = false; }, false},
        {"a lift", [](doc::Road& r) { r.profile.lifts.push_back({20, 5, 10, 80, 0}); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc::Road changed = base;
        c.change(changed);
        EXPECT_NE(app::road_key(changed), app::road_key(base));
        // Checks both directions. A sample key that misses a field fails the cases marked true and
        // would hand out old samples; one that sees too much fails those marked false and would
        // sample again for a mere change of style.
        EXPECT_EQ(app::sample_key(changed) != app::sample_key(base), c.samples);
    }
}

// The memory holds what the latest rebuild used: rebuilding an unchanged
// dressed circuit keeps exactly the same pieces and publishes the same static
// list, and a new empty document leaves only the empty document's.
TEST(RebuildCache, TheMemoryHoldsOneRebuild) {
    Harness h;
    app::App& a = *h.app;
    doc::Doc d = track("grand_prix");
    d.night = doc::Night{};
    d.props.push_back({"gen/tyre_stack", {30, 0, 10}, {}, {1, 1, 1}, true, std::nullopt});
    a.set_doc(d);
    a.show_racing_line = true;
    // The circuit is rebuilt once more with a moved point. Pieces made only for the old shape must
    // be gone afterwards, or the sizes would grow with each edit.
    a.edit([](doc::Doc& doc) { doc.roads[0].points[2].pos.x += 5; });
    const app::RebuildCache& c = *a.rebuild_cache;
    auto sizes = [&] {
        // The order here is the one in which the expected list at the end of the test is written.
        return std::vector<size_t>{c.samples.size(), c.tables.size(),  c.follow.size(),    c.built.size(),
                                   c.laps.size(),    c.markers.size(), c.meshes.size(),    c.crossings.size(),
                                   c.issues.size(),  c.lines.size()};
    };
    // The document is unchanged from here on, so the sizes noted next are those of a rebuild that
    // could take everything from the memory.
    a.rebuild_scene();
    const std::vector<size_t> dressed = sizes();
    const render::MeshList list = a.scene->meshes;
    a.rebuild_scene();
    EXPECT_EQ(sizes(), dressed);
    EXPECT_EQ(a.scene->meshes, list);  // published again, not copied
    // The racing line is still switched on, so the 0 for lines at the end comes from the lap being
    // an error, not from the switch.
    a.set_doc(doc::Doc{});
    // No road: no samples, tables or racing line; one lap (an error) and its
    // markers, one group of static meshes (the props, none), one of the rest.
    EXPECT_EQ(sizes(), (std::vector<size_t>{0, 0, 0, 1, 1, 1, 1, 1, 1, 0}));
}

// Damaged copies of the kart (a prop whose position is not a number, with
// and without lamps and billboards) and their clean copies opened one after
// another in one editor: whatever was open before, the scene, the checks and
// the as-built props are those of a rebuild from nothing, and the damaged
// copy builds exactly the props of its clean copy.
TEST(RebuildCache, DamagedAndCleanCopiesOpenedInTurn) {
    const std::filesystem::path dir = harness::scratch_dir("rebuild_cache", "damaged");
    std::vector<std::filesystem::path> damaged, clean;
    for (const char* name : {"nan_prop", "nan_prop_lamps"}) {
        damaged.push_back(kData + "/hostile/" + name + ".vorbell");
        doc::Doc d = doc::load(damaged.back()).value();
        // Exactly one prop, so clearing the list removes the damage and nothing else, and the
        // clean copy is the same document without it.
        ASSERT_EQ(d.props.size(), 1u);
        d.props.clear();
        clean.push_back(dir / (std::string(name) + "_clean.vorbell"));
        ASSERT_TRUE(doc::save(clean.back(), d));
    }
    Harness h;
    app::App& a = *h.app;
    props::Library library;
    // Each of the four files comes up at least twice and after different predecessors, so a piece
    // left by the wrong one would be noticed in some pair.
    const std::filesystem::path order[] = {damaged[0], clean[0], damaged[1], clean[1], damaged[1],
                                           damaged[0], clean[1], damaged[1], clean[0], damaged[0]};
    for (const std::filesystem::path& path : order) {
        SCOPED_TRACE(path.filename().string());
        a.open_path(path);
        // Read from disk again rather than taken from the app, so the expectation does not depend
        // on what the app did when opening it.
        const doc::Doc opened = doc::load(path).value();
        ASSERT_EQ(a.doc, opened);
        expect_same(a, afresh(opened, a.selected_layout, a.show_racing_line, library));
        doc::Doc mended = opened;
        mended.props.clear();
        EXPECT_EQ(a.built_props, mended.built().props);
        // With no prop of its own left, the track has as-built props only if it has lamps. Without
        // night lighting the list must be empty, which shows that the damaged prop did not get
        // through.
        EXPECT_EQ(a.built_props.empty(), !opened.night);
    }
}

TEST(RebuildCache, RandomEditsPublishWhatARebuildFromNothingGives) {
    struct Case {
        const char* name;
        doc::Doc start;
        // The seed fixes the whole run, so a failure comes back with the same case, and the step
        // number in the trace says where.
        uint64_t seed;
        size_t steps;
    };
    const Case cases[] = {
        {"small circuit", small_circuit(), 1, 40},
        {"figure eight", track("figure_eight"), 2, 20},  // a bridge: lifts and markers that follow
        {"hill climb", track("hill_climb"), 3, 12},      // a point-to-point road
        {"grand prix", track("grand_prix"), 4, 3},       // the reference circuit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        random_edits(c.start, c.seed, c.steps);
        // A fatal failure inside random_edits leaves only that function, so it is checked again
        // here before the next track starts.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
