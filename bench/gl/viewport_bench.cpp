// The viewport under a GL context (Mesa's llvmpipe under xvfb-run -a in CI):
// the 5 km reference circuit's cross-sections and a 513² terrain in a
// 1600 × 900 target with 4× multisampling.
#include "../../tests/gl/gl_support.hpp"
#include "../../tests/gl/reference_scene.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

struct Fixture {
    gltest::ReferenceScene ref;
    render::MeshList parts, terrain;
    uint64_t gen = 0;

    std::shared_ptr<const render::Scene> scene(bool new_static) {
        if (!parts) {
            ref = gltest::reference_scene(VORBELL_TEST_DATA);
            parts = gltest::list_of(ref.parts);
            terrain = gltest::list_of(ref.terrain);
        }
        if (new_static || gen == 0) ++gen;
        auto s = std::make_shared<render::Scene>();
        s->meshes = parts;
        s->meshes_gen = gen;
        s->terrain = render::Layer{terrain, 1};
        return s;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

const render::camera::OrbitCamera kCam{{590, 0, 560}, 0.8f, 0.5f, 1500};
constexpr uint32_t kW = 1600, kH = 900;

render::ViewportCallback frame_of(std::shared_ptr<const render::Scene> s) {
    return {std::nullopt, kCam.view_proj(render::camera::aspect(kW, kH)), std::move(s), kCam.eye(), true};
}

// Everything on a fresh renderer: meshes, textures and their mip chains.
void BM_ViewportFirstUpload(benchmark::State& state) {
    auto s = fixture().scene(false);
    for (auto _ : state) {
        state.PauseTiming();
        auto res = render::init();
        glFinish();
        state.ResumeTiming();
        frame_of(s).prepare(res.get());
        glFinish();
        state.PauseTiming();
        res.reset();
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(fixture().ref.triangles);
}
BENCHMARK(BM_ViewportFirstUpload)->Unit(benchmark::kMillisecond)->Iterations(5);

// A new static list after an edit: the textures are cached already.
void BM_ViewportStaticReupload(benchmark::State& state) {
    auto res = render::init();
    frame_of(fixture().scene(false)).prepare(res.get());
    glFinish();
    for (auto _ : state) {
        frame_of(fixture().scene(true)).prepare(res.get());
        glFinish();
    }
    state.counters["meshes"] = double(res->meshes.size());
}
BENCHMARK(BM_ViewportStaticReupload)->Unit(benchmark::kMillisecond);

// An unchanged scene drawn, resolved and finished.
void BM_ViewportSteadyFrame(benchmark::State& state) {
    auto res = render::init();
    const render::ViewportCallback f = frame_of(fixture().scene(false));
    render::draw_to_target(*res, f, kW, kH);
    glFinish();
    for (auto _ : state) {
        render::draw_to_target(*res, f, kW, kH);
        glFinish();
    }
    state.counters["pixels"] = double(kW * kH);
}
BENCHMARK(BM_ViewportSteadyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Preparing an unchanged scene: the globals write and the generation checks.
void BM_ViewportIdlePrepare(benchmark::State& state) {
    auto res = render::init();
    const render::ViewportCallback f = frame_of(fixture().scene(false));
    f.prepare(res.get());
    glFinish();
    for (auto _ : state) f.prepare(res.get());
    glFinish();
}
BENCHMARK(BM_ViewportIdlePrepare)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    gltest::Context ctx;
    if (!ctx.make() || !render::init()) {
        std::fprintf(stderr, "no OpenGL 3.3 core context (run under xvfb-run -a)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
