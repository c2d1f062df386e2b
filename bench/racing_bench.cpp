/*
 * Times the making of the AI lane files for the reference circuit, whole and in parts. Each
 * benchmark calls grand_prix() once before its loop; the lap's samples then go through
 * racing::line, fast_lane and encode in that order, each stage using the result of the one before.
 * The lap's closed flag goes along to each stage and has to agree with samples(), which shortens a
 * closed lap by one.
 */
#include "export/ai.hpp"
#include "export/track.hpp"
#include "lap.hpp"
#include "racing.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <span>

namespace {

// The 5 km reference circuit's lap, as an export sees it.
struct GrandPrix {
    lap::Lap lap;
    // Stays empty when the document has no pit road.
    std::vector<road::Sample> pit;
    // A view into lap.samples, so the GrandPrix must outlive it. A closed lap leaves out its last
    // sample: 5001 stored samples give 5000 here, while an open lap gives them all. A closed lap
    // must hold at least one sample, or the subtraction wraps round.
    std::span<const road::Sample> samples() const {
        return {lap.samples.data(), lap.samples.size() - (lap.closed ? 1 : 0)};
    }
};

GrandPrix grand_prix() {
    const auto d = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / "grand_prix.vorbell");
    const auto roads = export_::track::sample_roads(d->roads);
    GrandPrix g{*lap::lap(*d, roads, d->layout(0)), {}};
    // The sampled roads are in the order of d->roads, so r picks the samples of the same road. The
    // first pit road wins.
    for (size_t r = 0; r < d->roads.size(); ++r) {
        if (d->roads[r].kind == doc::RoadKind::Pit) {
            g.pit = roads[r];
            break;
        }
    }
    return g;
}

// The fast lane of one layout's export: racing line, AI points, file bytes.
void BM_RacingLineAndFastLaneGrandPrix(benchmark::State& state) {
    const GrandPrix g = grand_prix();
    size_t bytes = 0;
    for (auto _ : state) {
        const racing::Line line = racing::line(g.samples(), g.lap.closed);
        const auto file =
            export_::ai::encode(export_::ai::fast_lane(g.samples(), line, g.lap.closed), g.lap.closed);
        // Summed over all passes, because the byte rate below wants the total; the counter divides
        // it again to show the size of one file.
        bytes += file->size();
        benchmark::DoNotOptimize(file);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * g.samples().size()));
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["file_bytes"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_RacingLineAndFastLaneGrandPrix)->Unit(benchmark::kMillisecond);

// The racing line alone and the encoding alone, to see where the time goes.
void BM_RacingLineGrandPrix(benchmark::State& state) {
    const GrandPrix g = grand_prix();
    for (auto _ : state) benchmark::DoNotOptimize(racing::line(g.samples(), g.lap.closed));
    state.SetItemsProcessed(int64_t(state.iterations() * g.samples().size()));
}
BENCHMARK(BM_RacingLineGrandPrix)->Unit(benchmark::kMillisecond);

void BM_AiEncodeGrandPrix(benchmark::State& state) {
    const GrandPrix g = grand_prix();
    const racing::Line line = racing::line(g.samples(), g.lap.closed);
    // Line and points are made before the loop, which leaves only the encoding in the time.
    const auto points = export_::ai::fast_lane(g.samples(), line, g.lap.closed);
    for (auto _ : state) benchmark::DoNotOptimize(export_::ai::encode(points, g.lap.closed));
    state.SetItemsProcessed(int64_t(state.iterations() * points.size()));
}
BENCHMARK(BM_AiEncodeGrandPrix)->Unit(benchmark::kMillisecond);

// The pit-lane file: its own racing line, assembly and encoding.
void BM_AiPitLaneGrandPrix(benchmark::State& state) {
    const GrandPrix g = grand_prix();
    for (auto _ : state) benchmark::DoNotOptimize(export_::ai::pit_lane(g.samples(), g.lap.closed, g.pit));
    // Counts the samples of the main lap; those of the pit road are not included.
    state.SetItemsProcessed(int64_t(state.iterations() * g.samples().size()));
}
BENCHMARK(BM_AiPitLaneGrandPrix)->Unit(benchmark::kMillisecond);

// A stray point 14 km off the circuit: the largest grids stay bearable.
void BM_AiEncodeStrayPoint(benchmark::State& state) {
    const GrandPrix g = grand_prix();
    const racing::Line line = racing::line(g.samples(), g.lap.closed);
    auto points = export_::ai::fast_lane(g.samples(), line, g.lap.closed);
    // Moved after fast_lane has run, so the racing line is the ordinary one and only the encoder
    // meets the stray point. Its other fields keep their values.
    points.back().pos = {14000, 0, 14000};
    size_t bytes = 0;
    for (auto _ : state) {
        const auto file = export_::ai::encode(points, g.lap.closed);
        bytes += file->size();
        benchmark::DoNotOptimize(file);
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_AiEncodeStrayPoint)->Unit(benchmark::kMillisecond);

}  // namespace
