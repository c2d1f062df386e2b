#include "road.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

doc::Road make_road(doc::RoadKind kind, std::vector<Vec3> pts, float width, float bank = 0.f,
                    bool closed = false) {
    doc::Road r;
    r.kind = kind;
    r.closed = closed;
    for (Vec3 p : pts) r.points.push_back({p, width, bank, {}});
    return r;
}

// A straight main road 400 m east along z = 0, 12 m wide; its left is north (-z).
doc::Road main_road(float bank = 0.f, float width = 12.f, float y = 0.f) {
    return make_road(doc::RoadKind::Main, {{0, y, 0}, {400, y, 0}}, width, bank);
}

doc::Road pit_lane(std::vector<Vec3> pts) {
    return make_road(doc::RoadKind::Pit, std::move(pts), 6.f);
}

void expect_near(Vec3 a, Vec3 b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// ---------------------------------------------------------------- pit-lane joins

TEST(JoinPitLanes, RoadsWithoutAJoinAreCopiedUnchanged) {
    doc::Road off = pit_lane({{100, 0, -20}, {300, 0, -20}});
    off.profile.join_track = false;
    const doc::Road one_point = pit_lane({{100, 0, -20}});
    const doc::Road shortcut = make_road(doc::RoadKind::Shortcut, {{100, 0, -20}, {300, 0, -20}}, 6.f);
    const doc::Road pit = pit_lane({{100, 0, -20}, {300, 0, -20}});
    doc::Road single = main_road();
    single.points.pop_back();

    struct Case {
        const char* name;
        std::vector<doc::Road> roads;
    };
    const Case kCases[] = {
        {"no roads", {}},
        {"no main road", {pit, shortcut}},
        {"main road with one point", {single, pit}},
        {"join switched off, one-point pit, shortcut, second main road",
         {main_road(), off, one_point, shortcut, main_road()}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(road::join_pit_lanes(c.roads), c.roads);
    }
}

TEST(JoinPitLanes, ReachOfAnEnd) {
    // A 6 m pit end reaches a 12 m main road within 6 + 6 + 25 = 37 m.
    struct Case {
        const char* name;
        float offset;
        bool joined;
    };
    const Case kCases[] = {
        {"40 m off", 40.f, false},
        {"37 m off, at the limit", 37.f, true},
        {"30 m off", 30.f, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<doc::Road> roads = {main_road(),
                                              pit_lane({{100, 0, -c.offset}, {300, 0, -c.offset}})};
        const std::vector<doc::Road> out = road::join_pit_lanes(roads);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], roads[0]);
        // Both ends lie farther from their merge point than 12 m, so they stay.
        EXPECT_EQ(out[1].points.size(), c.joined ? 18u : 2u);
        EXPECT_EQ(out[1].points[c.joined ? 8 : 0], roads[1].points[0]);
    }
}

// Expected merge point at main station x on the straight main road of main_road(bank).
Vec3 merge_pos(float x, float w, float bank_deg) {
    const float b = bank_deg * 0.017453292f;
    return {x, std::sin(b) * w, -std::cos(b) * w};
}

TEST(JoinPitLanes, MergeGeometry) {
    // Pit lane 20 m north (left) of the main road, 6 m wide, with the main road
    // banked 5 degrees. Its own end points lie 11 m from the merge point
    // beside them, within max(1.5 * 6, 12), so both are dropped.
    struct Case {
        const char* name;
        std::vector<Vec3> pit;
        float start_x;
        float end_x;
        float step;
        float bank;
    };
    const Case kCases[] = {
        // Same direction: the start merge runs from 70 m behind up to the
        // nearest main sample, the end merge on to 70 m ahead.
        {"same direction", {{100, 0, -20}, {200, 0, -20}, {300, 0, -20}}, 30.f, 370.f, 10.f, 5.f},
        // Against the main road: J and the bank turn, so merges still follow
        // the pit lane's own travel.
        {"reversed", {{300, 0, -20}, {200, 0, -20}, {100, 0, -20}}, 370.f, 30.f, -10.f, -5.f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const doc::Road pit = pit_lane(c.pit);
        const std::vector<doc::Road> out = road::join_pit_lanes({main_road(5.f), pit});
        const std::vector<doc::CtrlPt>& p = out[1].points;
        ASSERT_EQ(p.size(), 17u);
        EXPECT_EQ(p[8], pit.points[1]);
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            // The first six reach 0.1 m over the main road's edge; the outer
            // edges lie where the widths say.
            const auto over = [](int k) { return k < 6 ? 0.1f : 0.f; };
            const float v = (float(i) / 7.f * 0.92f + 0.08f) * 6.f + over(i);
            const float w = 6.f + v / 2.f - over(i);
            // Start: K[0] .. K[7] ; end: K[7] .. K[0] appended.
            const doc::CtrlPt& s = p[size_t(i)];
            const doc::CtrlPt& e = p[size_t(16 - i)];
            expect_near(s.pos, merge_pos(c.start_x + c.step * float(i), w, 5.f), 2e-3f);
            expect_near(e.pos, merge_pos(c.end_x - c.step * float(i), w, 5.f), 2e-3f);
            EXPECT_NEAR(s.width, v, 1e-5f);
            EXPECT_NEAR(e.width, v, 1e-5f);
            EXPECT_NEAR(s.bank_deg, c.bank, 1e-3f);
            EXPECT_NEAR(e.bank_deg, c.bank, 1e-3f);
            if (i > 0) {
                EXPECT_NEAR(s.width - p[size_t(i - 1)].width, 0.92f / 7.f * 6.f + over(i) - over(i - 1),
                            1e-5f);
            }
        }
    }
}

TEST(JoinPitLanes, EndStyleMovesToTheMergePointBesideIt) {
    doc::Road pit = pit_lane({{100, 0, -20}, {200, 0, -20}, {300, 0, -20}});
    pit.points.front().style = doc::Style{};
    pit.points.front().style->kerb_raised = true;
    const std::vector<doc::Road> out = road::join_pit_lanes({main_road(), pit});
    const std::vector<doc::CtrlPt>& p = out[1].points;
    ASSERT_EQ(p.size(), 17u);
    EXPECT_EQ(p[7].style, pit.points.front().style);
    for (size_t i = 0; i < p.size(); ++i)
        if (i != 7 && i != 8) {
            EXPECT_FALSE(p[i].style.has_value()) << i;
        }
}

TEST(JoinPitLanes, EndPointKeptWhenFarFromItsMergePoint) {
    // 30 m off: 21 m from the merge point, more than max(9, 12).
    const doc::Road pit = pit_lane({{100, 0, -30}, {300, 0, -30}});
    const std::vector<doc::CtrlPt> p = road::join_pit_lanes({main_road(), pit})[1].points;
    ASSERT_EQ(p.size(), 18u);
    EXPECT_EQ(p[8], pit.points[0]);
    EXPECT_EQ(p[9], pit.points[1]);
}

TEST(JoinPitLanes, OpenMainRoadClampsMergeStations) {
    // The end merge would run to 450 m on a 400 m road: K[0] .. K[5] all sit
    // on the last main sample.
    const doc::Road pit = pit_lane({{200, 0, -20}, {300, 0, -20}, {380, 0, -20}});
    const std::vector<doc::CtrlPt> p = road::join_pit_lanes({main_road(), pit})[1].points;
    ASSERT_EQ(p.size(), 17u);
    EXPECT_NEAR(p[9].pos.x, 380.f, 2e-3f);
    EXPECT_NEAR(p[10].pos.x, 390.f, 2e-3f);
    for (size_t i = 11; i < 17; ++i) EXPECT_NEAR(p[i].pos.x, 400.f, 2e-3f) << i;
}

TEST(JoinPitLanes, ClosedMainRoadWrapsMergeStations) {
    // A square loop starting at the origin; a pit lane beside its first metres
    // starts its merge 70 m behind station 0, on the loop's last side.
    doc::Road loop =
        make_road(doc::RoadKind::Main, {{0, 0, 0}, {200, 0, 0}, {200, 0, 200}, {0, 0, 200}}, 12.f, 0.f, true);
    const std::vector<road::Sample> main = road::sample(loop, 1.f);
    const float length = main.back().s;
    const road::Sample& e = main[5];
    const std::array<doc::CtrlPt, 8> k = road::join(main, length, true, e, -1.f, 6.f, 1.f, 1.f);
    for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(std::isfinite(k[i].pos.x));
    // K[0] lies 65 m before the loop's end along the closing side.
    const road::Sample& back = main[size_t(std::lround((length - 65.f) / length * float(main.size() - 1)))];
    expect_near(k[0].pos, back.pos + back.side * (6.f + 0.24f - 0.05f), 1e-3f);
}

// ---------------------------------------------------------------- shortcut snaps

TEST(SnapShortcuts, EndsWithinHalfTheMainWidthPlus15Snap) {
    struct Case {
        const char* name;
        float main_width;
        float off;
        bool moved;
    };
    const Case kCases[] = {
        {"22 m from a 12 m road", 12.f, 22.f, false},
        {"21.9 m from a 14 m road", 14.f, 21.9f, true},
        {"22.1 m from a 14 m road", 14.f, 22.1f, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Road sc =
            make_road(doc::RoadKind::Shortcut, {{100, 3, -c.off}, {200, 3, -80}, {300, 3, -c.off}}, 8.f, 2.f);
        std::vector<doc::Road> roads = {main_road(0.f, c.main_width, 3.f), sc};
        road::snap_shortcuts(roads);
        const std::vector<road::Sample> main = road::sample(roads[0], 1.f);
        const std::vector<doc::CtrlPt>& pts = roads[1].points;
        EXPECT_NE(std::find(pts.begin(), pts.end(), sc.points[1]), pts.end());
        if (c.moved) {
            // On the main road's sample in plan, 2 cm under its level surface.
            for (const auto& [p, m] : {std::pair{pts.front(), main[100]}, std::pair{pts.back(), main[300]}}) {
                EXPECT_EQ(num::xz(p.pos), num::xz(m.pos));
                EXPECT_FLOAT_EQ(p.pos.y, 2.98f);
                EXPECT_NEAR(p.bank_deg, 0.f, 1e-4f);
            }
        } else {
            EXPECT_EQ(roads[1], sc);
        }
        EXPECT_EQ(pts.front().width, 8.f);
    }
}

// The height of the main road's banked surface (extended past its edges)
// under a point, from the sample nearest to it.
float main_surface(const std::vector<road::Sample>& main, Vec3 p) {
    const road::Sample* m = &main[0];
    for (const road::Sample& q : main)
        if (num::distance(num::xz(q.pos), num::xz(p)) < num::distance(num::xz(m->pos), num::xz(p))) m = &q;
    return m->pos.y - (m->up.x * (p.x - m->pos.x) + m->up.z * (p.z - m->pos.z)) / m->up.y;
}

TEST(SnapShortcuts, SnappedEndsLieOnTheMainRoadsSurface) {
    // A shortcut leaving a banked main road at 35 degrees and coming back:
    // wherever its asphalt lies over the main road's, it lies 1 to 3 cm under
    // the main road's surface, edge to edge; half way it keeps its own height.
    struct Case {
        const char* name;
        float bank, off;
    };
    const Case kCases[] = {
        {"leaving on the low side", 5.f, 70.f},
        {"leaving on the high side", 5.f, -70.f},
        {"banked the other way", -6.f, 70.f},
        {"level", 0.f, 70.f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const doc::Road sc =
            make_road(doc::RoadKind::Shortcut, {{100, 1, 3}, {200, 1, c.off}, {300, 1, 2}}, 10.f);
        std::vector<doc::Road> roads = {
            make_road(doc::RoadKind::Main, {{0, 0, 0}, {400, 2, 0}}, 12.f, c.bank), sc};
        road::snap_shortcuts(roads);
        const std::vector<road::Sample> main = road::sample(roads[0], 1.f);
        const std::vector<road::Sample> s = road::sample(roads[1], 1.f);
        ASSERT_GT(s.size(), 100u);
        size_t over = 0;
        for (const road::Sample& q : s)
            for (float x = -q.width / 2; x <= q.width / 2; x += 1.f) {
                const Vec3 p = q.pos + q.side * x;
                if (std::fabs(p.z) > 6.f) continue;  // off the main road's asphalt
                ++over;
                const float below = main_surface(main, p) - p.y;
                EXPECT_GE(below, 0.01f) << "at " << p.x << ", " << p.z;
                EXPECT_LE(below, 0.03f) << "at " << p.x << ", " << p.z;
            }
        EXPECT_GT(over, 100u);
        EXPECT_NEAR(s[s.size() / 2].pos.y, 1.f, 0.01f);
        EXPECT_EQ(roads[1].points.front().width, 10.f);
    }
}

TEST(SnapShortcuts, NothingMovesWithoutAMainRoad) {
    const doc::Road sc = make_road(doc::RoadKind::Shortcut, {{100, 0, -1}, {300, 0, -1}}, 8.f);
    doc::Road one = main_road();
    one.points.pop_back();
    std::vector<doc::Road> roads = {one, sc,
                                    make_road(doc::RoadKind::Pit, {{100, 0, -1}, {300, 0, -1}}, 8.f)};
    const std::vector<doc::Road> before = roads;
    road::snap_shortcuts(roads);
    EXPECT_EQ(roads, before);
}

// ---------------------------------------------------------------- full-width span

TEST(FullWidthSpan, Table) {
    struct Case {
        const char* name;
        std::vector<float> widths;
        float first, last;
    };
    const float nan = std::nanf("");
    const Case kCases[] = {
        {"no samples", {}, 0, 0},
        {"3-5-6-5.8-5.6-3: at least 5.7", {3, 5, 6, 5.8f, 5.6f, 3}, 2, 3},
        {"NaN widths ignored", {nan, 4, nan, 4, 2}, 1, 3},
        {"no usable width", {nan, -1}, 0, 0},
        {"all equal", {6, 6, 6}, 0, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<road::Sample> samples;
        for (size_t i = 0; i < c.widths.size(); ++i) {
            road::Sample s;
            s.width = c.widths[i];
            s.s = float(i);
            samples.push_back(s);
        }
        const auto [first, last] = road::full_width_span(samples);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST(FullWidthSpan, PitLaneNarrowAtItsEnds) {
    doc::Road pit = make_road(doc::RoadKind::Pit, {{0, 0, 0}, {50, 0, 0}, {100, 0, 0}}, 3.f);
    pit.points[1].width = 6.f;
    const std::vector<road::Sample> samples = road::sample(pit, 1.f);
    const auto [first, last] = road::full_width_span(samples);
    for (const road::Sample& s : samples) {
        const bool inside = s.s >= first && s.s <= last;
        EXPECT_EQ(s.width >= 5.7f, inside) << s.s;
    }
    // 3 + 3 * ss(t) >= 5.7 from t = 0.80 on either side of the middle.
    EXPECT_NEAR(first, 40.5f, 1.f);
    EXPECT_NEAR(last, 59.5f, 1.f);
}

}  // namespace
