// Test-drive benchmarks on the grand-prix circuit: the collision world's
// build and its ground queries, and the built-in car's load.
#include "doc.hpp"
#include "drive/car_visual.hpp"
#include "drive/world.hpp"
#include "road.hpp"
#include "terrain.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

struct Track {
    doc::Doc built;
    terrain::Heightfield ground;  // conformed, 4 m nodes
};

// The as-built grand-prix circuit on flat ground reaching 200 m beyond it,
// conformed to its roads.
const Track& grand_prix() {
    static const Track t = [] {
        auto d = doc::load(VORBELL_TEST_DATA "/grand_prix.vorbell");
        Track out{d ? d->built() : doc::Doc{}, {}};
        float x0 = 1e9f, z0 = 1e9f, x1 = -1e9f, z1 = -1e9f;
        for (const doc::Road& r : out.built.roads)
            for (const doc::CtrlPt& p : r.points) {
                x0 = std::min(x0, p.pos.x), x1 = std::max(x1, p.pos.x);
                z0 = std::min(z0, p.pos.z), z1 = std::max(z1, p.pos.z);
            }
        out.ground = terrain::Heightfield::flat({x0 - 200, z0 - 200}, uint64_t((x1 - x0 + 400) / 4) + 1,
                                                uint64_t((z1 - z0 + 400) / 4) + 1, 4);
        out.ground.heights = terrain::conform(out.ground, out.built.roads);
        return out;
    }();
    return t;
}

// Goal: < 150 ms.
void BM_DriveWorldBuildGrandPrix(benchmark::State& state) {
    const Track& t = grand_prix();
    size_t tris = 0, walls = 0;
    for (auto _ : state) {
        const auto w = drive::world::DriveWorld::build(t.built, 0, t.ground);
        tris = w.tris.size();
        walls = w.walls.size();
        benchmark::DoNotOptimize(w.tris.data());
    }
    state.counters["tris"] = double(tris);
    state.counters["walls"] = double(walls);
}
BENCHMARK(BM_DriveWorldBuildGrandPrix)->Unit(benchmark::kMillisecond);

// The figure eight with one control point 10^6 m wide, on the editor's
// 2000 m terrain conformed to its roads: pieces kilometres across are listed
// in bounded numbers of cells (goal: < 200 ms and a few hundred thousand
// entries, as the normal figure eight).
void BM_DriveWorldBuildWidePoint(benchmark::State& state) {
    auto d = doc::load(VORBELL_TEST_DATA "/hostile/wide_point.vorbell");
    if (!d) {
        state.SkipWithError(d.error().c_str());
        return;
    }
    const doc::Doc built = d->built();
    terrain::Heightfield ground = terrain::Heightfield::flat({-1000, -1000}, 513, 513, 2000.0f / 512);
    ground.heights = terrain::conform(ground, built.roads);
    size_t listed = 0;
    for (auto _ : state) {
        const auto w = drive::world::DriveWorld::build(built, 0, ground);
        listed = 0;
        for (const auto* g : {&w.tri_grid, &w.wall_grid, &w.circle_grid})
            for (const auto* level : {&g->fine, &g->coarse})
                for (const auto& [cell, list] : *level) listed += list.size();
        benchmark::DoNotOptimize(w.tris.data());
    }
    state.counters["listed"] = double(listed);
}
BENCHMARK(BM_DriveWorldBuildWidePoint)->Unit(benchmark::kMillisecond);

// Four wheels' worth of queries at every metre of the lap, on the road, its
// kerbs and verges and the terrain beyond (goal: < 1 µs per query).
void BM_DriveWorldGroundGrandPrix(benchmark::State& state) {
    const Track& t = grand_prix();
    const auto w = drive::world::DriveWorld::build(t.built, 0, t.ground);
    std::vector<Vec3> points;
    for (const road::Sample& s : road::sample(t.built.roads[0], 1.0f))
        for (float f : {-0.3f, 0.3f, 0.55f, -1.5f})
            points.push_back(s.pos + s.side * (f * s.width) + Vec3{0, 0.5f, 0});
    uint64_t surfaces = 0;
    for (auto _ : state) {
        for (const Vec3& p : points) surfaces += w.ground(p).surface;
        benchmark::DoNotOptimize(surfaces);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * points.size()));
    state.counters["ns_per_query"] =
        benchmark::Counter(double(state.iterations() * points.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DriveWorldGroundGrandPrix)->Unit(benchmark::kMillisecond);

// Reading the built-in car from memory into its render meshes (goal: < 50 ms).
void BM_DriveBuiltinCarVisualLoad(benchmark::State& state) {
    size_t vertices = 0;
    for (auto _ : state) {
        const auto v = drive::CarVisual::load(std::nullopt);
        if (!v) state.SkipWithError(v.error().c_str());
        vertices = 0;
        for (const auto& m : *v->meshes) vertices += m.mesh.vertices.size();
        benchmark::DoNotOptimize(v->id);
    }
    state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_DriveBuiltinCarVisualLoad)->Unit(benchmark::kMillisecond);

}  // namespace
