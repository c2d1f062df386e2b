// "Create track" from a 10 km chain of picked ways (goal < 20 ms, UI thread):
// the road made from the chain alone, and the whole action with its undo
// step and scene rebuild from an empty document (the rebuild has its own
// goal); one frame of the
// picker's map with 24 ready tiles (goal < 0.3 ms).
#include "../tests/app_harness.hpp"
#include "geo/osm.hpp"
#include "ui/map.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Ten wavy 1 km ways with a point every 10 m, laid as a serpentine 100 m apart
// inside the default terrain square; each runs back the way the last came,
// so the chain joins them end to end.
std::vector<app::WayPiece> serpentine() {
    std::vector<app::WayPiece> ways;
    for (int row = 0; row < 10; ++row) {
        std::vector<Vec2> pts;
        for (int i = 0; i <= 100; ++i) {
            const float x = -500.0f + 10.0f * float(row % 2 == 0 ? i : 100 - i);
            pts.push_back({x, -450.0f + 100.0f * float(row) + 15.0f * std::sin(x / 60.0f)});
        }
        ways.push_back({{"primary", pts}, pts});
    }
    return ways;
}

void BM_RoadFromPicked10kmChain(benchmark::State& state) {
    harness::Harness h;
    h.jobs->run_all();
    if (!h.app->sculpted) {
        state.SkipWithError("no ground to build on");
        return;
    }
    const std::vector<app::WayPiece> ways = serpentine();
    size_t points = 0;
    for (auto _ : state) {
        std::vector<std::vector<Vec2>> lines;
        float width = 0;
        for (const app::WayPiece& w : ways) {
            lines.push_back(w.piece);
            width = std::max(width, geo::osm::road_width(w.way.class_));
        }
        const doc::Road road = geo::osm::road_from_chain(geo::osm::chain(lines), *h.app->sculpted, width);
        points = road.points.size();
        benchmark::DoNotOptimize(points);
    }
    state.counters["control_points"] = double(points);
}
BENCHMARK(BM_RoadFromPicked10kmChain)->Unit(benchmark::kMillisecond);

void BM_CreateTrackFromPicked10km(benchmark::State& state) {
    harness::Harness h;
    app::App& a = *h.app;
    h.jobs->run_all();
    a.ways = serpentine();
    a.picked = {0};
    if (!a.can_create_track()) {
        state.SkipWithError("no ground to build on");
        return;
    }
    size_t points = 0;
    for (auto _ : state) {
        state.PauseTiming();
        a.picked.clear();
        for (size_t i = 0; i < a.ways.size(); ++i) a.picked.push_back(i);
        a.history = {};
        // note: from another document, as a user would: nothing the chain
        // builds is left over from the last iteration.
        a.doc = doc::Doc{};
        a.rebuild_scene();
        state.ResumeTiming();
        a.create_track_from_picked();
        points = a.doc.roads.empty() ? 0 : a.doc.roads[0].points.size();
    }
    if (points < 2) state.SkipWithError("no road was made");
    state.counters["control_points"] = double(points);
}
BENCHMARK(BM_CreateTrackFromPicked10km)->Unit(benchmark::kMillisecond);

void BM_MapFrame24Tiles(benchmark::State& state) {
    harness::Harness h;
    const uint8_t grey[4] = {120, 130, 140, 255};
    ui::map::TileOptions o;
    ui::map::TileSource source(
        o, {},
        [](const codec::Image& img) {
            return std::make_shared<const app::GuiTexture>(app::GuiTexture{nullptr, img.width, img.height});
        },
        [&](ui::map::TileId) -> Result<codec::Image> { return codec::Image::filled(256, 256, grey); });
    ui::map::Memory memory;
    // A centre on a tile corner: 1400 × 900 points cover 6 × 4 tiles.
    const ui::map::LonLat centre = ui::map::from_world({8192.0 * 256, 5000.0 * 256}, memory.zoom());
    const app::Pt size{1400, 900};
    const float side_m = 1500;
    auto frame = [&] {
        ImGui::SetCurrentContext(h.gui);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::Begin("map", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
        ui::map::show(source, memory, centre, size,
                      [&](const ui::map::Projector& proj, int zoom, app::Painter& painter) {
                          const app::Pt at = proj(centre.lon, centre.lat);
                          const float half = float(side_m * app::points_per_metre(zoom, centre.lat) / 2);
                          const app::Pt corners[4] = {{at.x - half, at.y - half},
                                                      {at.x + half, at.y - half},
                                                      {at.x + half, at.y + half},
                                                      {at.x - half, at.y + half}};
                          painter.polyline(corners, 2.0f, {230, 120, 30, 255}, true);
                      });
        ImGui::End();
        ImGui::Render();
    };
    frame();
    source.wait_idle();
    frame();
    if (source.textures() != 24) {
        state.SkipWithError("the view does not hold 24 ready tiles");
        return;
    }
    for (auto _ : state) frame();
    state.counters["tiles"] = double(source.textures());
}
BENCHMARK(BM_MapFrame24Tiles)->Unit(benchmark::kMicrosecond);

}  // namespace
