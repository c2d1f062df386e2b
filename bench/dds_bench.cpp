/*
 * Times texture encoding to DDS, first one image at a time through a shared helper, then as a
 * whole terrain material that needs six textures. The source images are fetched before the timed
 * loops, so making or decoding them is not measured.
 */
#include "assets.hpp"
#include "export/dds.hpp"
#include "material_kn5.hpp"

#include <benchmark/benchmark.h>

namespace {

// One 1024² built-in texture with its whole mip chain; items are top-level
// pixels.
void encode(benchmark::State& state, const char* key, bool alpha) {
    const material::ImagePtr img = assets::color(key);
    size_t bytes = 0;
    for (auto _ : state) {
        auto dds = export_::dds::encode(*img, alpha);
        // A failed encode is reported as 0 bytes and does not stop the run.
        bytes = dds ? dds->size() : 0;
        benchmark::DoNotOptimize(dds);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(img->width) * img->height);
    state.counters["bytes"] = double(bytes);
}
void BM_DdsEncodeRgb1024(benchmark::State& state) {
    encode(state, "asphalt_dark", false);
}
void BM_DdsEncodeRgba1024(benchmark::State& state) {
    encode(state, "foliage_broad", true);
}
BENCHMARK(BM_DdsEncodeRgb1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdsEncodeRgba1024)->Unit(benchmark::kMillisecond);

// The terrain material with six 1024² textures that are not cached: they
// encode in parallel across textures. Items are top-level pixels.
void BM_DdsTerrainMaterialParallel(benchmark::State& state) {
    auto loose = [](const char* key) { return material::TexRef{key, assets::color(key), false}; };
    const material::Mat mat{
        material::Mat::Multilayer{loose("macro"),
                                  loose("concrete"),
                                  {loose("grass"), loose("dirt"), loose("gravel"), loose("rock")},
                                  {}}};
    size_t pixels = 0;
    for (auto _ : state) {
        // A new pool for each pass, so no pass finds textures left in the pool by the one before.
        material::TexturePool pool;
        benchmark::DoNotOptimize(material::kn5_material("terrain", mat, pool));
        // Reset on each pass, so the sum stays that of one pass: 6 × 1024 × 1024 = 6291456 pixels.
        pixels = 0;
        for (const char* k : {"macro", "concrete", "grass", "dirt", "gravel", "rock"})
            pixels += size_t(assets::color(k)->width) * assets::color(k)->height;
    }
    state.SetItemsProcessed(state.iterations() * int64_t(pixels));
}
// Wall-clock time, because the main thread's CPU time would miss encoding done on other threads.
BENCHMARK(BM_DdsTerrainMaterialParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
