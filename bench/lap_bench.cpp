#include "export/track.hpp"
#include "lap.hpp"

#include "../tests/reference_tracks.hpp"

#include <benchmark/benchmark.h>

namespace {

// What every edit pays for the current layout's lap on a 5 km circuit: the
// direct lap, and the shortcut layout with its walk and resampling.
void BM_LapGrandPrix(benchmark::State& state) {
    const doc::Doc d = reference::grand_prix();
    const auto samples = export_::track::sample_roads(d.roads);
    const doc::Layout layout = d.layout(uint64_t(state.range(0)));
    size_t points = 0;
    for (auto _ : state) {
        auto l = lap::lap(d, samples, layout);
        points += l ? l->samples.size() : 0;
        benchmark::DoNotOptimize(l);
    }
    state.SetItemsProcessed(int64_t(points));
}
BENCHMARK(BM_LapGrandPrix)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The markers of a built 5 km lap with 20 slots and a pit lane.
void BM_MarkersOnGrandPrix(benchmark::State& state) {
    const doc::Doc d = reference::grand_prix();
    const auto samples = export_::track::sample_roads(d.roads);
    const auto l = lap::lap(d, samples, d.layout(0));
    for (auto _ : state) benchmark::DoNotOptimize(export_::track::markers_on(d.roads, *l, d.layout(0)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MarkersOnGrandPrix)->Unit(benchmark::kMicrosecond);

}  // namespace
