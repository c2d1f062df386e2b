#include "photo.hpp"
#include "resample.hpp"

#include <benchmark/benchmark.h>

namespace {

// The shrink of packing a 4096² picture: Lanczos-3 to 2048².
void BM_ResampleLanczos4096To2048(benchmark::State& state) {
    const codec::Image img = bench::photo_like(4096);
    for (auto _ : state) benchmark::DoNotOptimize(resample::lanczos3(img, 2048, 2048));
    state.SetItemsProcessed(state.iterations() * int64_t(2048) * 2048);
}
BENCHMARK(BM_ResampleLanczos4096To2048)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
