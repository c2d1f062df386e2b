// Test-drive frame benchmarks: the engine synthesiser's callback-sized
// render and one 0.1 s drive frame on the grand-prix circuit.
#include "app/app.hpp"
#include "doc.hpp"
#include "drive/audio.hpp"
#include "drive/car_visual.hpp"
#include "drive/session.hpp"
#include "export/track.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Goal: < 1 ms for 4096 samples at 48 kHz.
void BM_EngineSynthRender4096(benchmark::State& state) {
    auto p = std::make_shared<drive::audio::Params>();
    p->rpm = 6500;
    p->throttle = 0.8f;
    p->speed = 40;
    p->skid = 2.5f;
    p->gain = 0.7f;
    drive::audio::EngineSynth synth(p, 48000);
    std::vector<float> out(4096);
    for (auto _ : state) {
        synth.render(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_EngineSynthRender4096)->Unit(benchmark::kMicrosecond);

// Goal: < 1 ms for a 0.1 s frame (24 steps) with the throttle, the handbrake
// and the steering held; the car is put back at the start every 50 frames
// (the counters say how many marks that laid).
void BM_DriveAdvanceGrandPrix(benchmark::State& state) {
    auto d = doc::load(VORBELL_TEST_DATA "/grand_prix.vorbell");
    auto visual = drive::CarVisual::load(std::nullopt);
    if (!d || !visual) {
        state.SkipWithError("grand prix or built-in car missing");
        return;
    }
    const doc::Doc built = d->built();
    const auto markers = export_::track::gameplay_markers(built, 0);
    drive::Session s(*d, 0, app::flat_terrain(), markers.ok() ? *markers : std::vector<export_::kn5::Dummy>{},
                     std::make_shared<const drive::CarVisual>(std::move(*visual)));
    drive::audio::Params params;
    drive::DriveInput in;
    in.throttle = true;
    in.left = true;
    in.handbrake = true;
    int frame = 0;
    uint64_t marks = 0;
    for (auto _ : state) {
        in.reset = ++frame % 50 == 0;
        if (in.reset) marks += s.marks.ring->ring.written;
        benchmark::DoNotOptimize(s.advance(in, 0.1f, &params));
    }
    state.counters["steps_per_frame"] = double(s.steps) / double(frame);
    state.counters["marks_per_frame"] = double(marks) / double(frame);
}
BENCHMARK(BM_DriveAdvanceGrandPrix)->Unit(benchmark::kMicrosecond);

}  // namespace
