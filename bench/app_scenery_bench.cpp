// The scenery tools and tabs: one sculpt-drag frame on the 513² terrain and
// a Scenery tab frame with 2000 props and 50 images, headless.
#include "../tests/app_harness.hpp"

#include "image_codec.hpp"
#include "images.hpp"

#include <benchmark/benchmark.h>

namespace {

app::Input drag_frame(bool started) {
    app::Input in;
    in.rect = {{0, 0}, {1600, 900}};
    in.hover = app::Pt{800, 450};
    in.interact = in.hover;
    in.down[0] = in.dragging[0] = true;
    in.drag_started[0] = started;
    in.dt = 1.0f / 60;
    return in;
}

// A dab, the sculpted terrain it gives and the quick preview (due every
// frame here: the clock moves 50 ms per frame).
void BM_SculptDragFrame513(benchmark::State& state) {
    harness::Harness h;
    app::App& a = *h.app;
    a.tool = app::Tool::Sculpt;
    a.prop_tools(drag_frame(true));
    for (auto _ : state) {
        a.prop_tools(drag_frame(false));
        h.clock->advance(std::chrono::milliseconds(50));
        h.frame();
    }
    benchmark::DoNotOptimize(a.doc.sculpt);
    state.counters["nodes"] = double(a.base->nx * a.base->nz);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SculptDragFrame513)->Unit(benchmark::kMillisecond);

void BM_SceneryTabFrame(benchmark::State& state) {
    harness::Harness h;
    app::App& a = *h.app;
    doc::Doc d;
    for (int i = 0; i < 50; ++i) {
        const uint8_t px[4] = {uint8_t(i * 5), uint8_t(255 - i), 40, 255};
        d.images.push_back(images::pack("picture " + std::to_string(i) + ".png",
                                        codec::encode_png(codec::Image::filled(16, 8, px)))
                               .value());
    }
    const char* kinds[] = {"gen/billboard", "gen/grandstand", "gen/tyre_stack", "zindle/pylon"};
    for (int i = 0; i < 2000; ++i) {
        doc::Prop p;
        p.model = kinds[i % 4];
        p.pos = {float(i % 50) * 10, 0, float(i / 50) * 10};
        if (i % 4 == 0) p.image = d.images[size_t(i / 4) % 50].id;
        d.props.push_back(p);
    }
    a.set_doc(d);
    a.selected_prop = 0;
    a.tool = app::Tool::PaintTrees;
    auto tab = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({300, 1000});
        ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoSavedSettings);
        a.scenery_panel();
        ImGui::End();
    };
    h.frame({}, tab);  // the thumbnails are made once
    for (auto _ : state) {
        ImGui::NewFrame();
        tab();
        ImGui::Render();
    }
    state.counters["props"] = double(a.doc.props.size());
    state.counters["images"] = double(a.doc.images.size());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SceneryTabFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
