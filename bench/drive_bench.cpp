// Test-drive benchmarks: the built-in car's load.
#include "drive/car_visual.hpp"

#include <benchmark/benchmark.h>

namespace {

// Reading the built-in car from memory into its render meshes (goal: < 50 ms).
void BM_DriveBuiltinCarVisualLoad(benchmark::State& state) {
    size_t vertices = 0;
    for (auto _ : state) {
        const auto v = drive::CarVisual::load(std::nullopt);
        if (!v) state.SkipWithError(v.error().c_str());
        vertices = 0;
        for (const auto& m : *v->meshes) vertices += m.mesh.vertices.size();
        benchmark::DoNotOptimize(v->id);
    }
    state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_DriveBuiltinCarVisualLoad)->Unit(benchmark::kMillisecond);

}  // namespace
