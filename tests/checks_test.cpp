/*
 * Feeds small track documents to the checks and compares the issues that come back: their text,
 * their place on the map, and whether they are errors. Many tests start from one closed loop that
 * yields no findings, change a single thing, and so can expect exact lists or counts. Most cases
 * go through the complete run, where errors have to come first; the length, range, left-out-prop
 * and gradient checks are also called directly, so that their results can be compared without
 * other findings mixed in. Several tests pin a limit from both sides or show that repeated
 * findings are merged or capped.
 */
#include "checks.hpp"

#include "gltf_fixture.hpp"
#include "reference_tracks.hpp"
#include "road.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using reference::Pt;
using reference::road_of;

// A closed loop, 12 m wide, whose main straight runs east along z = 0 from
// x = 0 to x = 600 (driven east, so the loop turns right, towards +z):
//
//   (0,0) ===== straight ===== (600,0)
//     \                          )
//   (-100,100)              (700,100)
//     /                          )
//   (0,200) ------------------ (600,200)
doc::Doc loop() {
    // Tests rely on this document giving no findings and on its point order: index 2 is (300, 0,
    // 0) in the middle of the straight, and index 5 is (700, 0, 100), the easternmost point.
    // Moving or inserting points changes the numbers and positions expected in messages further
    // down.
    doc::Doc d;
    d.meta.name = "Loop";
    d.roads.push_back(road_of(doc::RoadKind::Main, true,
                              {{0, 0, 0},
                               {150, 0, 0},
                               {300, 0, 0},
                               {450, 0, 0},
                               {600, 0, 0},
                               {700, 0, 100},
                               {600, 0, 200},
                               {300, 0, 200},
                               {0, 0, 200},
                               {-100, 0, 100}}));
    d.roads[0].profile.kerbs = false;
    return d;
}

// Keeps the order of the issues, and lets a failed comparison print the texts found instead of
// just a count.
std::vector<std::string> messages(const std::vector<checks::Issue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.message);
    return out;
}

// A new library for each call keeps props loaded by one case from affecting the next.
std::vector<checks::Issue> run(const doc::Doc& d) {
    props::Library lib;
    return checks::run(d, lib);
}

// Compares the whole message, so a changed number or full stop gives 0 here; has_prefix is for
// texts whose ending holds a measured value.
size_t count(const std::vector<checks::Issue>& issues, const std::string& m) {
    return size_t(std::count_if(issues.begin(), issues.end(), [&](const auto& i) { return i.message == m; }));
}

bool has_prefix(const std::vector<checks::Issue>& issues, const std::string& p) {
    return std::any_of(issues.begin(), issues.end(), [&](const auto& i) { return i.message.starts_with(p); });
}

// The baseline for the tests that edit the loop: if this fails, their exact counts can't be relied
// on either.
TEST(Checks, CleanLoopHasNoFindings) {
    EXPECT_EQ(messages(run(loop())), std::vector<std::string>{});
}

TEST(Checks, MarkerFailuresAreErrorsFirstWithTheLayoutPrefix) {
    // A 150 m loop is too short for a lap: without layouts the message is bare.
    doc::Doc d;
    // A name made only of spaces has to count as no name.
    d.meta.name = "   ";
    d.roads.push_back(road_of(doc::RoadKind::Main, true, {{0, 0, 0}, {50, 0, 0}, {25, 0, 40}}));
    // The message drops the sign: -15 is reported as 15° of banking.
    d.roads[0].points[1].bank_deg = -15;
    auto issues = run(d);
    ASSERT_GE(issues.size(), 3u);
    EXPECT_TRUE(issues[0].error);
    EXPECT_TRUE(issues[0].message.starts_with("Track is ")) << issues[0].message;
    EXPECT_FALSE(issues[0].position);
    EXPECT_TRUE(std::none_of(issues.begin() + 1, issues.end(), [](const auto& i) { return i.error; }));
    EXPECT_EQ(count(issues, "The track has no name."), 1u);
    EXPECT_EQ(count(issues, "15\u00b0 of banking: more than AC's cars are set up for."), 1u);

    // Two layouts of an open 250 m road: the one that wants 32 grid slots fails.
    doc::Doc p;
    p.meta.name = "Sprint";
    p.roads.push_back(road_of(doc::RoadKind::Main, false, {{0, 0, 0}, {125, 0, 0}, {250, 0, 0}}));
    // Both layouts share the 250 m road and differ in their name and grid size, 8 against 32. Only
    // Club may fail, so exactly one error is expected and its text must start with the layout's
    // name.
    p.layouts = {{"GP", {}, 0, 8, true}, {"Club", {}, 0, 32, true}};
    issues = run(p);
    ASSERT_FALSE(issues.empty());
    EXPECT_TRUE(issues[0].error);
    EXPECT_TRUE(issues[0].message.starts_with("Layout \"Club\": Point-to-point road is "))
        << issues[0].message;
    EXPECT_EQ(std::count_if(issues.begin(), issues.end(), [](const auto& i) { return i.error; }), 1);
}

TEST(Checks, RoadsTooLongToBuildAreErrorsThatNameTheRoadAndItsLength) {
    struct Case {
        const char* name;
        doc::Doc doc;
        std::string message;  // of the first finding, which is an error
        std::optional<Vec3> position;
    };
    // Replaces the loop's easternmost point, so the road runs out to p and back. At x = 65000 that
    // is two legs of about 64.4 km plus about 1.5 km for the rest of the loop, hence the 130 km in
    // the message.
    auto stray = [](Vec3 p) {
        doc::Doc d = loop();
        d.roads[0].points[5].pos = p;
        return d;
    };
    doc::Doc shortcut = loop();
    // Roads other than the main one are measured too. The loop itself stays short here, so the
    // finding has to name the shortcut, and its position is the shortcut's first point.
    shortcut.roads.push_back(road_of(doc::RoadKind::Shortcut, false, {{0, 0, 500}, {150000, 0, 500}}));
    const std::string move = " km long, longer than 100 km: move its stray point back.";
    const Case kCases[] = {
        {"a point at x = 1e9", stray({1e9f, 0, 100}), "Main road is 1999999" + move, Vec3{1e9f, 0, 100}},
        {"a point 65 km away", stray({65000, 0, 100}), "Main road is 130" + move, Vec3{65000, 0, 100}},
        {"a 150 km shortcut", shortcut, "Shortcut 1 is 150" + move, Vec3{0, 0, 500}},
        {"an infinite point", stray({std::numeric_limits<float>::infinity(), 0, 100}),
         "Main road is too long to measure: move its stray point back.", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto issues = run(c.doc);
        ASSERT_FALSE(issues.empty());
        EXPECT_EQ(issues[0].message, c.message);
        EXPECT_EQ(issues[0].position, c.position);
        EXPECT_TRUE(issues[0].error);
        // The direct call must return the same single issue that the complete run lists first,
        // with equal text, position and error flag.
        EXPECT_EQ(checks::long_roads(c.doc.roads), std::vector<checks::Issue>{issues[0]});
    }
    EXPECT_TRUE(checks::long_roads(loop().roads).empty());
}

TEST(Checks, NumbersTooLargeToBuildAreErrorsThatNameTheRecordAndField) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the edits capture nothing; each one gets a
        // fresh loop.
        void (*edit)(doc::Doc&);
        std::string message;  // empty: no finding
        std::optional<Vec3> position;
    };
    // The bound is a magnitude: the cases go past it on both the negative and the positive side.
    const std::string tail = " is beyond \u00b11000000 and cannot be built.";
    const Case kCases[] = {
        {"a width of -1e38", [](doc::Doc& d) { d.roads[0].points[2].width = -1e38f; },
         "Main road point 3: width" + tail, Vec3{300, 0, 0}},
        {"a whole road 10 000 km away",
         [](doc::Doc& d) {
             // Moves all ten points out of range, yet a single finding at point 1 is expected. It
             // carries no position, since the point's own place is the number that is out of
             // range.
             for (doc::CtrlPt& p : d.roads[0].points) p.pos.x += 1e7f;
         },
         "Main road point 1: pos" + tail, std::nullopt},
        {"a point's verge",
         [](doc::Doc& d) {
             // The second member of the style is the right side, as the field path in the message
             // shows. Points are numbered from 1 in messages, so index 1 is point 2.
             d.roads[0].points[1].style = doc::Style{{}, {.verge_m = 1e20f}};
         },
         "Main road point 2: style.right.verge_m" + tail, Vec3{150, 0, 0}},
        {"the profile's verge", [](doc::Doc& d) { d.roads[0].profile.verge_m = 2e6f; },
         "Main road: profile.verge_m" + tail, Vec3{0, 0, 0}},
        {"the profile style's verge",
         [](doc::Doc& d) {
             d.roads[0].profile.style = doc::Style{{.verge_m = -3e38f}, {}};
         },
         "Main road: profile.style.left.verge_m" + tail, Vec3{0, 0, 0}},
        {"a run-off scale", [](doc::Doc& d) { d.roads[0].profile.runoff = doc::Runoff{.scale = 1e19f}; },
         "Main road: profile.runoff.scale" + tail, Vec3{0, 0, 0}},
        {"a pit lane's width",
         [](doc::Doc& d) {
             // Appended after the loop's only road, so the pit lane is roads[1] in the next line.
             d.roads.push_back(road_of(doc::RoadKind::Pit, false, {{0, 0, 20}, {300, 0, 20}}));
             d.roads[1].points[1].width = 1e7f;
         },
         "Pit lane point 2: width" + tail, Vec3{300, 0, 20}},
        {"a prop's scale",
         [](doc::Doc& d) {
             d.props.push_back({"zindle/tent", {5, 0, 50}, {}, {1, 1e20f, 1}, false, {}});
         },
         "Prop 1 (zindle/tent): scale" + tail, Vec3{5, 0, 50}},
        {"a prop's rotation",
         [](doc::Doc& d) {
             d.props.push_back({"zindle/tent", {5, 0, 50}, {1e19f, 0, 0, 1}, {1, 1, 1}, false, {}});
         },
         "Prop 1 (zindle/tent): rot" + tail, Vec3{5, 0, 50}},
        {"a prop far away, after one left out",
         [](doc::Doc& d) {
             // The prop at NaN gives no finding here, not even for its scale of 1e20, but it still
             // takes a number: the billboard after it is Prop 2, its place in the document's list.
             d.props.push_back({"zindle/tent", {NAN, 0, 0}, {}, {1e20f, 1, 1}, false, {}});
             d.props.push_back({"gen/billboard", {1e20f, 0, 0}, {}, {1, 1, 1}, false, {}});
         },
         "Prop 2 (gen/billboard): pos" + tail, std::nullopt},
        {"a sculpt cell of 1e19",
         [](doc::Doc& d) {
             // The grid starts at (-100, -50) with 150 m steps, 2 cells in x and 3 in z. The large
             // value has index 3, which is column 1 of row 1, so it lies at x = -100 + 150 = 50
             // and z = -50 + 150 = 100. The message counts from 1 and calls it cell 4.
             auto g = std::make_shared<grid::Sculpt>();
             *g = {{-100, -50}, 150, 2, 3, {0, 0, 0, 1e19f, 0, 0}};
             d.sculpt = g;
         },
         "Sculpt: cell 4" + tail, Vec3{50, 0, 100}},
        {"the bound itself, and numbers that are not finite",
         [](doc::Doc& d) {
             // Exactly 1e6 and -1e6 are still allowed, and a float holds both without rounding.
             // NaN and infinity are not reported by this check, neither in the road nor in the
             // sculpt.
             d.roads[0].points[0].width = 1e6f;
             d.roads[0].points[1].width = NAN;
             d.roads[0].points[2].width = -std::numeric_limits<float>::infinity();
             d.roads[0].profile.verge_m = -1e6f;
             auto g = std::make_shared<grid::Sculpt>();
             *g = {{-100, -50}, 150, 2, 2, {NAN, INFINITY, 1e6f, -1e6f}};
             d.sculpt = g;
         },
         "", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Doc d = loop();
        c.edit(d);
        // Called directly and compared as a whole list below, so a second finding for the same
        // record would fail the case.
        const std::vector<checks::Issue> found = checks::out_of_range(d);
        if (c.message.empty()) {
            EXPECT_EQ(messages(found), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(found, (std::vector<checks::Issue>{{c.message, c.position, true}}));
    }
}

TEST(Checks, AMainRoadTooLongToBuildHasNoMarkerErrorBesideItsOwn) {
    // Both distances make the road far longer than 100 km, and 1e7 is also beyond the ±1000000
    // bound on coordinates. Either way the user should see one error, the one about length, and
    // not a request to draw a road that is already there.
    for (const float x : {1e5f, 1e7f}) {
        SCOPED_TRACE(x);
        doc::Doc d = loop();
        d.roads[0].points[5].pos = {x, 0, 100};
        const auto issues = run(d);
        ASSERT_FALSE(issues.empty());
        EXPECT_TRUE(issues[0].message.starts_with("Main road is ")) << issues[0].message;
        EXPECT_EQ(count(issues, "Draw a road first (at least 3 points)."), 0u);
        EXPECT_EQ(std::count_if(issues.begin(), issues.end(), [](const auto& i) { return i.error; }), 1);
    }
    // A main road that is too short still has its marker error.
    doc::Doc d;
    // The counterpart: suppressing the marker error must depend on the road being too long, not on
    // the markers failing.
    d.meta.name = "Short";
    d.roads.push_back(road_of(doc::RoadKind::Main, true, {{0, 0, 0}, {50, 0, 0}, {25, 0, 40}}));
    EXPECT_TRUE(has_prefix(run(d), "Track is "));
}

TEST(Checks, PropsTooManyToBuildAreAnError) {
    props::Library lib;
    // Vertices of one grandstand, summed over its parts. The limit is divided by this and rounded
    // down, so one more copy is enough to pass it: with a limit of 10 and 3 vertices each, 10 / 3
    // + 1 = 4 copies make 12.
    uint64_t n = 0;
    for (const auto& part : (*lib.get("gen/grandstand"))->parts) n += part.mesh.vertices.size();
    doc::Doc d = loop();
    // note: not solid, so that the checks place none of them.
    d.props.assign(size_t(props::kMaxPlacedVertices / n) + 1,
                   {"gen/grandstand", {0, 0, 50}, {}, {1, 1, 1}, false, {}});
    const auto issues = checks::run(d, lib);
    ASSERT_FALSE(issues.empty());
    // The expected text is taken from props::too_many with the same library and props, so the test
    // does not repeat numbers that depend on the grandstand's model.
    EXPECT_EQ(issues[0].message, props::too_many(lib, d.props).value_or(""));
    EXPECT_TRUE(issues[0].error);
    d.props.resize(2000);
    EXPECT_FALSE(has_prefix(checks::run(d, lib), "The 2000 props"));
}

TEST(Checks, PropsLeftOutOfTheSceneAreNamed) {
    const float nan = NAN, inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        doc::Prop prop;
        std::string message;  // empty: no finding
        std::optional<Vec3> position;
    };
    const std::string tail = " is not a finite number and is left out.";
    const Case kCases[] = {
        {"a rotation of infinity",
         {"zindle/tent", {5, 0, 50}, {0, inf, 0, 1}, {1, 1, 1}, false, {}},
         "Prop 2 (zindle/tent): rot" + tail,
         Vec3{5, 0, 50}},
        {"a position of NaN",
         {"gen/grandstand", {5, nan, 50}, {}, {1, 1, 1}, true, {}},
         "Prop 2 (gen/grandstand): pos" + tail,
         std::nullopt},
        {"a scale of NaN",
         {"zindle/pylon", {5, 0, 50}, {}, {1, 1, nan}, false, {}},
         "Prop 2 (zindle/pylon): scale" + tail,
         Vec3{5, 0, 50}},
        {"numbers too large but finite",
         {"zindle/pylon", {5, 0, 50}, {}, {1, 1, 3e38f}, false, {}},
         "",
         std::nullopt},
    };
    props::Library lib;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Doc d = loop();
        // A sound prop goes first, so the one under test is number 2 and the message shows that
        // the numbering follows the document's list.
        d.props.push_back({"zindle/tent", {0, 0, 50}, {}, {1, 1, 1}, false, {}});
        d.props.push_back(c.prop);
        const auto found = checks::left_out(d, lib);
        if (c.message.empty())
            EXPECT_EQ(messages(found), std::vector<std::string>{});
        else
            EXPECT_EQ(found, (std::vector<checks::Issue>{{c.message, c.position, false}}));
    }

    // A model that left a picture out says so once, at its first prop.
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder;
    // anything left under that name is removed before use.
    const fs::path dir = fs::temp_directory_path() / ("vorbell-checks-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A named pipe with a picture's name: opening one for reading normally blocks until something
    // opens it for writing, so the loader has to look at the file type first. The message expected
    // below says it is not a regular file.
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    fixture::Gltf g;
    const int p = g.vec3(fixture::kTriangle);
    const std::string path = (dir / "m.gltf").string();
    // The stream is a temporary that closes at the end of this statement, so the model is
    // completely written before the checks load it.
    std::ofstream(path) << g.gltf(
        "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{"
        "\"POSITION\":" +
        std::to_string(p) +
        "},\"material\":0}]}],\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}]"
        ","
        "\"textures\":[{\"source\":0}],\"images\":[{\"uri\":\"fifo.png\"}]");
    doc::Doc d = loop();
    // The same model stands at x = 7 and x = 9. The fault belongs to the model, so only the first
    // of the two, Prop 2, is named.
    d.props = {{"zindle/tent", {0, 0, 50}, {}, {1, 1, 1}, false, {}},
               {path, {7, 0, 60}, {}, {1, 1, 1}, false, {}},
               {path, {9, 0, 60}, {}, {1, 1, 1}, false, {}}};
    EXPECT_EQ(checks::left_out(d, lib),
              (std::vector<checks::Issue>{
                  {"Prop 2 (" + path + "): image 0 (fifo.png) is left out: not a regular file.",
                   Vec3{7, 0, 60}, false}}));
    fs::remove_all(dir);
}

TEST(Checks, Steep) {
    // Builds a straight road along x with samples 1 m apart. Each entry is the rise in metres over
    // the next 10 m: 2.5 adds 0.25 m per sample, a gradient of 25 %. A sample is stored before its
    // rise is added, so it has the height at the start of its metre.
    auto climb = [](std::vector<float> heights_every_10m) {
        std::vector<road::Sample> s;
        float y = 0;
        for (size_t seg = 0; seg < heights_every_10m.size(); ++seg)
            for (int k = 0; k < 10; ++k) {
                const float x = float(seg * 10 + k);
                s.push_back({0, {x, y, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10, x});
                y += heights_every_10m[seg] / 10.f;
            }
        return s;
    };
    EXPECT_TRUE(checks::steep(climb({5})).empty()) << "10 samples: no window";
    // A 25 % climb of 100 m between flats: one entry at its foot.
    auto one = checks::steep(climb({0, 0, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 0, 0}));
    ASSERT_EQ(one.size(), 1u);
    // The value is the steepest gradient of the stretch, not the one where it begins.
    EXPECT_NEAR(one[0].second, 0.25f, 1e-4f);
    // The climb starts at x = 20 and a window spans 10 m. From x = 17 it rises 7 × 0.25 = 1.75 m,
    // or 17.5 %; from x = 18 it rises 2 m, or 20 %, the first above 18 %.
    EXPECT_EQ(one[0].first.x, 18.f);  // the first window that rises more than 18 %
    // Five separate steep stretches.
    auto five = checks::steep(climb({0, 0, 3, 3, 0, 0, 3, 3, 0, 0, 3, 3, 0, 0, 3, 3, 0, 0, 3, 3, 0, 0}));
    // The function returns every separate stretch; the cap of three is applied to the findings of
    // the complete run, as the next test shows.
    EXPECT_EQ(five.size(), 5u);
}

TEST(Checks, GradientFindingsAreCappedAtThree) {
    doc::Doc d;
    d.meta.name = "Hill";
    std::vector<Pt> pts;
    // Twenty legs of 40 m that alternately gain and lose 10 m, many more steep stretches than the
    // three that may be reported.
    for (int i = 0; i <= 20; ++i) pts.push_back({float(i) * 40, i % 2 ? 10.f : 0.f, 0});  // 25 % up and down
    d.roads.push_back(road_of(doc::RoadKind::Main, false, pts));
    const auto issues = run(d);
    size_t gradients = 0;
    for (const auto& i : issues)
        if (i.message.ends_with("% gradient: steeper than most cars can manage.")) ++gradients;
    EXPECT_EQ(gradients, 3u);
}

TEST(Checks, CornerBarrierOnTheOutside) {
    // The loop turns right: its outside is the left side.
    struct Case {
        const char* name;
        bool left_side;
        float verge;
        size_t findings;
    };
    const Case kCases[] = {
        {"wall 1.0 m outside", true, 1.0f, 1},
        {"wall 1.0 m inside", false, 1.0f, 0},
        {"verge of exactly 1.5 m", true, 1.5f, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Doc d = loop();
        doc::Style style;
        // A reference into the local style, which is copied into the profile further down, so the
        // side has to be filled in before that assignment.
        doc::Side& side = c.left_side ? style.left : style.right;
        side.barrier = doc::Barrier::Concrete;
        side.verge_m = c.verge;
        d.roads[0].profile.style = style;
        const auto issues = run(d);
        size_t found = 0;
        for (const auto& i : issues)
            if (i.message.find("the barrier is only") != std::string::npos) {
                ++found;
                EXPECT_TRUE(
                    i.message.ends_with(": the barrier is only 1.0 m from the asphalt on the outside."))
                    << i.message;
                EXPECT_TRUE(i.position);
            }
        // note: the loop has two corners, each end; the case counts per corner.
        EXPECT_EQ(found, c.findings * 2);
    }
}

TEST(Checks, CornersAreNumberedFromTheFirstSample) {
    doc::Doc d = loop();
    for (auto& p : d.roads[0].points) p.width = 120;  // wider than every corner's radius
    const auto issues = run(d);
    std::vector<std::string> corners;
    // The first nine characters are "Corner N:". Comparing the list checks three things at once:
    // numbering from 1, the order along the road, and a single such finding per corner.
    for (const auto& i : issues)
        if (i.message.starts_with("Corner ")) corners.push_back(i.message.substr(0, 9));
    EXPECT_EQ(corners, (std::vector<std::string>{"Corner 1:", "Corner 2:"}));
    EXPECT_TRUE(has_prefix(issues, "Corner 1: "));
}

TEST(Checks, PitLaneEnds) {
    struct Case {
        const char* name;
        // Metres from the edge of the asphalt. The loop is 12 m wide, so its edge is 6 m from the
        // centre line and the pit lane is drawn at z = -(6 + gap). The printed distance is
        // rounded, so 10.6 appears as 11 m.
        float gap;
        std::vector<std::string> found;
    };
    const Case kCases[] = {
        {"9.9 m from the edge", 9.9f, {}},
        {"10.6 m from the edge",
         10.6f,
         {"The pit lane entry is 11 m from the track.", "The pit lane exit is 11 m from the track."}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Doc d = loop();
        // note: the checks read the document as it is here, so the ends stay unjoined.
        d.roads.push_back(road_of(doc::RoadKind::Pit, false,
                                  {{200, 0, -(6 + c.gap)}, {300, 0, -(6 + c.gap)}, {400, 0, -(6 + c.gap)}},
                                  1.f));
        std::vector<std::string> found;
        for (const auto& i : run(d))
            if (i.message.starts_with("The pit lane")) found.push_back(i.message);
        EXPECT_EQ(found, c.found);
    }
}

TEST(Checks, CrossingsAndBridges) {
    // Replaces the bridges that come with the figure of eight by the given marker, or by none,
    // before building. The lifts that raise the road come from building, so a marker changed
    // afterwards would not move them.
    auto eight = [](std::optional<doc::Bridge> marker) {
        doc::Doc d = reference::figure_eight();
        d.bridges.clear();
        if (marker) d.bridges.push_back(*marker);
        return d.built();
    };
    // At the crossing in the origin, with a unit direction along the diagonal (0.7071 is the
    // square root of one half) and 5 m of clearance.
    const doc::Bridge kGood{{0, 0}, {0.70710677f, 0.70710677f}, 5};
    EXPECT_EQ(messages(run(eight(kGood))), std::vector<std::string>{}) << "default clearance, gentle ramps";

    doc::Bridge low = kGood;
    low.clearance_m = 3.5f;
    EXPECT_EQ(count(run(eight(low)), "Bridge: 3.5 m of clearance is under 4 m."), 1u);

    doc::Bridge far = kGood;
    // A marker 41 m from the crossing no longer belongs to it, and gives the same finding as
    // having no marker at all.
    far.at = {41, 0};
    EXPECT_EQ(count(run(eight(far)), "The road crosses itself here without a bridge."), 1u);
    EXPECT_EQ(count(run(eight(std::nullopt)), "The road crosses itself here without a bridge."), 1u);

    // A steep ramp: the lift is made much steeper than the bridge builder makes it.
    doc::Doc steep = eight(kGood);
    ASSERT_EQ(steep.roads[0].profile.lifts.size(), 1u);
    // Set on the built document, because building would work out the ramp again. About 7 m in 20 m
    // averages 35 %, well above the 18 % allowed.
    steep.roads[0].profile.lifts[0].ramp = 20;  // about 7 m up in 20 m
    std::vector<std::string> ramps;
    for (const auto& i : run(steep))
        if (i.message.starts_with("Bridge: ")) ramps.push_back(i.message);
    ASSERT_EQ(ramps.size(), 1u);
    EXPECT_TRUE(ramps[0].starts_with("Bridge: its ramp climbs ")) << ramps[0];
    EXPECT_TRUE(ramps[0].ends_with("%, steeper than 18%.")) << ramps[0];
}

TEST(Checks, CrossingFindingsAreCapped) {
    // Four straight shortcuts across the loop's straight, some of them higher:
    // without a marker every crossing buries the lower road, whatever the height.
    struct Case {
        const char* name;
        float last_y;
        size_t findings;
    };
    const Case kCases[] = {
        {"four level crossings", 0, 3}, {"the fourth 4 m higher", 4, 3}, {"three 6.3 m higher", 6.3f, 3}};
    for (size_t k = 0; k < 3; ++k) {
        const Case& c = kCases[k];
        SCOPED_TRACE(c.name);
        doc::Doc d = loop();
        for (int i = 0; i < 4; ++i) {
            const float x = 100 + 120 * float(i);
            // In the third case shortcuts 2 to 4 are raised; in the others only the last one is,
            // which in the first case means a height of 0. All four cross the straight, at x =
            // 100, 220, 340 and 460, so there are four crossings and three findings each time.
            const float y = (k == 2 ? i > 0 : i == 3) ? c.last_y : 0.f;
            d.roads.push_back(road_of(doc::RoadKind::Shortcut, false, {{x, y, -60}, {x, y, 0}, {x, y, 60}}));
        }
        EXPECT_EQ(count(run(d), "Two roads cross here without a bridge."), c.findings);
    }
}

TEST(Checks, PropsUnderDecksAndOnTheAsphalt) {
    doc::Doc d = reference::figure_eight().built();
    // At the origin, where the figure of eight crosses itself. The second crowd at x = 100 is
    // clear of the deck, so just one finding is expected; neither prop is solid, which shows that
    // this check does not depend on it.
    d.props.push_back({"gen/crowd", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, false, std::nullopt});
    d.props.push_back({"gen/crowd", {100, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, false, std::nullopt});
    auto issues = run(d);
    EXPECT_EQ(count(issues, "A prop stands under a bridge deck."), 1u);

    doc::Doc l = loop();
    // Two solid stacks on the same straight must share one finding. The stack at z = 40 is well
    // outside the 6 m half width, and the last one is on the asphalt but not solid, so neither may
    // add to the count.
    for (float x : {300.f, 310.f})
        l.props.push_back({"gen/tyre_stack", {x, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, true, std::nullopt});
    l.props.push_back(
        {"gen/tyre_stack", {300, 0, 40}, {0, 0, 0, 1}, {1, 1, 1}, true, std::nullopt});  // off the road
    l.props.push_back(
        {"gen/tyre_stack", {450, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, false, std::nullopt});  // not solid
    issues = run(l);
    ASSERT_EQ(count(issues, "A solid object stands on the asphalt."), 1u);
}

TEST(Checks, Banking) {
    struct Case {
        float bank;
        size_t findings;
    };
    // 12° is still accepted and 13° is not, and the side to which the road leans makes no
    // difference.
    for (const Case& c : {Case{12, 0}, Case{-15, 1}, Case{13, 1}}) {
        SCOPED_TRACE(c.bank);
        doc::Doc d = loop();
        d.roads[0].points[2].bank_deg = c.bank;
        d.roads[0].points[3].bank_deg = c.bank;  // one finding per road
        const auto issues = run(d);
        size_t found = 0;
        for (const auto& i : issues)
            if (i.message.ends_with("\u00b0 of banking: more than AC's cars are set up for.")) ++found;
        EXPECT_EQ(found, c.findings);
    }
    doc::Doc d = loop();
    d.roads[0].points[2].bank_deg = -15;
    const auto issues = run(d);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].message, "15\u00b0 of banking: more than AC's cars are set up for.");
    ASSERT_TRUE(issues[0].position);
    // The finding points at the banked control point, index 2 of the loop.
    EXPECT_EQ(issues[0].position->x, 300.f);
}

TEST(Checks, EveryReferenceTrack) {
    for (const auto& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        const auto issues = run(t.build().built());
        // Finished tracks may have advisory findings, which are printed for reading and do not
        // fail the test; an error on any of them does.
        EXPECT_TRUE(std::none_of(issues.begin(), issues.end(), [](const auto& i) { return i.error; }));
        for (const auto& i : issues) std::printf("%s: %s\n", t.file, i.message.c_str());
    }
}

}  // namespace
