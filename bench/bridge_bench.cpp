/*
 * Times the search for places where roads cross, on tracks read from the test data before the
 * clock starts. crossings_of passes whole roads, so their sampling counts towards its time, while
 * crossings_search passes samples and edges prepared beforehand. grand_prix_sampling then times
 * the sampling by itself, so the results together show how the cost divides.
 */
#include "bridge.hpp"

#include "doc.hpp"
#include "road.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

// A file that fails to load becomes an empty document, so crossings_of still runs and shows the
// failure only as a roads counter of 0.
doc::Doc load(const char* file) {
    Result<doc::Doc> d = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / file);
    return d.ok() ? std::move(d).value() : doc::Doc{};
}

// Every road of a reference track, sampling and outer edges included: the
// scene rebuild's cost of finding crossings.
void crossings_of(benchmark::State& state, const char* file, bool joined) {
    const doc::Doc d = load(file);
    // Joining happens before the timed loop, so the joined capture differs from the plain one only
    // in the roads it searches.
    const std::vector<doc::Road> roads = joined ? road::join_pit_lanes(d.roads) : d.roads;
    size_t found = 0;
    for (auto _ : state) {
        const std::vector<bridge::Crossing> c = bridge::crossings(roads);
        found = c.size();
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["crossings"] = double(found);
    state.counters["roads"] = double(roads.size());
}
BENCHMARK_CAPTURE(crossings_of, grand_prix, "grand_prix.vorbell", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(crossings_of, grand_prix_joined, "grand_prix.vorbell", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(crossings_of, figure_eight, "figure_eight.vorbell", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(crossings_of, hill_climb, "hill_climb.vorbell", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(crossings_of, kart, "kart.vorbell", false)->Unit(benchmark::kMillisecond);

// The crossing search alone, over samples and edges already made.
void crossings_search(benchmark::State& state) {
    const doc::Doc d = load("grand_prix.vorbell");
    std::vector<std::vector<road::Sample>> samples;
    std::vector<std::vector<float>> edges;
    std::vector<bool> closed;
    size_t segments = 0;
    for (const doc::Road& r : d.roads) {
        samples.push_back(road::sample(r, 1.0f));
        edges.emplace_back(samples.back().size(), 10.0f);
        closed.push_back(r.closed);
        // A list of n samples has n - 1 segments, so 501 samples give 500; without the check an
        // empty list would wrap size_t to a huge count.
        if (samples.back().size() > 1) segments += samples.back().size() - 1;
    }
    for (auto _ : state) benchmark::DoNotOptimize(bridge::crossings(samples, edges, closed).data());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(segments));
}
BENCHMARK(crossings_search)->Unit(benchmark::kMillisecond);

}  // namespace
namespace {

// Sampling alone, for comparison: the share of crossings_of that is not the search.
void grand_prix_sampling(benchmark::State& state) {
    const doc::Doc d = load("grand_prix.vorbell");
    for (auto _ : state)
        for (const doc::Road& r : d.roads) benchmark::DoNotOptimize(road::sample(r, 1.0f).data());
}
BENCHMARK(grand_prix_sampling)->Unit(benchmark::kMillisecond);

}  // namespace
