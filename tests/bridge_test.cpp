/*
 * Checks how crossings between roads are found in plan, how a bridge marker turns one into a lift
 * of a road's profile, how markers are kept on their crossings, and how the deck and piers are
 * shaped. Small helpers build straight roads or ready-made samples, so the expected stations and
 * heights can be worked out by hand. The steps are tested apart and then together: a crossing is
 * found, the nearest marker picks the road to raise, and the lift is stored in that road's
 * profile. Two saved documents add a road that crosses itself and side roads that only join the
 * main one.
 */
#include "bridge.hpp"

#include "doc.hpp"
#include "reference_tracks.hpp"
#include "road.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace {

doc::Road make_road(std::vector<Vec3> pts, float width = 12.f, bool closed = false) {
    doc::Road r;
    r.closed = closed;
    for (Vec3 p : pts) r.points.push_back({p, width, 0.f, {}});
    return r;
}

// Samples every ~1 m along a polyline in the ground plane, s accumulated.
std::vector<road::Sample> polyline(std::vector<Vec2> pts, float y = 0.f) {
    // Each leg must be at least half a metre long: its length is rounded to a whole number of
    // steps, and t divides by that number. A 7.5 m leg gets 8 steps of 0.9375 m.
    std::vector<road::Sample> out;
    float s = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const Vec2 a = pts[i], b = pts[i + 1];
        const float len = num::distance(a, b);
        const int steps = int(std::lround(len));
        // Later legs start at k = 1, because their first point is the last sample of the leg
        // before. A repeated corner would make a segment of zero length.
        for (int k = (i == 0 ? 0 : 1); k <= steps; ++k) {
            const float t = float(k) / float(steps);
            road::Sample smp;
            smp.pos = {a.x + (b.x - a.x) * t, y, a.z + (b.z - a.z) * t};
            smp.s = s + len * t;
            smp.width = 10;
            out.push_back(smp);
        }
        s += len;
    }
    return out;
}

// Runs the sample-level search with an outer edge of 7 m at each sample. Leaving out `closed`
// makes every road open, which matters because hits near an open end are dropped.
std::vector<bridge::Crossing> cross(const std::vector<std::vector<road::Sample>>& roads,
                                    std::vector<bool> closed = {}) {
    std::vector<std::vector<float>> edges;
    for (const auto& r : roads) edges.emplace_back(r.size(), 7.f);
    if (closed.empty()) closed.assign(roads.size(), false);
    return bridge::crossings(roads, edges, closed);
}

doc::Doc load(const char* file) {
    const Result<doc::Doc> d = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / file);
    EXPECT_TRUE(d.ok());
    // A failed load is recorded by the EXPECT above, but the caller still gets an empty document,
    // so it must check sizes before it indexes roads or bridges.
    return d.ok() ? *d : doc::Doc{};
}

// ---------------------------------------------------------------- crossings

TEST(Crossings, TwoStraightRoadsAtRightAngles) {
    // 200 m each, crossing in their middles; 12 m wide with 8 m verges.
    const std::vector<doc::Road> roads = {make_road({{-100, 0, 0}, {100, 0, 0}}),
                                          make_road({{0, 0, -100}, {0, 0, 100}})};
    const std::vector<bridge::Crossing> c = bridge::crossings(roads);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].road_a, 0u);
    EXPECT_EQ(c[0].road_b, 1u);
    // Stations count from a road's first point, so the middle of a road running from -100 to 100
    // is at 100 m.
    EXPECT_NEAR(c[0].s_a, 100.f, 1e-2f);
    EXPECT_NEAR(c[0].s_b, 100.f, 1e-2f);
    EXPECT_NEAR(c[0].pos.x, 0.f, 1e-2f);
    EXPECT_NEAR(c[0].pos.z, 0.f, 1e-2f);
    EXPECT_NEAR(c[0].dir_a.x, 1.f, 1e-5f);
    EXPECT_NEAR(c[0].dir_b.z, 1.f, 1e-5f);
    EXPECT_NEAR(num::dot(c[0].dir_a, c[0].dir_b), 0.f, 1e-5f);
    // The reported width is the reach from the centre line to the outer edge: half of 12 m plus
    // the 8 m verge.
    EXPECT_EQ(c[0].width_a, 14.f);
    EXPECT_EQ(c[0].width_b, 14.f);
}

TEST(Crossings, PlanCases) {
    struct Case {
        const char* name;
        std::vector<std::vector<road::Sample>> roads;
        size_t count;
    };
    // The double crossings have legs at x = ±7.5 and ±15. The first pair hits road a at 52.5 and
    // 67.5 m and counts once; the second hits it at 45 and 75 m and counts twice. Along road b the
    // first pair is 135 m apart (60 and 195 m), so distance along b alone doesn't keep hits
    // separate. At open ends, a hit 5 m from the end is dropped and one at exactly 30 m is kept.
    const Case kCases[] = {
        {"no roads", {}, 0},
        {"roads that never meet", {polyline({{-50, 0}, {50, 0}}), polyline({{-50, 30}, {50, 30}})}, 0},
        // Both roads have a sample exactly at the origin: four segment pairs
        // hit there, and only the first is kept.
        {"hit on a shared sample", {polyline({{-50, 0}, {50, 0}}), polyline({{0, -50}, {0, 50}})}, 1},
        {"crossing twice 15 m apart",
         {polyline({{-60, 0}, {60, 0}}), polyline({{-7.5f, -60}, {-7.5f, 60}, {7.5f, 60}, {7.5f, -60}})},
         1},
        {"crossing twice 30 m apart",
         {polyline({{-60, 0}, {60, 0}}), polyline({{-15, -60}, {-15, 60}, {15, 60}, {15, -60}})},
         2},
        {"crossing beside a road 1000 km away",
         {polyline({{-50, 0}, {50, 0}}), polyline({{0.5f, -50}, {0.5f, 50}}),
          polyline({{1e6f, 0}, {1e6f, 80}})},
         1},
        {"collinear overlap", {polyline({{-50, 0}, {50, 0}}), polyline({{-20, 0}, {80, 0}})}, 0},
        {"T-junction: road starting 5 m past the other",
         {polyline({{-50, 0}, {50, 0}}), polyline({{0, 5}, {0, -80}})},
         0},
        {"T-junction: road ending 5 m past the other",
         {polyline({{-50, 0}, {50, 0}}), polyline({{0, -80}, {0, 5}})},
         0},
        {"hit at 30 m from an open end is kept",
         {polyline({{-50, 0}, {50, 0}}), polyline({{0, 30}, {0, -80}})},
         1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cross(c.roads).size(), c.count);
    }
}

TEST(Crossings, SharedSampleHitReportsTheFirstSegmentPair) {
    // Sample 50 of each road lies at t = 0.5, which a float holds exactly, so station and position
    // can be compared without a tolerance.
    const std::vector<bridge::Crossing> c =
        cross({polyline({{-50, 0}, {50, 0}}), polyline({{0, -50}, {0, 50}})});
    ASSERT_EQ(c.size(), 1u);
    // Segment 49 (49 .. 50 m) of road a ends on the shared sample: ta = 1.
    EXPECT_EQ(c[0].s_a, 50.f);
    EXPECT_EQ(c[0].pos, (Vec2{0, 0}));
    EXPECT_EQ(c[0].width_a, 7.f);
}

TEST(Crossings, HeightsPlayNoPart) {
    // The half-metre offset puts the hit in the middle of one segment on each road, away from
    // shared samples. The 40 m height difference must not hide the crossing; both heights are only
    // reported.
    const std::vector<bridge::Crossing> c =
        cross({polyline({{-50, 0.5f}, {50, 0.5f}}, 0.f), polyline({{0.5f, -50}, {0.5f, 50}}, 40.f)});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].y_a, 0.f);
    EXPECT_EQ(c[0].y_b, 40.f);
    EXPECT_NEAR(c[0].s_a, 50.5f, 1e-4f);
    EXPECT_NEAR(c[0].s_b, 50.5f, 1e-4f);
}

TEST(Crossings, OneRoadCrossesItselfOnlyPast30Metres) {
    // A teardrop loop: out east, round and back across its own start leg.
    //   start (0,0) -> (100,0) -> (100,40) -> (50,40) -> (50,-40) end
    const std::vector<road::Sample> loop = polyline({{0, 0}, {100, 0}, {100, 40}, {50, 40}, {50, -40}});
    const std::vector<bridge::Crossing> c = cross({loop});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].road_a, 0u);
    EXPECT_EQ(c[0].road_b, 0u);
    EXPECT_NEAR(c[0].s_a, 50.f, 1e-3f);
    // The second pass is reached after 100 + 40 + 50 m of earlier legs and 40 m of the last one,
    // so it lies 180 m further along the road than the first.
    EXPECT_NEAR(c[0].s_b, 230.f, 1e-3f);
    // Both road indices are 0 here, so only the order of the stations tells the passes apart: a is
    // the earlier one.
    EXPECT_LT(c[0].s_a, c[0].s_b);
}

TEST(Crossings, FigureEightCrossesItselfOnce) {
    const doc::Doc d = load("figure_eight.vorbell");
    const std::vector<bridge::Crossing> c = bridge::crossings(d.roads);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].road_a, 0u);
    EXPECT_EQ(c[0].road_b, 0u);
    EXPECT_NEAR(c[0].pos.x, 0.f, 0.5f);
    EXPECT_NEAR(c[0].pos.z, 0.f, 0.5f);
    // The two passes meet at right angles at the lemniscate's centre.
    EXPECT_NEAR(num::dot(c[0].dir_a, c[0].dir_b), 0.f, 0.05f);
}

TEST(Crossings, GrandPrixPitLaneAndShortcutOnlyJoinTheMainRoad) {
    // The pit lane and the shortcut meet the main road within 30 m of their
    // open ends, joined and snapped or not: those are joins, not crossings.
    doc::Doc d = load("grand_prix.vorbell");
    EXPECT_TRUE(bridge::crossings(d.roads).empty());
    std::vector<doc::Road> built = road::join_pit_lanes(d.roads);
    road::snap_shortcuts(built);
    // Proves that joining and snapping really changed the roads: the pit lane gained points and
    // the shortcut's start moved. Without this the second search would only repeat the first.
    ASSERT_GT(built[1].points.size(), d.roads[1].points.size());
    EXPECT_NE(built[2].points.front().pos, d.roads[2].points.front().pos);
    EXPECT_TRUE(bridge::crossings(built).empty());
}

// ---------------------------------------------------------------- lifts

bridge::Crossing right_angle(float angle_deg = 90.f) {
    const float r = angle_deg * 0.017453292f;
    bridge::Crossing c;
    c.road_a = 0;
    c.dir_a = {1, 0};
    c.s_a = 150;
    c.width_a = 9;
    c.road_b = 1;
    c.dir_b = {std::cos(r), std::sin(r)};
    c.s_b = 70;
    c.width_b = 14;
    return c;
}

TEST(Lifts, LiftOfACrossing) {
    struct Case {
        const char* name;
        float angle_deg, y_a, y_b;
        bool closed;
        float length;
        bridge::Lift lift;
    };
    // The marker points along road a, so a rises. Height is clearance + 1.2 + y_b - y_a, never
    // below 0: 5 + 1.2 + 4 = 10.2, while y_a = 20 gives 0. Half length is (14 + 13) / sin(angle):
    // 27 at 90 degrees, 54 at 30, capped at 60. The ramp is 12.5 times the height but at least 80:
    // 10.2 gives 127.5. An open road must fit both before its end: with 50 m left, 27 leaves a
    // ramp of 23, and a longer top is cut to 49 with a ramp of 1.
    const Case kCases[] = {
        {"right angle", 90, 0, 0, true, 1000, {150, 6.2f, 27, 80, 0}},
        {"30 degrees", 30, 0, 0, true, 1000, {150, 6.2f, 54, 80, 0}},
        {"10 degrees, capped", 10, 0, 0, true, 1000, {150, 6.2f, 60, 80, 0}},
        {"upper already high", 90, 20, 0, true, 1000, {150, 0, 27, 80, 0}},
        {"tall lift, longer ramp", 90, 0, 4, true, 1000, {150, 10.2f, 27, 127.5f, 4}},
        {"open road 50 m before its end", 90, 0, 0, false, 200, {150, 6.2f, 27, 23, 0}},
        {"open road, long top near its end", 10, 0, 0, false, 200, {150, 6.2f, 49, 1, 0}},
        {"open road far from its ends", 90, 0, 0, false, 1000, {150, 6.2f, 27, 80, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        bridge::Crossing x = right_angle(c.angle_deg);
        x.y_a = c.y_a;
        x.y_b = c.y_b;
        const bridge::Lift l = bridge::lift_at(x, {{0, 0}, {1, 0}, 5.f}, c.closed, c.length);
        EXPECT_NEAR(l.at, c.lift.at, 1e-4f);
        EXPECT_NEAR(l.height, c.lift.height, 1e-4f);
        EXPECT_NEAR(l.half_len, c.lift.half_len, 1e-3f);
        EXPECT_NEAR(l.ramp, c.lift.ramp, 1e-3f);
        EXPECT_EQ(l.base, c.lift.base);
    }
}

TEST(Lifts, MarkerDirectionChoosesTheUpperRoad) {
    struct Case {
        const char* name;
        Vec2 over;
        bool a;
    };
    // Only the alignment counts, not its sign: (0.1, -1) runs against road b yet matches it far
    // better than road a. A tie goes to road a.
    const Case kCases[] = {
        {"along road a", {1, 0}, true},
        {"along road b, against its travel", {0.1f, -1}, false},
        {"equally aligned: road a", {0.70710677f, 0.70710677f}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        bridge::Crossing x = right_angle();
        x.y_a = 1;
        x.y_b = 2;
        EXPECT_EQ(bridge::raises_a(x, c.over), c.a);
        const bridge::Lift l = bridge::lift_at(x, {{0, 0}, c.over, 5.f}, true, 1000);
        EXPECT_EQ(l.at, c.a ? 150.f : 70.f);
        EXPECT_EQ(l.base, c.a ? 2.f : 1.f);
        // The top has to span the road below, so it uses the other road's width: 14 + 13 = 27 when
        // a rises, 9 + 13 = 22 when b does.
        EXPECT_NEAR(l.half_len, ((c.a ? 14.f : 9.f) + 13.f), 1e-3f);
    }
}

TEST(Lifts, NotANumberClearanceGivesNoRise) {
    // NaN fails every comparison, so whether a clamp catches it depends on the order of its
    // arguments. One that got through would spread into the road's heights.
    const bridge::Lift l = bridge::lift_at(right_angle(), {{0, 0}, {1, 0}, std::nanf("")}, true, 1000);
    EXPECT_EQ(l.height, 0.f);
    EXPECT_EQ(l.ramp, 80.f);
}

TEST(Lifts, NearestMarker) {
    const std::vector<doc::Bridge> m = {{{50, 0}, {1, 0}, 5},
                                        {{0, 40}, {1, 0}, 5},
                                        {{40, 0}, {1, 0}, 5},
                                        {{0, -40}, {1, 0}, 5},
                                        {{NAN, 0}, {1, 0}, 5}};
    EXPECT_EQ(bridge::nearest_marker(m, {0, 0}), 1u);  // 40 m, inclusive, earliest of three
    // Markers 0 and 2 are both 5 m away, and the earlier one wins.
    EXPECT_EQ(bridge::nearest_marker(m, {45, 0}), 0u);
    EXPECT_EQ(bridge::nearest_marker(m, {0, 100}), m.size());
    // "None in reach" is reported as the list's size, which is 0 for an empty list, so a caller
    // must compare with the size before indexing.
    EXPECT_EQ(bridge::nearest_marker({}, {0, 0}), 0u);
}

std::vector<doc::Road> cross_roads() {
    // 400 m each, crossing at right angles in their middles; outer edges 14 m.
    return {make_road({{-200, 0, 0}, {200, 0, 0}}), make_road({{0, 0, -200}, {0, 0, 200}})};
}

TEST(ApplyLifts, RightAngleCrossingLiftsTheMarkedRoad) {
    std::vector<doc::Road> roads = cross_roads();
    // The marker is about 3.6 m off the crossing and points along z, so it selects the second
    // road.
    bridge::apply_lifts(roads, {{{3, -2}, {0, 1}, 5}});
    EXPECT_TRUE(roads[0].profile.lifts.empty());
    ASSERT_EQ(roads[1].profile.lifts.size(), 1u);
    const bridge::Lift l = roads[1].profile.lifts[0];
    EXPECT_NEAR(l.at, 200.f, 1e-2f);
    EXPECT_NEAR(l.height, 6.2f, 1e-4f);
    EXPECT_NEAR(l.half_len, 27.f, 1e-4f);
    EXPECT_NEAR(l.ramp, 80.f, 1e-4f);
    EXPECT_EQ(l.base, 0.f);
    // The sampled road now carries its flat top over the other.
    const std::vector<road::Sample> s = road::sample(roads[1], 1.f);
    // At 1 m spacing the index equals the station. The top covers 173 to 227 m and its ramp starts
    // at 93 m, so station 50 must still be at ground level.
    EXPECT_NEAR(s[200].pos.y, 6.2f, 1e-3f);
    EXPECT_NEAR(s[50].pos.y, 0.f, 1e-3f);
}

TEST(ApplyLifts, NothingWithoutAMarkerInReach) {
    struct Case {
        const char* name;
        std::vector<doc::Bridge> markers;
    };
    const Case kCases[] = {
        {"no markers", {}},
        {"marker 41 m away", {{{41, 0}, {1, 0}, 5}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<doc::Road> roads = cross_roads();
        bridge::apply_lifts(roads, c.markers);
        EXPECT_EQ(roads, cross_roads());
    }
}

TEST(ApplyLifts, FigureEightGetsOneLift) {
    doc::Doc d = load("figure_eight.vorbell");
    bridge::apply_lifts(d.roads, d.bridges);
    ASSERT_EQ(d.roads[0].profile.lifts.size(), 1u);
    EXPECT_NEAR(d.roads[0].profile.lifts[0].height, 6.f + 1.2f, 1e-3f);
}

// ---------------------------------------------------------------- follow

TEST(Follow, MarkersMoveOntoTheirCrossings) {
    struct Case {
        const char* name;
        doc::Bridge marker;
        Vec2 at;
        Vec2 over;
    };
    // A marker in reach takes the crossing's position and the unit direction of the road it fits
    // best, keeping its own sense: (0.1, -1) becomes (0, -1), not (0, 1). The last marker is about
    // 71 m away, beyond the 40 m reach, and stays as it was.
    const Case kCases[] = {
        {"offset marker along road a", {{6, -4}, {1, 0.2f}, 7}, {0, 0}, {1, 0}},
        {"against road b's travel", {{0, 0}, {0.1f, -1}, 5}, {0, 0}, {0, -1}},
        {"equally aligned: road a", {{0, 0}, {0.70710677f, 0.70710677f}, 5}, {0, 0}, {1, 0}},
        {"far marker stays", {{50, 50}, {0, 1}, 5}, {50, 50}, {0, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Doc d;
        d.roads = cross_roads();
        d.bridges = {c.marker};
        bridge::follow(d);
        ASSERT_EQ(d.bridges.size(), 1u);
        EXPECT_NEAR(d.bridges[0].at.x, c.at.x, 1e-3f);
        EXPECT_NEAR(d.bridges[0].at.z, c.at.z, 1e-3f);
        EXPECT_NEAR(d.bridges[0].over.x, c.over.x, 1e-5f);
        EXPECT_NEAR(d.bridges[0].over.z, c.over.z, 1e-5f);
        EXPECT_EQ(d.bridges[0].clearance_m, c.marker.clearance_m);
        EXPECT_TRUE(d.roads == cross_roads());
    }
}

TEST(Follow, MarkerWithinToleranceKeepsItsStoredValues) {
    doc::Doc d;
    d.roads = cross_roads();
    d.bridges = {{{1, 1}, {1, 0}, 5}};
    // The first call settles the marker, so the nudges below are measured from the exact values
    // that `follow` itself writes.
    bridge::follow(d);
    const doc::Bridge on = d.bridges[0];
    d.bridges[0].at.x += 0.007f;
    d.bridges[0].over.z += 0.0007f;
    const doc::Bridge nudged = d.bridges[0];
    bridge::follow(d);
    EXPECT_EQ(d.bridges[0], nudged);
    d.bridges[0].at.x += 0.007f;  // now 0.014 m off: moved back
    bridge::follow(d);
    // The 0.0007 left in the direction is undone as well, though alone it was small enough to
    // keep: once one value is out of tolerance, position and direction are both rewritten.
    EXPECT_EQ(d.bridges[0], on);
}

TEST(Follow, MarkerWithoutADirectionIsRepaired) {
    doc::Doc d;
    d.roads = cross_roads();
    bridge::follow(d);  // no markers: nothing happens
    EXPECT_TRUE(d.bridges.empty());
    d.bridges = {{{0, 0}, {NAN, NAN}, 5}};
    bridge::follow(d);
    // A NaN difference never compares as too large, so a tolerance check could mistake this marker
    // for a settled one. Either road's direction is accepted, as long as it is finite and of unit
    // length.
    EXPECT_TRUE(std::isfinite(d.bridges[0].over.x));
    EXPECT_NEAR(num::length(d.bridges[0].over), 1.f, 1e-5f);
}

TEST(Follow, FigureEightMarkerStaysOnItsCrossing) {
    doc::Doc d = load("figure_eight.vorbell");
    const Vec2 over = d.bridges[0].over;
    bridge::follow(d);
    const doc::Doc once = d;
    // The passes meet at right angles, so a value near 1 shows that the marker neither switched to
    // the other pass nor turned round.
    EXPECT_GT(num::dot(d.bridges[0].over, over), 0.9f);
    // A second call must change nothing, otherwise a document would drift each time its markers
    // were updated.
    bridge::follow(d);
    EXPECT_EQ(d, once);
}

// ---------------------------------------------------------------- deck pieces

TEST(Deck, ProfileOfA10MetreRoad) {
    road::Sample s;
    s.width = 10;
    const std::vector<Vec2> p = bridge::deck_profile(3, s);
    ASSERT_EQ(p.size(), 4u);
    // In these points x is the offset across the road and z the height relative to its surface.
    // The outline runs down one side, along the underside and up the other, 1.3 m beyond each half
    // width: 5 + 1.3 = 6.3. The underside at -1.2 matches the 1.2 m added to a lift's height, so
    // the full clearance remains below it.
    const Vec2 want[] = {{-6.3f, -0.05f}, {-6.3f, -1.2f}, {6.3f, -1.2f}, {6.3f, -0.05f}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(p[i].x, want[i].x) << i;
        EXPECT_FLOAT_EQ(p[i].z, want[i].z) << i;
    }
}

TEST(Deck, SegmentMask) {
    struct Case {
        const char* name;
        std::vector<bool> top, mask;
    };
    // The mask has one entry per segment, one fewer than the samples, and a segment counts only if
    // both its ends are on top. Samples 1 to 4 therefore give segments 1 to 3, and an empty list
    // must stay empty.
    const Case kCases[] = {
        {"none", {}, {}},
        {"single sample on top", {false, true, false}, {false, false}},
        {"run of four gives three", {false, true, true, true, true, false}, {false, true, true, true, false}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridge::deck_mask(c.top), c.mask);
    }
}

TEST(Deck, OnTopWrapsOnClosedRoads) {
    // Centre 2 and half length 5 make the top run from -3 to 7, both ends included. On a 100 m
    // loop the part below 0 becomes 97 to 100, so station 98 is only 4 m from the centre.
    const bridge::Lift lift{2, 6, 5, 80, 0};
    struct Case {
        const char* name;
        float s;
        bool closed;
        bool top;
    };
    const Case kCases[] = {
        {"at the centre", 2, false, true},
        {"at the top's end", 7, false, true},
        {"past it", 7.5f, false, false},
        {"before the start of a loop", 98, true, true},
        {"same station on an open road", 98, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridge::on_top(lift, c.s, c.closed, 100), c.top);
    }
    std::vector<road::Sample> samples(101);
    for (size_t i = 0; i < samples.size(); ++i) samples[i].s = float(i);
    // No length is passed here, so the wrap has to come from the samples, whose last station is
    // 100.
    const std::vector<bool> flags = bridge::on_top(lift, samples, true);
    size_t n = 0;
    for (bool f : flags) n += f;
    EXPECT_EQ(n, 12u);  // 0 .. 7 and 97 .. 100
}

TEST(Deck, PierPoints) {
    road::Sample s;
    s.pos = {10, 3, 20};
    const std::array<Vec2, 9> p = bridge::pier_points(s, {0.6f, 0.8f}, 5);
    // Nine points are spread evenly over ±5 m along the given unit direction, 1.25 m apart, with
    // the fifth on the sample itself. They are plan points, so the sample's height of 3 doesn't
    // appear in them.
    const float off[] = {-5, -3.75f, -2.5f, -1.25f, 0, 1.25f, 2.5f, 3.75f, 5};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(p[i].x, 10 + 0.6f * off[i]) << i;
        EXPECT_FLOAT_EQ(p[i].z, 20 + 0.8f * off[i]) << i;
    }
}

}  // namespace
