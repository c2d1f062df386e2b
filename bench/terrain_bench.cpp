/*
 * Times terrain work on a synthetic field: fitting it to a road, deriving ground paint with its
 * mask and split mesh, and applying single sculpt and paint dabs. The helpers return the same
 * field and road on every call, and setup stays outside the timed loops. The dab benchmarks keep
 * changing one grid from iteration to iteration, while the other two start from unchanged input
 * each time.
 */
#include "doc.hpp"
#include "ground.hpp"
#include "road.hpp"
#include "sculpt.hpp"
#include "terrain.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// The application's default field: 513 x 513 nodes over 2000 m.
terrain::Heightfield default_field() {
    // 513 nodes leave 512 gaps, and 512 × 3.90625 m is exactly 2000 m, so the field runs from
    // -1000 to 1000 on both axes.
    return terrain::Heightfield::flat({-1000, -1000}, 513, 513, 3.90625f);
}

// A closed circuit of about 5 km: 25 control points on a wobbly 800 m loop,
// gently rolling, 12 m wide.
doc::Road circuit() {
    doc::Road road;
    road.closed = true;
    const int n = 25;
    for (int i = 0; i < n; ++i) {
        // The last point sits at 24/25 of a turn; the closed flag joins it to the first, so no
        // point is duplicated.
        const float a = 2.0f * num::kPi * float(i) / float(n);
        // The radius stays between 740 and 860 m, which keeps the road inside the field's 1000 m
        // half-width.
        const float r = 800.0f + 60.0f * std::sin(3.0f * a);
        doc::CtrlPt p;
        p.pos = {r * std::cos(a), 4.0f * std::sin(2.0f * a), r * std::sin(a)};
        p.width = 12.0f;
        p.bank_deg = 3.0f * std::sin(5.0f * a);
        road.points.push_back(p);
    }
    return road;
}

void BM_Conform(benchmark::State& state) {
    const terrain::Heightfield hf = default_field();
    const std::vector<doc::Road> roads{circuit()};
    const float length = road::sample(roads[0], 1.0f).back().s;
    for (auto _ : state) {
        auto h = terrain::conform(hf, roads);
        benchmark::DoNotOptimize(h.data());
    }
    state.counters["road_m"] = length;
    state.SetItemsProcessed(state.iterations() * int64_t(hf.heights.size()));
}
BENCHMARK(BM_Conform)->Unit(benchmark::kMillisecond);

void BM_WeightsMaskSplit(benchmark::State& state) {
    terrain::Heightfield hf = default_field();
    hf.heights = terrain::conform(hf, {circuit()});
    const mesh::Mesh m = hf.mesh(hf.heights);
    size_t tris = 0;
    for (auto _ : state) {
        grid::GroundPaint w = ground::weights(hf, nullptr);
        codec::Image img = ground::mask(w);
        auto layers = ground::split(m, w);
        benchmark::DoNotOptimize(img.px.data());
        // Restarted on every pass so the counter holds one split's triangles, not a sum over
        // iterations.
        tris = 0;
        for (const auto& l : layers) tris += l.indices.size() / 3;
    }
    state.counters["triangles"] = double(tris);
    state.SetItemsProcessed(state.iterations() * int64_t(hf.heights.size()));
}
BENCHMARK(BM_WeightsMaskSplit)->Unit(benchmark::kMillisecond);

void BM_BrushDab(benchmark::State& state) {
    const terrain::Heightfield hf = default_field();
    grid::Sculpt g = grid::Sculpt::matching(hf, 0.0f);
    sculpt::Brush b;  // radius 30 m
    b.kind = sculpt::BrushKind(state.range(0));
    for (auto _ : state) {
        sculpt::apply(g, hf, b, 12.3f, -45.6f, 0.016f);
        benchmark::DoNotOptimize(g.data.data());
    }
    state.SetItemsProcessed(state.iterations());
}
// DenseRange includes both ends, so this registers five runs, kinds 0 to 4.
BENCHMARK(BM_BrushDab)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_PaintDab(benchmark::State& state) {
    const terrain::Heightfield hf = default_field();
    grid::GroundPaint g = ground::weights(hf, nullptr);
    for (auto _ : state) {
        ground::paint_dab(g, 2, 12.3f, -45.6f, 30.0f, 3.0f, 0.016f);
        benchmark::DoNotOptimize(g.data.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaintDab)->Unit(benchmark::kMicrosecond);

}  // namespace
