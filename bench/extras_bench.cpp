/*
 * Times the export of side files and pictures on one prepared circuit. circuit() does the loading,
 * the lap, the ground and the meshes once, on its first call, and the three benchmarks share the
 * constant result. Each fetches it ahead of its timed loop, so the preparation is not measured.
 */
#include "export/extras.hpp"
#include "export/track.hpp"
#include "lap.hpp"
#include "section.hpp"
#include "terrain.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

// The 5 km reference circuit as the export sees it: its first layout's lap,
// the terrain conformed to the roads on 5 m nodes, and the preview meshes
// (ground and every cross-section piece) with flat colours.
struct Circuit {
    doc::Doc doc;
    lap::Lap lap;
    terrain::Heightfield ground;
    std::vector<mesh::Mesh> meshes;
    // Each entry points into meshes, so that vector must not grow once these are filled in, and a
    // copied Circuit would still point at the meshes of the first.
    std::vector<export_::extras::PreviewMesh> preview;
    size_t triangles = 0;
};

const Circuit& circuit() {
    static const Circuit c = [] {
        Circuit c;
        Result<doc::Doc> d = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / "grand_prix.vorbell");
        if (!d.ok()) return c;
        c.doc = std::move(*d);
        // Joining comes before sampling because samples[k] is later paired with roads[k], and the
        // ground is shaped to the same joined roads.
        c.doc.roads = road::join_pit_lanes(c.doc.roads);
        const auto samples = export_::track::sample_roads(c.doc.roads);
        Result<lap::Lap> l = lap::lap(c.doc, samples, c.doc.layout(0));
        if (!l.ok()) return c;
        c.lap = std::move(*l);
        // The box starts at the origin, so it contains that point even when the lap lies wholly to
        // one side of it.
        float lo_x = 0, lo_z = 0, hi_x = 0, hi_z = 0;
        for (const road::Sample& s : c.lap.samples) {
            lo_x = std::min(lo_x, s.pos.x), hi_x = std::max(hi_x, s.pos.x);
            lo_z = std::min(lo_z, s.pos.z), hi_z = std::max(hi_z, s.pos.z);
        }
        // 300 m are added on each side. A lap 1000 m wide gives (1000 + 600) / 5 + 1 = 321 nodes,
        // the extra one closing the last cell.
        c.ground = terrain::Heightfield::flat({lo_x - 300, lo_z - 300}, uint64_t((hi_x - lo_x + 600) / 5) + 1,
                                              uint64_t((hi_z - lo_z + 600) / 5) + 1, 5);
        c.ground.heights = terrain::conform(c.ground, c.doc.roads);
        c.meshes.push_back(c.ground.mesh(c.ground.heights));
        // Colours run parallel to meshes: entry 0 belongs to the ground pushed just above, and
        // each later step pushes to both.
        std::vector<std::array<float, 4>> colours = {{0.35f, 0.55f, 0.25f, 1}};
        for (size_t k = 0; k < c.doc.roads.size(); ++k) {
            if (c.doc.roads[k].points.size() < 2) continue;
            for (section::Part& p :
                 section::cross_section(c.doc.roads[k], samples[k], section::others(samples, k))) {
                c.meshes.push_back(std::move(p.mesh));
                colours.push_back(p.name == "road"   ? std::array<float, 4>{0.2f, 0.2f, 0.22f, 1}
                                  : p.name == "kerb" ? std::array<float, 4>{0.8f, 0.2f, 0.2f, 1}
                                                     : std::array<float, 4>{0.45f, 0.6f, 0.35f, 1});
            }
        }
        // Addresses are taken only after the last push_back, since growth could move the meshes
        // and leave the pointers dangling.
        for (size_t i = 0; i < c.meshes.size(); ++i) {
            c.preview.push_back({&c.meshes[i], colours[i]});
            c.triangles += c.meshes[i].indices.size() / 3;
        }
        return c;
    }();
    return c;
}

// Every side file of the first layout: AI lines, map, INI texts, description
// and the two menu images.
void BM_LayoutFilesCircuit(benchmark::State& state) {
    const Circuit& c = circuit();
    size_t bytes = 0;
    for (auto _ : state) {
        auto files =
            export_::track::layout_files(c.doc, c.doc.layout(0), c.lap, c.ground, c.preview, "", "ui", false);
        if (!files.ok()) return state.SkipWithError(files.error().c_str());
        // Starts over in each pass, so the counter gives the size of one set of files, not the sum
        // over all passes.
        bytes = 0;
        for (const auto& f : *files) bytes += f.bytes.size();
        benchmark::DoNotOptimize(files->data());
    }
    state.counters["bytes_written"] = double(bytes);
    state.counters["triangles"] = double(c.triangles);
}
BENCHMARK(BM_LayoutFilesCircuit)->Unit(benchmark::kMillisecond);

// The preview picture alone: camera fitting, the triangles and the downscale.
void BM_PreviewCircuit(benchmark::State& state) {
    const Circuit& c = circuit();
    for (auto _ : state) benchmark::DoNotOptimize(export_::extras::preview_png(c.preview, c.lap.samples));
    // Counting triangles as items makes the reported rate triangles per second.
    state.SetItemsProcessed(int64_t(state.iterations() * c.triangles));
}
BENCHMARK(BM_PreviewCircuit)->Unit(benchmark::kMillisecond);

// The map and outline lines of the 5 km lap.
void BM_MapAndOutlineCircuit(benchmark::State& state) {
    const Circuit& c = circuit();
    // The parameters are worked out once, outside the loop, so their cost is not in the timing.
    const auto params = export_::extras::map_params(c.lap.samples);
    for (auto _ : state) {
        benchmark::DoNotOptimize(export_::extras::map_png(c.lap.samples, params));
        benchmark::DoNotOptimize(export_::extras::outline_png(c.lap.samples));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * c.lap.samples.size()));
}
BENCHMARK(BM_MapAndOutlineCircuit)->Unit(benchmark::kMillisecond);

}  // namespace
