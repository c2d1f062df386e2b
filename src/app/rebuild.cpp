// Scene rebuild: everything derived from the document, recomputed in one
// fixed order after every edit, and the scene that publishes it.
#include "app/app.hpp"
#include "checks.hpp"

#include "app/rebuild_cache.hpp"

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
#include <iterator>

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

namespace {

// The groups of the new static mesh list in their order: each one copied
// from where the last rebuild published it, or made now, and remembered
// where it lands once the list is published.
class Statics {
public:
    explicit Statics(Memo<Published>& memo) : memo_(memo) {}

    // Appends the group under `key`; `make(list)` appends a missing one.
    // `images` are pinned with it when its key names images by address.
    template <class F>
    void group(uint64_t key, F&& make, const std::vector<doc::PackedImage>* images = nullptr) {
        const size_t begin = list_->size();
        if (const Published* p = memo_.find(key))
            list_->insert(list_->end(), p->list->begin() + ptrdiff_t(p->begin),
                          p->list->begin() + ptrdiff_t(p->end));
        else
            make(*list_);
        placed_.push_back({key, begin, list_->size(), images ? *images : std::vector<doc::PackedImage>{}});
    }

    std::shared_ptr<std::vector<render::SceneMesh>> list() const { return list_; }

    // Remembers every group as published in `list` (the one made here).
    void published(const render::MeshList& list) {
        for (Placed& p : placed_) memo_.put(p.key, {list, p.begin, p.end, std::move(p.images)});
    }

private:
    struct Placed {
        uint64_t key;
        size_t begin, end;
        std::vector<doc::PackedImage> images;
    };
    Memo<Published>& memo_;
    std::shared_ptr<std::vector<render::SceneMesh>> list_ =
        std::make_shared<std::vector<render::SceneMesh>>();
    std::vector<Placed> placed_;
};

void add_parts(std::vector<render::SceneMesh>& list, std::vector<section::Part> parts) {
    for (section::Part& part : parts) {
        raise(part.mesh, kLift);
        list.push_back(static_mesh(std::move(part.mesh), std::move(part.mat)));
    }
}

}  // namespace

void App::rebuild_scene() {
    RebuildCache& cache = *rebuild_cache;
    const doc::Sampler sampler = [&cache](const doc::Road& r) { return cache.samples_of(r); };

    // 1-2. Markers follow moved crossings (no undo step), then the as-built copy.
    if (!doc.bridges.empty()) {
        Key k("follow");
        add(k, doc.roads);
        add(k, doc.bridges);
        const uint64_t key = k.done();
        if (const std::vector<doc::Bridge>* moved = cache.follow.find(key)) {
            doc.bridges = *moved;
        } else {
            const std::vector<doc::Road> joined = road::join_pit_lanes(doc.roads, sampler);
            std::vector<std::vector<road::Sample>> samples;
            samples.reserve(joined.size());
            for (const doc::Road& r : joined) samples.push_back(*sampler(r));
            bridge::follow(doc, joined, samples);
            cache.follow.put(key, doc.bridges);
        }
    }
    doc::Doc built = doc;
    {
        // note: the as-built roads and automatic props read the roads, the
        // markers, the two switches and the images' ids, nothing else.
        Key k("built");
        add(k, doc.roads);
        add(k, doc.bridges);
        add(k, doc.auto_billboards);
        add(k, doc.night);
        add(k, uint64_t(doc.images.size()));
        for (const doc::PackedImage& i : doc.images) add(k, std::string_view(i.id));
        const BuiltRoads& b = cache.built.get(k.done(), [&] {
            doc::Doc d = doc.built(sampler);
            return BuiltRoads{std::move(d.roads),
                              {d.props.begin() + ptrdiff_t(doc.props.size()), d.props.end()}};
        });
        built.roads = b.roads;
        built.props.insert(built.props.end(), b.extra.begin(), b.extra.end());
    }

    // The samples and tables of every as-built road, and the keys of both.
    const size_t n = built.roads.size();
    std::vector<uint64_t> road_keys(n), sample_keys(n);
    std::vector<const RoadTable*> tables(n);
    furniture::Roads roads;
    roads.samples.reserve(n);
    roads.sides.reserve(n);
    roads.edges.reserve(n);
    for (size_t r = 0; r < n; ++r) {
        const doc::Road& road = built.roads[r];
        road_keys[r] = road_key(road);
        sample_keys[r] = sample_key(road);
        roads.samples.push_back(
            *cache.samples.get(sample_keys[r], [&] { return road::fresh_samples(road); }));
        Key k("table");
        add(k, road_keys[r]);
        tables[r] = &cache.tables.get(k.done(), [&] { return road_table(road, roads.samples[r]); });
        roads.sides.push_back(tables[r]->sides);
        roads.edges.push_back(tables[r]->edges);
    }
    // What the lap and the markers read of every road.
    auto add_routes = [&](Key& k) {
        add(k, uint64_t(n));
        for (size_t r = 0; r < n; ++r) {
            add(k, built.roads[r].kind);
            add(k, built.roads[r].closed);
            add(k, uint64_t(built.roads[r].points.size()));
            add(k, sample_keys[r]);
        }
    };
    auto add_roads = [&](Key& k) {
        add(k, uint64_t(n));
        for (size_t r = 0; r < n; ++r) add(k, road_keys[r]);
    };

    // 3-4. The layout, clamped, and its gameplay markers.
    // note: the markers are those of export_::track::gameplay_markers, made
    // from the one sampling and lap that the overlay and racing line use too.
    selected_layout = std::min(selected_layout, built.layouts.empty() ? size_t(0) : built.layouts.size() - 1);
    struct Route {
        uint64_t lap_key, markers_key;
        const Result<lap::Lap>* lap;
        const Result<std::vector<export_::kn5::Dummy>>* markers;
    };
    auto route = [&](size_t index) {
        const doc::Layout layout = built.layout(index);
        Key lk("lap");
        add(lk, layout);
        add_routes(lk);
        Route out{lk.done(), 0, nullptr, nullptr};
        out.lap = &cache.laps.get(out.lap_key, [&] { return lap::lap(built, roads.samples, layout); });
        Key mk("markers");
        add(mk, out.lap_key);
        out.markers_key = mk.done();
        out.markers = &cache.markers.get(out.markers_key, [&] {
            return *out.lap ? export_::track::markers_on(built.roads, **out.lap, layout)
                            : Result<std::vector<export_::kn5::Dummy>>(err(out.lap->error()));
        });
        return out;
    };
    const Route current = route(selected_layout);
    const Result<lap::Lap>& lap = *current.lap;
    markers = *current.markers ? **current.markers : std::vector<export_::kn5::Dummy>{};

    Statics statics(cache.meshes);

    // 5. Track parts, in the order of furniture::track_parts.
    for (size_t r = 0; r < n; ++r) {
        if (built.roads[r].points.size() < 2) continue;
        // note: a road's cross-section reads the other roads' samples only
        // within 120 m of its own; roads farther off do not enter its key.
        Key k("road parts");
        add(k, road_keys[r]);
        for (size_t o = 0; o < n; ++o)
            if (o != r && may_reach(*tables[r], *tables[o], 121.0f)) add(k, sample_keys[o]);
        statics.group(k.done(),
                      [&](auto& list) { add_parts(list, furniture::road_parts(built, r, roads.samples)); });
    }
    if (std::any_of(built.roads.begin(), built.roads.end(),
                    [](const doc::Road& r) { return !r.profile.lifts.empty(); })) {
        Key k("bridge");
        add_roads(k);
        statics.group(k.done(), [&](auto& list) {
            if (std::optional<section::Part> deck = furniture::bridge_part(built, roads)) {
                std::vector<section::Part> one;
                one.push_back(std::move(*deck));
                add_parts(list, std::move(one));
            }
        });
    }
    if (lap) {
        const bool pit_lane = built.layout(selected_layout).pit_lane;
        Key k("lap parts");
        add(k, current.markers_key);
        add(k, built.furniture);
        add(k, pit_lane);
        add_roads(k);
        statics.group(k.done(), [&](auto& list) {
            add_parts(list, furniture::lap_parts(built, roads, *lap, furniture::lap_tables(roads, *lap),
                                                 pit_lane, markers));
        });
    }

    // 6. Painted markings of the edited document's first main road.
    const auto main = std::find_if(doc.roads.begin(), doc.roads.end(),
                                   [](const doc::Road& r) { return r.kind == doc::RoadKind::Main; });
    if (main != doc.roads.end()) {
        Key k("markings");
        add(k, current.markers_key);
        add(k, main->profile.paint);
        statics.group(k.done(), [&](auto& list) {
            mesh::Mesh paint =
                dressing::markings(export_::track::visible_markings(markers, main->profile.paint));
            raise(paint, kLift);
            list.push_back(static_mesh(std::move(paint), material::Mat::asset("paint_white")));
        });
    }

    // 7. Props.
    // note: moved, not copied through scene_meshes: the prop meshes of a
    // dressed circuit run to hundreds of thousands of vertices. The library
    // keeps the first outcome of every key, so the props and images decide.
    {
        Key k("props");
        add(k, built.props);
        add(k, built.images);
        statics.group(
            k.done(),
            [&](auto& list) {
                for (props::SceneryMesh& m : props::scenery_meshes(library, built.props, built.images))
                    list.push_back(static_mesh(std::move(m.mesh), std::move(m.mat)));
            },
            &built.images);
    }

    // 8-9. The overlay over what the layout's lap skips.
    if (lap) {
        Key k("overlay");
        add(k, current.lap_key);
        statics.group(k.done(), [&](auto& list) {
            mesh::Mesh overlay = unused_overlay(roads.samples, lap->skipped);
            if (!overlay.empty()) {
                material::Mat mat{material::Mat::Simple{material::TexRef::solid({0.06f, 0.06f, 0.08f, 1.0f}),
                                                        std::nullopt, false}};
                list.push_back(static_mesh(std::move(overlay), std::move(mat), 0.6f));
            }
        });
    }

    // 10-11. Checks and crossings.
    Key ck("crossings");
    add_roads(ck);
    const uint64_t crossings_key = ck.done();
    crossings = cache.crossings.get(crossings_key, [&] {
        std::vector<bool> closed;
        closed.reserve(n);
        for (const doc::Road& r : built.roads) closed.push_back(r.closed);
        return bridge::crossings(roads.samples, roads.edges, closed);
    });
    {
        const size_t count = std::max<size_t>(built.layouts.size(), 1);
        std::vector<std::optional<std::string>> errors(count);
        Key k("checks");
        for (size_t i = 0; i < count; ++i) {
            const Route r = i == selected_layout ? current : route(i);
            if (!*r.markers) errors[i] = r.markers->error();
            add(k, errors[i]);
        }
        add(k, uint64_t(built.layouts.size()));
        for (const doc::Layout& l : built.layouts) add(k, std::string_view(l.name));
        add(k, doc::trim(built.meta.name).empty());
        add_roads(k);
        add(k, crossings_key);
        add(k, built.bridges);
        add(k, built.props);
        add(k, built.images);
        issues =
            cache.issues
                .get(k.done(),
                     [&] {
                         return Pinned<std::vector<checks::Issue>>{
                             checks::run(built, library, roads.samples, errors, crossings), built.images};
                     })
                .value;
        // note: of the document as edited, so that it names the file's own
        // points and props; a scan, cheaper than a key over the sculpt. After
        // the other errors, in the order the export refuses them.
        std::vector<checks::Issue> range = checks::out_of_range(doc);
        const auto warnings =
            std::find_if(issues.begin(), issues.end(), [](const checks::Issue& i) { return !i.error; });
        issues.insert(warnings, std::make_move_iterator(range.begin()), std::make_move_iterator(range.end()));
    }

    // 12. The racing line, only while shown.
    racing_line.clear();
    if (show_racing_line && lap) {
        Key k("racing line");
        add(k, current.lap_key);
        racing_line = cache.lines.get(k.done(), [&] {
            std::vector<road::Sample> points = lap->samples;
            if (lap->closed && !points.empty()) points.pop_back();
            const racing::Line line = racing::line(points, lap->closed);
            std::vector<LinePoint> out;
            out.reserve(line.points.size());
            for (size_t i = 0; i < line.points.size(); ++i) out.push_back({line.points[i], line.speeds[i]});
            return out;
        });
    }

    // 13-15. Keep the as-built roads and props, publish, and mark the terrain.
    built_props = std::move(built.props);
    built_roads = std::move(built.roads);
    built_samples = std::move(roads.samples);
    auto next = std::make_shared<render::Scene>();
    next->meshes = statics.list();
    next->meshes_gen = scene->meshes_gen + 1;
    next->terrain = terrain_layer;
    next->trees = trees_layer;
    statics.published(next->meshes);
    scene = std::move(next);
    terrain_dirty = true;
    cache.sweep();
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
