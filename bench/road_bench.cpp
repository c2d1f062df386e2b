// Sampling, sweeping and corner finding on the 5 km reference circuit.
#include "doc.hpp"
#include "road.hpp"
#include "section.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

// The document is loaded on the first call and kept in a static, so all benchmarks share one load
// and the pointer stays valid until the program ends. A failed load or a document without roads
// gives null, which each caller turns into a skipped benchmark.
const doc::Road* circuit() {
    static const Result<doc::Doc> d =
        doc::load(std::filesystem::path(VORBELL_TEST_DATA) / "grand_prix.vorbell");
    return d.ok() && !d->roads.empty() ? &d->roads[0] : nullptr;
}

// A road-surface profile of six points, left to right, sized by the sample.
std::vector<Vec2> six_points(size_t, const road::Sample& s) {
    // Offsets are measured from the centre line, with the outer points 1 beyond each edge and
    // raised by 0.08. A width of 10 gives 6, 5, 2.5, -2.5, -5 and -6.
    const float h = s.width / 2;
    return {{h + 1.0f, 0.08f},  {h, 0.0f},  {h * 0.5f, 0.04f},
            {-h * 0.5f, 0.04f}, {-h, 0.0f}, {-h - 1.0f, 0.08f}};
}

void BM_Sample(benchmark::State& state) {
    const doc::Road* r = circuit();
    if (!r) return state.SkipWithError("grand_prix.vorbell did not load");
    size_t n = 0;
    for (auto _ : state) {
        auto s = road::sample(*r, 1.0f);
        n = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * n));
    state.counters["samples"] = double(n);
}
BENCHMARK(BM_Sample)->Unit(benchmark::kMicrosecond);

void BM_Extrude(benchmark::State& state) {
    const doc::Road* r = circuit();
    if (!r) return state.SkipWithError("grand_prix.vorbell did not load");
    const auto s = road::sample(*r, 1.0f);
    // One flag for each gap between neighbouring samples, hence one fewer than the samples; all
    // true, so no stretch is left out.
    const std::vector<bool> mask(s.size() - 1, true);
    size_t tris = 0;
    for (auto _ : state) {
        auto m = section::extrude(s, mask, six_points, 4.0f, 4.0f);
        tris = m.indices.size() / 3;
        benchmark::DoNotOptimize(m.vertices.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * s.size()));
    state.counters["triangles"] = double(tris);
}
BENCHMARK(BM_Extrude)->Unit(benchmark::kMicrosecond);

void BM_Corners(benchmark::State& state) {
    const doc::Road* r = circuit();
    if (!r) return state.SkipWithError("grand_prix.vorbell did not load");
    const auto s = road::sample(*r, 1.0f);
    size_t n = 0;
    for (auto _ : state) {
        auto c = section::corners(s, true);
        n = c.size();
        benchmark::DoNotOptimize(c.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * s.size()));
    state.counters["corners"] = double(n);
}
BENCHMARK(BM_Corners)->Unit(benchmark::kMicrosecond);

// The whole road path a scene rebuild takes per road.
void BM_SampleExtrudeCorners(benchmark::State& state) {
    const doc::Road* r = circuit();
    if (!r) return state.SkipWithError("grand_prix.vorbell did not load");
    for (auto _ : state) {
        auto s = road::sample(*r, 1.0f);
        // The mask is built inside the loop here, so its allocation counts towards the time,
        // unlike in BM_Extrude.
        auto m = section::extrude(s, std::vector<bool>(s.size() - 1, true), six_points, 4.0f, 4.0f);
        auto c = section::corners(s, true);
        benchmark::DoNotOptimize(m.vertices.data());
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_SampleExtrudeCorners)->Unit(benchmark::kMicrosecond);

void BM_NearestSample(benchmark::State& state) {
    const doc::Road* r = circuit();
    if (!r) return state.SkipWithError("grand_prix.vorbell did not load");
    const road::SampleIndex index(road::sample(*r, 1.0f));
    // A reference to the samples held by the index, so the index must outlive it.
    const auto& s = index.samples();
    size_t i = 0, found = 0;
    for (auto _ : state) {
        // The point lies about 8.6 from its sample (the root of 49 + 25), well within the search
        // radius of 30, so the queries are hits and not early misses.
        const Vec3 p = s[i % s.size()].pos + Vec3{7, 0, -5};
        found += index.nearest(p, 30.0f) != nullptr;
        // Steps of 37 keep successive queries from landing on neighbouring samples. With 5000
        // samples, i reaches 5032 after 136 queries and wraps to sample 32, so the next round asks
        // about different ones.
        i += 37;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // Using the sum after the loop keeps the compiler from dropping the lookups.
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_NearestSample);

}  // namespace
