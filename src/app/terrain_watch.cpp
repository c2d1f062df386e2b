// Keeping the terrain in step with the document: the reload rule, the grid
// change detection and the terrain refresh with its quick drag preview.
#include "app/app.hpp"

#include "ground.hpp"

#include <chrono>

namespace app {
namespace {

// The least time between two quick previews during a viewport drag.
constexpr auto kPreviewEvery = std::chrono::milliseconds(50);

// Whether `seen` refers to the grid `now` holds (both none counts as the same).
// note: compared by owner, never by address: a weak reference keeps its
// grid's control block alive, so a new grid can never pass for an old one,
// and a grid that has gone (expired) always counts as a change.
template <class G>
bool same_grid(const std::weak_ptr<const G>& seen, const std::shared_ptr<const G>& now) {
    return !seen.owner_before(now) && !now.owner_before(seen);
}

}  // namespace

void App::watch_grids() {
    if (!same_grid(seen_paint, doc.paint) || !same_grid(seen_density, doc.tree_density)) {
        seen_paint = doc.paint;
        seen_density = doc.tree_density;
        terrain_dirty = true;
    }
    if (!same_grid(seen_sculpt, doc.sculpt)) {
        sculpted =
            std::make_shared<const terrain::Heightfield>(terrain::with_sculpt(*base, doc.sculpt.get()));
        seen_sculpt = doc.sculpt;
        terrain_dirty = true;
    }
}

void App::refresh_terrain() {
    if (!drag_snapshot) {
        if (terrain_dirty && !terrain_rx) {
            terrain_dirty = false;
            start_terrain();
        }
        return;
    }
    const Instant now = ctx.clock();
    if (terrain_dirty && now - last_preview >= kPreviewEvery) {
        quick_preview();
        last_preview = now;
    }
}

void App::quick_preview() {
    const grid::GroundPaint weights = ground::weights(*sculpted, doc.paint.get());
    render::SceneMesh m{sculpted->mesh(sculpted->heights),
                        ground::ground_mat(*sculpted, weights, doc.ground),
                        std::nullopt,
                        0.0f,
                        0.0f,
                        1.0f,
                        true};
    const uint64_t gen = terrain_layer ? terrain_layer->gen + 1 : 1;
    std::vector<render::SceneMesh> list;
    list.push_back(std::move(m));
    terrain_layer =
        render::Layer{std::make_shared<const std::vector<render::SceneMesh>>(std::move(list)), gen};
    drawn_ground.reset();
    publish_layers();
}

}  // namespace app
