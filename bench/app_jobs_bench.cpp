// The terrain job and opening a project on the 5 km reference circuit:
// the terrain fitted to the roads on 513² with its forest, and open_path
// (read, replace the document, rebuild).
#include "../tests/app_harness.hpp"
#include "app/jobs.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

#include <string>

namespace {

const std::string kGrandPrix = std::string(VORBELL_TEST_DATA) + "/grand_prix.vorbell";

void BM_ShapeTerrainGrandPrix(benchmark::State& state) {
    harness::Harness h({kGrandPrix});
    app::App& a = *h.app;
    if (a.doc.trees.per_ha <= 0) a.doc.trees.per_ha = 40;
    app::TerrainInput in;
    in.sculpted = a.sculpted;
    in.roads = a.built_roads;
    in.trees = a.doc.trees;
    in.paint = a.doc.paint;
    in.tree_density = a.doc.tree_density;
    in.ground = a.doc.ground;
    in.keep_outs = props::footprints(a.library, a.built_props);
    // note: the first call also fills the process-wide caches (decoded
    // ground textures, tree impostors), once per run of the program; it is
    // reported apart, and the loop times the jobs that follow every edit.
    const auto first = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(app::shape_terrain(in));
    const double first_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();
    size_t tiles = 0, tris = 0;
    for (auto _ : state) {
        app::TerrainResult r = app::shape_terrain(in);
        tiles = r.trees.size();
        tris = r.terrain.mesh.indices.size() / 3;
        benchmark::DoNotOptimize(r);
    }
    state.counters["first_call_ms"] = first_ms;
    state.counters["nodes"] = double(in.sculpted->nx * in.sculpted->nz);
    state.counters["tree_meshes"] = double(tiles);
    state.counters["terrain_triangles"] = double(tris);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShapeTerrainGrandPrix)->Unit(benchmark::kMillisecond);

void BM_OpenPathGrandPrix(benchmark::State& state) {
    harness::Harness h;
    for (auto _ : state) h.app->open_path(kGrandPrix);
    state.counters["roads"] = double(h.app->doc.roads.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenPathGrandPrix)->Unit(benchmark::kMillisecond);

}  // namespace
