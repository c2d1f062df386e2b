#include "checks.hpp"
#include "doc.hpp"
#include "export/extras.hpp"
#include "export/track.hpp"
#include "lap.hpp"
#include "terrain.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The 5 km circuit with a forest, night lamps, automatic billboards and a
// few placed stands, tyre stacks and trees.
doc::Doc dressed_circuit() {
    Result<doc::Doc> loaded = doc::load(fs::path(VORBELL_TEST_DATA) / "grand_prix.vorbell");
    doc::Doc d = loaded.ok() ? std::move(*loaded) : doc::Doc{};
    d.trees.per_ha = 40;
    d.night = doc::Night{};
    d.auto_billboards = true;
    const char* kinds[] = {"gen/grandstand", "gen/tyre_stack", "zindle/treeLarge", "zindle/tent",
                           "gen/crowd"};
    for (int i = 0; i < 20; ++i)
        d.props.push_back(
            {kinds[i % 5], {-480.f + 40.f * float(i), 0, -490}, {0, 0, 0, 1}, {1, 1, 1}, i % 5 < 2, {}});
    return d;
}

// The editor's 2000 m field (513 × 513 nodes), the circuit in its middle.
terrain::Heightfield field() {
    return terrain::Heightfield::flat({-1000, -1000}, 513, 513, 3.90625f);
}

fs::path scratch() {
    const fs::path p = fs::temp_directory_path() / ("vorbell_export_bench_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
}

uint64_t bytes_below(const fs::path& dir) {
    uint64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

// Exports `d` into a scratch folder once a run; the bytes the last run wrote.
uint64_t export_each_run(benchmark::State& state, const doc::Doc& d) {
    const terrain::Heightfield base = field();
    const fs::path out = scratch();
    uint64_t bytes = 0;
    for (auto _ : state) {
        auto r = export_::track::export_track(d, base, out);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        bytes = bytes_below(*r);
    }
    state.counters["bytes_written"] = double(bytes);
    fs::remove_all(out);
    return bytes;
}

void run_export(benchmark::State& state) {
    const uint64_t bytes = export_each_run(state, dressed_circuit());
    state.SetBytesProcessed(int64_t(bytes) * int64_t(state.iterations()));
}

// The first export of a process: built-in textures made, every texture
// encoded. Only the first run of a process is cold, so this runs once.
void BM_ExportCircuitCold(benchmark::State& state) {
    run_export(state);
}
BENCHMARK(BM_ExportCircuitCold)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Later exports: fixed-name textures come from the process-wide caches.
void BM_ExportCircuitWarm(benchmark::State& state) {
    run_export(state);
}
BENCHMARK(BM_ExportCircuitWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same circuit as a zip: the folder's files packed into one archive.
void run_zip(benchmark::State& state) {
    const doc::Doc d = dressed_circuit();
    const terrain::Heightfield base = field();
    const fs::path out = scratch();
    const fs::path zip = out / "circuit.zip";
    for (auto _ : state) {
        auto r = export_::track::export_zip(d, base, zip);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
    }
    const uint64_t bytes = fs::exists(zip) ? fs::file_size(zip) : 0;
    state.counters["archive_bytes"] = double(bytes);
    fs::remove_all(out);
}

// The first zip of a process, as the first export above (run each cold
// benchmark in a process of its own).
void BM_ZipCircuitCold(benchmark::State& state) {
    run_zip(state);
}
BENCHMARK(BM_ZipCircuitCold)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A zip made again, beside `BM_ExportCircuitWarm`.
void BM_ZipCircuitWarm(benchmark::State& state) {
    run_zip(state);
}
BENCHMARK(BM_ZipCircuitWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The kart track with many layouts, each a model and its side files: the
// models held at once stay a few (one per thread and the ground model)
// however many layouts there are, and so does the peak memory (run it under
// /usr/bin/time -v) beyond the kept model files' budget: about 0.8 GB for
// 320 layouts, where holding every model took 2.3 GB for 160. Args: the
// number of layouts.
void BM_ExportKartLayouts(benchmark::State& state) {
    Result<doc::Doc> loaded = doc::load(fs::path(VORBELL_TEST_DATA) / "kart.vorbell");
    if (!loaded) return state.SkipWithError(loaded.error().c_str());
    doc::Doc d = std::move(*loaded);
    d.layouts.assign(size_t(state.range(0)), {"", {}, 0, 8, true});
    export_each_run(state, d);
    state.counters["models_held"] = double(export_::track::models_held_at_most());
    state.SetItemsProcessed(state.range(0) * int64_t(state.iterations()));
}
BENCHMARK(BM_ExportKartLayouts)->Arg(4)->Arg(320)->Unit(benchmark::kMillisecond)->UseRealTime();

// Layout ids of many layouts of one name: each repeat takes the next free number.
void BM_LayoutIdsRepeated(benchmark::State& state) {
    std::vector<doc::Layout> layouts(size_t(state.range(0)), {"GP", {}, 0, 8, true});
    for (size_t i = 0; i < layouts.size(); i += 3) layouts[i].name = "GP " + std::to_string(i / 3 + 2);
    for (auto _ : state) benchmark::DoNotOptimize(export_::track::layout_ids(layouts));
    state.SetItemsProcessed(state.range(0) * int64_t(state.iterations()));
}
BENCHMARK(BM_LayoutIdsRepeated)->Arg(2000)->Unit(benchmark::kMillisecond);

// The menu picture of the dressed circuit: the ground model (terrain, forest,
// props) and the first layout's lap, a few million triangles.
void BM_PreviewDressedCircuit(benchmark::State& state) {
    const doc::Doc d = dressed_circuit().built();
    const terrain::Heightfield ground = field();
    auto pieces = export_::track::ground_pieces(d, ground);
    export_::track::Builder b;
    if (!pieces || !b.add(std::move(*pieces))) return state.SkipWithError("no ground");
    export_::csp::MatUse uses;
    const auto [model, colours] = std::move(b).finish(uses);
    std::vector<export_::extras::PreviewMesh> meshes;
    size_t triangles = 0;
    for (const auto& node : model.meshes) {
        meshes.push_back({&node.mesh, colours[node.material]});
        triangles += node.mesh.indices.size() / 3;
    }
    auto lap = lap::lap(d, export_::track::sample_roads(d.roads), d.layout(0));
    if (!lap) return state.SkipWithError(lap.error().c_str());
    for (auto _ : state) benchmark::DoNotOptimize(export_::extras::preview_png(meshes, lap->samples));
    state.counters["triangles"] = double(triangles);
    state.SetItemsProcessed(int64_t(state.iterations() * triangles));
}
BENCHMARK(BM_PreviewDressedCircuit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The checks of the as-built dressed circuit, as at every scene rebuild.
void BM_ChecksCircuit(benchmark::State& state) {
    const doc::Doc d = dressed_circuit().built();
    props::Library library;
    size_t findings = 0;
    for (auto _ : state) findings = checks::run(d, library).size();
    state.counters["findings"] = double(findings);
    state.counters["props"] = double(d.props.size());
}
BENCHMARK(BM_ChecksCircuit)->Unit(benchmark::kMillisecond);

}  // namespace
