/*
 * Checks how a list of control points becomes evenly spaced road samples, each with a station,
 * position, travel direction, left side, up vector, width, bank and source point index. The
 * helpers that must agree with the sampler follow: stations, length and the length bound, the
 * curve formula, the nearest-sample grid, stroke fitting and the full-width span. Most tests run a
 * table of named cases through one function and compare with hand-worked numbers. Others compare
 * two calls that have to agree, or check against a plain full scan. Each test builds its own
 * roads, so no state passes between them and their order does not matter.
 */
#include "road.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Gives every point the same width and bank and no style of its own. Tests that need one point to
// differ overwrite it afterwards, so whatever changes in the samples comes from that single edit.
doc::Road make_road(std::vector<Vec3> pts, bool closed = false, float width = 8.f, float bank = 0.f) {
    doc::Road r;
    r.closed = closed;
    for (Vec3 p : pts) r.points.push_back({p, width, bank, {}});
    return r;
}

// The tolerance applies to each axis separately, so a diagonal error may be up to about 1.7 times
// tol. A NaN component fails, because its difference is never within the tolerance.
void expect_near(Vec3 a, Vec3 b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// ---------------------------------------------------------------- sampling

TEST(RoadSample, TooFewPointsGiveNothing) {
    // An open road needs two points left after thinning, a closed one three. Thinning measures
    // from the last point that was kept: (0, 0.4, 0) and (0.49, 0, 0) are 0.63 m apart, yet both
    // go because each is within 0.5 m of the first. In the last closed case the third point falls
    // to the closing check, which leaves two.
    struct Case { const char* name; std::vector<Vec3> points; bool closed; };
    const Case kCases[] = {
        {"no points", {}, false},
        {"one point", {{1, 2, 3}}, false},
        {"open, all within 0.5 m of the first", {{0, 0, 0}, {0.3f, 0, 0}, {0, 0.4f, 0}, {0.49f, 0, 0}}, false},
        {"closed, two distinct points", {{0, 0, 0}, {10, 0, 0}}, true},
        {"closed, last point 0.3 m from the first", {{0, 0, 0}, {10, 0, 0}, {0.3f, 0, 0}}, true},
        {"one NaN point", {{NAN, 0, 0}, {10, 0, 0}}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(road::sample(make_road(c.points, c.closed), 1.f).empty());
    }
}

TEST(RoadSample, StraightRoadHasEqualStationsAndAFlatFrame) {
    struct Case { const char* name; float length; float spacing; size_t samples; };
    const Case kCases[] = {
        {"10 m at 1 m", 10.f, 1.f, 11},
        {"0.7 m at 1 m", 0.7f, 1.f, 2},
        {"10 m at 3 m", 10.f, 3.f, 5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto s = road::sample(make_road({{0, 0, 0}, {c.length, 0, 0}}), c.spacing);
        ASSERT_EQ(s.size(), c.samples);
        // The requested spacing is an upper limit: the number of steps is rounded up and the
        // length shared out equally. 10 m at 3 m needs 3.33 steps, so it gets 4 of 2.5 m and 5
        // samples; 0.7 m at 1 m gets one short step.
        const float step = c.length / float(c.samples - 1);
        for (size_t i = 0; i < s.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(s[i].s, float(i) * step, 1e-5f);
            // ctrl names the point that begins the segment, so even the sample lying on the last
            // point still reports 0 here.
            EXPECT_EQ(s[i].ctrl, 0u);
            expect_near(s[i].pos, {s[i].s, 0, 0}, 1e-4f);
            expect_near(s[i].tangent, {1, 0, 0}, 1e-6f);
            expect_near(s[i].side, {0, 0, -1}, 1e-6f);  // left of +x travel is north
            expect_near(s[i].up, {0, 1, 0}, 1e-6f);
        }
        EXPECT_EQ(s.front().s, 0.f);
    }
    const auto ten = road::sample(make_road({{0, 0, 0}, {10, 0, 0}}), 1.f);
    // Exact equality on purpose: with 1 m steps each station is a whole number, and the tolerance
    // used above would hide rounding that piles up along the road.
    for (size_t i = 0; i < ten.size(); ++i) EXPECT_EQ(ten[i].s, float(i));
}

TEST(RoadSample, ThinnedPointsAreNeverCtrlAndLaterPointsKeepTheirIndices) {
    // 0 and 1 are 0.3 m apart: 1 goes; 2 is compared with 0, not with 1.
    const auto s = road::sample(make_road({{0, 0, 0}, {0.3f, 0, 0}, {0.6f, 0, 0}, {20, 0, 0}, {40, 0, 5}}), 1.f);
    ASSERT_FALSE(s.empty());
    // Points 0, 2, 3 and 4 survive the thinning. If ctrl counted positions in the thinned list it
    // would run 0, 1, 2; seeing 3 and not 1 proves it is mapped back to the caller's list, so it
    // can index the road's own points.
    bool seen[5] = {};
    for (const auto& x : s) {
        ASSERT_LT(x.ctrl, 5u);
        seen[x.ctrl] = true;
    }
    EXPECT_TRUE(seen[0]);
    EXPECT_FALSE(seen[1]);
    EXPECT_TRUE(seen[2]);
    EXPECT_TRUE(seen[3]);
    EXPECT_FALSE(seen[4]);  // the last point ends a segment, it begins none
}

TEST(RoadSample, WidthAndBankEaseAlongTheCurveParameter) {
    // Three evenly spaced points on a flat line make 21 samples at 1 m, so sample 10 falls on the
    // middle point and sample 5 halfway along the first segment, where the width is 2 + (4 - 2) *
    // 0.5 = 3.
    doc::Road r = make_road({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    r.points[0].width = 2;
    r.points[1].width = 4;
    r.points[2].width = 10;
    r.points[1].bank_deg = 20;
    const auto s = road::sample(r, 1.f);
    ASSERT_EQ(s.size(), 21u);
    EXPECT_EQ(s[0].width, 2.f);
    EXPECT_NEAR(s[5].width, 3.f, 1e-3f);  // t = 0.5 on an evenly spaced straight
    EXPECT_EQ(s[20].width, 10.f);
    // On the middle point the side is tilted by exactly its own bank.
    EXPECT_NEAR(s[10].width, 4.f, 1e-4f);
    // The side vector has unit length and the road is flat, so its height is the sine of the bank
    // alone; the factor turns radians into degrees.
    EXPECT_NEAR(std::asin(s[10].side.y) * 57.29578f, 20.f, 1e-2f);
    EXPECT_NEAR(s[0].side.y, 0.f, 1e-6f);
}

TEST(RoadSample, PositiveBankRaisesTheLeftEdge) {
    struct Case { const char* name; Vec3 to; float bank; Vec3 side; Vec3 up; };
    // In each row up equals the cross product of tangent and side. Testing both north and east
    // travel shows that the bank turns about the direction of travel and not about a fixed world
    // axis.
    const float c10 = std::cos(10.f * 0.017453292f), s10 = std::sin(10.f * 0.017453292f);
    const Case kCases[] = {
        {"north, +10", {0, 0, -10}, 10, {-c10, s10, 0}, {s10, c10, 0}},  // up leans right (east)
        {"north, -10", {0, 0, -10}, -10, {-c10, -s10, 0}, {-s10, c10, 0}},
        {"east, +10", {10, 0, 0}, 10, {0, s10, -c10}, {0, c10, s10}},
        {"east, -10", {10, 0, 0}, -10, {0, -s10, -c10}, {0, c10, -s10}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto s = road::sample(make_road({{0, 0, 0}, c.to}, false, 8.f, c.bank), 1.f);
        ASSERT_EQ(s.size(), 11u);
        for (const auto& x : s) {
            expect_near(x.side, c.side, 1e-5f);
            expect_near(x.up, c.up, 1e-5f);
        }
    }
}

TEST(RoadSample, VerticalRoadFallsBackToAFixedSide) {
    // A tangent pointing straight up has no horizontal part from which to derive a left side, and
    // normalising that zero vector would give NaN. The sampler takes +x as the side instead, and
    // up follows as tangent cross side, which is -z.
    const auto s = road::sample(make_road({{0, 0, 0}, {0, 10, 0}}), 1.f);
    ASSERT_EQ(s.size(), 11u);
    for (const auto& x : s) {
        expect_near(x.tangent, {0, 1, 0}, 1e-6f);
        EXPECT_EQ(x.side, (Vec3{1, 0, 0}));
        expect_near(x.up, {0, 0, -1}, 1e-6f);
    }
}

TEST(RoadSample, LiftsRaiseTheRoadAndTheHighestWins) {
    doc::Road r = make_road({{0, 0, 0}, {300, 0, 0}});
    // As the checks below show, this lift is centred on station 100, is 2 m high, stays at full
    // height for 10 m either way and then ramps down over 20 m. It therefore covers 70 to 130 m,
    // and halfway down a ramp, at 80 and 120 m, it gives half its height.
    r.profile.lifts.push_back({100, 2, 10, 20, 0});
    const auto one = road::sample(r, 1.f);
    ASSERT_GT(one.size(), 290u);
    for (const auto& x : one) {
        SCOPED_TRACE(x.s);
        if (x.s >= 90 && x.s <= 110) EXPECT_EQ(x.pos.y, 2.f);
        else if (std::fabs(x.s - 80) < 1e-3f || std::fabs(x.s - 120) < 1e-3f) EXPECT_NEAR(x.pos.y, 1.f, 1e-3f);
        else if (x.s >= 130 || x.s <= 70) {
            EXPECT_EQ(x.pos.y, 0.f);
        }
    }
    r.profile.lifts.push_back({100, 1, 10, 20, 0});   // lower: changes nothing
    r.profile.lifts.push_back({200, -5, 10, 20, 0});  // negative: never lowers
    r.profile.lifts.push_back({NAN, 3, 10, 20, 0});   // not a number: ignored
    // Equality of the whole result shows that overlapping lifts combine by maximum: a sum would
    // give 3 m at station 100. The 1 m lift has the same centre and lengths, so it stays below the
    // first along the ramps too.
    EXPECT_EQ(road::sample(r, 1.f), one);
}

TEST(RoadSample, LiftsWrapAroundAClosedRoad) {
    doc::Road r = make_road({{0, 0, 0}, {100, 0, 0}, {100, 0, 100}, {0, 0, 100}}, true);
    // The lift sits on the seam, so its distance must be measured around the loop. Measured along
    // the stations only, the samples just before the end would be nearly a whole lap away and stay
    // at ground level.
    r.profile.lifts.push_back({0, 2, 5, 10, 0});
    const auto s = road::sample(r, 1.f);
    ASSERT_FALSE(s.empty());
    EXPECT_NEAR(s.front().pos.y, 2.f, 1e-6f);
    EXPECT_NEAR(s[s.size() - 3].pos.y, 2.f, 1e-6f);  // 2 m before the end is 2 m from the start
}

TEST(RoadSample, ClosedRoadRepeatsTheFirstSampleAtTheSeam) {
    const std::vector<Vec3> square = {{0, 0, 0}, {100, 0, 0}, {100, 5, 100}, {0, 0, 100}};
    doc::Road r = make_road(square, true);
    // Only point 0 gets its own width and bank, so the closing segment has to blend back to 12 m
    // and 5 degrees. With uniform points the seam checks on width and side would pass even without
    // that blend.
    r.points[0].bank_deg = 5;
    r.points[0].width = 12;
    auto with_copy = square;
    with_copy.push_back({0.2f, 0, 0});  // a closing duplicate is dropped
    doc::Road r2 = make_road(with_copy, true);
    r2.points[0].bank_deg = 5;
    r2.points[0].width = 12;
    const auto s = road::sample(r, 1.f);
    ASSERT_GT(s.size(), 300u);
    const auto& a = s.front();
    const auto& b = s.back();
    EXPECT_EQ(a.s, 0.f);
    EXPECT_GT(b.s, 380.f);
    EXPECT_EQ(a.ctrl, 0u);
    // The last sample ends the closing segment, which runs from point 3 back to point 0, hence 3
    // although it lies at point 0.
    EXPECT_EQ(b.ctrl, 3u);
    expect_near(b.pos, a.pos, 1e-3f);
    // The tangents can match exactly because both seam samples take theirs from the same two
    // neighbours, the second sample and the one before last. Position, side and up are only
    // compared within a tolerance.
    EXPECT_EQ(b.tangent, a.tangent);
    expect_near(b.side, a.side, 1e-5f);
    expect_near(b.up, a.up, 1e-5f);
    EXPECT_NEAR(b.width, a.width, 1e-5f);

    const auto s2 = road::sample(r2, 1.f);
    // The extra point must leave no trace: neither a short additional segment, which would change
    // the count, nor an index of 4 in ctrl.
    ASSERT_EQ(s2.size(), s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s2[i].pos, s[i].pos);
        EXPECT_EQ(s2[i].ctrl, s[i].ctrl);
    }
}

TEST(RoadSample, HostileNumbersStayBounded) {
    struct Case { const char* name; std::vector<Vec3> points; float width; float bank; float spacing; };
    const float inf = std::numeric_limits<float>::infinity();
    const Case kCases[] = {
        {"huge coordinates", {{0, 0, 0}, {1e30f, 0, 0}, {-1e30f, 0, 3e38f}}, 8, 0, 1},
        {"infinite point", {{0, 0, 0}, {inf, 0, 0}, {10, 0, 0}}, 8, 0, 1},
        {"NaN width and bank", {{0, 0, 0}, {10, 0, 0}}, NAN, NAN, 1},
        {"zero spacing", {{0, 0, 0}, {10, 0, 0}}, 8, 0, 0},
        {"NaN spacing", {{0, 0, 0}, {10, 0, 0}}, 8, 0, NAN},
        {"negative spacing", {{0, 0, 0}, {10, 0, 0}}, 8, 0, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto s = road::sample(make_road(c.points, false, c.width, c.bank), c.spacing);
        // One more sample than steps, since both ends are included. Length divided by a zero,
        // negative or NaN spacing gives no usable step count, so this cap is what limits the size
        // of the result. An empty result passes as well.
        EXPECT_LE(s.size(), road::kMaxSteps + 1);
        for (const auto& x : s) EXPECT_LT(x.ctrl, c.points.size());
    }
}

TEST(RoadSample, WidthsBanksAndLiftsThatAreNotFiniteCountAsNothing) {
    const float inf = std::numeric_limits<float>::infinity();
    const doc::Road sound = make_road({{0, 0, 0}, {50, 0, 10}, {100, 0, 0}});
    struct Case {
        const char* name;
        doc::Road damaged, same;
    };
    // Each damaged copy is paired with a road holding zero in that place. For the bank and the
    // lift that is the plain road itself, whose bank is 0 and which has no lifts; the width needs
    // its own twin because the plain road is 8 m wide.
    doc::Road bank = sound, width = sound, zero_width = sound, lifted = sound;
    bank.points[1].bank_deg = NAN;
    width.points[2].width = inf;
    zero_width.points[2].width = 0;
    lifted.profile.lifts.push_back({50, inf, 10, 20, 0});
    const Case kCases[] = {
        {"NaN bank", bank, sound},
        {"infinite width", width, zero_width},
        {"infinitely high lift", lifted, sound},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(road::sample(c.damaged, 1.f), road::sample(c.same, 1.f));
    }
}

TEST(RoadSample, RoadsLongerThanTheBoundGiveNoSamples) {
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        bool closed;
        float length;
        bool samples;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Vec3> loop = {{0, 0, 0}, {80, 0, 0}, {130, 0, 20}, {140, 0, 70}, {60, 0, 80}};
    // Moves only the third point of a small loop. The road then runs out to that point and back,
    // so its length is about twice the distance: 65 km away gives roughly 130 km.
    auto stray = [&](Vec3 p) {
        std::vector<Vec3> pts = loop;
        pts[2] = p;
        return pts;
    };
    const Case kCases[] = {
        {"99.9 km straight", {{0, 0, 0}, {99900, 0, 0}}, false, 99900, true},
        {"100.1 km straight", {{0, 0, 0}, {100100, 0, 0}}, false, 100100, false},
        {"a loop with one point 65 km away", stray({65000, 0, 20}), true, 130000, false},
        {"a loop with one point at x = 1e9", stray({1e9f, 0, 20}), true, 2e9f, false},
        {"an infinite point", {{0, 0, 0}, {inf, 0, 0}, {10, 0, 0}}, false, NAN, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const doc::Road r = make_road(c.points, c.closed);
        const auto s = road::sample(r, 1.f);
        EXPECT_EQ(!s.empty(), c.samples);
        EXPECT_EQ(road::stations(r, 1.f).size(), s.size());
        // This must be true for a length that is NaN too, where a plain "length > bound" would be
        // false. Whenever it is true, sample and stations both return nothing.
        EXPECT_EQ(road::too_long(r), !c.samples);
        const float length = road::length(r);
        // NAN in the table marks a length that is merely not finite; infinity is accepted as well.
        if (std::isnan(c.length)) {
            EXPECT_FALSE(std::isfinite(length));
        } else {
            EXPECT_NEAR(length, c.length, c.length * 0.01f);
        }
        if (!s.empty()) {
            EXPECT_NEAR(s.back().s, length, 0.01f);
        }
    }
    EXPECT_EQ(road::length(make_road({{0, 0, 0}})), 0.0f);
}

// A winding road of some kilometres with banks and a lift: samples made in
// several blocks.
doc::Road long_road(bool closed) {
    std::vector<Vec3> pts;
    for (int k = 0; k < 60; ++k) {
        // The last angle is 59 * 0.105 = 6.195, just short of a full turn of 6.283. The points go
        // round once without overlapping, and the closed variant gets a short closing segment.
        const float a = float(k) * 0.105f;
        pts.push_back({600.0f * std::cos(a) + 40.0f * std::sin(5.0f * a), 2.0f * std::sin(3.0f * a),
                       450.0f * std::sin(a)});
    }
    doc::Road r = make_road(pts, closed);
    // Banks cycle through -3 to 3 degrees, so neighbouring points always differ and each segment
    // has a bank to blend.
    for (size_t k = 0; k < r.points.size(); ++k) r.points[k].bank_deg = float(k % 7) - 3.0f;
    r.profile.lifts.push_back({1500, 4, 30, 40, 0});
    return r;
}

TEST(RoadStations, AreTheSamplesPositionsAndStationsBitForBit) {
    struct Case { const char* name; doc::Road road; float spacing; };
    doc::Road lifted = make_road({{0, 0, 0}, {150, 3, 40}, {300, 0, 0}});
    lifted.profile.lifts.push_back({100, 2, 10, 20, 0});
    lifted.profile.lifts.push_back({NAN, 3, 10, 20, 0});
    doc::Road loop = make_road({{0, 0, 0}, {100, 0, 0}, {100, 5, 100}, {0, 0, 100}, {0.2f, 0, 0}}, true);
    loop.profile.lifts.push_back({0, 2, 5, 10, 0});
    const float inf = std::numeric_limits<float>::infinity();
    const Case kCases[] = {
        {"lifted open road", lifted, 1},
        {"lifted closed road", loop, 0.7f},
        {"one point", make_road({{0, 0, 0}}), 1},
        {"thinned to one point", make_road({{0, 0, 0}, {0.2f, 0, 0}}), 1},
        {"huge coordinates", make_road({{0, 0, 0}, {1e30f, 0, 0}, {-1e30f, 0, 3e38f}}), 1},
        {"infinite point", make_road({{0, 0, 0}, {inf, 0, 0}, {10, 0, 0}}), 1},
        {"NaN spacing", make_road({{0, 0, 0}, {10, 0, 0}}), NAN},
        {"long open road, sampled in blocks", long_road(false), 1},
        {"long closed road, sampled in blocks", long_road(true), 0.9f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto full = road::sample(c.road, c.spacing);
        const auto st = road::stations(c.road, c.spacing);
        // For the roads that give no samples, both results must be empty and the loops below do
        // nothing.
        ASSERT_EQ(st.size(), full.size());
        for (size_t i = 0; i < st.size(); ++i) {
            // note: bytes, so that NaN positions count as equal.
            EXPECT_EQ(std::memcmp(&st[i].pos, &full[i].pos, sizeof(Vec3)), 0) << i;
            EXPECT_EQ(std::memcmp(&st[i].s, &full[i].s, sizeof(float)), 0) << i;
        }
        // Each tangent from its neighbours' positions, also where they lie
        // in another block.
        const size_t n = full.size();
        for (size_t i = 0; n > 2 && i < n; ++i) {
            // Inner samples use the ones before and after. The two ends of a closed road are the
            // same place, so both use the second sample and the one before last, skipping the
            // repeat. An open road's ends look one way only: 0 to 1, and n - 2 to n - 1.
            const size_t a = i == 0 || i == n - 1 ? (c.road.closed ? n - 2 : i == 0 ? 0 : n - 2) : i - 1;
            const size_t b = i == 0 || i == n - 1 ? (c.road.closed ? 1 : i == 0 ? 1 : n - 1) : i + 1;
            const Vec3 dir = full[b].pos - full[a].pos;
            // Multiplying by the reciprocal matters: dividing each component could round
            // differently, and the check below compares bytes. Coincident neighbours give an
            // infinite reciprocal and infinite distances give zero or NaN; such samples have no
            // direction to check and are skipped.
            const float r = 1.0f / num::length(dir);
            if (!std::isfinite(r) || !(r > 0)) continue;
            const Vec3 t = dir * r;
            ASSERT_EQ(std::memcmp(&t, &full[i].tangent, sizeof(Vec3)), 0) << i;
        }
    }
}

TEST(CatmullRom, PassesThroughItsInnerPoints) {
    const std::array<Vec3, 4> p = {Vec3{-3, 0, 1}, Vec3{0, 0, 0}, Vec3{10, 2, 0}, Vec3{12, 0, 8}};
    expect_near(road::catmull_rom(p, 0.f), p[1], 1e-5f);
    expect_near(road::catmull_rom(p, 1.f), p[2], 1e-5f);
    // Four evenly spaced points on a line must give the plain midpoint, 2.5. In the next case all
    // four coincide, so any spacing taken from the distances between points would be zero; the
    // result must still be that point.
    const std::array<Vec3, 4> line = {Vec3{-5, 0, 0}, Vec3{0, 0, 0}, Vec3{5, 0, 0}, Vec3{10, 0, 0}};
    expect_near(road::catmull_rom(line, 0.5f), {2.5f, 0, 0}, 1e-5f);
    const std::array<Vec3, 4> same = {Vec3{1, 1, 1}, Vec3{1, 1, 1}, Vec3{1, 1, 1}, Vec3{1, 1, 1}};
    expect_near(road::catmull_rom(same, 0.3f), {1, 1, 1}, 1e-5f);
}

// ---------------------------------------------------------------- nearest-sample index

std::vector<road::Sample> at_points(std::vector<Vec3> pts) {
    std::vector<road::Sample> out;
    // Only the index and position are filled in; the other fields keep their defaults, as the
    // lookup is tested on position alone.
    for (size_t i = 0; i < pts.size(); ++i) out.push_back({.ctrl = i, .pos = pts[i]});
    return out;
}

// The first strictly nearest in visiting order: cell z, cell x, index.
const road::Sample* brute_nearest(const std::vector<road::Sample>& s, Vec3 p, float radius) {
    const road::Sample* best = nullptr;
    float bd = 0;
    std::tuple<int, int, size_t> bk{};
    for (size_t i = 0; i < s.size(); ++i) {
        const float d = num::distance(s[i].pos, p);
        // Written as a negated >= so that a NaN radius or distance rejects the sample; "d >
        // radius" would let it through. A sample exactly at the radius counts.
        if (!(radius >= d)) continue;
        const auto k = road::SampleIndex::key(s[i].pos);
        std::tuple<int, int, size_t> key{k.z, k.x, i};
        // Tuples compare in order, so an exact tie goes to the lower z cell, then the lower x
        // cell, then the lower index. For samples at x = 15 and x = 5 seen from x = 10, both are 5
        // m away and the second one wins through its lower x cell.
        if (!best || d < bd || (d == bd && key < bk)) best = &s[i], bd = d, bk = key;
    }
    return best;
}

TEST(SampleIndex, FindsTheNearestWithinTheRadius) {
    // expect is the index of the sample to be found, or -1 for a null result. Distance includes
    // height: 3 up and 4 across is exactly 5, found at radius 5 and missed at 4.9.
    struct Case { const char* name; std::vector<Vec3> samples; Vec3 point; float radius; int expect; };
    const Case kCases[] = {
        {"empty", {}, {0, 0, 0}, 100, -1},
        {"radius 0 off the point", {{1, 0, 0}}, {0, 0, 0}, 0, -1},
        {"radius 0 on the point", {{1, 0, 0}, {3, 0, 3}}, {3, 0, 3}, 0, 1},
        {"3 up, 4 across, radius 5", {{4, 3, 0}}, {0, 0, 0}, 5, 0},
        {"3 up, 4 across, radius 4.9", {{4, 3, 0}}, {0, 0, 0}, 4.9f, -1},
        {"equal, smaller x cell wins", {{15, 0, 0}, {5, 0, 0}}, {10, 0, 0}, 6, 1},
        {"equal, smaller z cell wins", {{5, 0, 0}, {10, 0, -5}}, {10, 0, 0}, 6, 1},
        {"equal, same cell: smaller index", {{2, 0, 2}, {2, 0, 2}}, {2, 0, 3}, 6, 0},
        {"strictly nearer beats cell order", {{10, 0, -5}, {8, 0, 0}}, {10, 0, 0}, 6, 1},
        {"negative coordinates", {{-0.5f, 0, -0.5f}}, {-0.4f, 0, -0.4f}, 1, 0},
        {"huge radius", {{5000, 0, 0}, {-4000, 0, 0}}, {0, 0, 0}, 1e30f, 1},
        {"huge radius, ties by cell", {{15, 0, 0}, {5, 0, 0}}, {10, 0, 0}, 1e30f, 1},
        {"infinite radius", {{15, 0, 0}}, {10, 0, 0}, INFINITY, 0},
        {"NaN radius", {{10, 0, 0}}, {10, 0, 0}, NAN, -1},
        {"NaN point", {{10, 0, 0}}, {NAN, 0, 0}, 100, -1},
        {"negative radius", {{10, 0, 0}}, {10, 0, 0}, -1, -1},
        {"saturated cells beyond the window", {{3e38f, 0, 0}}, {-3e38f, 0, 3e38f}, INFINITY, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const road::SampleIndex index(at_points(c.samples));
        const road::Sample* got = index.nearest(c.point, c.radius);
        if (c.expect < 0) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            // The result points into the samples held by the index, so it is compared with an
            // address there and not with the list passed in.
            EXPECT_EQ(got, &index.samples()[size_t(c.expect)]);
        }
    }
}

TEST(SampleIndex, CellsUseFloor) {
    // Truncating toward zero would put -0.5 in cell 0 together with 0.5, making the cells around
    // the origin twice as wide as the others.
    EXPECT_EQ(road::SampleIndex::key({-0.5f, 0, 9.9f}), (road::SampleIndex::Key{-1, 0}));
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so key has to
    // settle both first: NaN becomes cell 0 and a huge negative coordinate clamps to the smallest
    // integer.
    EXPECT_EQ(road::SampleIndex::key({NAN, 0, -1e30f}), (road::SampleIndex::Key{0, INT32_MIN}));
}

TEST(SampleIndex, AgreesWithAFullScanAlongARoad) {
    const auto samples = road::sample(
        make_road({{0, 0, 0}, {80, 2, 10}, {120, 5, 90}, {30, -1, 120}, {-40, 0, 60}}, true), 1.f);
    const road::SampleIndex index(samples);
    for (float x = -60; x <= 140; x += 7.3f)
        for (float z = -20; z <= 140; z += 9.1f)
            for (float radius : {0.f, 3.f, 12.f, 25.f, 1e9f}) {
                const Vec3 p{x, 1, z};
                const road::Sample* want = brute_nearest(samples, p, radius);
                const road::Sample* got = index.nearest(p, radius);
                ASSERT_EQ(got == nullptr, want == nullptr) << x << " " << z << " " << radius;
                if (got) {
                    // The two pointers belong to different vectors, so their offsets are compared.
                    // This also tests the tie rule, which a comparison of distances would miss.
                    EXPECT_EQ(got - index.samples().data(), want - samples.data());
                }
            }
}

// ---------------------------------------------------------------- stroke fitting

TEST(FitStroke, ShortOrHostileStrokesGiveNone) {
    // A stroke must be at least 20 m long: 19.9 m fails here, while exactly 20 m is accepted in
    // the next test. One coordinate that is not finite rejects the whole stroke.
    struct Case { const char* name; std::vector<Vec3> stroke; };
    const Case kCases[] = {
        {"empty", {}},
        {"one point", {{0, 0, 0}}},
        {"19.9 m", {{0, 0, 0}, {10, 0, 0}, {19.9f, 0, 0}}},
        {"NaN", {{0, 0, 0}, {NAN, 0, 0}, {30, 0, 0}}},
        {"infinite", {{0, 0, 0}, {INFINITY, 0, 0}}},
        {"beyond the longest stroke", {{0, 0, 0}, {2e6f, 0, 0}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(road::fit_stroke(c.stroke).has_value());
    }
}

TEST(FitStroke, StraightStrokesKeepTheirEndsAndSplitLongSteps) {
    // Points on a straight line are dropped first, then long steps are divided equally. That is
    // why the densely drawn 100 m line gets a point at 50 m, where none was drawn. 100 m makes two
    // steps of 50 m and 130 m makes three of 43.3 m, so the longest step allowed is at least 50 m
    // and less than 65 m.
    struct Case { const char* name; std::vector<Vec3> stroke; std::vector<Vec3> positions; };
    const Case kCases[] = {
        {"exactly 20 m", {{0, 0, 0}, {20, 0, 0}}, {{0, 0, 0}, {20, 0, 0}}},
        {"100 m", {{0, 0, 0}, {100, 0, 0}}, {{0, 0, 0}, {50, 0, 0}, {100, 0, 0}}},
        {"100 m drawn densely", {{0, 0, 0}, {33.3f, 0, 0}, {61, 0, 0}, {61.5f, 0, 0}, {100, 0, 0}},
         {{0, 0, 0}, {50, 0, 0}, {100, 0, 0}}},
        {"130 m climbing", {{0, 0, 0}, {0, 50, 120}}, {{0, 0, 0}, {0, 50.f / 3, 40}, {0, 100.f / 3, 80}, {0, 50, 120}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto fit = road::fit_stroke(c.stroke);
        ASSERT_TRUE(fit.has_value());
        EXPECT_FALSE(fit->closed);
        ASSERT_EQ(fit->positions.size(), c.positions.size());
        for (size_t i = 0; i < c.positions.size(); ++i) expect_near(fit->positions[i], c.positions[i], 1e-3f);
    }
}

TEST(FitStroke, EndsWithin30mMakeALoopFromFourPositions) {
    // A square of 50 m sides whose end stops 10 m short of the start.
    const auto loop = road::fit_stroke({{0, 0, 0}, {50, 0, 0}, {50, 0, 50}, {0, 0, 50}, {0, 0, 10}});
    ASSERT_TRUE(loop.has_value());
    EXPECT_GE(loop->positions.size(), 4u);
    EXPECT_TRUE(loop->closed);
    // A narrow V whose ends lie 20 m apart gives three positions: no loop.
    const auto v = road::fit_stroke({{0, 0, 0}, {50, 0, 10}, {0, 0, 20}});
    ASSERT_TRUE(v.has_value());
    // The ends are close enough to close, so the count of positions alone keeps this stroke open.
    EXPECT_EQ(v->positions.size(), 3u);
    EXPECT_FALSE(v->closed);
}

TEST(FitStroke, JitterIsSmoothedAway) {
    // Zig-zag of +-1.2 m every 2 m around a straight 100 m line: the 7-point
    // mean flattens it well inside the thinning tolerance.
    std::vector<Vec3> stroke;
    // The last factor is 0 at both ends, which pins them to the line. Seven alternating values of
    // 1.2 m add up to a single 1.2, so the mean leaves about 0.17 m of the zig-zag.
    for (int i = 0; i <= 50; ++i) stroke.push_back({float(i) * 2, 0, (i % 2 ? 1.2f : -1.2f) * (i > 0 && i < 50)});
    const auto fit = road::fit_stroke(stroke);
    ASSERT_TRUE(fit.has_value());
    EXPECT_LE(fit->positions.size(), 5u);
    // Slightly above the 1.2 m drawn, so this only rules out a fit that swings wider than the
    // stroke itself.
    for (Vec3 p : fit->positions) EXPECT_LT(std::fabs(p.z), 1.3f);
}

// ---------------------------------------------------------------- full-width span

TEST(RoadFullWidthSpan, StationsOfTheWidestStretch) {
    const auto at = [](std::vector<float> widths) {
        std::vector<road::Sample> out;
        for (size_t i = 0; i < widths.size(); ++i) {
            road::Sample s;
            s.width = widths[i];
            // Stations lie 10 m apart so that a span given in sample indices by mistake would not
            // match.
            s.s = float(i) * 10.f;
            out.push_back(s);
        }
        return out;
    };
    // A sample counts as full width from 95 % of the widest: 0.95 * 6 = 5.7, so 5.7 and 5.8 are in
    // and 5.6 is out. The span runs from the first such sample to the last, and a NaN between them
    // does not split it. With all widths zero the limit is zero too, so the whole road counts.
    struct Case { const char* name; std::vector<road::Sample> samples; std::pair<float, float> span; };
    const Case kCases[] = {
        {"no samples", {}, {0, 0}},
        {"tapered 3 m ends, 6 m middle; 5.7 m counts", at({3, 4, 5.7f, 6, 6, 5.8f, 5.6f, 3}), {20, 50}},
        {"NaN widths are ignored", at({NAN, 6, NAN, 6, 2}), {10, 30}},
        {"all zero widths", at({0, 0, 0}), {0, 20}},
        {"all NaN widths", at({NAN, NAN}), {0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(road::full_width_span(c.samples), c.span);
    }
}

}  // namespace

