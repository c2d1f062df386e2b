#include "doc.hpp"
#include "road.hpp"
#include "section.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

struct Track {
    doc::Doc doc;
    std::vector<std::vector<road::Sample>> samples;
};

// The reference circuit, its plan `scale` times as large (4: about 20 km).
Track grand_prix(float scale = 1) {
    Track t;
    Result<doc::Doc> d = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / "grand_prix.vorbell");
    if (!d.ok()) return t;
    t.doc = std::move(*d);
    for (doc::Road& r : t.doc.roads)
        for (doc::CtrlPt& p : r.points) {
            p.pos.x *= scale;
            p.pos.z *= scale;
        }
    for (const doc::Road& r : t.doc.roads) t.samples.push_back(road::sample(r, 1.0f));
    return t;
}

// Every road of the 5 km reference circuit, as the track builder runs it.
void BM_CrossSectionCircuit(benchmark::State& state) {
    const Track t = grand_prix();
    size_t samples = 0, triangles = 0;
    for (const auto& s : t.samples) samples += s.size();
    // note: the first build loads the built-in textures; that is not the rebuild's cost.
    for (size_t k = 0; k < t.doc.roads.size(); ++k)
        benchmark::DoNotOptimize(
            section::cross_section(t.doc.roads[k], t.samples[k], section::others(t.samples, k)));
    for (auto _ : state) {
        triangles = 0;
        for (size_t k = 0; k < t.doc.roads.size(); ++k) {
            if (t.doc.roads[k].points.size() < 2) continue;
            const auto parts =
                section::cross_section(t.doc.roads[k], t.samples[k], section::others(t.samples, k));
            for (const section::Part& p : parts) triangles += p.mesh.indices.size() / 3;
            benchmark::DoNotOptimize(parts.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * samples));
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_CrossSectionCircuit)->Unit(benchmark::kMillisecond);

// The main road alone, as a drag of one of its points rebuilds it: split
// into stretches on the threads (the default), or in one piece on one.
// Arguments: the circuit's scale (1: 5 km, 4: 20 km) and 1 for one piece.
void BM_CrossSectionMainRoad(benchmark::State& state) {
    const Track t = grand_prix(float(state.range(0)));
    const doc::Road& main = t.doc.roads[0];
    const auto others = section::others(t.samples, 0);
    const std::vector<road::Sample>& s = t.samples[0];
    auto build = [&] {
        return state.range(1) ? section::cross_section(main, s, others, section::Ranges{})
                              : section::cross_section(main, s, others);
    };
    size_t triangles = 0;
    benchmark::DoNotOptimize(build());
    for (auto _ : state) {
        const auto parts = build();
        triangles = 0;
        for (const section::Part& p : parts) triangles += p.mesh.indices.size() / 3;
        benchmark::DoNotOptimize(parts.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * s.size()));
    state.counters["samples"] = double(s.size());
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_CrossSectionMainRoad)
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->ArgNames({"scale", "serial"})
    ->Unit(benchmark::kMillisecond);

// The costly part of the plan: clearance against the other roads.
void BM_ClearanceCircuit(benchmark::State& state) {
    const Track t = grand_prix();
    size_t samples = 0;
    for (const auto& s : t.samples) samples += s.size();
    for (auto _ : state) {
        for (size_t k = 0; k < t.samples.size(); ++k) {
            const auto l =
                section::clearance_limits(t.samples[k], section::others(t.samples, k), t.doc.roads[k].closed);
            benchmark::DoNotOptimize(l.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * samples));
}
BENCHMARK(BM_ClearanceCircuit)->Unit(benchmark::kMillisecond);

}  // namespace
