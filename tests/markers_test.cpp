/*
 * Checks the names, order and placement of the gate, hotlap, grid and pit markers that a track
 * exports. Most tests build a straight lap by hand, pass it to markers_on with a layout and
 * sometimes pit roads, and compare the returned list with positions worked out on paper. That list
 * has a fixed order which the tests index by number: four gate markers, the hotlap start at 4, the
 * grid slots from 5, then as many pit boxes. The later tests start from whole documents and go
 * through gameplay_markers, which also has to find the lap and the layout.
 */
#include "export/track.hpp"

#include "reference_tracks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using export_::kn5::Dummy;

// A lap built by hand: straight east along z = 0 (left of travel is -z),
// `length` metres in equal steps of at most 1 m, 10 m wide.
lap::Lap straight_lap(float length, bool closed, float bank_deg = 0.f) {
    // The loop below includes both ends, so n steps give n + 1 samples and the last station is the
    // full length.
    lap::Lap l;
    l.closed = closed;
    // At least one step, so a length of 0 does not divide by zero below. A length of 199.9 gives
    // 200 steps of 0.9995 m.
    const uint64_t n = std::max<uint64_t>(1, uint64_t(std::ceil(length)));
    const float a = bank_deg * num::kPi / 180.f;
    // Side and up stay perpendicular at any bank angle. With no bank they are (0, 0, -1) and (0,
    // 1, 0); a positive angle raises the left edge.
    const Vec3 side{0, std::sin(a), -std::cos(a)};
    const Vec3 up{0, std::cos(a), std::sin(a)};
    for (uint64_t j = 0; j <= n; ++j) {
        const float s = float(j) * length / float(n);
        l.samples.push_back({0, {s, 0, 0}, {1, 0, 0}, side, up, 10, s});
        // One source entry goes with each sample, so both lists keep the same length.
        l.source.push_back({0, j});
    }
    return l;
}

// The pit lane is on by default, but it matters only when the test also passes a pit road. Without
// one the boxes fall back to the grid slots.
doc::Layout with_pits(uint32_t pits, bool pit_lane = true) {
    doc::Layout l;
    l.pits = pits;
    l.pit_lane = pit_lane;
    return l;
}

// Two points at the same z give a straight lane of length x1 - x0. A negative z puts it to the
// left of the straight lap.
doc::Road pit_road(float z, float x0, float x1, float width = 8.f) {
    doc::Road r;
    r.kind = doc::RoadKind::Pit;
    r.points = {{{x0, 0, z}, width, 0, {}}, {{x1, 0, z}, width, 0, {}}};
    return r;
}

// The translation is in the fourth row of the matrix; the first three rows hold the axes that
// row() reads.
Vec3 position(const Dummy& d) {
    return {d.matrix[3][0], d.matrix[3][1], d.matrix[3][2]};
}
Vec3 row(const Dummy& d, int i) {
    return {d.matrix[i][0], d.matrix[i][1], d.matrix[i][2]};
}

void expect_near(Vec3 a, Vec3 b, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

std::vector<std::string> names(const std::vector<Dummy>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(d.name);
    return out;
}

// The order matters as much as the names, because the tests find markers by index: with 32 slots
// the first pit box is 5 + 32 = 37.
std::vector<std::string> expected_names(bool closed, uint32_t slots) {
    std::vector<std::string> out =
        closed
            ? std::vector<std::string>{"AC_TIME_0_L", "AC_TIME_0_R", "AC_TIME_1_L", "AC_TIME_1_R"}
            : std::vector<std::string>{"AC_AB_START_L", "AC_AB_START_R", "AC_AB_FINISH_L", "AC_AB_FINISH_R"};
    out.push_back("AC_HOTLAP_START_0");
    for (uint32_t i = 0; i < slots; ++i) out.push_back("AC_START_" + std::to_string(i));
    for (uint32_t i = 0; i < slots; ++i) out.push_back("AC_PIT_" + std::to_string(i));
    return out;
}

// ---------------------------------------------------------------- closed laps

TEST(Markers, ClosedLapGatesHotlapAndStaggeredGrid) {
    const auto m = export_::track::markers_on({}, straight_lap(300, true), with_pits(32));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(names(*m), expected_names(true, 32));
    const auto& d = *m;
    // Every marker: X to the left, Y up, Z along travel, 0.5 m above the road.
    for (const auto& x : d) {
        SCOPED_TRACE(x.name);
        expect_near(row(x, 0), {0, 0, -1});
        expect_near(row(x, 1), {0, 1, 0});
        expect_near(row(x, 2), {1, 0, 0});
        // The last column must stay 0, 0, 0, 1 from top to bottom for a plain placement; its first
        // and last entries are checked here.
        EXPECT_EQ(x.matrix[0][3], 0.f);
        EXPECT_EQ(x.matrix[3][3], 1.f);
        EXPECT_FLOAT_EQ(x.matrix[3][1], 0.5f);
    }
    struct Case {
        size_t index;
        Vec3 pos;
    };
    // Slot i stands 10 + 8 * i metres before the end of the 300 m lap, so slot 1 is at 282 and
    // slot 31 at 290 - 248 = 42. Even slots are 2.5 m to the left and odd ones 2.5 m to the right.
    // The gates stand at half the 10 m width plus 2 m, which gives 7.
    const Case kCases[] = {
        {0, {0, 0.5f, -7}},        // AC_TIME_0_L: 2 m beyond the left edge
        {1, {0, 0.5f, 7}},         // AC_TIME_0_R
        {2, {150, 0.5f, -7}},      // AC_TIME_1 at half the lap
        {4, {270, 0.5f, 0}},       // hotlap start 30 m before the line
        {5, {290, 0.5f, -2.5f}},   // slot 0, 10 m before the line, left half
        {6, {282, 0.5f, 2.5f}},    // slot 1, right half
        {36, {42, 0.5f, 2.5f}},    // slot 31 wraps past the line to 42 m
        {37, {290, 0.5f, -2.5f}},  // without a pit lane the boxes sit on the slots
        {68, {42, 0.5f, 2.5f}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(d[c.index].name);
        expect_near(position(d[c.index]), c.pos);
    }
    // Exact equality, not a tolerance: a box without a pit lane has the very same matrix as its
    // slot, orientation included.
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(d[37 + i].matrix, d[5 + i].matrix) << i;
}

TEST(Markers, LapLengthAndSlotCount) {
    struct Case {
        const char* name;
        lap::Lap lap;
        uint32_t pits;
        // An empty error means the case must succeed; count is read only then.
        std::string error;
        size_t count;
    };
    // The count is 5 + 2 * slots, with slots held to 1..32: 8 gives 21, 0 gives 7 and 100 gives
    // 69. The length in the message is rounded down so that 199.9 m is not reported as 200 m,
    // which would contradict the limit. For 32 slots the open start gate needs 8 * 31 + 10 = 258
    // m, and the 318 m minimum leaves 60 m after it.
    const Case kCases[] = {
        {"200.0 m passes", straight_lap(200.f, true), 8, "", 21},
        {"199.9 m fails, rounded down", straight_lap(199.9f, true), 8,
         "Track is 199 m; it must be at least 200 m.", 0},
        {"no samples", lap::Lap{}, 8, "Track is 0 m; it must be at least 200 m.", 0},
        {"pits 0 gives one slot", straight_lap(300, true), 0, "", 7},
        {"pits 100 gives 32", straight_lap(300, true), 100, "", 69},
        {"open 250 m is too short for 32 slots", straight_lap(250, false), 32,
         "Point-to-point road is 250 m; 32 grid slots need at least 318 m.", 0},
        {"open 250 m holds 8 slots", straight_lap(250, false), 8, "", 21},
        {"open 199 m fails the length test first", straight_lap(199, false), 32,
         "Track is 199 m; it must be at least 200 m.", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto m = export_::track::markers_on({}, c.lap, with_pits(c.pits));
        if (!c.error.empty()) {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error(), c.error);
        } else {
            ASSERT_TRUE(m) << m.error();
            EXPECT_EQ(m->size(), c.count);
        }
    }
}

// Every marker stands on the lap sample whose station is nearest to its own,
// the earliest of equally near ones, however the stations run: 4 m apart so
// that some markers fall half way between two, each station twice, and one
// station that is not a number. Sample j lies at x = j, so a marker's x names it.
TEST(Markers, NearestStationTiesGoToTheEarlierSample) {
    // Position and station are kept apart on purpose: x is the sample's index while s is whatever
    // the case supplies, so a marker's x reveals which sample was picked.
    auto lap_of = [](const std::vector<float>& stations) {
        lap::Lap l;
        l.closed = true;
        for (size_t j = 0; j < stations.size(); ++j) {
            l.samples.push_back({0, {float(j), 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10, stations[j]});
            l.source.push_back({0, j});
        }
        return l;
    };
    // 76 stations from 0 to 300. Apart from 0, every distance the markers ask for falls 2 m from
    // two stations, for example 150 between 148 and 152.
    std::vector<float> apart, twice, broken;
    for (int j = 0; j <= 75; ++j) apart.push_back(4.0f * float(j));
    for (float st : apart) twice.insert(twice.end(), {st, st});
    broken = apart;
    // Replaces the station at 160 m. A value that is not a number breaks the sorted order that a
    // binary search depends on, so this case guards against relying on it blindly.
    broken[40] = NAN;
    struct Case {
        const char* name;
        std::vector<float> stations;
    };
    const Case kCases[] = {{"4 m apart", apart}, {"each twice", twice}, {"one not a number", broken}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lap::Lap l = lap_of(c.stations);
        // All three station lists end at 300, so one length serves every case.
        const float length = 300.0f;
        // A plain scan over all samples serves as the reference. It starts at sample 0 and moves
        // on only for a nearer one, so 150 m picks sample 37 when the stations are 4 m apart and
        // sample 74 when each is doubled.
        auto expected = [&](float d) {
            const float t = num::rem_euclid(d, length);
            size_t best = 0;
            for (size_t j = 1; j < c.stations.size(); ++j)
                if (num::nearer(std::fabs(c.stations[j] - t), std::fabs(c.stations[best] - t))) best = j;
            return float(best);
        };
        // Four slots keep each slot number to one digit, which the name parsing below needs. The
        // pit lane is off, so the boxes share the slots' stations.
        const auto m = export_::track::markers_on({}, l, with_pits(4, false));
        ASSERT_TRUE(m) << m.error();
        for (const Dummy& d : *m) {
            SCOPED_TRACE(d.name);
            // Stays 0 for the two AC_TIME_0 markers, which stand on the line.
            float at = 0;
            if (d.name.starts_with("AC_TIME_1"))
                at = 150;
            else if (d.name == "AC_HOTLAP_START_0")
                at = 270;
            else if (d.name.starts_with("AC_START_") || d.name.starts_with("AC_PIT_"))
                at = 290.0f - 8.0f * float(d.name.back() - '0');
            // Sideways offsets run along z and the lift along y, so x is still the exact sample
            // index and needs no tolerance.
            EXPECT_EQ(position(d).x, expected(at));
        }
    }
}

// ---------------------------------------------------------------- open laps

TEST(Markers, OpenLapGatesAndGrid) {
    const auto m = export_::track::markers_on({}, straight_lap(250, false), with_pits(8));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(names(*m), expected_names(false, 8));
    struct Case {
        size_t index;
        Vec3 pos;
    };
    // On an open road the grid is laid back from the start gate: slot i is at 61 - 8 * i, so slot
    // 7 ends up at 61 - 56 = 5 m. The gate has to move further along as slots are added to leave
    // room for them.
    const Case kCases[] = {
        {0, {66, 0.5f, -7}},                           // start gate 8 * 7 + 10 m along
        {1, {66, 0.5f, 7}},     {2, {240, 0.5f, -7}},  // finish gate 10 m before the end
        {4, {0, 0.5f, 0}},                             // hotlap start at the start of the road
        {5, {61, 0.5f, -2.5f}},                        // slot 0, 5 m behind the start gate
        {12, {5, 0.5f, 2.5f}},                         // slot 7, 5 m after the start of the road
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE((*m)[c.index].name);
        expect_near(position((*m)[c.index]), c.pos);
    }
}

// ---------------------------------------------------------------- pit boxes

TEST(Markers, PitBoxesOnThePitLaneAwayFromTheTrack) {
    struct Case {
        const char* name;
        float pit_z;
        uint32_t pits;
        std::string error;
        // Expected z of the boxes, 2 m from the lane's centreline on the side away from the lap at
        // z = 0. Unused when an error is expected.
        float box_z;
    };
    // The required length grows by 10 m for each box: 6 boxes need exactly the 100 m available and
    // 7 need 110 m.
    const Case kCases[] = {
        {"100 m holds 6 boxes, pit lane on the left", -20, 6, "", -22},
        {"pit lane on the right", 20, 6, "", 22},
        {"100 m is too short for 7", -20, 7, "Pit lane is 100 m; 7 pit boxes need 110 m.", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<doc::Road> roads{pit_road(c.pit_z, 100, 200)};
        const auto m = export_::track::markers_on(roads, straight_lap(300, true), with_pits(c.pits));
        // The roads' samples handed in place the boxes as sampling them does.
        const auto given = export_::track::markers_on(roads, {road::sample(roads[0], 1.0f)},
                                                      straight_lap(300, true), with_pits(c.pits));
        // Both calls must agree on success first, because the value or the error is then read from
        // both.
        ASSERT_EQ(bool(given), bool(m));
        if (m) {
            EXPECT_EQ(*given, *m);
        }
        if (!c.error.empty()) {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error(), c.error);
            EXPECT_EQ(given.error(), c.error);
            continue;
        }
        ASSERT_TRUE(m) << m.error();
        ASSERT_EQ(m->size(), 5u + 2 * c.pits);
        // Six boxes 10 m apart centred on the middle of the pit lane.
        for (uint32_t k = 0; k < c.pits; ++k) {
            const Dummy& box = (*m)[5 + c.pits + k];
            SCOPED_TRACE(box.name);
            EXPECT_EQ(box.name, "AC_PIT_" + std::to_string(k));
            // The lane runs from x = 100 to 200 with its middle at 150. Six boxes have five gaps,
            // so the first is 25 m before the middle at 125 and the last at 175.
            expect_near(position(box), {125.f + 10.f * float(k), 0.5f, c.box_z});
        }
    }
}

TEST(Markers, BoxesFollowTheGridWithoutAUsablePitLane) {
    struct Case {
        const char* name;
        std::vector<doc::Road> roads;
        bool pit_lane;
    };
    // One point has no length or direction to place boxes along, so this road must count as no pit
    // lane at all, not as an error.
    doc::Road one_point = pit_road(-20, 100, 200);
    one_point.points.pop_back();
    const Case kCases[] = {
        {"pit lane switched off", {pit_road(-20, 100, 200)}, false},
        {"no pit road", {}, true},
        {"a pit road of one point", {one_point}, true},
        // A pit lane too short for its boxes is not looked at when switched off.
        {"short pit lane switched off", {pit_road(-20, 100, 120)}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto m = export_::track::markers_on(c.roads, straight_lap(300, true), with_pits(6, c.pit_lane));
        ASSERT_TRUE(m) << m.error();
        // 5 gate and hotlap markers, 6 slots and 6 boxes, so the boxes start at index 11.
        ASSERT_EQ(m->size(), 17u);
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ((*m)[11 + i].name, "AC_PIT_" + std::to_string(i));
            EXPECT_EQ((*m)[11 + i].matrix, (*m)[5 + i].matrix);
        }
    }
}

TEST(Markers, OnlyTheFirstPitLaneCounts) {
    // The first pit road of two points is too short; a later long one is not tried.
    const auto m = export_::track::markers_on({pit_road(-20, 100, 120), pit_road(-40, 0, 250)},
                                              straight_lap(300, true), with_pits(6));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "Pit lane is 20 m; 6 pit boxes need 100 m.");
}

// ---------------------------------------------------------------- banking

TEST(Markers, BankedSamplesKeepTheirUpAndAVerticalLift) {
    const float a = 10.f * num::kPi / 180.f;
    const auto m = export_::track::markers_on({}, straight_lap(300, true, 10.f), with_pits(2));
    ASSERT_TRUE(m) << m.error();
    const Vec3 up{0, std::cos(a), std::sin(a)};
    const Vec3 side{0, std::sin(a), -std::cos(a)};
    for (const auto& d : *m) {
        SCOPED_TRACE(d.name);
        expect_near(row(d, 0), side);  // up × tangent of an orthonormal frame
        expect_near(row(d, 1), up);
        expect_near(row(d, 2), {1, 0, 0});
    }
    const auto& d = *m;
    // A lift along the banked up vector would give about y = 0.492 and z = 0.087 here, well
    // outside the tolerance.
    expect_near(position(d[4]), {270, 0.5f, 0});                    // hotlap: offset 0, lifted vertically
    expect_near(position(d[5]), Vec3{290, 0.5f, 0} + side * 2.5f);  // slot 0 along the banked side
    expect_near(position(d[0]), Vec3{0, 0.5f, 0} + side * 7.f);     // gate left
}

TEST(Markers, GateIsAPairAcrossTheRoad) {
    // The road is 12 m wide and centred on z = 2, so each marker is 6 + 2 = 8 m from the centre:
    // -6 on the left and 10 on the right. The lift is added to the road's height of 1 m.
    const road::Sample at{0, {5, 1, 2}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 12, 5};
    const auto g = export_::track::gate("AC_TIME_0", at);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].name, "AC_TIME_0_L");
    EXPECT_EQ(g[1].name, "AC_TIME_0_R");
    expect_near(position(g[0]), {5, 1.5f, -6});
    expect_near(position(g[1]), {5, 1.5f, 10});
}

// ---------------------------------------------------------------- markings

TEST(Markers, VisibleMarkings) {
    std::vector<Dummy> all;
    // The last three names probe the prefix test: AC_START lacks the final underscore and number,
    // and the other two are shorter than the prefix. They must be kept with the non-grid markers
    // and not be read past their end.
    for (const char* n : {"AC_TIME_0_L", "AC_START_0", "AC_START_1", "AC_PIT_0", "AC_START", "A", ""})
        all.push_back({n, {}});
    struct Case {
        const char* name;
        doc::Paint paint;
        std::vector<std::string> kept;
    };
    // The second flag keeps everything except grid boxes and the third keeps the grid boxes. Kept
    // markers stay in their original order.
    const Case kCases[] = {
        {"both on",
         {true, true, true},
         {"AC_TIME_0_L", "AC_START_0", "AC_START_1", "AC_PIT_0", "AC_START", "A", ""}},
        {"grid boxes only", {true, false, true}, {"AC_START_0", "AC_START_1"}},
        {"start line only", {true, true, false}, {"AC_TIME_0_L", "AC_PIT_0", "AC_START", "A", ""}},
        {"neither", {true, false, false}, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names(export_::track::visible_markings(all, c.paint)), c.kept);
    }
}

// ---------------------------------------------------------------- from documents

TEST(Markers, GameplayMarkersPassTheLapErrorAndUseTheFallbackLayout) {
    doc::Doc empty;
    const auto none = export_::track::gameplay_markers(empty, 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Draw a road first (at least 3 points).");

    doc::Doc d = reference::kart();
    d.pits = 3;
    // The pit count set on the document itself must come back as three slots when layout 7 is
    // asked for.
    const auto m = export_::track::gameplay_markers(d, 7);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(names(*m), expected_names(true, 3));
}

TEST(Markers, ReferenceTracksGiveLapsAndMarkersForEveryLayout) {
    for (const auto& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        const auto loaded = doc::load(std::string(VORBELL_TEST_DATA) + "/" + t.file);
        ASSERT_TRUE(loaded) << loaded.error();
        const doc::Doc& d = *loaded;
        // The roads are sampled once and shared by all layouts, since only the lap through them
        // differs.
        const auto samples = export_::track::sample_roads(d.roads);
        ASSERT_EQ(samples.size(), d.roads.size());
        // A document without layouts still gets one pass, with index 0.
        const size_t layouts = std::max<size_t>(1, d.layouts.size());
        for (size_t i = 0; i < layouts; ++i) {
            const doc::Layout layout = d.layout(i);
            SCOPED_TRACE(layout.name);
            const auto l = lap::lap(d, samples, layout);
            ASSERT_TRUE(l) << l.error();
            // 200 m is the shortest lap that markers_on accepts, so a shorter one would make the
            // call below fail.
            EXPECT_GE(l->samples.back().s, 200.f);
            const auto m = export_::track::gameplay_markers(d, i);
            ASSERT_TRUE(m) << m.error();
            // The same limits as in the slot count test: 0 pits still give one slot and more than
            // 32 give 32.
            const uint32_t slots = std::clamp<uint32_t>(layout.pits, 1, 32);
            EXPECT_EQ(names(*m), expected_names(l->closed, slots));
        }
    }
}

TEST(Markers, GrandPrixShortcutLayoutIsShorterAndBoxesFaceAwayFromTheTrack) {
    const doc::Doc d = reference::grand_prix();
    const auto samples = export_::track::sample_roads(d.roads);
    const auto full = lap::lap(d, samples, d.layout(0));
    const auto national = lap::lap(d, samples, d.layout(1));
    // Stops before either lap is dereferenced if one of them failed.
    ASSERT_TRUE(full && national);
    EXPECT_LT(national->samples.back().s, full->samples.back().s - 500.f);
    ASSERT_FALSE(national->skipped.empty());
    EXPECT_EQ(national->skipped[0].road, 0u);

    // The pit lane runs north of the straight: every box lies farther north
    // than the pit lane's centreline (z = -33 after scaling).
    const auto m = export_::track::gameplay_markers(d, 0);
    ASSERT_TRUE(m) << m.error();
    for (const auto& x : *m) {
        if (!x.name.starts_with("AC_PIT_")) continue;
        // North is -z. The extra half metre makes a box on the centreline itself fail.
        EXPECT_LT(position(x).z, -33.5f) << x.name;
    }
}

}  // namespace
