// The terrain job: the terrain fitted to the roads, its ground material and
// the forest, shaped off the UI thread.
#include "app/app.hpp"
#include "app/jobs.hpp"

#include "ground.hpp"
#include "trees.hpp"

namespace app {

// Shapes the terrain in a background job and brings the result back to the app. start_terrain
// gathers the inputs and keeps the receiver, shape_terrain works from those inputs alone, and
// update_terrain polls and replaces the terrain, drawn ground and trees together. The generation
// sent with the input returns with the result, which is dropped if `terrain_gen` has moved on.
TerrainResult shape_terrain(const TerrainInput& in) {
    const terrain::Heightfield& sculpted = *in.sculpted;
    terrain::Heightfield conformed;
    conformed.origin = sculpted.origin;
    conformed.nx = sculpted.nx;
    conformed.nz = sculpted.nz;
    conformed.spacing = sculpted.spacing;
    conformed.heights = terrain::conform(sculpted, in.roads);

    const grid::GroundPaint weights = ground::weights(conformed, in.paint.get());
    TerrainResult out{in.gen,
                      {conformed.mesh(conformed.heights), ground::ground_mat(conformed, weights, in.ground),
                       std::nullopt, 0.0f, 0.0f, 1.0f, true},
                      {},
                      nullptr};

    const std::vector<trees::TreeInst> forest =
        trees::forest(conformed, in.roads, in.trees, in.tree_density.get(), in.keep_outs);
    for (trees::TileMesh& t : trees::tile_meshes(forest))
        out.trees.push_back(
            {std::move(t.mesh), std::move(t.mat), std::pair{t.lod[0], t.lod[1]}, 0.0f, 0.0f, 1.0f, false});
    // Moved last, because the mesh, material and forest above all read `conformed`.
    out.ground = std::make_shared<const terrain::Heightfield>(std::move(conformed));
    return out;
}

void App::start_terrain() {
    // Cleared before the inputs are gathered, so a change made while the job runs marks the
    // terrain dirty again and leads to another run.
    terrain_dirty = false;
    TerrainInput in;
    in.sculpted = sculpted;
    in.roads = built_roads;
    in.gen = terrain_gen;
    in.trees = doc.trees;
    in.paint = doc.paint;
    in.tree_density = doc.tree_density;
    in.ground = doc.ground;
    in.keep_outs = props::footprints(library, built_props);
    auto [tx, rx] = channel<TerrainResult>();
    // The job owns its input and sender. It asks for a repaint only once the result is sent, so
    // the next frame can poll it.
    ctx.jobs->run([tx = std::move(tx), in = std::move(in), repaint = ctx.repaint] {
        if (tx.send(shape_terrain(in))) repaint(std::chrono::milliseconds(0));
    });
    terrain_rx = std::move(rx);
}

void App::update_terrain() {
    if (!terrain_rx) return;
    Polled<TerrainResult> got = terrain_rx->poll();
    if (got.state == Poll::Empty) return;
    // Released before the outcome is examined, since refresh_terrain starts no new job while a
    // receiver is held.
    terrain_rx.reset();
    if (got.state == Poll::Closed) {
        // note: the terrain stays as it was and is not shaped again on its
        // own; the next change that dirties the terrain tries again.
        status = "Shaping the terrain failed unexpectedly.";
        return;
    }
    TerrainResult& r = *got.message;
    if (r.gen != terrain_gen) return;  // shaped from an older base heightfield
    std::vector<render::SceneMesh> terrain;
    terrain.push_back(std::move(r.terrain));
    // The layer generation goes up by one per replacement, from 4 to 5 for instance, and starts at
    // 1 when there was no layer.
    terrain_layer = render::Layer{std::make_shared<const std::vector<render::SceneMesh>>(std::move(terrain)),
                                  terrain_layer ? terrain_layer->gen + 1 : 1};
    drawn_ground = std::move(r.ground);
    trees_layer = render::Layer{std::make_shared<const std::vector<render::SceneMesh>>(std::move(r.trees)),
                                trees_layer ? trees_layer->gen + 1 : 1};
    publish_layers();
}

}  // namespace app
