/*
 * Times what props cost at each stage they pass through: loading models, turning placed props into
 * meshes, running the checks, building the drive world, opening a session and exporting, plus
 * packing a large picture and loading a glTF model. The grandstand benchmarks share the document
 * from kart_with_stands; the checks and the drive world are given its built() form, while
 * Session::open and export_track take the document as it is. Where a props::Library is made inside
 * the timed loop the figure is a cold load; where it is made before the loop, models loaded by one
 * pass serve the next.
 */
#include "checks.hpp"
#include "drive/car_visual.hpp"
#include "drive/session.hpp"
#include "drive/world.hpp"
#include "export/track.hpp"
#include "gltf.hpp"
#include "images.hpp"
#include "photo.hpp"
#include "props.hpp"
#include "terrain.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

// 2000 placed props of ten kinds around a 1 km ring, one in three solid,
// the billboards showing one image.
void BM_PropsSceneryMeshes(benchmark::State& state) {
    // The order matters: index 2 must stay the billboard, because the loop below gives the image
    // to props with i % 10 == 2.
    const char* kinds[] = {"gen/grandstand", "gen/tyre_stack",   "gen/billboard", "gen/lamp",
                           "gen/crowd",      "gen/marshal_post", "zindle/pylon",  "zindle/barrierWall",
                           "zindle/tent",    "zindle/treeLarge"};
    const auto img = *images::pack("ad", codec::encode_png(codec::Image::filled(64, 32, {200, 30, 30, 255})));
    const std::vector<doc::PackedImage> imgs = {img};
    std::vector<doc::Prop> list(2000);
    for (size_t i = 0; i < list.size(); ++i) {
        // The step is 2π / 2000, so the 2000 props close the ring exactly once: prop 500 has a =
        // 1.5708 and stands at about (0, 0, 500).
        const float a = float(i) * 0.00314159f;
        list[i].model = kinds[i % 10];
        list[i].pos = {500 * std::cos(a), 0, 500 * std::sin(a)};
        // A turn by a about the y axis as a quaternion with w last, hence the half angles: prop
        // 1000 has a = π and gets {0, 1, 0, 0}, a half turn.
        list[i].rot = {0, std::sin(a / 2), 0, std::cos(a / 2)};
        // 3 and 10 share no factor, so every kind occurs both solid and not solid; 667 of the 2000
        // are solid.
        list[i].solid = i % 3 == 0;
        if (i % 10 == 2) list[i].image = img.id;
    }
    props::Library lib;
    benchmark::DoNotOptimize(props::scenery_meshes(lib, list, imgs));  // models loaded once
    size_t vertices = 0, meshes = 0;
    for (auto _ : state) {
        const auto out = props::scenery_meshes(lib, list, imgs);
        meshes = out.size();
        // Reset on each pass, so the counter shows one build's vertices and not the sum over all
        // iterations.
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
        // Made inside the loop so that no pass finds models loaded by the one before.
        props::Library lib;
        parts = 0;
        for (const auto key : props::EMBEDDED_KEYS) parts += (*lib.get(key))->parts.size();
    }
    state.counters["parts"] = double(parts);
}
BENCHMARK(BM_PropsEmbeddedFirstLoad)->Unit(benchmark::kMillisecond);

// The kart with 2 000 solid grandstands in rows beside it: what placed
// props cost. Run under /usr/bin/time -v for the peak: the checks place
// only the vertices they sample, the test drive only the solid props.
doc::Doc kart_with_stands(int stands = 2000) {
    // If the file does not load, the stands go into an empty document and the benchmarks run on
    // the stands alone.
    Result<doc::Doc> loaded = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / "kart.vorbell");
    doc::Doc d = loaded.ok() ? std::move(*loaded) : doc::Doc{};
    // Rows of 40, 45 apart in x and 25 apart in z; the integer division picks the row. Stand 41 is
    // the second of the second row, at x = -355, z = 325, and 2000 stands fill 50 rows.
    for (int i = 0; i < stands; ++i)
        d.props.push_back({"gen/grandstand",
                           {-400.f + 45.f * float(i % 40), 0, 300.f + 25.f * float(i / 40)},
                           {0, 0, 0, 1},
                           {1, 1, 1},
                           true,
                           {}});
    return d;
}

void BM_PropsChecks2000Grandstands(benchmark::State& state) {
    // built() runs once out here, so the loop times the checks alone.
    const doc::Doc built = kart_with_stands().built();
    props::Library lib;
    size_t issues = 0;
    for (auto _ : state) issues = checks::run(built, lib).size();
    state.counters["issues"] = double(issues);
    state.counters["props"] = double(built.props.size());
}
BENCHMARK(BM_PropsChecks2000Grandstands)->Unit(benchmark::kMillisecond);

void BM_PropsDriveWorld2000Grandstands(benchmark::State& state) {
    const doc::Doc built = kart_with_stands().built();
    // 257 points make 256 steps of 7.8125, a square 2000 wide that runs from -1000 to 1000.
    const terrain::Heightfield ground = terrain::Heightfield::flat({-1000, -1000}, 257, 257, 7.8125f);
    size_t tris = 0;
    for (auto _ : state) tris = drive::world::DriveWorld::build(built, 0, ground).tris.size();
    state.counters["tris"] = double(tris);
}
BENCHMARK(BM_PropsDriveWorld2000Grandstands)->Unit(benchmark::kMillisecond)->Iterations(1);

// Goal: the test drive of the kart with 100 000 grandstands, past the bound
// on placed vertices, refused at once (before anything is built); with
// 2 000 it starts as before. The editor's heightfield and the built-in car.
void BM_PropsDriveOpenGrandstands(benchmark::State& state) {
    const doc::Doc d = kart_with_stands(int(state.range(0)));
    // The same 2000-wide square as in the drive world benchmark, at half the step: 512 × 3.90625.
    const terrain::Heightfield ground = terrain::Heightfield::flat({-1000, -1000}, 513, 513, 3.90625f);
    auto car = drive::CarVisual::load(std::nullopt);
    if (!car) {
        state.SkipWithError(car.error().c_str());
        return;
    }
    // Loaded and shared before the loop, so reading the car is not part of the time to open a
    // session.
    const auto visual = std::make_shared<const drive::CarVisual>(std::move(*car));
    bool refused = false;
    // The result is a temporary, so when a session does open, its teardown is timed too. The
    // counter reads 1 for a refusal and 0 for a start.
    for (auto _ : state) refused = !drive::Session::open(d, 0, ground, {}, visual);
    state.counters["refused"] = double(refused);
}
BENCHMARK(BM_PropsDriveOpenGrandstands)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PropsExport2000Grandstands(benchmark::State& state) {
    const doc::Doc d = kart_with_stands();
    const terrain::Heightfield base = terrain::Heightfield::flat({-1000, -1000}, 513, 513, 3.90625f);
    // The process id keeps two runs at the same time from writing into, or removing, each other's
    // folder.
    const auto out =
        std::filesystem::temp_directory_path() / ("vorbell_props_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(out);
    // There is no break after an error because the registration below fixes the loop at one pass;
    // the folder is removed either way.
    for (auto _ : state)
        if (auto r = export_::track::export_track(d, base, out); !r) state.SkipWithError(r.error().c_str());
    std::filesystem::remove_all(out);
}
// Wall-clock time, since the main thread's CPU time would miss waiting for the disk and work done
// on other threads.
BENCHMARK(BM_PropsExport2000Grandstands)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A glTF model whose 24 materials each show an image of their own, all 24
// naming one 4096 × 4096 picture file: it is read and decoded once.
void BM_GltfOnePictureNamedByEveryImage(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vorbell_gltf_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        // The block frees the encoded picture before timing starts, and the temporary stream
        // closes at the end of its statement, so the file is complete when the model is loaded.
        const auto png = codec::encode_png(bench::photo_like(4096));
        std::ofstream(dir / "pic.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    // Three corners of three floats are 36 bytes, which the accessor's count of 3 and both
    // byteLength values below must match.
    const float tri[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::string bin = images::base64(std::vector<uint8_t>(
        reinterpret_cast<const uint8_t*>(tri), reinterpret_cast<const uint8_t*>(tri) + sizeof tri));
    std::string prims, mats, texs, imgs;
    // The same i links all four lists: primitive i uses material i, that uses texture i, that uses
    // image i, and every image names pic.png.
    for (int i = 0; i < 24; ++i) {
        // The comma goes in front of every entry but the first, as JSON allows none after the
        // last.
        const std::string c = i ? "," : "", k = std::to_string(i);
        prims += c + "{\"attributes\":{\"POSITION\":0},\"material\":" + k + "}";
        mats += c + "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" + k + "}}}";
        texs += c + "{\"source\":" + k + "}";
        imgs += c + "{\"uri\":\"pic.png\"}";
    }
    std::ofstream(dir / "m.gltf")
        << "{\"asset\":{\"version\":\"2.0\"},\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
           "\"meshes\":[{\"primitives\":["
        << prims << "]}],\"materials\":[" << mats << "],\"textures\":[" << texs << "],\"images\":[" << imgs
        << "],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}],"
           "\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],\"buffers\":[{\"byteLength\":36,\"uri\":"
           "\"data:application/octet-stream;base64,"
        << bin << "\"}]}";
    size_t parts = 0;
    for (auto _ : state) {
        // A fresh library per pass, or the second pass would find the model already loaded and
        // measure nothing.
        props::Library lib;
        const auto m = lib.get((dir / "m.gltf").string());
        if (!m) {
            state.SkipWithError(m.error().c_str());
            // Leaves the loop and not the function, so the folder is still removed below.
            break;
        }
        parts = (*m)->parts.size();
    }
    state.counters["parts"] = double(parts);
    fs::remove_all(dir);
}
BENCHMARK(BM_GltfOnePictureNamedByEveryImage)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
