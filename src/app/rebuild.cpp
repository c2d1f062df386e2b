// Scene rebuild: everything derived from the document, recomputed in one
// fixed order after every edit, each piece taken from the memory of the last
// rebuild while its input is unchanged, and the scene that publishes it.
#include "app/app.hpp"

#include "app/rebuild_cache.hpp"
#include "app/rebuild_pieces.hpp"

#include <algorithm>
#include <iterator>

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
    furniture::Roads tables;  // samples at 1 m, sides and edges, one entry per road
    std::vector<uint64_t> road_keys, sample_keys;
    std::vector<const RoadTable*> found;  // each road's table in the memory
    std::vector<Route> routes;
    uint64_t key = 0;          // of every road (their road keys)
    uint64_t samples_key = 0;  // of every road's samples (their sample keys)

    Made<furniture::Roads> all_tables() const { return {tables, key}; }
    Made<SampleLists> all_samples() const { return {tables.samples, samples_key}; }
};

// 3. The road set of the as-built roads.
RoadSet road_set(const std::vector<doc::Road>& roads, RebuildCache& cache) {
    const size_t n = roads.size();
    RoadSet set;
    set.tables.samples.reserve(n);
    set.tables.sides.reserve(n);
    set.tables.edges.reserve(n);
    Key all("roads"), all_samples("sample lists");
    add(all, uint64_t(n));
    add(all_samples, uint64_t(n));
    for (const doc::Road& road : roads) {
        const uint64_t road_key = app::road_key(road);
        const Made<std::shared_ptr<const std::vector<road::Sample>>> samples =
            piece(cache.samples, ShapeIn{road});
        set.tables.samples.push_back(*samples.value);
        const RoadTable& table =
            piece(cache.tables, TableIn{{road, road_key}, {set.tables.samples.back(), samples.key}}).value;
        set.tables.sides.push_back(table.sides);
        set.tables.edges.push_back(table.edges);
        set.found.push_back(&table);
        set.road_keys.push_back(road_key);
        set.sample_keys.push_back(samples.key);
        set.routes.push_back({road.kind, road.closed, road.points.size()});
        add(all, road_key);
        add(all_samples, samples.key);
    }
    set.key = all.done();
    set.samples_key = all_samples.done();
    return set;
}

// A layout's lap and its gameplay markers.
// note: the markers are those of export_::track::gameplay_markers, made from
// the one sampling and lap that the overlay and racing line use too.
struct LayoutLap {
    Made<Result<lap::Lap>> lap;
    Made<Result<Markers>> markers;
};

// 4. The lap and markers of layout `index` of the as-built document.
LayoutLap layout_lap(const Built& built, const RoadSet& set, size_t index, RebuildCache& cache) {
    const LapIn in{built.laps[index], set.routes, set.all_samples()};
    const Made<Result<lap::Lap>> lap = piece(cache.laps, in);
    return {lap, piece(cache.markers, MarkersIn{lap, in.layout, {built.roads, set.key}})};
}

// The groups of the new static mesh list in their order: each one found
// where the last rebuild published it, or built now, and remembered where
// it lands once the list is made.
class Statics {
public:
    explicit Statics(Memo<Published>& memo) : memo_(memo) {}

    // Appends the group of `in`; its builder gets `context` too.
    template <class In, class... Context>
    void group(const In& in, Context&... context) {
        Group g{key_of(in), nullptr, 0, 0, {}, pins(in)};
        if (const Published* p = memo_.find(g.key)) {
            g.from = p->list;
            g.begin = p->begin;
            g.end = p->end;
        } else {
            build(in, g.made, context...);
        }
        groups_.push_back(std::move(g));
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
    };
    Memo<Published>& memo_;
    std::vector<Group> groups_;
};

// 5. Track parts, in the order of furniture::track_parts: every road's
// cross-section, the bridge decks, and the shown layout's furniture and
// closures once its lap was built.
void track_parts(Statics& statics, const Built& built, const RoadSet& set, const doc::Layout& layout,
                 const LayoutLap& shown, const Markers& markers) {
    const std::vector<doc::Road>& roads = built.roads;
    for (size_t r = 0; r < roads.size(); ++r) {
        if (roads[r].points.size() < 2) continue;
        RoadPartsIn in{{roads[r], set.road_keys[r]}, {set.tables.samples[r], set.sample_keys[r]}, {}};
        for (size_t o = 0; o < roads.size(); ++o)
            if (o != r && may_reach(*set.found[r], *set.found[o], 121.0f))
                in.near.push_back({set.tables.samples[o], set.sample_keys[o]});
        statics.group(in);
    }
    const Made<std::vector<doc::Road>> all{roads, set.key};
    if (std::any_of(roads.begin(), roads.end(), [](const doc::Road& r) { return !r.profile.lifts.empty(); }))
        statics.group(BridgeIn{all, set.all_tables()});
    if (const Result<lap::Lap>& lap = shown.lap.value)
        statics.group(LapPartsIn{{*lap, shown.lap.key},
                                 {markers, shown.markers.key},
                                 built.furniture,
                                 layout.pit_lane,
                                 all,
                                 set.all_tables()});
}

}  // namespace

void App::rebuild_scene() {
    RebuildCache& cache = *rebuild_cache;
    const doc::Sampler sampler = [&cache](const doc::Road& r) { return cache.samples_of(r); };

    // 1-2. Markers follow moved crossings, then the as-built copy.
    follow_markers(doc, cache, sampler);
    Built built = as_built(doc, cache, sampler);
    RoadSet set = road_set(built.roads, cache);

    // 3-4. The layout, clamped, and its gameplay markers.
    selected_layout = std::min(selected_layout, built.layouts.empty() ? size_t(0) : built.layouts.size() - 1);
    const LayoutLap shown = layout_lap(built, set, selected_layout, cache);
    const Result<lap::Lap>& lap = shown.lap.value;
    markers = shown.markers.value ? *shown.markers.value : Markers{};

    // 5-9. The static meshes: track parts, the painted markings of the edited
    // document's first main road, the props, and the overlay over what the
    // lap skips.
    Statics statics(cache.meshes);
    track_parts(statics, built, set, built.laps[selected_layout], shown, markers);
    const auto main = std::find_if(doc.roads.begin(), doc.roads.end(),
                                   [](const doc::Road& r) { return r.kind == doc::RoadKind::Main; });
    if (main != doc.roads.end()) statics.group(MarkingsIn{{markers, shown.markers.key}, main->profile.paint});
    statics.group(PropsIn{built.props, built.images}, library);
    if (lap) statics.group(OverlayIn{{*lap, shown.lap.key}, set.all_samples()});

    // 10-11. Crossings and checks.
    const Made<std::vector<bridge::Crossing>> found =
        piece(cache.crossings, CrossingsIn{{built.roads, set.key}, set.all_tables()});
    crossings = found.value;
    {
        std::vector<std::optional<std::string>> errors(built.laps.size());
        for (size_t i = 0; i < built.laps.size(); ++i) {
            const LayoutLap l = i == selected_layout ? shown : layout_lap(built, set, i, cache);
            if (!l.markers.value) errors[i] = l.markers.value.error();
        }
        issues = piece(cache.issues,
                       ChecksIn{std::move(errors),
                                built.layouts,
                                built.name,
                                {built.roads, set.key},
                                set.all_samples(),
                                built.bridges,
                                built.props,
                                built.images,
                                {crossings, found.key}},
                       library)
                     .value.value;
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
    if (show_racing_line && lap) racing_line = piece(cache.lines, LineIn{{*lap, shown.lap.key}}).value;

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
