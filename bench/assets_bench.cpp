#include "assets.hpp"
#include "embedded.hpp"

#include <benchmark/benchmark.h>

#include <span>
#include <string>

namespace {

// First use of every built-in texture one by one: decode or synthesise, then
// cache. The cache lives for the process, so this runs once and must run
// alone (--benchmark_filter=BM_AssetsFirstUseOfAll).
void BM_AssetsFirstUseOfAll(benchmark::State& state) {
    size_t pixels = 0;
    for (auto _ : state) {
        for (const auto& a : assets::ASSETS) {
            pixels += assets::color(a.key)->px.size() / 4;
            if (auto n = assets::normal(a.key)) pixels += n->px.size() / 4;
        }
    }
    state.counters["pixels"] = double(pixels);
}
BENCHMARK(BM_AssetsFirstUseOfAll)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same from cold with the textures made several at a time first, as the
// editor does at start. The cache lives for the process: run it alone
// (--benchmark_filter=BM_AssetsPrepareAll).
void BM_AssetsPrepareAll(benchmark::State& state) {
    size_t pixels = 0;
    for (auto _ : state) {
        assets::prepare_all();
        for (const auto& a : assets::ASSETS) {
            pixels += assets::color(a.key)->px.size() / 4;
            if (auto n = assets::normal(a.key)) pixels += n->px.size() / 4;
        }
    }
    state.counters["pixels"] = double(pixels);
}
BENCHMARK(BM_AssetsPrepareAll)->Iterations(1)->Unit(benchmark::kMillisecond);

// What a texture picker pays per row and frame once everything is cached.
void BM_AssetsCachedLookup(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(assets::color(assets::ASSETS[i % assets::ASSETS.size()].key));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssetsCachedLookup);

void BM_MatAssetCached(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(material::Mat::asset("kerb_red"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatAssetCached);

void BM_DecodeColourJpeg1024(benchmark::State& state) {
    const std::span<const uint8_t> bytes = embedded::texture("asphalt_dark.jpg").value();
    for (auto _ : state) benchmark::DoNotOptimize(assets::decode(bytes));
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeColourJpeg1024)->Unit(benchmark::kMillisecond);

void BM_SynthesiseKerb(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(assets::kerb({200, 30, 30}, {235, 235, 235}));
}
BENCHMARK(BM_SynthesiseKerb)->Unit(benchmark::kMillisecond);

void BM_SynthesiseRunoff(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(assets::runoff({190, 35, 35}, std::array<uint8_t, 3>{228, 228, 225}));
}
BENCHMARK(BM_SynthesiseRunoff)->Unit(benchmark::kMillisecond);

}  // namespace
