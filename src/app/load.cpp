// Loading a terrain source: the load job, its message and installing a new
// base heightfield.
#include "app/app.hpp"

#include "geo/dem.hpp"
#include "geo/osm.hpp"

namespace app {
namespace {

// The load job's work for a real place: the heightfield and, when wanted,
// the road ways; the first failure fails the whole load.
LoadResult load_area(const doc::TerrainSrc& src, bool roads, const geo::Sources& sources) {
    const doc::TerrainSrc::Real& r = *src.real;
    auto hf = geo::dem::load_heightfield(r.center.lat, r.center.lon, r.size_m, sources);
    if (!hf) return err(hf.error());
    std::optional<std::vector<geo::osm::Way>> ways;
    if (roads) {
        auto w = geo::osm::fetch_ways(r.center.lat, r.center.lon, r.size_m, sources);
        if (!w) return err(w.error());
        ways = std::move(*w);
    }
    return LoadOk{src, std::move(*hf), std::move(ways)};
}

}  // namespace

void App::start_load(const doc::TerrainSrc& src, bool roads) {
    failed_load.reset();
    if (src.real) {
        last_load = {src, roads};
        status.clear();
        auto [tx, rx] = channel<LoadResult>();
        ctx.jobs->run([tx = std::move(tx), src, roads, sources = ctx.sources] {
            tx.send(load_area(src, roads, sources));
        });
        load_rx = std::move(rx);  // abandons a running load
        return;
    }
    load_rx.reset();
    set_terrain(flat_terrain());
    loaded = {};
    ways.clear();
    picked.clear();
    if (tool == Tool::PickRoads) tool = Tool::Select;
}

void App::set_terrain(terrain::Heightfield hf) {
    base = std::make_shared<const terrain::Heightfield>(std::move(hf));
    sculpted = std::make_shared<const terrain::Heightfield>(terrain::with_sculpt(*base, doc.sculpt.get()));
    seen_sculpt = doc.sculpt;
    ++terrain_gen;
    terrain_dirty = true;
}

bool App::terrain_ready() const {
    return !load_rx && loaded == doc.terrain;
}

void App::update_load() {
    if (!load_rx) return;
    Polled<LoadResult> got = load_rx->poll();
    if (got.state == Poll::Empty) return;
    load_rx.reset();
    if (got.state == Poll::Closed || !*got.message) {
        status = got.state == Poll::Closed ? "Loading the area failed unexpectedly." : got.message->error();
        failed_load = last_load;
        return;
    }
    LoadOk ok = std::move(*got.message).value();
    set_terrain(std::move(ok.heightfield));
    loaded = ok.src;
    ways.clear();
    picked.clear();
    if (tool == Tool::PickRoads) tool = Tool::Select;
    if (!ok.ways || !ok.src.real) return;  // a terrain reload

    // A newly picked place: a fresh track on it, as one undo step.
    const float size_m = ok.src.real->size_m;
    for (const geo::osm::Way& w : *ok.ways)
        for (std::vector<Vec2>& piece : geo::osm::clip_to_square(w.points, size_m / 2))
            ways.push_back({w, std::move(piece)});
    history.push(doc);
    doc.terrain = ok.src;
    doc.roads.clear();
    doc.bridges.clear();
    for (doc::Layout& l : doc.layouts) l.shortcuts.clear();
    doc.sculpt.reset();
    doc.paint.reset();
    doc.tree_density.reset();
    export_error.reset();
    rebuild_scene();
    selected_point.reset();
    if (!ways.empty()) tool = Tool::PickRoads;
    status =
        "Loaded " + std::to_string(ways.size()) + " roads. Click the roads that form your circuit, in order.";
    camera.target = {0, 0, 0};
    camera.distance = size_m;
}

}  // namespace app
