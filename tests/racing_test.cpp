#include "racing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Samples through `pts` (level road, no bank), all `width` wide: tangents
// from the neighbours (wrapped on a loop), side to the left of travel.
std::vector<road::Sample> samples_of(const std::vector<Vec3>& pts, float width, bool closed) {
    std::vector<road::Sample> out(pts.size());
    const size_t n = pts.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t a = closed ? (i + n - 1) % n : (i == 0 ? 0 : i - 1);
        const size_t b = closed ? (i + 1) % n : (i + 1 == n ? i : i + 1);
        road::Sample& s = out[i];
        s.pos = pts[i];
        s.tangent = num::normalize_or_zero(pts[b] - pts[a]);
        s.side = num::normalize_or_zero(Vec3{s.tangent.z, 0, -s.tangent.x});
        s.up = num::cross(s.tangent, s.side);
        s.width = width;
        s.s = float(i);
    }
    return out;
}

// A circle of radius r around the origin, `count` points clockwise
// on the map (x east, z south).
std::vector<Vec3> circle(float r, size_t count) {
    std::vector<Vec3> pts;
    for (size_t i = 0; i < count; ++i) {
        const float a = 2.0f * num::kPi * float(i) / float(count);
        pts.push_back({r * std::cos(a), 0, r * std::sin(a)});
    }
    return pts;
}

std::vector<Vec3> straight(size_t count) {
    std::vector<Vec3> pts;
    for (size_t i = 0; i < count; ++i) pts.push_back({float(i), 0, 0});
    return pts;
}

// An S-bend 1 m apart: 60 m straight, a left and a right arc of 40 m radius
// through 90 degrees each, 60 m straight.
std::vector<Vec3> s_bend() {
    std::vector<Vec3> pts;
    Vec2 p{0, 0};
    float heading = 0;  // radians from east towards north (-z)
    auto walk = [&](size_t metres, float turn_per_m) {
        for (size_t i = 0; i < metres; ++i) {
            pts.push_back({p.x, 0, p.z});
            heading += turn_per_m;
            p = p + Vec2{std::cos(heading), -std::sin(heading)};
        }
    };
    const size_t arc = size_t(std::lround(40.0 * num::kPi / 2));
    walk(60, 0);
    walk(arc, 1.0f / 40);
    walk(arc, -1.0f / 40);
    walk(61, 0);
    return pts;
}

// Summed squared second differences of a polyline in the ground plane.
float bending(const std::vector<Vec3>& p) {
    float sum = 0;
    for (size_t i = 1; i + 1 < p.size(); ++i) {
        const Vec2 dd = num::xz(p[i - 1]) - 2.0f * num::xz(p[i]) + num::xz(p[i + 1]);
        sum += num::dot(dd, dd);
    }
    return sum;
}

TEST(RacingLine, CircleTwoMetresWideStaysOnTheCentreline) {
    const auto s = samples_of(circle(50, 314), 2, true);
    const racing::Line l = racing::line(s, true);
    ASSERT_EQ(l.points.size(), s.size());
    ASSERT_EQ(l.radii.size(), s.size());
    ASSERT_EQ(l.speeds.size(), s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(l.offsets[i], 0.0f) << i;
        EXPECT_EQ(l.points[i], s[i].pos) << i;
        EXPECT_NEAR(l.radii[i], 50.0f, 0.05f) << i;
        EXPECT_NEAR(l.speeds[i], 24.26f, 0.02f) << i;
    }
}

TEST(RacingLine, WideCircleMovesTheWholeLoopToTheInsideBound) {
    // note: shows the update and the fill wrap round the start: the line
    // hugs the inner bound (half of 12 m less 1 m) there too, where an open
    // line would keep its end on the centreline.
    const auto s = samples_of(circle(50, 314), 12, true);
    const racing::Line l = racing::line(s, true);
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_NEAR(num::length(num::xz(l.points[i])), 45.0f, 0.05f) << i;
        EXPECT_NEAR(std::fabs(l.offsets[i]), 5.0f, 0.05f) << i;
        EXPECT_NEAR(l.radii[i], 45.0f, 1.0f) << i;
    }
}

TEST(RacingLine, StraightRoadIsStraightAtTopSpeed) {
    const auto s = samples_of(straight(200), 12, false);
    const racing::Line l = racing::line(s, false);
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(l.offsets[i], 0.0f) << i;
        EXPECT_EQ(l.radii[i], 10000.0f) << i;
        EXPECT_EQ(l.speeds[i], 80.0f) << i;
    }
}

TEST(RacingLine, FewSamplesOrNarrowRoadsGiveTheCentreline) {
    struct Case {
        const char* name;
        std::vector<Vec3> pts;
        float width;
        bool closed;
    };
    const auto bend = s_bend();
    const Case kCases[] = {
        {"four samples, open", {bend[0], bend[70], bend[110], bend[160]}, 12, false},
        {"four samples, closed", circle(20, 4), 12, true},
        {"one sample", {{3, 1, 4}}, 12, false},
        {"two metres wide", bend, 2, false},
        {"narrower than two metres", bend, 1.5f, false},
        {"two metres wide, closed", circle(30, 200), 2, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto s = samples_of(c.pts, c.width, c.closed);
        const racing::Line l = racing::line(s, c.closed);
        ASSERT_EQ(l.offsets.size(), s.size());
        ASSERT_EQ(l.radii.size(), s.size());
        ASSERT_EQ(l.speeds.size(), s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            EXPECT_EQ(l.offsets[i], 0.0f);
            EXPECT_EQ(l.points[i], s[i].pos);
            EXPECT_GT(l.radii[i], 0.0f);
            EXPECT_GT(l.speeds[i], 0.0f);
        }
    }
    EXPECT_EQ(racing::line({}, true), racing::Line{});
}

TEST(RacingLine, SBendUsesTheRoadWithinItsBoundsAndBendsLess) {
    const auto pts = s_bend();
    const auto s = samples_of(pts, 12, false);
    const racing::Line l = racing::line(s, false);
    EXPECT_EQ(l.offsets.front(), 0.0f);
    EXPECT_EQ(l.offsets.back(), 0.0f);
    float widest = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        ASSERT_LE(std::fabs(l.offsets[i]), 5.0f) << i;
        widest = std::fmax(widest, std::fabs(l.offsets[i]));
        EXPECT_LE(l.radii[i], 10000.0f);
        EXPECT_LE(l.speeds[i], 80.0f);
    }
    EXPECT_GT(widest, 4.0f);
    EXPECT_LT(bending(l.points), 0.5f * bending(pts));
    // The line straightens the bends: its tightest radius beats the road's 40 m.
    float tightest = 10000;
    for (float r : l.radii) tightest = std::fmin(tightest, r);
    EXPECT_GT(tightest, 42.0f);
}

TEST(RacingLine, OpenEndsStayOnTheCentrelineAtEveryLevel) {
    // 37 samples: the end is no multiple of 16, 8 or 4, so every level adds it.
    const auto pts = circle(20, 40);
    const std::vector<Vec3> arc(pts.begin(), pts.begin() + 37);
    const auto s = samples_of(arc, 10, false);
    const racing::Line l = racing::line(s, false);
    EXPECT_EQ(l.offsets.front(), 0.0f);
    EXPECT_EQ(l.offsets.back(), 0.0f);
    EXPECT_NE(l.offsets[18], 0.0f);
    // Repeated end points make zero-area triangles: straight.
    EXPECT_EQ(l.radii.front(), 10000.0f);
    EXPECT_EQ(l.radii.back(), 10000.0f);
}

TEST(Radii, ThreePointLinesOpenAndClosed) {
    // A right triangle with legs 3 and 4: its circumradius is 2.5.
    const std::vector<Vec3> tri = {{0, 0, 0}, {3, 7, 0}, {3, -2, 4}};
    const auto closed = racing::radii(tri, true);
    const auto open = racing::radii(tri, false);
    ASSERT_EQ(closed.size(), 3u);
    ASSERT_EQ(open.size(), 3u);
    for (float r : closed) EXPECT_NEAR(r, 2.5f, 1e-5f);
    EXPECT_EQ(open[0], 10000.0f);
    EXPECT_NEAR(open[1], 2.5f, 1e-5f);
    EXPECT_EQ(open[2], 10000.0f);
    EXPECT_TRUE(racing::radii({}, true).empty());
    // A huge circle caps at 10000.
    const auto big = racing::radii(circle(50000, 64), true);
    for (float r : big) EXPECT_EQ(r, 10000.0f);
}

TEST(SpeedProfile, NeighbourLimitsCapsAndTheStartLine) {
    // 50 points 50 m apart round a loop (the radii say straight); a 10 m/s
    // cap at point 1, a NaN cap at point 30.
    const size_t n = 50;
    const std::vector<Vec3> pts = circle(398, n);
    const std::vector<float> r(n, 10000.0f);
    std::vector<float> caps(n, 80.0f);
    caps[1] = 10.0f;
    caps[30] = std::numeric_limits<float>::quiet_NaN();
    const float d = num::distance(pts[0], pts[1]);

    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        const auto v = racing::speed_profile(pts, r, closed, caps);
        ASSERT_EQ(v.size(), n);
        EXPECT_EQ(v[1], 10.0f);
        EXPECT_FLOAT_EQ(v[0], std::sqrt(100.0f + 20 * d));
        EXPECT_FLOAT_EQ(v[2], std::sqrt(100.0f + 12 * num::distance(pts[1], pts[2])));
        EXPECT_EQ(v[30], 80.0f);  // the NaN cap is ignored
        const size_t pairs = closed ? n : n - 1;
        for (size_t i = 0; i < pairs; ++i) {
            const size_t j = (i + 1) % n;
            const float dij = num::distance(pts[i], pts[j]);
            EXPECT_LE(v[j], std::sqrt(v[i] * v[i] + 12 * dij) * (1 + 1e-6f)) << i;
            EXPECT_LE(v[i], std::sqrt(v[j] * v[j] + 20 * dij) * (1 + 1e-6f)) << i;
        }
        if (closed) {
            // The slow corner after the start brakes the end of the lap.
            EXPECT_FLOAT_EQ(v[n - 1], std::sqrt(v[0] * v[0] + 20 * num::distance(pts[n - 1], pts[0])));
        } else {
            EXPECT_EQ(v[n - 1], 80.0f);
        }
    }

    // Curve speed: 1.2 g on the radius, never above 80.
    const std::vector<Vec3> two = {{0, 0, 0}, {1000, 0, 0}};
    const auto curve =
        racing::speed_profile(two, std::vector<float>{50, 10000}, false, std::vector<float>{80, 80});
    EXPECT_FLOAT_EQ(curve[0], std::sqrt(11.772f * 50));
    EXPECT_EQ(curve[1], 80.0f);
    EXPECT_EQ(racing::speed_profile(std::vector<Vec3>{{1, 2, 3}}, std::vector<float>{2}, true,
                                    std::vector<float>{3}),
              std::vector<float>{3});
}

}  // namespace
