/*
 * Times render::mip_chain on one image whose bytes are scrambled once, before the loop.
 */
#include "render/frame.hpp"
#include "render/mips.hpp"

#include <benchmark/benchmark.h>

namespace {

// Every level below a 2048² texture.
void BM_MipChain2048(benchmark::State& state) {
    codec::Image img{2048, 2048, std::vector<uint8_t>(size_t(2048) * 2048 * 4)};
    for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = uint8_t(i * 2654435761u >> 13);
    size_t levels = 0;
    for (auto _ : state) {
        const auto chain = render::mip_chain(img);
        // The chain leaves out the full-size image, so one is added for it: 1024 down to 1 is 11
        // levels, 12 in all.
        levels = chain.size() + 1;
        benchmark::DoNotOptimize(chain.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * img.px.size()));
    state.counters["levels"] = double(levels);
}
BENCHMARK(BM_MipChain2048)->Unit(benchmark::kMillisecond);

}  // namespace
