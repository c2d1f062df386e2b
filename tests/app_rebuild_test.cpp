// Scene rebuild: the derived lists and the published static meshes.
#include "app_harness.hpp"

#include "checks.hpp"
#include "export/track.hpp"
#include "furniture.hpp"
#include "lap.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using harness::Harness;

// VORBELL_TEST_DATA has to be defined by the build as a path without a trailing slash being
// needed, because track() adds the slash itself.
const std::string kData = VORBELL_TEST_DATA;

// Takes the bare file name, so "kart" is read from kData + "/kart.vorbell".
doc::Doc track(const char* name) {
    return doc::load(kData + "/" + name + ".vorbell").value();
}

// Recounts the parts with the app's current layout and markers, so call it only after set_doc or
// rebuild_scene has settled both. When there is a main road, the result is also the index of the
// markings mesh: with 12 parts they fill slots 0 to 11 and the markings take slot 12.
size_t part_count(const app::App& a) {
    return furniture::track_parts(a.doc.built(), a.selected_layout, a.markers).size();
}

TEST(Rebuild, AnEmptyDocumentStillPublishesANewVersion) {
    Harness h;
    app::App& a = *h.app;
    // Switched on so that the empty racing line checked below comes from the document having no
    // road, not from the line being hidden.
    a.show_racing_line = true;
    a.terrain_dirty = false;
    // The new harness app is expected to stand at generation 1, so three rebuilds give 2, 3 and 4
    // even though nothing in the document changes.
    for (uint64_t gen = 2; gen < 5; ++gen) {
        a.rebuild_scene();
        EXPECT_EQ(a.scene->meshes_gen, gen);
    }
    EXPECT_TRUE(a.scene->meshes->empty());  // no parts, no markings, no overlay
    EXPECT_TRUE(a.racing_line.empty());
    EXPECT_TRUE(a.markers.empty());
    EXPECT_TRUE(a.built_roads.empty());
    EXPECT_TRUE(a.terrain_dirty);
    EXPECT_TRUE(a.history.undo_stack.empty());
}

TEST(Rebuild, ChecksFollowTheDocument) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(track("grand_prix"));
    props::Library library;
    EXPECT_EQ(a.issues, checks::run(a.doc.built(), library));
    const bool named = std::none_of(a.issues.begin(), a.issues.end(), [](const checks::Issue& i) {
        return i.message == "The track has no name.";
    });
    EXPECT_TRUE(named);
    // A single space must count as no name. There is no explicit rebuild here: edit has to refresh
    // the issues by itself.
    a.edit([](doc::Doc& d) { d.meta.name = " "; });
    EXPECT_EQ(std::count_if(a.issues.begin(), a.issues.end(),
                            [](const checks::Issue& i) { return i.message == "The track has no name."; }),
              1);
}

TEST(Rebuild, StaticMeshesInOrderWithTheirFinish) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(track("grand_prix"));
    const doc::Doc built = a.doc.built();
    const auto parts = furniture::track_parts(built, 0, a.markers);
    // Only a reference into the published scene, so keep any rebuild or edit of the app out of the
    // rest of this test.
    const auto& meshes = *a.scene->meshes;
    // Track parts, the markings mesh, props (none), the overlay.
    ASSERT_EQ(meshes.size(), parts.size() + 2);
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i].name);
        EXPECT_EQ(meshes[i].mat, parts[i].mat);
        ASSERT_EQ(meshes[i].mesh.vertices.size(), parts[i].mesh.vertices.size());
        // Published track parts sit 0.02 higher than furniture built them. The comparison is
        // exact, so the lift has to be this same single float addition.
        EXPECT_EQ(meshes[i].mesh.vertices[0].pos.y, parts[i].mesh.vertices[0].pos.y + 0.02f);
        EXPECT_EQ(meshes[i].opacity, 1.0f);
        EXPECT_FALSE(meshes[i].lod || meshes[i].grid);
        EXPECT_EQ(meshes[i].gloss, 0.0f);
        EXPECT_EQ(meshes[i].metalness, 0.0f);
    }
    EXPECT_EQ(meshes[parts.size()].mat, material::Mat::asset("paint_white"));
    const render::SceneMesh& overlay = meshes.back();
    EXPECT_EQ(overlay.opacity, 0.6f);
    // The colour is compared through the name of its solid texture. std::get throws if the
    // overlay's material is not the Simple form.
    EXPECT_EQ(std::get<material::Mat::Simple>(overlay.mat.form).diffuse.name,
              material::TexRef::solid({0.06f, 0.06f, 0.08f, 1}).name);
    // The layout takes no shortcut: the whole shortcut road is covered.
    const auto samples = export_::track::sample_roads(built.roads);
    // Each pair of neighbouring samples gives one quad of two triangles, so 50 samples would make
    // 49 quads and 294 indices.
    EXPECT_EQ(overlay.mesh.indices.size(), 6 * (samples[2].size() - 1));
    // The as-built roads: the pit lane joined onto the main road.
    ASSERT_EQ(a.built_roads.size(), 3u);
    // The join adds points to the built copy only; the road in the document keeps its own, shorter
    // list.
    EXPECT_GT(a.built_roads[1].points.size(), a.doc.roads[1].points.size());
    EXPECT_FALSE(a.markers.empty());
}

TEST(Rebuild, PropsComeBetweenTheMarkingsAndTheOverlay) {
    Harness h;
    app::App& a = *h.app;
    doc::Doc d = track("grand_prix");
    doc::Prop p;
    p.model = "gen/grandstand";
    p.pos = {100, 0, 60};
    d.props = {p};
    doc::Prop missing = p;
    missing.model = "no/such/model.glb";  // fails to load: adds nothing
    d.props.push_back(missing);
    a.set_doc(d);
    const size_t parts = part_count(a);
    const auto expected = props::scenery_meshes(a.library, a.built_props, a.doc.images);
    ASSERT_FALSE(expected.empty());
    const auto& meshes = *a.scene->meshes;
    // Parts, one markings mesh, the props, one overlay. With 12 parts and 3 prop meshes, the props
    // take slots 13 to 15 and the overlay slot 16, 17 in all.
    ASSERT_EQ(meshes.size(), parts + 1 + expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(meshes[parts + 1 + i].mesh, expected[i].mesh);
        EXPECT_EQ(meshes[parts + 1 + i].mat, expected[i].mat);
        EXPECT_EQ(meshes[parts + 1 + i].opacity, 1.0f);
    }
    // The prop that fails to load stays in the built list, although it contributes no mesh.
    EXPECT_EQ(a.built_props.size(), 2u);
}

TEST(Rebuild, MarkingsFollowTheFirstMainRoad) {
    Harness h;
    app::App& a = *h.app;
    doc::Doc d = track("grand_prix");
    d.roads[0].profile.paint.start_line = false;
    d.roads[0].profile.paint.grid_boxes = false;
    a.set_doc(d);
    const size_t parts = part_count(a);
    ASSERT_GT(a.scene->meshes->size(), parts);
    const render::SceneMesh& paint = (*a.scene->meshes)[parts];
    EXPECT_EQ(paint.mat, material::Mat::asset("paint_white"));
    EXPECT_TRUE(paint.mesh.indices.empty());  // present, and empty
    // Without a main road there is no markings mesh at all.
    d.roads.erase(d.roads.begin());
    // With no layouts there is no overlay either, which is why the parts alone make up the whole
    // list below.
    d.layouts.clear();
    a.set_doc(d);
    EXPECT_EQ(a.scene->meshes->size(), part_count(a));
}

TEST(Rebuild, TheLayoutIsClampedBeforeTheMarkers) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(track("grand_prix"));
    a.selected_layout = 7;
    a.rebuild_scene();
    EXPECT_EQ(a.selected_layout, 1u);
    // Markers made before the clamp would have been asked for layout 7; equality with layout 1
    // pins the order of the two steps.
    EXPECT_EQ(a.markers, export_::track::gameplay_markers(a.doc.built(), 1).value());
    // An empty list has no last index to clamp to, so the selection must fall back to 0.
    a.doc.layouts.clear();
    a.selected_layout = 3;
    a.rebuild_scene();
    EXPECT_EQ(a.selected_layout, 0u);
}

TEST(Rebuild, ATakenShortcutCoversTheBypassedStretch) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(track("grand_prix"));
    a.selected_layout = 1;  // "National" takes the shortcut
    a.rebuild_scene();
    const doc::Doc built = a.doc.built();
    const auto samples = export_::track::sample_roads(built.roads);
    const auto lap = lap::lap(built, samples, built.layout(1)).value();
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(lap.skipped.empty());
    for (const lap::Skip& s : lap.skipped) EXPECT_EQ(s.road, 0u);  // only main-road stretches
    const render::SceneMesh& overlay = a.scene->meshes->back();
    EXPECT_EQ(overlay.opacity, 0.6f);
    EXPECT_EQ(overlay.mesh, app::unused_overlay(samples, lap.skipped));
}

// A road along x at height 1, with samples one unit apart and a width of 10: n samples make n - 1
// segments, and n = 0 gives an empty road.
std::vector<road::Sample> straight(size_t n) {
    std::vector<road::Sample> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i].pos = {float(i), 1, 0};
        out[i].tangent = {1, 0, 0};
        out[i].side = {0, 0, -1};
        out[i].up = {0, 1, 0};
        out[i].width = 10;
        out[i].s = float(i);
    }
    return out;
}

TEST(Rebuild, UnusedOverlaySpans) {
    const std::vector<std::vector<road::Sample>> samples = {straight(10), straight(1), {}, straight(2)};
    struct Case {
        const char* name;
        std::vector<lap::Skip> spans;
        size_t quads;
    };
    // A span is a road index, then a first and a last sample index. {0, 2, 5} covers segments 2-3,
    // 3-4 and 4-5, so 3 quads; {0, 7, 50} on ten samples stops after 7-8 and 8-9, so 2.
    const Case cases[] = {
        {"three segments", {{0, 2, 5}}, 3},
        {"a road of one sample adds nothing", {{1, 0, 0}}, 0},
        {"a road without samples adds nothing", {{2, 0, 3}}, 0},
        {"no such road", {{9, 0, 3}}, 0},
        {"past the end stops at the last segment", {{0, 7, 50}}, 2},
        {"two spans append", {{0, 0, 1}, {3, 0, 1}}, 2},
        {"an empty span", {{0, 4, 4}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mesh::Mesh m = app::unused_overlay(samples, c.spans);
        EXPECT_EQ(m.indices.size(), 6 * c.quads);
    }
    // The band: half the width to each side, 0.08 m above the centreline.
    const mesh::Mesh m = app::unused_overlay(samples, {{0, 2, 3}});
    ASSERT_FALSE(m.vertices.empty());
    for (const mesh::Vertex& v : m.vertices) {
        EXPECT_FLOAT_EQ(v.pos.y, 1.08f);
        // The two edges lie at z = -5 and z = 5, half of width 10, hence the absolute value.
        EXPECT_FLOAT_EQ(std::abs(v.pos.z), 5.0f);
        EXPECT_TRUE(v.pos.x == 2.0f || v.pos.x == 3.0f);
    }
}

TEST(Rebuild, RacingLineOnlyWhileShown) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(track("grand_prix"));
    EXPECT_TRUE(a.racing_line.empty());
    a.show_racing_line = true;
    a.rebuild_scene();
    const doc::Doc built = a.doc.built();
    const auto lap = lap::lap(built, export_::track::sample_roads(built.roads), built.layout(0)).value();
    ASSERT_TRUE(lap.closed);
    // On this closed lap the racing line has one point fewer than the lap has samples, so 400
    // samples would give 399 points.
    EXPECT_EQ(a.racing_line.size(), lap.samples.size() - 1);
    a.show_racing_line = false;
    a.rebuild_scene();
    EXPECT_TRUE(a.racing_line.empty());
}

TEST(Rebuild, ARenameRebuildsAndSchedulesTheTerrain) {
    Harness h;
    app::App& a = *h.app;
    a.terrain_dirty = false;
    const uint64_t gen = a.scene->meshes_gen;
    a.edit([](doc::Doc& d) { d.meta.name = "Renamed"; });
    EXPECT_EQ(a.scene->meshes_gen, gen + 1);
    EXPECT_TRUE(a.terrain_dirty);
    // Going through edit records exactly one undo step; the rebuild it triggers must not add
    // another.
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
}

TEST(Rebuild, LayersPassThroughAndPublishKeepsTheStaticList) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(track("kart"));
    const auto terrain = std::make_shared<const std::vector<render::SceneMesh>>();
    // The layer carries its own generation, 4 here, independent of the static meshes' counter.
    a.terrain_layer = render::Layer{terrain, 4};
    const auto meshes = a.scene->meshes;
    const uint64_t gen = a.scene->meshes_gen;
    a.publish_layers();
    // Compares the handles, not the contents: publishing layers must reuse the same list, whereas
    // rebuild_scene below raises the generation.
    EXPECT_EQ(a.scene->meshes, meshes);
    EXPECT_EQ(a.scene->meshes_gen, gen);
    ASSERT_TRUE(a.scene->terrain);
    EXPECT_EQ(a.scene->terrain->gen, 4u);
    EXPECT_FALSE(a.scene->trees);
    a.rebuild_scene();
    EXPECT_EQ(a.scene->meshes_gen, gen + 1);
    EXPECT_EQ(a.scene->terrain->meshes, terrain);
}

TEST(Rebuild, BridgeMarkersFollowTheirCrossingWithoutAnUndoStep) {
    Harness h;
    app::App& a = *h.app;
    doc::Doc d = track("figure_eight");
    ASSERT_FALSE(d.bridges.empty());
    a.set_doc(d);
    // Copied after set_doc, whose rebuild has already placed the bridge at its crossing; the
    // position in the file could differ.
    const doc::Bridge settled = a.doc.bridges[0];
    // Changed directly rather than through edit, so an undo step found afterwards could only come
    // from the rebuild. The 8 unit shift is well outside the 0.5 tolerance, so the check passes
    // only if the rebuild writes the position back into the document.
    a.doc.bridges[0].at = settled.at + Vec2{8, 0};
    a.rebuild_scene();
    EXPECT_LT(num::distance(a.doc.bridges[0].at, settled.at), 0.5f);
    EXPECT_TRUE(a.history.undo_stack.empty());
    EXPECT_FALSE(a.crossings.empty());
}

}  // namespace
