// The heart of every edit's rebuild on the 5 km reference circuit: the
// as-built document and the track parts of each layout, with the furniture
// and the automatic billboards and lamps on (goal: under 10 ms together).
#include "export/track.hpp"
#include "furniture.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <utility>

namespace {

doc::Doc circuit() {
    Result<doc::Doc> d = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / "grand_prix.vorbell");
    if (!d.ok()) return {};
    d->auto_billboards = true;
    d->night = doc::Night{};
    return std::move(*d);
}

// Argument: the layout. The markers come from the previous rebuild.
// note: each result stays alive while the next is built, as the editor keeps
// its last scene until the rebuilt one replaces it (see mesh_bench.cpp).
void BM_BuiltAndTrackParts(benchmark::State& state) {
    const doc::Doc d = circuit();
    if (d.roads.empty()) return state.SkipWithError("grand_prix.vorbell did not load");
    const uint64_t layout = uint64_t(state.range(0));
    const auto markers = export_::track::gameplay_markers(d.built(), layout);
    if (!markers.ok()) return state.SkipWithError(markers.error().c_str());
    // note: the first build loads the built-in textures; that is not the rebuild's cost.
    std::vector<section::Part> previous = furniture::track_parts(d.built(), layout, *markers);
    size_t triangles = 0;
    doc::Doc previous_doc;
    for (auto _ : state) {
        doc::Doc built = d.built();
        std::vector<section::Part> parts = furniture::track_parts(built, layout, *markers);
        benchmark::DoNotOptimize(parts.data());
        std::swap(previous, parts);
        std::swap(previous_doc, built);
    }
    for (const section::Part& p : previous) triangles += p.mesh.indices.size() / 3;
    state.counters["pieces"] = double(previous.size());
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_BuiltAndTrackParts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The as-built document alone (joins, snaps, lifts, automatic props), kept
// alive until the next one replaces it.
void BM_Built(benchmark::State& state) {
    const doc::Doc d = circuit();
    if (d.roads.empty()) return state.SkipWithError("grand_prix.vorbell did not load");
    doc::Doc previous;
    for (auto _ : state) {
        doc::Doc built = d.built();
        benchmark::DoNotOptimize(built.roads.data());
        std::swap(previous, built);
    }
    state.counters["props"] = double(previous.props.size());
}
BENCHMARK(BM_Built)->Unit(benchmark::kMillisecond);

}  // namespace
