// The background jobs with the step-by-step runner: loads replaced and
// abandoned, the terrain generation rule, closed channels, the drive and
// export jobs started once, and the messages applied.
#include "app_harness.hpp"
#include "drive/session.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using harness::Harness;
const std::string kData = VORBELL_TEST_DATA;

// The process id in the path keeps test programs running at the same time apart. The folder is
// wiped on each call, so asking twice for one name within a test deletes what the first call left
// there.
std::filesystem::path scratch(const std::string& name) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("vorbell_jobs_test_" + std::to_string(getpid())) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The longitude stays at 7.0, so the latitude tells one load from another: real(46) and real(47)
// compare unequal, which is how the tests see whose key was stored.
doc::TerrainSrc real(double lat, float size_m = 1000) {
    doc::TerrainSrc s;
    s.real = doc::TerrainSrc::Real{{lat, 7.0}, size_m};
    return s;
}

// Real-world tiles from a source that is refused without a download.
void offline(app::App& a) {
    a.ctx.sources.elevation_base = "file:///nowhere/";
    a.ctx.sources.road_index = "file:///nowhere/";
    // A fresh, empty cache folder means that no tiles from an earlier run can answer the load in
    // place of the refused source.
    a.ctx.sources.cache_root = scratch("cache");
}

// Hands `a` a load job whose message is already there.
template <class T>
std::optional<app::Receiver<T>> arrived(T message) {
    // The message goes in while both ends exist, and tx is destroyed on return. The receiver
    // therefore holds a message whose sender is already gone, as after a finished job. The move is
    // spelled out because a structured binding is not moved implicitly by return. Callers name T
    // themselves, since err(...) has a type of its own.
    auto [tx, rx] = app::channel<T>();
    EXPECT_TRUE(tx.send(std::move(message)));
    return std::move(rx);
}
template <class T>
std::optional<app::Receiver<T>> closed() {
    // tx dies here without having sent anything, so the receiver sees what a job that ended
    // without a message leaves behind.
    auto [tx, rx] = app::channel<T>();
    return std::move(rx);
}

doc::Doc with_road_and_layout() {
    doc::Doc d;
    d.roads.resize(1);
    d.roads[0].points.resize(2);
    d.roads[0].points[1].pos = {100, 0, 0};
    // Both layouts name road 0 as a shortcut. A load that empties the road list must clear these
    // indices too, or they would point at a road that is gone.
    d.layouts.push_back({"Short", {0}, 0, 8, true});
    d.layouts.push_back({"Long", {0}, 0, 8, true});
    return d;
}

TEST(LoadJob, ASecondLoadAndOpeningAFileAbandonTheRunningOne) {
    Harness h;
    app::App& a = *h.app;
    offline(a);
    a.start_load(real(46), true);
    a.start_load(real(47), false);
    // Replacing the receiver does not take the first job out of the queue: it still runs, and only
    // its message goes nowhere.
    ASSERT_EQ(h.jobs->pending(), 2u);
    EXPECT_EQ(a.last_load, (app::LoadKey{real(47), false}));
    h.jobs->step();  // the first load's message finds no one
    a.update_load();
    EXPECT_TRUE(a.load_rx);
    EXPECT_FALSE(a.failed_load);
    EXPECT_EQ(a.status, "");
    // The second job belongs to the receiver that a.load_rx holds now, so its failure is the one
    // reported, and its key, not that of real(46), becomes failed_load.
    h.jobs->step();
    a.update_load();
    EXPECT_FALSE(a.load_rx);
    EXPECT_FALSE(a.status.empty());  // the download's own error text
    EXPECT_EQ(a.failed_load, (app::LoadKey{real(47), false}));

    a.start_load(real(48), true);
    EXPECT_FALSE(a.failed_load);
    // Opening a file lets go of the receiver. The job for real(48) still runs below, and its
    // failure must not overwrite the "Opened" status.
    a.open_path(kData + "/kart.vorbell");
    EXPECT_FALSE(a.load_rx);
    h.jobs->run_all();
    a.update_load();
    EXPECT_EQ(a.status, "Opened " + kData + "/kart.vorbell");
}

TEST(LoadJob, FailuresKeepTheDocumentAndOfferARetry) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(with_road_and_layout());
    // No start_load ran in this test, so the key is set by hand; both kinds of failure below copy
    // it into failed_load.
    a.last_load = {real(46), true};
    const doc::Doc before = a.doc;
    const auto base = a.base;

    a.load_rx = closed<app::LoadResult>();
    a.update_load();
    EXPECT_EQ(a.status, "Loading the area failed unexpectedly.");
    EXPECT_EQ(a.failed_load, a.last_load);
    EXPECT_FALSE(a.load_rx);

    // Cleared so that the second half proves that an error message sets it again, and does not
    // just find the value left by the closed channel.
    a.failed_load.reset();
    a.load_rx = arrived<app::LoadResult>(err("road tiles: 404"));
    a.update_load();
    EXPECT_EQ(a.status, "road tiles: 404");
    EXPECT_EQ(a.failed_load, a.last_load);
    EXPECT_EQ(a.doc, before);
    EXPECT_EQ(a.base, base);
    EXPECT_TRUE(a.history.undo_stack.empty());
}

TEST(LoadJob, APlaceWithRoadsStartsAFreshTrackAsOneStep) {
    // The way named "track" runs up at x = -50, past the square's edge at z = 100, and comes down
    // again at x = 50. Clipping leaves two pieces of it, which with the "primary" way makes three.
    struct Case {
        const char* name;
        std::vector<geo::osm::Way> ways;
        size_t pieces;
        app::Tool tool;
    };
    // The square is 200 m across: the second way leaves it and comes back.
    const Case cases[] = {
        {"no ways", {}, 0, app::Tool::Select},
        {"two ways, three pieces",
         {{"primary", {{-50, 0}, {50, 0}}}, {"track", {{-50, -50}, {-50, 500}, {50, 500}, {50, -50}}}},
         3,
         app::Tool::PickRoads},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        app::App& a = *h.app;
        a.set_doc(with_road_and_layout());
        // Starting from PickRoads with a picked index shows two things: a place without ways goes
        // back to Select, and old picks are cleared in both cases, as they index the previous list
        // of ways.
        a.tool = app::Tool::PickRoads;
        a.picked = {3};
        const doc::Doc before = a.doc;
        const uint64_t gen = a.terrain_gen;
        // The heightfield has 3 x 3 points 100 m apart from (-100, -100), so it covers exactly the
        // 200 m square of the source. An empty list of ways still counts as a fresh place; only
        // nullopt means a reload.
        a.load_rx = arrived<app::LoadResult>(
            app::LoadOk{real(46, 200), terrain::Heightfield::flat({-100, -100}, 3, 3, 100), c.ways});
        a.update_load();
        EXPECT_EQ(a.ways.size(), c.pieces);
        EXPECT_EQ(a.tool, c.tool);
        EXPECT_TRUE(a.picked.empty());
        EXPECT_EQ(a.status, "Loaded " + std::to_string(c.pieces) +
                                " roads. Click the roads that form your circuit, in order.");
        ASSERT_EQ(a.history.undo_stack.size(), 1u);
        EXPECT_EQ(a.history.undo_stack.back(), before);
        EXPECT_TRUE(a.doc.roads.empty());
        ASSERT_EQ(a.doc.layouts.size(), 2u);
        EXPECT_TRUE(a.doc.layouts[1].shortcuts.empty());
        EXPECT_EQ(a.doc.terrain, real(46, 200));
        EXPECT_EQ(a.loaded, real(46, 200));
        // The new base raises the generation by one, which marks the result of a terrain job
        // started for the old base as stale.
        EXPECT_EQ(a.terrain_gen, gen + 1);
        EXPECT_EQ(a.base->nx, 3u);
        EXPECT_EQ(a.camera.distance, 200.0f);
        // Undo brings the previous track back in one step.
        a.undo();
        EXPECT_EQ(a.doc, before);
    }
}

TEST(LoadJob, AReloadOnlyInstallsTheTerrain) {
    Harness h;
    app::App& a = *h.app;
    a.set_doc(with_road_and_layout());
    // A way left from an earlier load. The reload brings no ways, and the old ones must go because
    // they belong to the terrain being replaced.
    a.ways = {{{"primary", {{0, 0}, {1, 1}}}, {{0, 0}, {1, 1}}}};
    const doc::Doc before = a.doc;
    a.load_rx = arrived<app::LoadResult>(
        app::LoadOk{real(46), terrain::Heightfield::flat({0, 0}, 2, 2, 1), std::nullopt});
    a.update_load();
    EXPECT_EQ(a.doc, before);
    EXPECT_TRUE(a.history.undo_stack.empty());
    EXPECT_TRUE(a.ways.empty());
    EXPECT_EQ(a.loaded, real(46));
}

TEST(TerrainJob, CurrentStaleAndClosedResults) {
    Harness h;
    app::App& a = *h.app;
    h.frame();  // the first frame starts shaping the terrain
    ASSERT_TRUE(a.terrain_rx);
    ASSERT_EQ(h.jobs->pending(), 1u);
    h.repaints->clear();
    h.jobs->step();
    // The finished job asks for a repaint with no delay; without it an idle window would not draw
    // the frame that collects the result.
    EXPECT_EQ(*h.repaints, std::vector{std::chrono::milliseconds(0)});
    h.frame();
    ASSERT_TRUE(a.terrain_layer);
    EXPECT_EQ(a.terrain_layer->gen, 1u);
    ASSERT_TRUE(a.trees_layer);
    EXPECT_EQ(a.scene->terrain->gen, 1u);
    EXPECT_TRUE((*a.terrain_layer->meshes)[0].grid);

    // A new base heightfield while a job runs: its result is dropped and a
    // job for the new generation follows.
    a.rebuild_scene();
    h.frame();
    ASSERT_EQ(h.jobs->pending(), 1u);
    // The queued job was started for generation 1 and this call makes the current one 2. The next
    // frame must drop that result, keep showing the old layer and start a new job.
    a.set_terrain(app::flat_terrain());
    h.jobs->step();
    h.frame();
    EXPECT_EQ(a.terrain_layer->gen, 1u);
    ASSERT_EQ(h.jobs->pending(), 1u);
    h.jobs->step();
    h.frame();
    EXPECT_EQ(a.terrain_layer->gen, 2u);
    EXPECT_EQ(a.trees_layer->gen, 2u);

    // A job that ends without its message: reported once, not retried.
    a.rebuild_scene();
    h.frame();
    // Dropping the job destroys its sender, so the next frame finds a closed channel. The terrain
    // must not stay dirty then, or each later frame would start a job that fails again.
    ASSERT_TRUE(h.jobs->drop());
    h.frame();
    EXPECT_EQ(a.status, "Shaping the terrain failed unexpectedly.");
    EXPECT_FALSE(a.terrain_rx);
    EXPECT_FALSE(a.terrain_dirty);
    h.frame();
    EXPECT_EQ(h.jobs->pending(), 0u);
    EXPECT_EQ(a.terrain_layer->gen, 2u);
}

TEST(DriveJob, StartedOnceAndAFailedCarIsForgotten) {
    Harness h;
    app::App& a = *h.app;
    const auto missing = scratch("cars") / "missing.glb";
    a.car_path = missing;
    a.start_drive();
    a.start_drive();
    // The receiver of the first start is still held, so the second call starts nothing.
    EXPECT_EQ(h.jobs->started(), 1u);
    h.repaints->clear();
    h.jobs->step();
    EXPECT_EQ(h.repaints->size(), 1u);  // the error message is asked for too
    a.update_drive();
    EXPECT_FALSE(a.drive_rx);
    EXPECT_FALSE(a.car_path);
    EXPECT_EQ(a.status.rfind("Test drive failed: ", 0), 0u) << a.status;
    EXPECT_NE(a.status, "Test drive failed: ");

    // Another car chosen while the job ran stays chosen.
    a.car_path = missing;
    a.start_drive();
    // This empties the same folder again, which does no harm: missing.glb was never created, and
    // the queued job has to fail.
    const auto other = scratch("cars") / "other.glb";
    a.car_path = other;
    h.jobs->step();
    a.update_drive();
    EXPECT_EQ(a.car_path, other);

    a.drive_rx = closed<app::DriveResult>();
    // drive_car_path is the car the job was started with. Only when it still equals car_path does
    // a failure forget the choice, so it is set by hand for this receiver that no job stands
    // behind.
    a.drive_car_path = a.car_path;
    a.update_drive();
    EXPECT_EQ(a.status, "Test drive failed: Test drive stopped unexpectedly.");
    EXPECT_FALSE(a.car_path);
}

// The kart with grandstands added beside it, straight into the document (no
// rebuild: the drive job takes the document as it is).
void add_grandstands(app::App& a, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        doc::Prop p;
        p.model = "gen/grandstand";
        // Rows of 200, 9 m apart along x and 0.5 m along z: i = 0 stands at (-900, 600) and i =
        // 201 at (-891, 600.5).
        p.pos = {-900 + float(i % 200) * 9, 0, 600 + float(i / 200) * 0.5f};
        p.solid = true;
        a.doc.props.push_back(p);
    }
}

TEST(DriveJob, TooManyPropsAreRefusedInTheChecksWordsAndAFewDrive) {
    Harness h;
    app::App& a = *h.app;
    a.open_path(kData + "/kart.vorbell");
    add_grandstands(a, 100000);
    a.car_path = std::nullopt;
    a.start_drive();
    ASSERT_EQ(h.jobs->started(), 1u);
    h.jobs->step();
    a.update_drive();
    EXPECT_FALSE(a.drive_rx);
    EXPECT_FALSE(a.test_drive);
    // The expected words come from the same function over the as-built props, so the refusal and
    // the check cannot drift apart in wording.
    props::Library library;
    const std::optional<std::string> words = props::too_many(library, a.doc.built().props);
    ASSERT_TRUE(words);
    EXPECT_EQ(a.status, "Test drive failed: " + *words);
    EXPECT_NE(a.status.find("vertices, more than 16777216 can be built: place fewer or simpler props."),
              std::string::npos);
    // The car was not at fault: it stays loaded for the next drive.
    EXPECT_TRUE(a.car);

    // The grandstands were appended last, so cutting 100000 from the end leaves the kart's own
    // props.
    a.doc.props.resize(a.doc.props.size() - 100000);
    add_grandstands(a, 2000);
    // Without this the old refusal would still be in the status, and the empty status below would
    // prove nothing.
    a.status.clear();
    a.start_drive();
    ASSERT_EQ(h.jobs->started(), 2u);
    h.jobs->step();
    a.update_drive();
    EXPECT_EQ(a.status, "");
    ASSERT_TRUE(a.test_drive);
    EXPECT_GT(a.test_drive->world.walls.size(), 2000u);
}

TEST(ExportJob, StartedOnceAndClosedChannel) {
    Harness h;
    app::App& a = *h.app;
    const auto dest = scratch("export_once");
    // Two answers are ready, so a second dialog would not fail for lack of one; the single
    // recorded call shows that the second export stopped before asking.
    h.dialogs->answers = {dest, dest};
    a.issues.clear();  // the empty track's checks would refuse it
    a.export_(false);
    a.export_(false);
    EXPECT_EQ(h.jobs->started(), 1u);
    ASSERT_EQ(h.dialogs->calls.size(), 1u);
    EXPECT_EQ(h.dialogs->calls[0].kind, "folder");
    EXPECT_EQ(h.dialogs->calls[0].title, "Export track into folder");
    // The job has not run yet, so it is not the job that writes this version.
    EXPECT_EQ(a.doc.meta.version, "1.1");
    ASSERT_TRUE(h.jobs->drop());
    h.frame();
    EXPECT_FALSE(a.export_rx);
    EXPECT_EQ(a.status, "Export failed: Export stopped unexpectedly.");
    EXPECT_EQ(a.export_error, "Export stopped unexpectedly.");
}

TEST(ExportJob, TheReferenceTrackIntoAFolderNamesTheExportedVersion) {
    Harness h;
    app::App& a = *h.app;
    a.open_path(kData + "/grand_prix.vorbell");
    const auto dest = scratch("export_gp");
    h.dialogs->answers = {dest};
    a.export_(false);
    ASSERT_TRUE(a.export_rx);
    EXPECT_EQ(a.status, "");
    // An edit meanwhile does not change what the job wrote.
    a.edit([](doc::Doc& d) { d.meta.version = "7.0"; });
    h.jobs->run_all();
    h.frame();
    // The export makes a folder of its own inside the chosen one, and the status has to name that
    // inner folder.
    const auto folder = dest / "vorbell_grand_prix";
    EXPECT_EQ(a.status, "Exported version 1.1 to " + folder.string() +
                            ". Copy the folder into assettocorsa/content/tracks/.");
    EXPECT_FALSE(a.export_error);
    EXPECT_TRUE(std::filesystem::exists(folder / "ui"));
}

}  // namespace
