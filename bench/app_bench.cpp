// The application core on the 5 km reference circuit: a scene rebuild of an
// unchanged document, after an empty one, and after edits that leave most of
// it alone (and an unchanged rebuild of a 10 km loop), an idle
// headless frame and the quick terrain preview of a drag on 513²; and
// opening a file whose road has one stray point far away.
#include "../tests/app_harness.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <string>

namespace {

const std::string kGrandPrix = std::string(VORBELL_TEST_DATA) + "/grand_prix.vorbell";

// Page faults of this process (minor and major), counted over stretches.
struct Faults {
    long total = 0;
    long start = 0;
    static long now() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_minflt + u.ru_majflt;
    }
    void begin() { start = now(); }
    void end() { total += now() - start; }
    double per(benchmark::IterationCount n) const { return n ? double(total) / double(n) : 0.0; }
};

// The circuit dressed with 40 props of ten kinds around the paddock and
// along the main straight.
void add_props(app::App& a) {
    const char* kinds[] = {"gen/grandstand",   "gen/grandstand_small", "gen/pit_building", "gen/tyre_stack",
                           "gen/marshal_post", "gen/floodlight",       "gen/lamp",         "zindle/tent",
                           "zindle/pylon",     "zindle/barrierRed"};
    for (int i = 0; i < 40; ++i) {
        doc::Prop p;
        p.model = kinds[i % 10];
        p.pos = {float(i) * 25.0f, 0.0f, 40.0f + float(i % 3) * 15.0f};
        a.doc.props.push_back(p);
    }
    a.rebuild_scene();
}

void BM_RebuildSceneGrandPrix(benchmark::State& state) {
    harness::Harness h({kGrandPrix});
    app::App& a = *h.app;
    add_props(a);
    Faults faults;
    faults.begin();
    for (auto _ : state) a.rebuild_scene();
    faults.end();
    size_t tris = 0;
    for (const render::SceneMesh& m : *a.scene->meshes) tris += m.mesh.indices.size() / 3;
    state.counters["faults"] = faults.per(state.iterations());
    state.counters["meshes"] = double(a.scene->meshes->size());
    state.counters["triangles"] = double(tris);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RebuildSceneGrandPrix)->Unit(benchmark::kMillisecond);

// A rebuild after an empty document, as opening the circuit from a new
// document gives: nothing of it is kept from before, and the frames and
// background jobs of the empty document ran in between.
void BM_RebuildFromNothingGrandPrix(benchmark::State& state) {
    harness::Harness h({kGrandPrix});
    app::App& a = *h.app;
    add_props(a);
    auto settle = [&] {
        h.frame();
        h.jobs->run_all();
        h.frame();
    };
    settle();
    const doc::Doc circuit = a.doc;
    Faults faults;
    for (auto _ : state) {
        state.PauseTiming();
        a.new_doc();
        settle();
        a.doc = circuit;
        faults.begin();
        state.ResumeTiming();
        a.rebuild_scene();
        state.PauseTiming();
        faults.end();
        settle();
        state.ResumeTiming();
    }
    state.counters["faults"] = faults.per(state.iterations());
    state.counters["meshes"] = double(a.scene->meshes->size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RebuildFromNothingGrandPrix)->Unit(benchmark::kMillisecond);

// An unchanged rebuild of a closed 10 km loop with a point every 40 m,
// lamps and billboards, rebuild after rebuild: page faults show memory
// handed back to the system and taken again.
void BM_RebuildSceneLoop10km(benchmark::State& state) {
    harness::Harness h;
    app::App& a = *h.app;
    doc::Doc d;
    doc::Road loop;
    loop.closed = true;
    const int points = 250;
    const float radius = 10000.0f / (2.0f * 3.14159265f);
    for (int i = 0; i < points; ++i) {
        const float t = 2.0f * 3.14159265f * float(i) / float(points);
        // note: a wobble on the circle, so that there are corners and straights.
        const float r = radius + 60.0f * std::sin(5.0f * t);
        loop.points.push_back({{r * std::cos(t), 0.0f, r * std::sin(t)}, 12.0f, 0.0f, std::nullopt});
    }
    d.roads.push_back(loop);
    d.night = doc::Night{};
    d.auto_billboards = true;
    d.trees.per_ha = 40.0f;
    a.set_doc(d);
    Faults faults;
    faults.begin();
    for (auto _ : state) a.rebuild_scene();
    faults.end();
    state.counters["faults"] = faults.per(state.iterations());
    state.counters["meshes"] = double(a.scene->meshes->size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RebuildSceneLoop10km)->Unit(benchmark::kMillisecond);

void BM_RebuildSceneGrandPrixWithRacingLine(benchmark::State& state) {
    harness::Harness h({kGrandPrix});
    add_props(*h.app);
    h.app->show_racing_line = true;
    for (auto _ : state) h.app->rebuild_scene();
    state.counters["line_points"] = double(h.app->racing_line.size());
}
BENCHMARK(BM_RebuildSceneGrandPrixWithRacingLine)->Unit(benchmark::kMillisecond);

// Edits that leave most of the circuit alone: a prop moved back and forth,
// and a shortcut point (the shortcut, and the main road it meets, change;
// the pit lane's pieces do not).
void BM_RebuildAfterPropMoveGrandPrix(benchmark::State& state) {
    harness::Harness h({kGrandPrix});
    app::App& a = *h.app;
    add_props(a);
    int k = 0;
    for (auto _ : state) {
        a.doc.props[5].pos.x += (k++ % 2 == 0) ? 3.0f : -3.0f;
        a.rebuild_scene();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RebuildAfterPropMoveGrandPrix)->Unit(benchmark::kMillisecond);

void BM_RebuildAfterShortcutDragGrandPrix(benchmark::State& state) {
    harness::Harness h({kGrandPrix});
    app::App& a = *h.app;
    add_props(a);
    doc::Road& shortcut = a.doc.roads.back();
    const size_t mid = shortcut.points.size() / 2;
    int k = 0;
    for (auto _ : state) {
        shortcut.points[mid].pos.x += (k++ % 2 == 0) ? 2.0f : -2.0f;
        a.rebuild_scene();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RebuildAfterShortcutDragGrandPrix)->Unit(benchmark::kMillisecond);

// Opening the kart with one control point a million kilometres away: the
// open, the scene rebuild with its checks, and the terrain job.
void BM_OpenFarPoint(benchmark::State& state) {
    const std::string far = std::string(VORBELL_TEST_DATA) + "/hostile/far_point.vorbell";
    size_t issues = 0;
    for (auto _ : state) {
        harness::Harness h({far});
        h.frame();
        h.jobs->run_all();
        h.frame();
        issues = h.app->issues.size();
    }
    state.counters["issues"] = double(issues);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenFarPoint)->Unit(benchmark::kMillisecond);

void BM_IdleHeadlessFrame(benchmark::State& state) {
    harness::Harness h({kGrandPrix});
    h.frame();
    h.frame();
    for (auto _ : state) h.frame();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdleHeadlessFrame)->Unit(benchmark::kMicrosecond);

void BM_QuickPreview513(benchmark::State& state) {
    harness::Harness h({kGrandPrix});
    app::App& a = *h.app;
    a.doc.sculpt = std::make_shared<grid::Sculpt>(grid::Sculpt::matching(*a.base, 1.0f));
    a.doc.paint = std::make_shared<grid::GroundPaint>(grid::GroundPaint::matching(*a.base, {0, 255, 0, 0}));
    a.drag_snapshot = a.doc;
    h.frame();
    for (auto _ : state) a.quick_preview();
    state.counters["nodes"] = double(a.sculpted->heights.size());
}
BENCHMARK(BM_QuickPreview513)->Unit(benchmark::kMillisecond);

}  // namespace
