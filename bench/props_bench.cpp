#include "images.hpp"
#include "photo.hpp"
#include "props.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// 2000 placed props of ten kinds around a 1 km ring, one in three solid,
// the billboards showing one image.
void BM_PropsSceneryMeshes(benchmark::State& state) {
    const char* kinds[] = {"gen/grandstand", "gen/tyre_stack",   "gen/billboard", "gen/lamp",
                           "gen/crowd",      "gen/marshal_post", "zindle/pylon",  "zindle/barrierWall",
                           "zindle/tent",    "zindle/treeLarge"};
    const auto img = *images::pack("ad", codec::encode_png(codec::Image::filled(64, 32, {200, 30, 30, 255})));
    const std::vector<doc::PackedImage> imgs = {img};
    std::vector<doc::Prop> list(2000);
    for (size_t i = 0; i < list.size(); ++i) {
        const float a = float(i) * 0.00314159f;
        list[i].model = kinds[i % 10];
        list[i].pos = {500 * std::cos(a), 0, 500 * std::sin(a)};
        list[i].rot = {0, std::sin(a / 2), 0, std::cos(a / 2)};
        list[i].solid = i % 3 == 0;
        if (i % 10 == 2) list[i].image = img.id;
    }
    props::Library lib;
    benchmark::DoNotOptimize(props::scenery_meshes(lib, list, imgs));  // models loaded once
    size_t vertices = 0, meshes = 0;
    for (auto _ : state) {
        const auto out = props::scenery_meshes(lib, list, imgs);
        meshes = out.size();
        vertices = 0;
        for (const auto& m : out) vertices += m.mesh.vertices.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * list.size()));
    state.counters["vertices"] = double(vertices);
    state.counters["meshes"] = double(meshes);
}
BENCHMARK(BM_PropsSceneryMeshes)->Unit(benchmark::kMillisecond);

// Packing a 4096 × 4096 PNG photo-like picture: decode, Lanczos-3 to 2048,
// encode again.
void BM_ImagesPack4096Png(benchmark::State& state) {
    const auto png = codec::encode_png(bench::photo_like(4096));
    size_t stored = 0;
    for (auto _ : state) {
        const auto rec = images::pack("photo.png", png);
        stored = rec->data->size();
        benchmark::DoNotOptimize(rec->id);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * png.size()));
    state.counters["stored_base64_bytes"] = double(stored);
}
BENCHMARK(BM_ImagesPack4096Png)->Unit(benchmark::kMillisecond)->Iterations(3);

// First load of the eight embedded models in a fresh library.
void BM_PropsEmbeddedFirstLoad(benchmark::State& state) {
    size_t parts = 0;
    for (auto _ : state) {
        props::Library lib;
        parts = 0;
        for (const auto key : props::EMBEDDED_KEYS) parts += (*lib.get(key))->parts.size();
    }
    state.counters["parts"] = double(parts);
}
BENCHMARK(BM_PropsEmbeddedFirstLoad)->Unit(benchmark::kMillisecond);

}  // namespace
