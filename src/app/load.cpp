// Starting a terrain load and installing a new base heightfield.
#include "app/app.hpp"

namespace app {

void App::start_load(const doc::TerrainSrc& src, bool roads) {
    failed_load.reset();
    if (src.real) {
        last_load = {src, roads};
        status.clear();
        auto [tx, rx] = channel<LoadResult>();
        ctx.jobs->run([tx = std::move(tx), src, roads] { tx.send(pending::load_area(src, roads)); });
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

// ---------------------------------------------------------------- slot: the load message
void App::update_load() {}

}  // namespace app
