/*
 * Checks lap::lap, which turns a document's roads and one layout into a drivable lap or an error
 * message. The tests assemble a doc::Doc from small road builders, give it one sample list per
 * road (from road::sample or written by hand), and call lap::lap with a layout naming the
 * shortcuts to take. They then compare the error text, or the lap's samples, the source each
 * sample came from and the skipped stretches. Source and skip entries refer to roads by index, so
 * the order in which a test puts roads into the document decides the expected numbers.
 */
#include "lap.hpp"

#include "road.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using doc::RoadKind;

// Gives every control point the same width. The default of 10 matters to the reach cases: two such
// roads have half widths of 5 m each, so a shortcut end may lie up to about 10 m from the main
// road.
doc::Road make_road(RoadKind kind, bool closed, std::vector<Vec3> pts, float width = 10.f) {
    doc::Road r;
    r.kind = kind;
    r.closed = closed;
    for (Vec3 p : pts) r.points.push_back({p, width, 0.f, {}});
    return r;
}

// Pushes one list per road without leaving any out, so out[i] belongs to d.roads[i] and the road
// indexes in a lap can be used directly on the result.
std::vector<std::vector<road::Sample>> sample_all(const doc::Doc& d) {
    std::vector<std::vector<road::Sample>> out;
    for (const auto& r : d.roads) out.push_back(road::sample(r, 1.f));
    return out;
}

// For tests that look only at the outcome. Tests that compare a lap with the road samples keep
// their own sample_all result and call lap::lap themselves.
Result<lap::Lap> lap_of(const doc::Doc& d, const doc::Layout& layout) { return lap::lap(d, sample_all(d), layout); }

// Shortcuts are indexes into the document's whole road list, not a count among shortcuts. An empty
// name makes the error messages say "this layout" instead of quoting a name.
doc::Layout layout_of(std::vector<uint64_t> shortcuts, std::string name = "", float start_m = 0.f) {
    doc::Layout l;
    l.name = std::move(name);
    l.shortcuts = std::move(shortcuts);
    l.start_m = start_m;
    return l;
}

// An open straight main road 300 m east along z = 0, 10 m wide: sample i lies
// at x = i.
doc::Road straight_main() { return make_road(RoadKind::Main, false, {{0, 0, 0}, {100, 0, 0}, {200, 0, 0}, {300, 0, 0}}); }

// A closed circle of `points` control points, radius r, counter-clockwise on
// the map from angle 0 (x = r, z = 0).
doc::Road circle(float r, int points, RoadKind kind = RoadKind::Main) {
    std::vector<Vec3> pts;
    for (int i = 0; i < points; ++i) {
        // The angle stops one step short of a full turn, so the first point is not repeated at the
        // end; the closed flag joins the two. With 16 points the last one lies at 337.5 degrees.
        const float a = 2.f * num::kPi * float(i) / float(points);
        pts.push_back({r * std::cos(a), 0, r * std::sin(a)});
    }
    return make_road(kind, true, pts);
}

// Uses the same formula as circle(), so a shortcut end built from it coincides with control point
// i of that circle. With 32 points, 2 lies at 22.5 degrees and 30 at 337.5, the same distance
// either side of angle 0.
Vec3 circle_point(float r, int points, int i) {
    const float a = 2.f * num::kPi * float(i) / float(points);
    return {r * std::cos(a), 0, r * std::sin(a)};
}

// Requires stations that start at 0 and grow by one constant step of at most 1 m up to the lap's
// length. The straight distance between neighbours is checked as well, since stations alone would
// not reveal a jump in position.
void expect_even_stations(const lap::Lap& l) {
    // Guards the division by size - 1 below. A failed ASSERT leaves only this helper, so the
    // calling test carries on.
    ASSERT_GE(l.samples.size(), 2u);
    const float step = l.samples.back().s / float(l.samples.size() - 1);
    EXPECT_LE(step, 1.f);
    for (size_t i = 0; i < l.samples.size(); ++i) EXPECT_NEAR(l.samples[i].s, float(i) * step, 1e-3f) << i;
    for (size_t i = 1; i < l.samples.size(); ++i)
        EXPECT_LE(num::distance(l.samples[i - 1].pos, l.samples[i].pos), 1.001f) << i;
}

// ---------------------------------------------------------------- failures

TEST(Lap, NeedsAMainRoadOfThreePoints) {
    struct Case { const char* name; std::vector<doc::Road> roads; };
    const Case kCases[] = {
        {"no roads", {}},
        {"a main road of two points", {make_road(RoadKind::Main, false, {{0, 0, 0}, {100, 0, 0}})}},
        {"only a pit lane", {make_road(RoadKind::Pit, false, {{0, 0, 0}, {100, 0, 0}, {200, 0, 0}})}},
        {"the first main road does not sample; a later one is not tried",
         {make_road(RoadKind::Main, false, {{0, 0, 0}, {0.1f, 0, 0}, {0.2f, 0, 0}}), straight_main()}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Doc d;
        d.roads = c.roads;
        const auto l = lap_of(d, layout_of({}));
        // Stops the test if a lap was built, because error() is only meaningful on a failed
        // result.
        ASSERT_FALSE(l);
        EXPECT_EQ(l.error(), "Draw a road first (at least 3 points).");
    }
}

TEST(Lap, ShortcutFailuresInCheckOrder) {
    const doc::Road good = make_road(RoadKind::Shortcut, false, {{100, 0, 0}, {150, 0, 30}, {200, 0, 0}});
    // Its joins at x = 150 and x = 250 straddle the end of the stretch from 100 to 200 that `good`
    // replaces, so taking both makes the bypasses overlap.
    const doc::Road crossing = make_road(RoadKind::Shortcut, false, {{150, 0, 0}, {200, 0, -30}, {250, 0, 0}});
    const doc::Road backwards = make_road(RoadKind::Shortcut, false, {{200, 0, 0}, {150, 0, 30}, {100, 0, 0}});
    // The ends are only 1 m apart, so on a main road sampled each metre they join at samples 100
    // and 101 with nothing between them to replace.
    const doc::Road same_place = make_road(RoadKind::Shortcut, false, {{100, 0, 0}, {100.5f, 0, 3}, {101, 0, 0}});
    const doc::Road one_point = make_road(RoadKind::Shortcut, false, {{100, 0, 0}});
    const doc::Road far_start = make_road(RoadKind::Shortcut, false, {{100, 0, 12}, {150, 0, 30}, {200, 0, 0}});
    // The end lies 10.1 m from the centre line, just over the 5 + 5 m of the two half widths;
    // near_end at 9.9 m is its accepted counterpart.
    const doc::Road far_end = make_road(RoadKind::Shortcut, false, {{100, 0, 0}, {150, 0, 30}, {200, 0, 10.1f}});
    const doc::Road near_end = make_road(RoadKind::Shortcut, false, {{100, 0, 0}, {150, 0, 30}, {200, 0, 9.9f}});
    // Road 0 is the main road; the listed shortcuts are roads 1, 2, ...
    struct Case { const char* name; std::vector<doc::Road> shortcuts; std::vector<uint64_t> taken; std::string layout; std::string message; };
    const std::string missing = "The shortcut this layout takes is missing; pick its shortcuts again.";
    // Cases with several faults pin which one is reported. The checks run in two passes: presence,
    // reach and direction for every shortcut first, then same place and overlap for each in turn.
    // So {same_place, one_point} yields the missing message although the same-place fault belongs
    // to the earlier shortcut.
    const Case kCases[] = {
        {"an index past the road list", {good}, {9}, "", missing},
        {"an index naming the main road", {good}, {0}, "", missing},
        {"a shortcut of one point", {one_point}, {1}, "", missing},
        {"a start 12 m off a 10 m road", {far_start}, {1}, "Club",
         "A shortcut of layout \"Club\" doesn't reach the main road at its start; move that end onto the road."},
        {"an end 0.1 m beyond the half widths", {far_end}, {1}, "",
         "A shortcut of this layout doesn't reach the main road at its end; move that end onto the road."},
        {"drawn against an open road", {backwards}, {1}, "", "A shortcut of this layout runs against the road; reverse it."},
        {"joins on neighbouring samples", {same_place}, {1}, "",
         "A shortcut of this layout leaves and rejoins the road at the same place."},
        {"the same shortcut twice", {good}, {1, 1}, "Club", "The shortcuts of layout \"Club\" overlap."},
        {"a join inside another's bypass", {good, crossing}, {1, 2}, "", "The shortcuts of this layout overlap."},
        {"each shortcut is checked whole before the next", {backwards, one_point}, {1, 2}, "",
         "A shortcut of this layout runs against the road; reverse it."},
        {"every reach and direction check before the same-place check", {same_place, one_point}, {1, 2}, "", missing},
        {"same place and overlap checked per shortcut in order", {good, crossing, same_place}, {1, 2, 3}, "",
         "The shortcuts of this layout overlap."},
        {"same place first when it comes first", {same_place, good, crossing}, {1, 2, 3}, "",
         "A shortcut of this layout leaves and rejoins the road at the same place."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Doc d;
        d.roads = {straight_main()};
        for (const auto& r : c.shortcuts) d.roads.push_back(r);
        const auto l = lap_of(d, layout_of(c.taken, c.layout));
        ASSERT_FALSE(l);
        EXPECT_EQ(l.error(), c.message);
    }

    SCOPED_TRACE("an end within the half widths is built");
    doc::Doc d;
    d.roads = {straight_main(), near_end};
    EXPECT_TRUE(lap_of(d, layout_of({1})));
}

// ---------------------------------------------------------------- direct laps

TEST(Lap, DirectLapIsTheMainRoadAsSampled) {
    struct Case { const char* name; doc::Road main; float start_m; };
    const Case kCases[] = {
        {"closed, start 0", circle(100, 16), 0.f},
        {"open, start 250 ignored", straight_main(), 250.f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Doc d;
        // A main road of two points comes first and is passed over; the
        // shortcut not taken is skipped whole.
        d.roads = {make_road(RoadKind::Main, false, {{0, 0, 500}, {100, 0, 500}}), c.main,
                   make_road(RoadKind::Shortcut, false, {{0, 0, 0}, {50, 0, 50}})};
        const auto samples = sample_all(d);
        const auto l = lap::lap(d, samples, layout_of({}, "", c.start_m));
        ASSERT_TRUE(l) << l.error();
        EXPECT_EQ(l->closed, c.main.closed);
        // Exact equality, not a tolerance: without shortcuts or an effective start offset, the
        // road's samples must come through without resampling.
        EXPECT_EQ(l->samples, samples[1]);
        // A closed road's last sample repeats its first, so only size - 1 samples are distinct and
        // the modulo below maps the last one back to source 0. On an open road n is the full size
        // and the modulo changes nothing.
        const size_t n = c.main.closed ? samples[1].size() - 1 : samples[1].size();
        ASSERT_EQ(l->source.size(), samples[1].size());
        for (size_t i = 0; i < l->source.size(); ++i) EXPECT_EQ(l->source[i], (lap::Source{1, i % n})) << i;
        // Skip bounds are inclusive, hence size - 1 as the last sample. The unused two-point main
        // road is not listed.
        EXPECT_EQ(l->skipped, (std::vector<lap::Skip>{{2, 0, samples[2].size() - 1}}));
    }
}

// ---------------------------------------------------------------- start line

TEST(Lap, ClosedLoopStartsAtTheStartDistance) {
    // A loop of about 1000 m.
    constexpr float kR = 1000.f / (2.f * num::kPi);
    doc::Doc d;
    d.roads = {circle(kR, 64)};
    const auto samples = sample_all(d);
    const auto& road = samples[0];
    const float length = road.back().s;
    ASSERT_NEAR(length, 1000.f, 2.f);

    struct Case { const char* name; float start_m; float begins_at; };
    // Start distances wrap around the loop length in both directions. For a length of 1000, -100
    // begins at 900 and 1010 begins at 10.
    const Case kCases[] = {
        {"-100 wraps to 100 m before the end", -100.f, length - 100.f},
        {"250", 250.f, 250.f},
        {"a whole lap and 10 m", length + 10.f, 10.f},
        {"NaN counts as not zero and starts at 0", NAN, 0.f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto l = lap::lap(d, samples, layout_of({}, "", c.start_m));
        ASSERT_TRUE(l) << l.error();
        EXPECT_TRUE(l->closed);
        expect_even_stations(*l);
        // Resampling between the road's samples can change the length slightly, so this allows 5
        // cm.
        EXPECT_NEAR(l->samples.back().s, length, 0.05f);
        EXPECT_EQ(l->samples.front().pos, l->samples.back().pos);
        EXPECT_EQ(l->source.front(), l->source.back());
        // The first point is the road's point at the start distance.
        const auto& src = road[l->source.front().sample];
        EXPECT_EQ(l->source.front().road, 0u);
        EXPECT_NEAR(src.s, c.begins_at, 1.f);
        EXPECT_LT(num::distance(l->samples.front().pos, src.pos), 1.f);
        EXPECT_TRUE(l->skipped.empty());
    }
}

// ---------------------------------------------------------------- shortcuts

TEST(Lap, OpenRoadShortcutReplacesTheStretchBetweenItsJoins) {
    doc::Doc d;
    d.roads = {straight_main(), make_road(RoadKind::Shortcut, false, {{100, 0, 0}, {150, 0, 30}, {200, 0, 0}})};
    const auto samples = sample_all(d);
    const auto l = lap::lap(d, samples, layout_of({1}));
    ASSERT_TRUE(l) << l.error();
    EXPECT_FALSE(l->closed);
    expect_even_stations(*l);
    // The joins at samples 100 and 200 are still driven, so only the samples strictly between them
    // count as skipped.
    EXPECT_EQ(l->skipped, (std::vector<lap::Skip>{{0, 101, 199}}));
    EXPECT_EQ(l->source.front(), (lap::Source{0, 0}));
    EXPECT_EQ(l->source.back(), (lap::Source{0, 300}));
    bool on_shortcut = false;
    for (const auto& s : l->source) {
        if (s.road == 1) on_shortcut = true;
        else EXPECT_TRUE(s.sample <= 100 || s.sample >= 200) << s.sample;
    }
    EXPECT_TRUE(on_shortcut);
    // Longer than the 100 m it replaces: the shortcut bows 30 m out.
    EXPECT_GT(l->samples.back().s, 310.f);
    // The frame is rebuilt: unit vectors, side to the left of travel.
    for (const auto& s : l->samples) {
        EXPECT_NEAR(num::length(s.tangent), 1.f, 1e-4f);
        EXPECT_NEAR(num::length(s.side), 1.f, 1e-4f);
        EXPECT_NEAR(num::dot(s.up, Vec3{0, 1, 0}), 1.f, 1e-4f);
        EXPECT_NEAR(s.width, 10.f, 1e-4f);
    }
}

TEST(Lap, ClosedRoadShortcutSkippingSampleZeroStartsAtItsEndJoin) {
    constexpr float kR = 100.f;
    constexpr int kPts = 32;
    doc::Doc d;
    // A chord from control point 30 to control point 2, across sample 0; a
    // second shortcut that is not taken.
    d.roads = {circle(kR, kPts),
               make_road(RoadKind::Shortcut, false,
                         {circle_point(kR, kPts, 30), Vec3{kR * 0.9f, 0, 0}, circle_point(kR, kPts, 2)}),
               make_road(RoadKind::Shortcut, false, {circle_point(kR, kPts, 10), circle_point(kR, kPts, 14)})};
    const auto samples = sample_all(d);
    // Leaves out the closing sample that repeats sample 0, so main road indexes run from 0 to n -
    // 1.
    const uint64_t n = samples[0].size() - 1;
    const auto l = lap::lap(d, samples, layout_of({1}));
    ASSERT_TRUE(l) << l.error();
    ASSERT_EQ(l->skipped.size(), 3u);
    EXPECT_EQ(l->skipped[0], (lap::Skip{2, 0, samples[2].size() - 1}));
    // Recovers the join samples from the skipped stretches, which begin one past the start join
    // and end one before the end join. The bypass crosses sample 0, so it is reported as two
    // ranges, up to n - 1 and from 0. On this loop of about 628 m, a is near 589 and b near 39.
    const uint64_t a = l->skipped[1].first - 1, b = l->skipped[2].last + 1;
    EXPECT_EQ(l->skipped[1], (lap::Skip{0, a + 1, n - 1}));
    EXPECT_EQ(l->skipped[2], (lap::Skip{0, 0, b - 1}));
    EXPECT_LT(num::distance(samples[0][a].pos, circle_point(kR, kPts, 30)), 1.f);
    EXPECT_LT(num::distance(samples[0][b].pos, circle_point(kR, kPts, 2)), 1.f);
    // Sample 0 is bypassed and cannot begin the lap, so the end join b does, and it appears again
    // as the closing sample.
    EXPECT_EQ(l->source.front(), (lap::Source{0, b}));
    EXPECT_EQ(l->source.back(), (lap::Source{0, b}));
    EXPECT_EQ(l->samples.front().pos, samples[0][b].pos);
    expect_even_stations(*l);
}

TEST(Lap, ClosedRoadTakesAReversedShortcutTheLongWayRound) {
    constexpr float kR = 100.f;
    constexpr int kPts = 32;
    doc::Doc d;
    // The chord from point 2 back to point 30: on a loop it replaces the
    // stretch forward from point 2 all round to point 30.
    d.roads = {circle(kR, kPts), make_road(RoadKind::Shortcut, false,
                                           {circle_point(kR, kPts, 2), Vec3{kR * 0.9f, 0, 0}, circle_point(kR, kPts, 30)})};
    const auto samples = sample_all(d);
    const auto l = lap::lap(d, samples, layout_of({1}));
    ASSERT_TRUE(l) << l.error();
    ASSERT_EQ(l->skipped.size(), 1u);
    // Sample 0 is driven, so the lap starts there.
    EXPECT_EQ(l->source.front(), (lap::Source{0, 0}));
    // The skipped part covers 28 of the circle's 32 control point intervals, about 7/8 of the
    // samples, so it clears 3/4 only if the long way round was replaced.
    EXPECT_GT(l->skipped[0].last - l->skipped[0].first, samples[0].size() * 3 / 4);
    // About 4 / 32 of the circle plus the chord.
    EXPECT_LT(l->samples.back().s, 2.f * num::kPi * kR * 0.25f);
}

TEST(Lap, TwoSampleShortcutJumpsBetweenItsJoins) {
    // Built by hand: a main road of 11 samples at x = 0 .. 10 and a shortcut
    // of only its two ends, from x = 2 to x = 8, 5 m to the side.
    doc::Doc d;
    d.roads = {make_road(RoadKind::Main, false, {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}),
               make_road(RoadKind::Shortcut, false, {{2, 0, 0}, {8, 0, 0}})};
    // Filled by hand, bypassing road::sample, so that the shortcut has exactly two samples and
    // none between its joins.
    std::vector<std::vector<road::Sample>> samples(2);
    for (int i = 0; i <= 10; ++i)
        samples[0].push_back({0, {float(i), 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10, float(i)});
    samples[1] = {{0, {2, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10, 0}, {0, {8, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10, 6}};
    const auto l = lap::lap(d, samples, layout_of({1}));
    ASSERT_TRUE(l) << l.error();
    // With no inner shortcut samples, every lap sample is attributed to the main road, including
    // those interpolated across the gap from x = 2 to x = 8.
    for (const auto& s : l->source) {
        EXPECT_EQ(s.road, 0u);
        EXPECT_TRUE(s.sample <= 2 || s.sample >= 8) << s.sample;
    }
    EXPECT_EQ(l->skipped, (std::vector<lap::Skip>{{0, 3, 7}}));
    // The path is still 10 m long: 2 m to the first join, 6 m across and 2 m to the end. Segments
    // of at most 1 m give 10 segments and 11 samples.
    EXPECT_EQ(l->samples.size(), 11u);
    EXPECT_FLOAT_EQ(l->samples.back().s, 10.f);
}

TEST(Lap, ResamplingKeepsTheBank) {
    // A closed loop banked 6 degrees everywhere, started off zero so that it
    // is resampled: the side vector keeps its tilt.
    doc::Doc d;
    d.roads = {circle(100, 16)};
    for (auto& p : d.roads[0].points) p.bank_deg = 6.f;
    const auto samples = sample_all(d);
    const auto l = lap::lap(d, samples, layout_of({}, "", 5.f));
    ASSERT_TRUE(l) << l.error();
    // A unit side vector tilted by 6 degrees has a height of sin 6, about 0.105; a frame rebuilt
    // flat would give 0.
    const float sin6 = std::sin(6.f * num::kPi / 180.f);
    for (const auto& s : l->samples) {
        EXPECT_NEAR(s.side.y, sin6, 1e-3f);
        EXPECT_NEAR(num::dot(s.side, s.tangent), 0.f, 1e-4f);
        EXPECT_NEAR(num::dot(s.up, s.side), 0.f, 1e-4f);
    }
}

TEST(Lap, LengthBeyondTheFloatRangeGetsOneSegment) {
    // Built by hand: a closed main road whose points lie near the float
    // limits, so that the lap length overflows; it must not turn into a
    // giant sample count.
    doc::Doc d;
    d.roads = {make_road(RoadKind::Main, true, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}})};
    std::vector<std::vector<road::Sample>> samples(1);
    // The last x repeats the first, as a closed road's samples require. The two 3e38 steps alone
    // add up to 6e38, beyond the float maximum of about 3.4e38.
    for (float x : {-3e38f, 0.f, 3e38f, -3e38f})
        samples[0].push_back({0, {x, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10, 0});
    // The nonzero start forces resampling, where the sample count is derived from the length; with
    // start 0 the road's samples would be returned as they are.
    const auto l = lap::lap(d, samples, layout_of({}, "", 5.f));
    ASSERT_TRUE(l) << l.error();
    // One segment means just its two end samples, and source must keep one entry for each.
    EXPECT_EQ(l->samples.size(), 2u);
    EXPECT_EQ(l->source.size(), 2u);
}

}  // namespace
