// The viewport on the 5 km reference circuit: one frame of input, handles
// and overlays (centrelines resampled) into the recording painter, and a
// frame of a control-point drag (ground pick and scene rebuild), also on the
// circuit drawn four times as large.
#include "../tests/app_harness.hpp"

#include "app/overlays.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string kGrandPrix = std::string(VORBELL_TEST_DATA) + "/grand_prix.vorbell";

app::Input view_input() {
    app::Input in;
    in.rect = {{250, 20}, {1600, 970}};
    in.hover = app::Pt{900, 500};
    return in;
}

void BM_ViewportFrameGrandPrix(benchmark::State& state) {
    harness::Harness h({kGrandPrix, "--look", "0,0,1200,0.8,0.9"});
    app::App& a = *h.app;
    a.tool = app::Tool::Select;
    a.selected_road = 0;
    const app::Input in = view_input();
    app::RecordingPainter rec;
    size_t shapes = 0, points = 0;
    for (auto _ : state) {
        rec.clear();
        a.viewport_frame(in, rec, {});
        shapes = rec.shapes.size();
    }
    for (const app::Shape& s : rec.shapes) points += s.points.size();
    state.counters["shapes"] = double(shapes);
    state.counters["points"] = double(points);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ViewportFrameGrandPrix)->Unit(benchmark::kMillisecond);

// Frames of a drag of the main road's first point on the circuit drawn
// `scale` times as large, the camera as far again.
void drag_frames(benchmark::State& state, float scale) {
    const std::string look = "0,0," + std::to_string(int(1200 * scale)) + ",0.8,0.9";
    harness::Harness h({kGrandPrix, "--look", look});
    app::App& a = *h.app;
    if (scale != 1) {
        for (doc::Road& r : a.doc.roads)
            for (doc::CtrlPt& p : r.points) {
                p.pos.x *= scale;
                p.pos.z *= scale;
            }
        a.rebuild_scene();
    }
    a.tool = app::Tool::Select;
    a.selected_road = 0;
    a.selected_point = 0;
    a.point_drag = true;
    app::Input in = view_input();
    in.down[0] = true;
    in.dragging[0] = true;
    app::RecordingPainter rec;
    int k = 0;
    for (auto _ : state) {
        in.interact = app::Pt{900.0f + float(k++ % 2) * 4, 500};  // a new spot every frame
        rec.clear();
        a.viewport_frame(in, rec, {});
    }
    state.counters["meshes"] = double(a.scene->meshes->size());
    state.SetItemsProcessed(state.iterations());
}

void BM_PointDragFrameGrandPrix(benchmark::State& state) {
    drag_frames(state, 1);
}
BENCHMARK(BM_PointDragFrameGrandPrix)->Unit(benchmark::kMillisecond);

// The same circuit four times as large: about 20 km of main road.
void BM_PointDragFrame20km(benchmark::State& state) {
    drag_frames(state, 4);
}
BENCHMARK(BM_PointDragFrame20km)->Unit(benchmark::kMillisecond);

// Keeping the eye above the ground as drawn on the 5 km circuit: the camera
// close over the main road at the lowest pitch, so that it tilts up over the
// road's surface (`far`: from high above, where it need not tilt).
void settle_frames(benchmark::State& state, bool far) {
    harness::Harness h({kGrandPrix});
    app::App& a = *h.app;
    const app::DrawnGround drawn{a.sculpted.get(), a.built_samples};
    size_t pieces = 0;
    for (const auto& r : a.built_samples) pieces += r.size();
    const Vec3 on_road = a.built_samples.at(0).at(0).pos;
    float pitch = 0;
    for (auto _ : state) {
        app::Camera cam{on_road, 0.8f, app::kMinPitch, far ? 1200.0f : 20.0f};
        app::settle_camera(cam, *a.sculpted, drawn);
        pitch = cam.pitch;
    }
    state.counters["samples"] = double(pieces);
    state.counters["pitch"] = double(pitch);
    state.SetItemsProcessed(state.iterations());
}

void BM_SettleCameraCloseOverGrandPrix(benchmark::State& state) {
    settle_frames(state, false);
}
BENCHMARK(BM_SettleCameraCloseOverGrandPrix)->Unit(benchmark::kMicrosecond);

void BM_SettleCameraFarOverGrandPrix(benchmark::State& state) {
    settle_frames(state, true);
}
BENCHMARK(BM_SettleCameraFarOverGrandPrix)->Unit(benchmark::kMicrosecond);

// The near plane kept clear of the ground before the eye: the camera
// settled close over the start of the circuit's main road (`far`: from high
// above, where the usual near plane stays).
void near_frames(benchmark::State& state, bool far) {
    harness::Harness h({kGrandPrix});
    app::App& a = *h.app;
    const app::DrawnGround drawn{a.sculpted.get(), a.built_samples};
    app::Camera cam{a.built_samples.at(0).at(0).pos, 0.8f, app::kMinPitch, far ? 1200.0f : 20.0f};
    app::settle_camera(cam, *a.sculpted, drawn);
    float near = 0;
    for (auto _ : state) near = app::near_plane(cam, 1.6f, *a.sculpted, drawn);
    state.counters["near"] = double(near);
    state.counters["usual"] = double(cam.near_m());
    state.SetItemsProcessed(state.iterations());
}

void BM_NearPlaneCloseOverGrandPrix(benchmark::State& state) {
    near_frames(state, false);
}
BENCHMARK(BM_NearPlaneCloseOverGrandPrix)->Unit(benchmark::kMicrosecond);

void BM_NearPlaneFarOverGrandPrix(benchmark::State& state) {
    near_frames(state, true);
}
BENCHMARK(BM_NearPlaneFarOverGrandPrix)->Unit(benchmark::kMicrosecond);

}  // namespace
