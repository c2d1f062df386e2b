// One profile frame of the 5 km reference circuit's main road: the trace over
// the 513² terrain and the chart painted into the recording painter.
#include "../tests/reference_tracks.hpp"
#include "app/app.hpp"
#include "app/profile_chart.hpp"
#include "profile.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_ProfileFrameGrandPrix(benchmark::State& state) {
    const doc::Road road = reference::grand_prix().roads[0];
    const terrain::Heightfield ground = app::flat_terrain();
    app::Input in;
    in.rect = {{258, 788}, {1592, 973}};  // the panel's chart in a 1600 × 1000 window
    in.hover = app::Pt{900, 850};
    profile::ChartState chart;
    app::RecordingPainter painter;
    size_t samples = 0;
    for (auto _ : state) {
        painter.clear();
        const profile::Trace t = profile::trace(road, ground);
        benchmark::DoNotOptimize(profile::chart(t, chart, std::nullopt, in, painter));
        samples = t.samples.size();
    }
    state.counters["samples"] = double(samples);
    state.counters["shapes"] = double(painter.shapes.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProfileFrameGrandPrix)->Unit(benchmark::kMillisecond);

}  // namespace
