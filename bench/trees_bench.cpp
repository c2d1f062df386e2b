#include "doc.hpp"
#include "terrain.hpp"
#include "trees.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace {

doc::Doc grand_prix() {
    Result<doc::Doc> d = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / "grand_prix.vorbell");
    return d.ok() ? std::move(*d) : doc::Doc{};
}

// The editor's 2000 m field (513 × 513 nodes) centred on the 5 km circuit,
// fitted to its roads.
terrain::Heightfield circuit_field(const doc::Doc& d) {
    terrain::Heightfield hf = terrain::Heightfield::flat({-1000, -1000}, 513, 513, 3.90625f);
    hf.heights = terrain::conform(hf, d.roads);
    return hf;
}

// The first use in a process: all twelve models and pictures, texture
// decoding included. Only the first iteration of a process is cold, so this
// runs once.
void BM_TreeCachesFirstFill(benchmark::State& state) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(trees::impostor(trees::Species::Pine, 0));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_TreeCachesFirstFill)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The work of that fill with the textures already decoded.
void BM_TreeModelsAndImpostors(benchmark::State& state) {
    trees::impostor(trees::Species::Pine, 0);  // the textures
    size_t pixels = 0;
    for (auto _ : state) {
        pixels = 0;
        for (uint32_t k = 0; k < 12; ++k) {
            const trees::Species s = trees::Species(k / 4);
            const trees::TreeModel m = trees::build(s, k % 4);
            const material::Image img = trees::render_impostor(m, s);
            pixels += img.px.size() / 4;
            benchmark::DoNotOptimize(img.px.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 12);
    state.counters["pixels"] = double(pixels);
}
BENCHMARK(BM_TreeModelsAndImpostors)->Unit(benchmark::kMillisecond);

// What the terrain job does on every rebuild: the forest at 30 trees per
// hectare round the circuit and its tile meshes.
void BM_ForestAndTiles(benchmark::State& state) {
    const doc::Doc d = grand_prix();
    const terrain::Heightfield hf = circuit_field(d);
    doc::Trees settings = d.trees;
    settings.per_ha = 30;
    trees::impostor(trees::Species::Pine, 0);  // fill the caches outside the loop
    size_t count = 0, triangles = 0, meshes = 0;
    for (auto _ : state) {
        const auto forest = trees::forest(hf, d.roads, settings, nullptr, {});
        const auto tiles = trees::tile_meshes(forest);
        count = forest.size();
        meshes = tiles.size();
        triangles = 0;
        for (const trees::TileMesh& t : tiles) triangles += t.mesh.indices.size() / 3;
        benchmark::DoNotOptimize(tiles.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * count));
    state.counters["trees"] = double(count);
    state.counters["meshes"] = double(meshes);
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_ForestAndTiles)->Unit(benchmark::kMillisecond);

// The placement alone.
void BM_Forest(benchmark::State& state) {
    const doc::Doc d = grand_prix();
    const terrain::Heightfield hf = circuit_field(d);
    doc::Trees settings = d.trees;
    settings.per_ha = 30;
    size_t count = 0;
    for (auto _ : state) {
        const auto forest = trees::forest(hf, d.roads, settings, nullptr, {});
        count = forest.size();
        benchmark::DoNotOptimize(forest.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * count));
    state.counters["trees"] = double(count);
}
BENCHMARK(BM_Forest)->Unit(benchmark::kMillisecond);

}  // namespace
