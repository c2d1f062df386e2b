// Scene rebuild: everything derived from the document, recomputed in one
// fixed order after every edit, each piece taken from the memory of the last
// rebuild while its input is unchanged, and the scene that publishes it.
#include "app/app.hpp"

#include "app/rebuild_cache.hpp"
#include "app/rebuild_pieces.hpp"

#include "workers.hpp"

#include <algorithm>
#include <cassert>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>

namespace app {
namespace {

// ---------------------------------------------------------------- stages

// 1. The bridge markers follow moved crossings (no undo step).
void follow_markers(doc::Doc& doc, RebuildCache& cache, const doc::Sampler& sampler) {
    if (doc.bridges.empty()) return;
    doc.bridges = piece(cache.follow, FollowIn{doc.roads, doc.bridges}, sampler).value;
}

// The as-built document as the pieces read it.
struct Built {
    std::string_view name;          // the track's
    std::vector<doc::Road> roads;   // as built
    std::vector<doc::Prop> props;   // the placed ones that can stand, then the automatic ones
    std::vector<doc::Layout> laps;  // those a lap is made for: the layouts, or the fallback one
    const std::vector<doc::Layout>& layouts;
    const std::vector<doc::Bridge>& bridges;
    const std::vector<doc::PackedImage>& images;
    doc::Furniture furniture;
};

// 2. The as-built copy of the document, every field placed.
Built as_built(const doc::Doc& doc, RebuildCache& cache, const doc::Sampler& sampler) {
    // note: taken apart with a structured binding, so a field added to the
    // document stops this compiling until it is placed: in a piece's input,
    // or among those the scene does not show. The terrain source, sculpt,
    // ground, ground paint, tree density and trees are the terrain and tree
    // layers' (published apart); `pits` enters through the fallback layout.
    const auto& [meta, roads, terrain, pits, props, trees, sculpt, ground, paint, tree_density, furniture,
                 bridges, layouts, images, auto_billboards, night] = doc;
    std::vector<std::string_view> image_ids;
    image_ids.reserve(images.size());
    for (const doc::PackedImage& i : images) image_ids.push_back(i.id);
    const BuiltRoads& made =
        piece(cache.built, BuiltIn{roads, bridges, auto_billboards, night, std::move(image_ids)}, sampler)
            .value;

    Built out{meta.name, made.roads, {}, {}, layouts, bridges, images, furniture};
    out.props.reserve(props.size() + made.extra.size());
    std::copy_if(props.begin(), props.end(), std::back_inserter(out.props), doc::placeable);
    out.props.insert(out.props.end(), made.extra.begin(), made.extra.end());
    for (size_t i = 0; i < std::max<size_t>(layouts.size(), 1); ++i) out.laps.push_back(doc.layout(i));
    return out;
}

// The samples and tables of every as-built road, and the keys that stand for them.
struct RoadSet {
    furniture::Roads tables;  // samples at 1 m, sides, edges and corners, one entry per road
    std::vector<uint64_t> road_keys, sample_keys, table_keys;
    // Each road's samples and table in the memory.
    std::vector<std::shared_ptr<const std::vector<road::Sample>>> shared;
    std::vector<const RoadTable*> found;
    std::vector<Route> routes;
    uint64_t key = 0;          // of every road (their road keys)
    uint64_t samples_key = 0;  // of every road's samples (their sample keys)

    Made<furniture::Roads> all_tables() const { return {tables, key}; }
    Made<SampleLists> all_samples() const { return {tables.samples, samples_key}; }
};

// Every road's samples, found in the memory or made, the tables the memory
// lacks, made (none for those `coming` from elsewhere), and the clearances
// made ahead: those of the roads whose tables are `coming` (edited main roads
// the as-built copy keeps as they are) or made now, whose cross-sections are
// new too, from these very samples, as their cross-sections will read them.
struct RoadsMade {
    std::vector<std::shared_ptr<const std::vector<road::Sample>>> samples;
    std::vector<std::optional<RoadTable>> tables;
    std::vector<std::unique_ptr<section::Clearance>> clearances;
};

// The roads whose samples may come within reach of road r's cross-section:
// the others whose bounds lie within 121 m.
std::vector<size_t> near_roads(const std::vector<Bounds>& bounds, size_t r) {
    std::vector<size_t> out;
    for (size_t o = 0; o < bounds.size(); ++o)
        if (o != r && may_reach(bounds[r], bounds[o], 121.0f)) out.push_back(o);
    return out;
}

// 3a. The samples, tables and clearances of the as-built roads that the
// memory lacks: the samples side by side, then the tables and clearances.
// A road whose samples are not in the memory has no table there; a long
// road's clearance takes about as long as its table, so it is made beside
// the tables.
RoadsMade make_roads(const std::vector<doc::Road>& roads, RebuildCache& cache,
                     const std::vector<uint64_t>& coming) {
    const size_t n = roads.size();
    RoadsMade made;
    made.samples.resize(n);
    made.tables.resize(n);
    made.clearances.resize(n);
    std::vector<uint64_t> sample_keys(n);
    std::vector<size_t> missing;
    for (size_t r = 0; r < n; ++r) {
        sample_keys[r] = key_of(ShapeIn{roads[r]});
        if (const auto* found = cache.samples.find(sample_keys[r]))
            made.samples[r] = *found;
        else
            missing.push_back(r);
    }
    workers::for_each(missing.size(), workers::count(missing.size()), [&](size_t k, size_t) {
        made.samples[missing[k]] = build(ShapeIn{roads[missing[k]]});
    });

    std::vector<size_t> tables, clearances;
    std::vector<Bounds> bounds;
    for (size_t r = 0; r < n; ++r) {
        const uint64_t key =
            key_of(TableIn{{roads[r], app::road_key(roads[r])}, {*made.samples[r], sample_keys[r]}});
        const bool ahead = std::find(coming.begin(), coming.end(), key) != coming.end();
        const bool new_table = !ahead && !cache.tables.has(key);
        if (new_table) tables.push_back(r);
        if ((ahead || new_table) && roads[r].points.size() >= 2) clearances.push_back(r);
        bounds.push_back(bounds_of(*made.samples[r]));
    }
    workers::for_each(clearances.size() + tables.size(), workers::count(clearances.size() + tables.size()),
                      [&](size_t k, size_t) {
                          if (k < clearances.size()) {
                              const size_t r = clearances[k];
                              std::vector<std::span<const road::Sample>> near;
                              for (size_t o : near_roads(bounds, r)) near.emplace_back(*made.samples[o]);
                              made.clearances[r] = std::make_unique<section::Clearance>(
                                  *made.samples[r], near, roads[r].closed);
                          } else {
                              const size_t r = tables[k - clearances.size()];
                              made.tables[r].emplace(road_table(roads[r], *made.samples[r]));
                          }
                      });
    return made;
}

// 3b. The road set of the as-built roads from what make_roads found and made
// (kept in the memory), but for the copies in its tables (fill_tables).
RoadSet road_set(const std::vector<doc::Road>& roads, RebuildCache& cache, RoadsMade made) {
    const size_t n = roads.size();
    RoadSet set;
    Key all("roads"), all_samples("sample lists");
    add(all, uint64_t(n));
    add(all_samples, uint64_t(n));
    for (size_t r = 0; r < n; ++r) {
        set.road_keys.push_back(app::road_key(roads[r]));
        set.sample_keys.push_back(key_of(ShapeIn{roads[r]}));
        // note: each road's own list, as made or found, which the clearances
        // made ahead refer to.
        assert(made.samples[r]);
        set.shared.push_back(made.samples[r]);
        if (!cache.samples.find(set.sample_keys[r])) cache.samples.put(set.sample_keys[r], set.shared[r]);
        const uint64_t key =
            key_of(TableIn{{roads[r], set.road_keys[r]}, {*set.shared[r], set.sample_keys[r]}});
        const RoadTable* table = cache.tables.find(key);
        if (!table) {
            assert(made.tables[r]);
            if (!made.tables[r]) made.tables[r].emplace(road_table(roads[r], *set.shared[r]));
            table = &cache.tables.put(key, std::move(*made.tables[r]));
        }
        set.found.push_back(table);
        set.table_keys.push_back(key);
        set.routes.push_back({roads[r].kind, roads[r].closed, roads[r].points.size()});
        add(all, set.road_keys[r]);
        add(all_samples, set.sample_keys[r]);
    }
    set.key = all.done();
    set.samples_key = all_samples.done();
    return set;
}

// 3c. The road set's tables: copies of every road's samples and of its
// table's sides, edges and corners, as the furniture, laps and checks read
// them.
void fill_tables(RoadSet& set, const std::vector<doc::Road>& roads) {
    const size_t n = roads.size();
    furniture::Roads& t = set.tables;
    t.samples.reserve(n);
    t.sides.reserve(n);
    t.edges.reserve(n);
    t.corners.reserve(n);
    for (size_t r = 0; r < n; ++r) {
        t.samples.push_back(*set.shared[r]);
        t.sides.push_back(set.found[r]->along.sides);
        t.edges.push_back(set.found[r]->edges);
        t.corners.push_back(set.found[r]->along.corners);
        t.closed.push_back(roads[r].closed);
    }
}

// A road's table made ahead, beside the as-built copy and its samples.
struct Ahead {
    const doc::Road& road;
    std::shared_ptr<const std::vector<road::Sample>> samples;
    uint64_t key;
    std::optional<RoadTable> table;
};

// The tables to make ahead: those of the edited main roads that the memory
// lacks. The as-built copy keeps a main road as it is (but where a bridge
// lifts it), so its table is found under the same key; a long road's takes
// about as long as joining the pit lanes to it and sampling them.
std::vector<Ahead> tables_ahead(const std::vector<doc::Road>& roads, RebuildCache& cache) {
    std::vector<Ahead> out;
    for (const doc::Road& road : roads) {
        if (road.kind != doc::RoadKind::Main) continue;
        std::shared_ptr<const std::vector<road::Sample>> samples = cache.samples_of(road);
        const uint64_t key = key_of(TableIn{{road, app::road_key(road)}, {*samples, sample_key(road)}});
        if (!cache.tables.has(key)) out.push_back({road, std::move(samples), key, std::nullopt});
    }
    return out;
}

// A layout's lap and its gameplay markers.
// note: the markers are those of export_::track::gameplay_markers, made from
// the one sampling and lap that the overlay and racing line use too.
struct LayoutLap {
    Made<Result<lap::Lap>> lap;
    Made<Result<Markers>> markers;
};

// 4. The lap and markers of every layout of the as-built document, those not
// in the memory made side by side.
std::vector<LayoutLap> layout_laps(const Built& built, const RoadSet& set, RebuildCache& cache) {
    std::vector<LapIn> laps;
    laps.reserve(built.laps.size());
    for (const doc::Layout& layout : built.laps) laps.push_back({layout, set.routes, set.all_samples()});
    const std::vector<Made<Result<lap::Lap>>> lap = pieces(cache.laps, laps);
    std::vector<MarkersIn> markers;
    markers.reserve(laps.size());
    for (size_t i = 0; i < laps.size(); ++i)
        markers.push_back({lap[i], laps[i].layout, {built.roads, set.key}, set.all_samples()});
    const std::vector<Made<Result<Markers>>> marked = pieces(cache.markers, markers);
    std::vector<LayoutLap> out;
    out.reserve(laps.size());
    for (size_t i = 0; i < laps.size(); ++i) out.push_back({lap[i], marked[i]});
    return out;
}

// The groups of the new static mesh list in their order: each one found
// where the last rebuild published it, or built now, and remembered where
// it lands once the list is made.
class Statics {
public:
    explicit Statics(Memo<Published>& memo) : memo_(memo) {}

    // Appends the group of `in` (kept as a copy); its builder gets `context`
    // too. What `in` refers to and `context` must outlive the group's job.
    template <class In, class... Context>
    void group(const In& in, Context&... context) {
        Group g{key_of(in), nullptr, 0, 0, {}, pins(in), {}};
        if (const Published* p = memo_.find(g.key)) {
            g.from = p->list;
            g.begin = p->begin;
            g.end = p->end;
        } else {
            g.build = [in, &context...](MeshOut& out) { build(in, out, context...); };
        }
        groups_.push_back(std::move(g));
    }

    // The jobs that build the groups appended since the last call and not
    // found, each into its own group; all must have run before `finish`.
    // note: groups may be appended while the jobs handed out run, on
    // another thread: those jobs touch nothing but their own group.
    std::vector<std::function<void()>> jobs() {
        std::vector<std::function<void()>> out;
        for (; handed_ < groups_.size(); ++handed_)
            if (Group& g = groups_[handed_]; g.build) out.push_back([&g] { g.build(g.made); });
        return out;
    }

    // The list of every group in order, remembered as published in it.
    // note: an unchanged rebuild finds every group where the last one put it,
    // end to end and nothing more: that list is published again rather than
    // copied, so the rebuild allocates and touches none of its meshes.
    render::MeshList finish() {
        render::MeshList list = groups_.empty() ? nullptr : groups_[0].from;
        size_t at = 0;
        for (const Group& g : groups_) {
            if (!list || g.from != list || g.begin != at) {
                list = nullptr;
                break;
            }
            at = g.end;
        }
        if (!list || at != list->size()) {
            auto made = std::make_shared<std::vector<render::SceneMesh>>();
            size_t count = 0;
            for (const Group& g : groups_) count += g.from ? g.end - g.begin : g.made.size();
            made->reserve(count);
            for (Group& g : groups_) {
                const size_t begin = made->size();
                if (g.from)
                    made->insert(made->end(), g.from->begin() + ptrdiff_t(g.begin),
                                 g.from->begin() + ptrdiff_t(g.end));
                else
                    std::move(g.made.begin(), g.made.end(), std::back_inserter(*made));
                g.begin = begin;
                g.end = made->size();
            }
            list = std::move(made);
        }
        for (Group& g : groups_) memo_.put(g.key, {list, g.begin, g.end, std::move(g.images)});
        return list;
    }

private:
    struct Group {
        uint64_t key;
        render::MeshList from;  // the list it was found in, or null when built now
        size_t begin, end;      // where in `from`
        MeshOut made;
        std::vector<doc::PackedImage> images;  // pinned, as for Pinned
        std::function<void(MeshOut&)> build;   // of a group not found
    };
    Memo<Published>& memo_;
    std::deque<Group> groups_;  // note: a deque, so that a job's group never moves
    size_t handed_ = 0;         // groups whose jobs were handed out
};

// 5. Track parts, in the order of furniture::track_parts: every road's
// cross-section (these), the bridge decks (bridge_parts), then the shown
// layout's furniture and closures once its lap was built (lap_parts). A
// road's cross-section takes the clearance made ahead for it, if any.
void road_parts(Statics& statics, const Built& built, const RoadSet& set,
                const std::vector<const section::Clearance*>& clearances) {
    const std::vector<doc::Road>& roads = built.roads;
    std::vector<Bounds> bounds;
    for (const RoadTable* t : set.found) bounds.push_back(t->bounds);
    for (size_t r = 0; r < roads.size(); ++r) {
        if (roads[r].points.size() < 2) continue;
        RoadPartsIn in{{roads[r], set.road_keys[r]},
                       {*set.shared[r], set.sample_keys[r]},
                       {*set.found[r], set.table_keys[r]},
                       {}};
        for (size_t o : near_roads(bounds, r)) in.near.push_back({*set.shared[o], set.sample_keys[o]});
        statics.group(in, clearances[r]);
    }
}

// The bridge decks, which read the road set's tables (after fill_tables).
void bridge_parts(Statics& statics, const Built& built, const RoadSet& set) {
    const std::vector<doc::Road>& roads = built.roads;
    if (std::any_of(roads.begin(), roads.end(), [](const doc::Road& r) { return !r.profile.lifts.empty(); }))
        statics.group(BridgeIn{{roads, set.key}, set.all_tables()});
}

void lap_parts(Statics& statics, const Built& built, const RoadSet& set, const doc::Layout& layout,
               const LayoutLap& shown, const Markers& markers) {
    if (const Result<lap::Lap>& lap = shown.lap.value)
        statics.group(LapPartsIn{{*lap, shown.lap.key},
                                 {markers, shown.markers.key},
                                 built.furniture,
                                 layout.pit_lane,
                                 {built.roads, set.key},
                                 set.all_tables()});
}

// Runs every job, side by side.
void run(const std::vector<std::function<void()>>& jobs) {
    workers::for_each(jobs.size(), workers::count(jobs.size()), [&](size_t i, size_t) { jobs[i](); });
}

}  // namespace

void App::rebuild_scene() {
    RebuildCache& cache = *rebuild_cache;
    const doc::Sampler sampler = [&cache](const doc::Road& r) { return cache.samples_of(r); };

    // 1-3. Markers follow moved crossings; then the as-built copy and its
    // samples, with the tables of the edited main roads made beside them;
    // then the rest of the road set.
    follow_markers(doc, cache, sampler);
    std::vector<Ahead> ahead = tables_ahead(doc.roads, cache);
    std::vector<uint64_t> coming;
    for (const Ahead& a : ahead) coming.push_back(a.key);
    std::optional<Built> as_built_doc;
    RoadsMade made;
    workers::for_each(ahead.size() + 1, workers::count(ahead.size() + 1), [&](size_t job, size_t) {
        if (job == 0) {
            as_built_doc.emplace(as_built(doc, cache, sampler));
            made = make_roads(as_built_doc->roads, cache, coming);
        } else {
            Ahead& a = ahead[job - 1];
            a.table.emplace(road_table(a.road, *a.samples));
        }
    });
    for (Ahead& a : ahead) cache.tables.offer(a.key, std::move(*a.table));
    Built& built = *as_built_doc;
    std::vector<std::unique_ptr<section::Clearance>> clearances = std::move(made.clearances);
    RoadSet set = road_set(built.roads, cache, std::move(made));

    // 3-12. Built side by side: the cross-sections and bridge decks, which
    // need no lap; and every layout's lap and gameplay markers (the layout
    // shown clamped), then what depends on them: the rest of the static
    // meshes (the shown layout's furniture, the painted markings of the
    // edited document's first main road, the props, and the overlay over
    // what the lap skips), the crossings and then the checks, and the
    // racing line, only while shown. Each job alone uses the memory of what
    // it builds; the static meshes keep the order they are appended in.
    selected_layout = std::min(selected_layout, built.layouts.empty() ? size_t(0) : built.layouts.size() - 1);
    Statics statics(cache.meshes);
    std::vector<const section::Clearance*> clearance_of;
    for (const auto& c : clearances) clearance_of.push_back(c.get());
    road_parts(statics, built, set, clearance_of);
    std::vector<std::function<void()>> roads = statics.jobs();
    std::vector<LayoutLap> laps;
    // note: the crossings need only the roads, so they are found beside the
    // laps; the checks find them themselves if that job has not started yet,
    // and wait for it if it has.
    std::optional<Made<std::vector<bridge::Crossing>>> found;
    std::once_flag crossings_found;
    auto find_crossings = [&] {
        std::call_once(crossings_found, [&] {
            found.emplace(piece(cache.crossings, CrossingsIn{{built.roads, set.key}, set.all_tables()}));
        });
    };
    const std::vector<checks::Issue>* checked = nullptr;
    const std::vector<LinePoint>* line = nullptr;
    auto after_laps = [&] {
        laps = layout_laps(built, set, cache);
        const LayoutLap& shown = laps[selected_layout];
        const Result<lap::Lap>& lap = shown.lap.value;
        markers = shown.markers.value ? *shown.markers.value : Markers{};
        lap_parts(statics, built, set, built.laps[selected_layout], shown, markers);
        const auto main = std::find_if(doc.roads.begin(), doc.roads.end(),
                                       [](const doc::Road& r) { return r.kind == doc::RoadKind::Main; });
        if (main != doc.roads.end())
            statics.group(MarkingsIn{{markers, shown.markers.key}, main->profile.paint});
        statics.group(PropsIn{built.props, built.images}, library);
        if (lap) statics.group(OverlayIn{{*lap, shown.lap.key}, set.all_samples()});

        std::vector<std::function<void()>> jobs = statics.jobs();
        jobs.push_back([&] {
            find_crossings();
            std::vector<std::optional<std::string>> errors(laps.size());
            for (size_t i = 0; i < laps.size(); ++i)
                if (!laps[i].markers.value) errors[i] = laps[i].markers.value.error();
            checked = &piece(cache.issues,
                             ChecksIn{std::move(errors),
                                      built.layouts,
                                      built.name,
                                      {built.roads, set.key},
                                      set.all_samples(),
                                      built.bridges,
                                      built.props,
                                      built.images,
                                      *found,
                                      set.all_tables()},
                             library)
                           .value.value;
        });
        if (show_racing_line && lap)
            jobs.push_back([&] { line = &piece(cache.lines, LineIn{{*lap, shown.lap.key}}).value; });
        run(jobs);
    };
    // note: the cross-sections read none of the road set's tables, so they
    // start while the tables are filled; then the bridge decks, and the
    // crossings beside the laps. The laps and what is built on them are the
    // longest chain, so they go on at once on this thread, and the crossings
    // wait for a helper (or the checks find them). Without cross-sections to
    // build, no helper is woken.
    const bool side_by_side = !roads.empty();
    auto after_tables = [&] {
        fill_tables(set, built.roads);
        bridge_parts(statics, built, set);
        workers::for_each(2, side_by_side ? 2 : 1,
                          [&](size_t part, size_t) { part == 0 ? after_laps() : find_crossings(); });
    };
    if (side_by_side)
        workers::for_each(2, 2, [&](size_t part, size_t) { part == 0 ? run(roads) : after_tables(); });
    else
        after_tables();

    crossings = found->value;
    issues = *checked;
    // note: of the document as edited, so that it names the file's own
    // points and props; a scan, cheaper than a key over the sculpt. After
    // the other errors, in the order the export refuses them.
    std::vector<checks::Issue> range = checks::out_of_range(doc);
    const auto warnings =
        std::find_if(issues.begin(), issues.end(), [](const checks::Issue& i) { return !i.error; });
    issues.insert(warnings, std::make_move_iterator(range.begin()), std::make_move_iterator(range.end()));
    // What the file holds but the scene leaves out comes first among the warnings.
    std::vector<checks::Issue> dropped = checks::left_out(doc, library);
    const auto first_warning =
        std::find_if(issues.begin(), issues.end(), [](const checks::Issue& i) { return !i.error; });
    issues.insert(first_warning, std::make_move_iterator(dropped.begin()),
                  std::make_move_iterator(dropped.end()));
    racing_line = line ? *line : std::vector<LinePoint>{};

    // 13-15. Keep the as-built roads and props, publish, and mark the terrain.
    auto next = std::make_shared<render::Scene>();
    next->meshes = statics.finish();
    next->meshes_gen = scene->meshes_gen + 1;
    next->terrain = terrain_layer;
    next->trees = trees_layer;
    scene = std::move(next);
    built_props = std::move(built.props);
    built_roads = std::move(built.roads);
    built_samples = std::move(set.tables.samples);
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
