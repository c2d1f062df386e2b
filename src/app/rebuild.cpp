// Scene rebuild: everything derived from the document, recomputed in one
// fixed order after every edit, and the scene that publishes it.
#include "app/app.hpp"
#include "checks.hpp"

#include "bridge.hpp"
#include "dressing.hpp"
#include "export/track.hpp"
#include "furniture.hpp"
#include "lap.hpp"
#include "material.hpp"
#include "props.hpp"
#include "racing.hpp"
#include "section.hpp"

#include <algorithm>

namespace app {
namespace {

// Static meshes lie this far above what they are built on, so they never
// fight with the terrain fitted 0.05 m below the road.
constexpr float kLift = 0.02f;

void raise(mesh::Mesh& m, float dy) {
    for (mesh::Vertex& v : m.vertices) v.pos.y += dy;
}

render::SceneMesh static_mesh(mesh::Mesh m, material::Mat mat, float opacity = 1.0f) {
    return render::SceneMesh{std::move(m), std::move(mat), std::nullopt, 0.0f, 0.0f, opacity, false};
}

}  // namespace

std::vector<render::SceneMesh> scene_meshes(const std::vector<props::SceneryMesh>& meshes) {
    std::vector<render::SceneMesh> out;
    out.reserve(meshes.size());
    for (const props::SceneryMesh& m : meshes) out.push_back(static_mesh(m.mesh, m.mat));
    return out;
}

mesh::Mesh unused_overlay(const std::vector<std::vector<road::Sample>>& samples,
                          const std::vector<lap::Skip>& skipped) {
    mesh::Mesh overlay;
    const section::ProfileInto band = [](size_t, const road::Sample& s, std::vector<Vec2>& out) {
        out.push_back({s.width * 0.5f, 0.08f});
        out.push_back({-s.width * 0.5f, 0.08f});
    };
    std::vector<bool> flags;
    for (const lap::Skip& span : skipped) {
        if (span.road >= samples.size()) continue;
        const std::vector<road::Sample>& road = samples[span.road];
        // note: a road with fewer than two samples has no segment to flag.
        if (road.size() < 2) continue;
        flags.assign(road.size() - 1, false);
        for (size_t k = 0; k < flags.size(); ++k) flags[k] = span.first <= k && k < span.last;
        section::extrude_into(overlay, road, flags, band, 4.0f, 4.0f);
    }
    return overlay;
}

void App::rebuild_scene() {
    // 1-2. Markers follow moved crossings (no undo step), then the as-built copy.
    bridge::follow(doc);
    const doc::Doc built = doc.built();

    // 3-4. The layout, clamped, and its gameplay markers.
    // note: the markers are those of export_::track::gameplay_markers, made
    // from the one sampling and lap that the overlay and racing line use too.
    selected_layout = std::min(selected_layout, built.layouts.empty() ? size_t(0) : built.layouts.size() - 1);
    const doc::Layout layout = built.layout(selected_layout);
    const auto samples = export_::track::sample_roads(built.roads);
    const auto lap = lap::lap(built, samples, layout);
    auto found = lap ? export_::track::markers_on(built.roads, *lap, layout)
                     : Result<std::vector<export_::kn5::Dummy>>(err(lap.error()));
    markers = found ? std::move(*found) : std::vector<export_::kn5::Dummy>{};

    auto meshes = std::make_shared<std::vector<render::SceneMesh>>();

    // 5. Track parts.
    for (section::Part& part : furniture::track_parts(built, selected_layout, markers)) {
        raise(part.mesh, kLift);
        meshes->push_back(static_mesh(std::move(part.mesh), std::move(part.mat)));
    }

    // 6. Painted markings of the edited document's first main road.
    const auto main = std::find_if(doc.roads.begin(), doc.roads.end(),
                                   [](const doc::Road& r) { return r.kind == doc::RoadKind::Main; });
    if (main != doc.roads.end()) {
        mesh::Mesh paint = dressing::markings(export_::track::visible_markings(markers, main->profile.paint));
        raise(paint, kLift);
        meshes->push_back(static_mesh(std::move(paint), material::Mat::asset("paint_white")));
    }

    // 7. Props.
    // note: moved, not copied through scene_meshes: the prop meshes of a
    // dressed circuit run to hundreds of thousands of vertices.
    for (props::SceneryMesh& m : props::scenery_meshes(library, built.props, built.images))
        meshes->push_back(static_mesh(std::move(m.mesh), std::move(m.mat)));

    // 8-9. The overlay over what the layout's lap skips.
    if (lap) {
        mesh::Mesh overlay = unused_overlay(samples, lap->skipped);
        if (!overlay.empty()) {
            material::Mat mat{material::Mat::Simple{material::TexRef::solid({0.06f, 0.06f, 0.08f, 1.0f}),
                                                    std::nullopt, false}};
            meshes->push_back(static_mesh(std::move(overlay), std::move(mat), 0.6f));
        }
    }

    // 10-11. Checks and crossings.
    issues = checks::run(built, library);
    crossings = bridge::crossings(built.roads);

    // 12. The racing line, only while shown.
    racing_line.clear();
    if (show_racing_line && lap) {
        std::vector<road::Sample> points = lap->samples;
        if (lap->closed && !points.empty()) points.pop_back();
        const racing::Line line = racing::line(points, lap->closed);
        racing_line.reserve(line.points.size());
        for (size_t i = 0; i < line.points.size(); ++i)
            racing_line.push_back({line.points[i], line.speeds[i]});
    }

    // 13-15. Keep the as-built roads and props, publish, and mark the terrain.
    built_props = built.props;
    built_roads = built.roads;
    auto next = std::make_shared<render::Scene>();
    next->meshes = std::move(meshes);
    next->meshes_gen = scene->meshes_gen + 1;
    next->terrain = terrain_layer;
    next->trees = trees_layer;
    scene = std::move(next);
    terrain_dirty = true;
}

void App::publish_layers() {
    auto next = std::make_shared<render::Scene>();
    next->meshes = scene->meshes;
    next->meshes_gen = scene->meshes_gen;
    next->terrain = terrain_layer;
    next->trees = trees_layer;
    scene = std::move(next);
}

}  // namespace app
