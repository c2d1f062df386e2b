/*
 * Pins down how map polylines become a road: points are thinned, lines are cut to a square and
 * joined into a chain, and the chain gets heights that are smoothed and limited in grade. Tables
 * of small cases fix the exact rules at the tolerances and on empty or repeated points. Seeded
 * walks from wander() then test properties that should hold whatever the shape of the line.
 * plane() supplies ground whose heights can be worked out by hand, and the tests share no state.
 */
#include "geo/osm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

TEST(OsmSimplify, KeepsEndsAndPointsBeyondTheTolerance) {
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        std::vector<Vec3> kept;
    };
    // In the case with six points (15, 0, 10) is farthest from the chord, so the line splits
    // there. On the left (10, 0, 0) lies 5.5 m off the new chord, and (5, 0, 3) is then 3 m off
    // the next; on the right (20, 0, 0) is 3.5 m off. In the clamped case (-2, 0, 0) is on the
    // infinite line but 2 m before the segment's start, which is over the 1.5 m tolerance.
    const Case kCases[] = {
        {"empty", {}, {}},
        {"two points, even equal", {{1, 1, 1}, {1, 1, 1}}, {{1, 1, 1}, {1, 1, 1}}},
        {"straight line", {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {10, 0, 0}}, {{0, 0, 0}, {10, 0, 0}}},
        {"1.4 m off is dropped", {{0, 0, 0}, {5, 1.4f, 0}, {10, 0, 0}}, {{0, 0, 0}, {10, 0, 0}}},
        {"1.6 m off is kept", {{0, 0, 0}, {5, 0, 1.6f}, {10, 0, 0}}, {{0, 0, 0}, {5, 0, 1.6f}, {10, 0, 0}}},
        {"projection clamped to the segment",
         {{0, 0, 0}, {-2, 0, 0}, {10, 0, 0}},
         {{0, 0, 0}, {-2, 0, 0}, {10, 0, 0}}},
        {"zero-length chord measures from its start",
         {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}},
         {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}}},
        {"both sides of the farthest point, in order",
         {{0, 0, 0}, {5, 0, 3}, {10, 0, 0}, {15, 0, 10}, {20, 0, 0}, {25, 0, 0}},
         {{0, 0, 0}, {5, 0, 3}, {10, 0, 0}, {15, 0, 10}, {20, 0, 0}, {25, 0, 0}}},
        {"duplicate last point is dropped",
         {{0, 0, 0}, {50, 0, 0}, {100, 0, 0}, {100, 0, 0}},
         {{0, 0, 0}, {100, 0, 0}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(geo::osm::simplify(c.points), c.kept);
    }
}

}  // namespace

namespace {

using geo::osm::chain;
using geo::osm::clip_to_square;
using Pieces = std::vector<std::vector<Vec2>>;

TEST(OsmSimplify, EqualDistancesKeepTheLaterPoint) {
    // (3, 2) and (6, 2) both lie 2 m off the chord; the later one is kept and
    // (3, 2) then lies within 1.5 m of (0, 0)-(6, 2).
    const std::vector<Vec3> pts{{0, 0, 0}, {3, 2, 0}, {6, 2, 0}, {9, 0, 0}};
    // Keeping (3, 2) first would leave (6, 2) just 0.95 m off the chord from there to (9, 0), so
    // the surviving point shows which of the two equals was chosen.
    EXPECT_EQ(geo::osm::simplify(pts), (std::vector<Vec3>{{0, 0, 0}, {6, 2, 0}, {9, 0, 0}}));
}

TEST(OsmSimplify, Examples) {
    std::vector<Vec3> line;
    for (int i = 0; i < 100; ++i) line.push_back({float(i), 0, 0});
    EXPECT_EQ(geo::osm::simplify(line), (std::vector<Vec3>{{0, 0, 0}, {99, 0, 0}}));
    // A point exactly at the tolerance is dropped; 1.5 is exact in float, so rounding does not
    // blur the case.
    EXPECT_EQ(geo::osm::simplify({{0, 0, 0}, {5, 1.5f, 0}, {10, 0, 0}}),
              (std::vector<Vec3>{{0, 0, 0}, {10, 0, 0}}));
    EXPECT_EQ(geo::osm::simplify({{0, 0, 0}, {5, 1.6f, 0}, {10, 0, 0}}).size(), 3u);
    // Coinciding ends measure from that point: the farthest point goes first.
    EXPECT_EQ(geo::osm::simplify({{0, 0, 0}, {4, 0, 0}, {20, 0, 0}, {4, 0, 1}, {0, 0, 0}}),
              (std::vector<Vec3>{{0, 0, 0}, {20, 0, 0}, {0, 0, 0}}));
}

TEST(OsmClip, Examples) {
    struct Case {
        const char* name;
        std::vector<Vec2> points;
        float h;
        Pieces pieces;
    };
    // The second line leaves between (5, 0) and (5, 20) and returns between (-5, 20) and (-5, 5),
    // so it gives two pieces with the crossings (5, 10) and (-5, 10) added. The border counts as
    // inside, but a piece needs two points: the line that meets the square at (10, 10) alone gives
    // nothing.
    const Case cases[] = {
        {"through the middle", {{-20, 0}, {0, 0}, {20, 0}}, 10, {{{-10, 0}, {0, 0}, {10, 0}}}},
        {"out and back in",
         {{-5, 0}, {5, 0}, {5, 20}, {-5, 20}, {-5, 5}},
         10,
         {{{-5, 0}, {5, 0}, {5, 10}}, {{-5, 10}, {-5, 5}}}},
        {"entirely outside", {{20, 20}, {30, 20}, {30, -30}}, 10, {}},
        {"one point", {{0, 0}}, 10, {}},
        {"along the border x = h", {{10, -5}, {10, 5}}, 10, {{{10, -5}, {10, 5}}}},
        {"touching a corner only", {{0, 20}, {20, 0}}, 10, {}},
        {"a repeated point inside", {{0, 0}, {1, 1}, {1, 1}, {2, 0}}, 10, {{{0, 0}, {1, 1}, {1, 1}, {2, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clip_to_square(c.points, c.h), c.pieces);
    }
}

TEST(OsmClip, BorderCrossingsStayOnTheSquare) {
    // Segments whose a + t d rounds to just outside the square.
    const float h = 2048;
    const std::vector<Vec2> segments[] = {
        {{-5232.14502f, 1111.31714f}, {687.848877f, -1773.2865f}},
        {{458029.188f, 2565.05151f}, {-417248.688f, -913.404846f}},
        {{7125.34326f, 2651.02173f}, {-8350.04688f, -721.180176f}},
        {{-514562.344f, 52.7325859f}, {218724.203f, -1706.09839f}},
    };
    for (const auto& seg : segments) {
        const Pieces pieces = clip_to_square(seg, h);
        ASSERT_EQ(pieces.size(), 1u);
        for (Vec2 q : pieces[0]) {
            // There is no slack here: a crossing one float step beyond 2048 fails.
            EXPECT_LE(std::fabs(q.x), h) << q.x;
            EXPECT_LE(std::fabs(q.z), h) << q.z;
        }
    }
}

// A reproducible wandering polyline.
std::vector<Vec2> wander(uint32_t seed, int n, float step) {
    std::vector<Vec2> pts;
    Vec2 p{0, 0};
    uint32_t s = seed;
    auto next = [&] {
        // Unsigned arithmetic wraps by definition, so a seed repeats its walk. The top 24 bits fit
        // a float exactly, which puts the result in [-0.5, 0.5).
        s = s * 1664525u + 1013904223u;
        return float(s >> 8) / float(1 << 24) - 0.5f;
    };
    for (int i = 0; i < n; ++i) {
        pts.push_back(p);
        // Braces evaluate the two calls from left to right, so x gets the first number and z the
        // second. Neither coordinate moves by more than step / 2.
        p = p + Vec2{next(), next()} * step;
    }
    return pts;
}

TEST(OsmClip, PiecesLieInsideInOrderWithUnchangedInnerPoints) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<Vec2> pts = wander(seed, 200, 12.0f);
        const float h = 25.0f;
        size_t from = 0;  // inner points appear in input order
        for (const auto& piece : clip_to_square(pts, h)) {
            ASSERT_GE(piece.size(), 2u);
            for (Vec2 q : piece) {
                EXPECT_LE(std::fabs(q.x), h * (1 + 1e-6f));
                EXPECT_LE(std::fabs(q.z), h * (1 + 1e-6f));
                // A point on the border may be a computed crossing that the input does not hold,
                // so just the strictly inner points are looked up. Searching from the last match
                // on makes a point that comes too early in the input fail.
                if (std::fabs(q.x) < h && std::fabs(q.z) < h) {
                    auto it = std::find(pts.begin() + std::ptrdiff_t(from), pts.end(), q);
                    ASSERT_NE(it, pts.end()) << "an inner point is an input point";
                    from = size_t(it - pts.begin());
                }
            }
        }
    }
}

TEST(OsmSimplify, DroppedPointsLieNearTheirKeptSegment) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::vector<Vec3> pts;
        for (Vec2 p : wander(seed, 300, 3.0f)) pts.push_back({p.x, 0.3f * p.z, p.z});
        const std::vector<Vec3> kept = geo::osm::simplify(pts);
        ASSERT_EQ(kept.front(), pts.front());
        ASSERT_EQ(kept.back(), pts.back());
        // kept[k] to kept[k + 1] is the segment that stands for the points now being read. Meeting
        // kept[k + 1] moves on to the next segment, so a dropped point is measured against the
        // segment that replaced it and not against the nearest one.
        size_t k = 0;
        for (size_t i = 0; i < pts.size(); ++i) {
            if (k + 1 < kept.size() && pts[i] == kept[k + 1] && i > 0) {
                ++k;
                continue;
            }
            if (pts[i] == kept[k]) continue;
            const Vec3 a = kept[k], b = kept[k + 1], ab = b - a;
            const float t = num::clamp(num::dot(pts[i] - a, ab) / num::dot(ab, ab), 0.0f, 1.0f);
            EXPECT_LE(num::distance(pts[i], a + ab * t), 1.5f + 1e-4f);
        }
    }
}

// ---------------------------------------------------------------- road from ways

TEST(OsmRoad, WidthsByClass) {
    const std::pair<const char*, float> cases[] = {
        {"motorway", 12}, {"raceway", 12}, {"trunk", 10}, {"primary", 9}, {"secondary", 8},
        {"tertiary", 7},  {"service", 5},  {"track", 4},  {"minor", 6},   {"path", 6},
    };
    for (const auto& [cls, w] : cases) EXPECT_EQ(geo::osm::road_width(cls), w) << cls;
}

TEST(OsmRoad, ChainJoinsLinesEndToEnd) {
    struct Case {
        const char* name;
        Pieces lines;
        std::vector<Vec2> joined;
    };
    // A next line that starts 0.5 m away loses its first point, as 10.5 does here, while at
    // exactly 1 m both points stay. The first line may be turned round to face the second, but a
    // line on its own is left as it was.
    const Case cases[] = {
        {"second line starts within 1 m",
         {{{0, 0}, {10, 0}}, {{10.5f, 0}, {20, 0}}},
         {{0, 0}, {10, 0}, {20, 0}}},
        {"second line reversed first",
         {{{0, 0}, {10, 0}}, {{20, 0}, {10.5f, 0}}},
         {{0, 0}, {10, 0}, {20, 0}}},
        {"first line reversed towards the next; exactly 1 m is kept",
         {{{10, 0}, {0, 0}}, {{11, 0}, {20, 0}}},
         {{0, 0}, {10, 0}, {11, 0}, {20, 0}}},
        {"empty lines are skipped", {{}, {{0, 0}, {5, 0}}, {}, {{5, 0}, {9, 0}}}, {{0, 0}, {5, 0}, {9, 0}}},
        {"one line keeps its direction", {{{3, 3}, {0, 0}}}, {{3, 3}, {0, 0}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chain(c.lines), c.joined);
    }
}

terrain::Heightfield plane(float slope_x) {
    // 201 samples 2 m apart span -200 to 200 on both axes. The height is slope_x times x whatever
    // z is, so sample 100 lies at x = 0 with height 0.
    return terrain::Heightfield::from_fn({-200, -200}, 201, 201, 2.0f, [&](uint64_t i, uint64_t) {
        return slope_x * (-200.0f + 2.0f * float(i));
    });
}

TEST(OsmRoad, ClosedWhenTheEndsLieWithin30m) {
    const terrain::Heightfield flat = plane(0);
    struct Case {
        float gap;
        size_t n;
        bool closed;
    };
    for (const Case c : {Case{29.9f, 3, true}, Case{30.0f, 3, false}, Case{29.9f, 2, false}}) {
        SCOPED_TRACE(c.gap);
        // The far middle point leaves the gap between the ends as it is and makes the chain three
        // points long. Two points stay open even 29.9 m apart.
        std::vector<Vec2> pts{{0, 0}, {50, 60}, {c.gap, 0}};
        if (c.n == 2) pts = {{0, 0}, {c.gap, 0}};
        EXPECT_EQ(geo::osm::road_from_chain(pts, flat, 7.0f).closed, c.closed);
    }
}

TEST(OsmRoad, ControlPointsOfAnOpenAndAClosedChain) {
    const terrain::Heightfield flat = plane(0);
    // Two points 10 m apart on flat ground: an open road of two points.
    doc::Road two = geo::osm::road_from_chain({{0, 0}, {10, 0}}, flat, 8.0f);
    EXPECT_FALSE(two.closed);
    ASSERT_EQ(two.points.size(), 2u);
    EXPECT_EQ(two.points[0].pos, (Vec3{0, 0, 0}));
    EXPECT_EQ(two.points[1].pos, (Vec3{10, 0, 0}));

    // A square loop whose last point lies 0.6 m from the first: dropped, the
    // closed flag closes the loop.
    doc::Road loop =
        geo::osm::road_from_chain({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0.6f}}, flat, 9.0f);
    EXPECT_TRUE(loop.closed);
    ASSERT_EQ(loop.points.size(), 4u);
    // A chain's (x, z) becomes (x, height, z), so (0, 100) on flat ground turns into (0, 0, 100).
    EXPECT_EQ(loop.points[3].pos, (Vec3{0, 0, 100}));
    for (const doc::CtrlPt& p : loop.points) {
        EXPECT_EQ(p.width, 9.0f);
        EXPECT_EQ(p.bank_deg, 0.0f);
        EXPECT_FALSE(p.style);
    }
    EXPECT_EQ(loop.kind, doc::RoadKind::Main);
    EXPECT_EQ(loop.profile, doc::Profile{});

    EXPECT_TRUE(geo::osm::road_from_chain({}, flat, 6).points.empty());
    EXPECT_EQ(geo::osm::road_from_chain({{5, 5}}, flat, 6).points.size(), 1u);
}

TEST(OsmRoad, SmoothingKeepsAnEvenSlopeAndTheGradeLimitMakesARamp) {
    std::vector<float> s, h, steep;
    for (int i = 0; i <= 100; ++i) {
        s.push_back(2.0f * float(i));
        h.push_back(0.1f * s.back() + 4.0f);
        steep.push_back(0.3f * s.back() + 4.0f);
    }
    const std::vector<float> smooth = geo::osm::smooth_along(s, h, false, 0);
    // The slope must survive at the ends too, where neighbours lie on one side. A plain mean would
    // not do: the first two heights, 4.0 and 4.2, would give 4.1 at the start.
    for (size_t i = 0; i < h.size(); ++i) EXPECT_NEAR(smooth[i], h[i], 1e-3f) << i;

    geo::osm::cap_grade(steep, s, false, 0);
    // The first height stays and later ones come down to the limit of 17 %: at 200 m the height
    // falls from 64 m to 38 m.
    for (size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(steep[i], 4.0f + 0.17f * s[i], 1e-3f) << i;

    // Through the whole road: a 30 % slope along x becomes a 17 % ramp from
    // the first point's height.
    const doc::Road road = geo::osm::road_from_chain({{-150, 0}, {150, 0}}, plane(0.3f), 6);
    ASSERT_GE(road.points.size(), 2u);
    const float y0 = road.points.front().pos.y;
    for (const doc::CtrlPt& p : road.points) EXPECT_NEAR(p.pos.y, y0 + 0.17f * (p.pos.x + 150.0f), 0.6f);
    EXPECT_NEAR(road.points.back().pos.y - y0, 0.17f * 300.0f, 0.6f);
}

TEST(OsmRoad, GradeLimitHoldsOnRoughProfiles) {
    auto check = [](const std::vector<float>& s, std::vector<float> h, bool closed, float loop) {
        // h is the lambda's own copy, since cap_grade changes its argument in place. The cap runs
        // after the smoothing because its limit is what the loop below checks.
        h = geo::osm::smooth_along(s, h, closed, loop);
        geo::osm::cap_grade(h, s, closed, loop);
        for (size_t i = 0; i + 1 < s.size(); ++i)
            EXPECT_LE(std::fabs(h[i + 1] - h[i]), 0.17f * (s[i + 1] - s[i]) + 1e-4f) << i;
        if (closed) {
            EXPECT_LE(std::fabs(h.back() - h.front()), 0.17f * (loop - s.back()) + 1e-4f);
        }
    };
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        // Open: uneven spacing, rough heights.
        const std::vector<Vec2> walk = wander(seed, 400, 4.0f);
        std::vector<float> s{0}, h;
        // The added 0.5 m keeps s strictly rising even where the walk is at x = 0.
        for (size_t i = 1; i < walk.size(); ++i) s.push_back(s.back() + std::fabs(walk[i].x) + 0.5f);
        for (const Vec2& p : walk) h.push_back(40.0f * p.z);
        check(s, h, false, 0);
        // Closed: steep hills around a loop, the closing segment 1.5 m.
        const float loop = s.back() + 1.5f;
        // seed % 5 + 2 gives 2 to 6 whole waves round the loop, so the hills meet at the join. The
        // closing segment of 1.5 m allows a rise of 0.255 m.
        for (size_t i = 0; i < s.size(); ++i)
            h[i] =
                12.0f * std::sin(2.0f * num::kPi * float(seed % 5 + 2) * s[i] / loop) + std::sin(3.7f * s[i]);
        check(s, h, true, loop);
    }
}

TEST(OsmRoad, ClosedSmoothingWrapsRoundTheLoop) {
    // Heights rising evenly along a loop except for the join: the points next
    // to the join see both sides, so their values pull towards each other.
    std::vector<float> s, h;
    for (int i = 0; i < 50; ++i) {
        s.push_back(2.0f * float(i));
        // The height jumps by 10 m between points 24 and 25, and again where the loop returns from
        // 98 m to its start. With a loop length of 100 m the closing segment is 2 m, like the
        // others.
        h.push_back(i < 25 ? 0.0f : 10.0f);
    }
    const std::vector<float> open = geo::osm::smooth_along(s, h, false, 0);
    const std::vector<float> loop = geo::osm::smooth_along(s, h, true, 100.0f);
    EXPECT_NEAR(open[0], 0.0f, 1e-4f) << "no neighbour beyond the start of an open line";
    EXPECT_GT(loop[0], 1.0f) << "the end of the loop is near its start";
    EXPECT_LT(loop[49], 9.0f);
    EXPECT_NEAR(loop[12], open[12], 1e-3f) << "far from the join nothing changes";
}

}  // namespace
