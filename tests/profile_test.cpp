// The profile trace (heights, ground, gradients, banking, handles) and the
// smoothing of control-point heights.
#include "profile.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The fields of a control point are position, width, banking in degrees and a last member left
// empty. The width is fixed at 10, and `bank` goes to each point, so the road is banked evenly
// along its length.
doc::Road road_of(std::vector<Vec3> pts, bool closed = false, float bank = 0) {
    doc::Road r;
    r.closed = closed;
    for (Vec3 p : pts) r.points.push_back({p, 10, bank, {}});
    return r;
}

// Two samples a side, 2000 apart from (-1000, -1000), span -1000 to 1000 in x and z. The roads in
// these tests lie well inside that square, so ground lookups stay clear of the edge.
terrain::Heightfield flat(float h) {
    terrain::Heightfield hf;
    hf.nx = hf.nz = 2;
    hf.origin = {-1000, -1000};
    hf.spacing = 2000;
    hf.heights.assign(4, h);
    return hf;
}

TEST(ProfileSmooth, Table) {
    struct Case {
        const char* name;
        std::vector<float> heights;
        size_t first, last;
        bool closed;
        std::vector<float> want;
    };
    // The wanted heights equal three passes in which a point becomes a quarter of each neighbour
    // plus half of itself. In the first row the peak goes 10, 5, 3.75, 3.125. The two ends of an
    // open road stay fixed, and a closed road wraps round. A `last` past the end is cut back to
    // the last point.
    const Case cases[] = {
        {"open, whole range", {0, 0, 10, 0, 0}, 0, 4, false, {0, 2.1875f, 3.125f, 2.1875f, 0}},
        {"closed, ends are neighbours", {0, 0, 3}, 0, 2, true, {0.984375f, 0.984375f, 1.03125f}},
        {"open, only the first point", {0, 5, 0}, 0, 0, false, {0, 5, 0}},
        {"under three points", {0, 10}, 0, 1, true, {0, 10}},
        {"range past the end", {0, 0, 10, 0, 0}, 3, 99, false, {0, 0, 10, 4.375f, 0}},
        {"reversed range", {0, 0, 10, 0, 0}, 3, 1, false, {0, 0, 10, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<doc::CtrlPt> pts;
        for (size_t i = 0; i < c.heights.size(); ++i)
            pts.push_back({{float(i) * 7, c.heights[i], 3}, 9, 2, {}});
        profile::smooth_heights(pts, c.first, c.last, c.closed);
        ASSERT_EQ(pts.size(), c.want.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            EXPECT_FLOAT_EQ(pts[i].pos.y, c.want[i]) << i;
            // Only heights change.
            EXPECT_EQ(pts[i].pos.x, float(i) * 7);
            EXPECT_EQ(pts[i].pos.z, 3);
            EXPECT_EQ(pts[i].width, 9);
            EXPECT_EQ(pts[i].bank_deg, 2);
        }
    }
}

TEST(ProfileTrace, ListsFollowTheSamples) {
    const doc::Road r = road_of({{0, 0, 0}, {40, 2, 30}, {90, 1, 10}}, false, 10);
    const profile::Trace t = profile::trace(r, flat(-3));
    const size_t n = t.samples.size();
    // The chords measure about 50 m and 54 m, and samples lie at most 1 m apart, so fewer than 100
    // would mean a gap.
    ASSERT_GT(n, 100u);
    ASSERT_EQ(t.heights.size(), n);
    ASSERT_EQ(t.ground.size(), n);
    ASSERT_EQ(t.grades.size(), n);
    ASSERT_EQ(t.banks.size(), n);
    EXPECT_EQ(t.length, t.samples.back().s);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(t.heights[i], t.samples[i].pos.y);
        EXPECT_EQ(t.ground[i], -3);
        EXPECT_NEAR(t.banks[i], 10, 0.05f);  // the slope tilts the side a little
        if (i) {
            EXPECT_LE(t.samples[i].s - t.samples[i - 1].s, 1.0f + 1e-4f);
        }
    }
    // The window shrinks at both ends: the first gradient spans samples 0..5.
    auto grade = [&](size_t lo, size_t hi) {
        // Rise over distance along the road, in percent. The window reaches five samples to either
        // side and is cut at the ends, so sample 3 uses 0 to 8.
        return (t.heights[hi] - t.heights[lo]) / (t.samples[hi].s - t.samples[lo].s) * 100;
    };
    EXPECT_FLOAT_EQ(t.grades[0], grade(0, 5));
    EXPECT_FLOAT_EQ(t.grades[3], grade(0, 8));
    EXPECT_FLOAT_EQ(t.grades[50], grade(45, 55));
    EXPECT_FLOAT_EQ(t.grades[n - 1], grade(n - 6, n - 1));
}

TEST(ProfileTrace, Gradients) {
    // Flat gives exactly 0; rising 3 m for every 5 m along the road gives 60.
    const profile::Trace level = profile::trace(road_of({{0, 0, 0}, {50, 0, 0}}), flat(0));
    for (float g : level.grades) EXPECT_EQ(g, 0.0f);
    // The road is 50 m long and climbs 30 m, giving 60. Dividing by the 40 m of horizontal
    // distance would give 75 instead.
    const profile::Trace slope = profile::trace(road_of({{0, 0, 0}, {40, 30, 0}}), flat(0));
    // Without this check an empty list would pass the loop below.
    ASSERT_FALSE(slope.grades.empty());
    for (float g : slope.grades) EXPECT_NEAR(g, 60, 0.01f);
}

TEST(ProfileTrace, Handles) {
    using H = std::vector<size_t>;
    struct Case {
        const char* name;
        doc::Road road;
        H points;  // control points of the handles, in order
    };
    const Case cases[] = {
        {"open road: the last point ends the road",
         road_of({{0, 0, 0}, {50, 0, 0}, {100, 0, 20}}),
         {0, 1, 2}},
        {"closed road: the starts of its segments",
         road_of({{0, 0, 0}, {50, 0, 0}, {30, 0, 50}}, true),
         {0, 1, 2}},
        {"one segment", road_of({{0, 0, 0}, {50, 0, 0}}), {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const profile::Trace t = profile::trace(c.road, flat(0));
        H got;
        for (const profile::Handle& h : t.handles) got.push_back(h.point);
        EXPECT_EQ(got, c.points);
        ASSERT_FALSE(t.handles.empty());
        EXPECT_EQ(t.handles[0].s, 0);
        for (const profile::Handle& h : t.handles) {
            // On an open road no segment starts at the last point, so its handle has no sample of
            // its own to look up and sits at the full length.
            if (h.point + 1 == c.road.points.size() && !c.road.closed) {
                EXPECT_EQ(h.s, t.length);
                continue;
            }
            // The handle sits on the first sample of its point's segment.
            const size_t k = profile::sample_at(t, h.s);
            EXPECT_EQ(t.samples[k].ctrl, h.point);
            // Sample 0 has no predecessor. Elsewhere the sample before must belong to another
            // point, which proves that `k` is the first of its segment.
            if (k) {
                EXPECT_NE(t.samples[k - 1].ctrl, h.point);
            }
        }
    }
}

TEST(ProfileTrace, UnderTwoPointsIsEmpty) {
    // The third road has two points only 0.2 m apart, which leave no usable segment, so it must
    // come out as empty as a road with one point.
    for (const doc::Road& r : {road_of({}), road_of({{3, 4, 5}}), road_of({{3, 4, 5}, {3.2f, 4, 5}})}) {
        const profile::Trace t = profile::trace(r, flat(0));
        EXPECT_TRUE(t.samples.empty() && t.heights.empty() && t.ground.empty() && t.grades.empty() &&
                    t.banks.empty() && t.handles.empty());
        EXPECT_EQ(t.length, 0);
        // The answer for an empty trace is 0, which is not a valid index there, so callers have to
        // check for samples first.
        EXPECT_EQ(profile::sample_at(t, 5), 0u);
    }
}

}  // namespace
