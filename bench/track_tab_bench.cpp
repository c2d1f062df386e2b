// The Track tab's frame on the 5 km reference circuit: the main road and its
// first point selected, both style editors open, headless ImGui. Goal < 2 ms.
#include "../tests/app_harness.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string kGrandPrix = std::string(VORBELL_TEST_DATA) + "/grand_prix.vorbell";

// One frame of the tab alone in a window of its own.
void tab_frame(harness::Harness& h) {
    ImGui::SetCurrentContext(h.gui);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({320, 1000});
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoSavedSettings);
    h.app->side_panel();
    ImGui::End();
    ImGui::Render();
}

void BM_TrackTabFrameGrandPrix(benchmark::State& state) {
    harness::Harness h({kGrandPrix});
    app::App& a = *h.app;
    a.selected_road = 0;
    a.selected_point = 0;
    // Both style editors: the road's own dressing section open and an
    // override on the selected point.
    a.edit([](doc::Doc& d) { d.roads[0].points[0].style = doc::Style{}; });
    tab_frame(h);
    ImGuiWindow* w = ImGui::FindWindowByName("tab");
    w->StateStorage.SetInt(w->GetID("Dressing from the start"), 1);
    w->StateStorage.SetInt(w->GetID("Details"), 1);
    tab_frame(h);
    const uint64_t gen = a.scene->meshes_gen;
    for (auto _ : state) tab_frame(h);
    if (a.scene->meshes_gen != gen) state.SkipWithError("an idle frame rebuilt the scene");
    state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackTabFrameGrandPrix)->Unit(benchmark::kMicrosecond);

}  // namespace
