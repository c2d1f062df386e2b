#include "reference_tracks.hpp"
#include "section.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using section::kUnlimited;

// Straight samples along +x (left is -z), one per `step` metres.
std::vector<road::Sample> line(size_t n, float width = 10, float z = 0, float y = 0, float step = 1) {
    std::vector<road::Sample> out;
    for (size_t i = 0; i < n; ++i) {
        road::Sample s;
        s.pos = {float(i) * step, y, z};
        s.tangent = {1, 0, 0};
        s.side = {0, 0, -1};
        s.up = {0, 1, 0};
        s.width = width;
        s.s = float(i) * step;
        out.push_back(s);
    }
    return out;
}

// A sample on a circle of radius r about `centre`, `a` radians round from the
// start, travelling anticlockwise seen from above (turning left).
road::Sample on_circle(Vec3 centre, float r, float a, float s) {
    road::Sample out;
    out.pos = centre + Vec3{r * std::sin(a), 0, r * std::cos(a)};
    out.tangent = {std::cos(a), 0, -std::sin(a)};
    out.side = {-std::sin(a), 0, -std::cos(a)};
    out.up = {0, 1, 0};
    out.width = 10;
    out.s = s;
    return out;
}

// A closed circle: n distinct samples and the first repeated at the end.
std::vector<road::Sample> circle(float r, size_t n) {
    std::vector<road::Sample> out;
    const float len = 2 * num::kPi * r, step = len / float(n);
    for (size_t i = 0; i < n; ++i)
        out.push_back(on_circle({0, 0, -r}, r, float(i) * step / r, float(i) * step));
    road::Sample last = out[0];
    last.s = len;
    out.push_back(last);
    return out;
}

// Open samples: `before` metres straight along +x, a left bend of radius r
// over `turn` radians, then `after` metres straight; 1 m steps.
std::vector<road::Sample> bend(float before, float r, float turn, float after) {
    std::vector<road::Sample> out;
    const float arc = r * turn, len = before + arc + after;
    for (size_t i = 0; float(i) <= len; ++i) {
        const float s = float(i);
        if (s <= before) {
            out.push_back(on_circle({before, 0, -r}, r, 0, s));
            out.back().pos = {s, 0, 0};
        } else if (s <= before + arc) {
            out.push_back(on_circle({before, 0, -r}, r, (s - before) / r, s));
        } else {
            road::Sample e = on_circle({before, 0, -r}, r, turn, s);
            e.pos += e.tangent * (s - before - arc);
            out.push_back(e);
        }
    }
    return out;
}

std::vector<bool> run(size_t n, size_t from, size_t to) {  // true over [from, to)
    std::vector<bool> m(n, false);
    for (size_t i = from; i < to; ++i) m[i] = true;
    return m;
}

size_t count(const std::vector<bool>& m) {
    return size_t(std::count(m.begin(), m.end(), true));
}

doc::Road road_with(const std::vector<road::Sample>& samples, bool closed = false) {
    doc::Road r;
    r.closed = closed;
    uint64_t pts = 0;
    for (const road::Sample& s : samples) pts = std::max(pts, s.ctrl + 1);
    for (uint64_t i = 0; i < pts; ++i) r.points.push_back({{float(i), 0, 0}, 10, 0, {}});
    return r;
}

// ---------------------------------------------------------------- styles and sides

TEST(StylesAlong, RoadStyleFromTheProfileSwitches) {
    for (bool wall : {false, true}) {
        SCOPED_TRACE(wall ? "wall" : "no wall");
        auto samples = line(5);
        doc::Road r = road_with(samples);
        r.profile.verge_m = 4.5f;
        r.profile.wall = wall;
        for (const doc::Style& st : section::styles_along(r, samples)) {
            for (const doc::Side& side : {st.left, st.right}) {
                EXPECT_EQ(side.verge, doc::Verge::Grass);
                EXPECT_EQ(side.verge_m, 4.5f);
                EXPECT_EQ(side.asphalt_m, 3.0f);
                EXPECT_EQ(side.barrier, wall ? doc::Barrier::Concrete : doc::Barrier::None);
            }
            EXPECT_EQ(st.kerb, doc::KerbStyle::RedWhite);
            EXPECT_FALSE(st.kerb_raised);
            EXPECT_EQ(st.kerb_shape, doc::KerbShape::Flat);
        }
    }
}

TEST(StylesAlong, ControlPointStyleHoldsUntilTheNextStyledPoint) {
    auto samples = line(12);
    for (size_t i = 0; i < samples.size(); ++i) samples[i].ctrl = i / 2;  // points 0..5
    samples.back().ctrl = 99;                                             // no such point: the road's style
    doc::Road r = road_with(samples);
    r.points.resize(6);
    doc::Style sand;
    sand.left.verge = doc::Verge::Sand;
    r.points[3].style = sand;
    doc::Style blue;
    blue.kerb = doc::KerbStyle::BlueWhite;
    r.points[5].style = blue;
    r.profile.style = doc::Style{};
    r.profile.style->right.barrier = doc::Barrier::Armco;

    const auto st = section::styles_along(r, samples);
    ASSERT_EQ(st.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const uint64_t c = samples[i].ctrl;
        if (c >= 3 && c < 5)
            EXPECT_EQ(st[i], sand);
        else if (c == 5)
            EXPECT_EQ(st[i], blue);
        else
            EXPECT_EQ(st[i], *r.profile.style);
    }
}

TEST(SidesAlong, BridgeTopIsAConcreteWalledStripWhateverTheStyle) {
    auto samples = line(101);
    doc::Road r = road_with(samples);
    r.profile.style = doc::Style{};
    r.profile.style->left = {doc::Verge::Sand, 20, doc::Barrier::Tyres, 1};
    r.profile.lifts = {{50, 6, 10, 30, 0}};
    const auto sides = section::sides_along(r, samples);
    const doc::Side top{doc::Verge::Runoff, 1.0f, doc::Barrier::Concrete, 3.0f};
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const bool on_top = i >= 40 && i <= 60;
        EXPECT_EQ(sides[i].left == top, on_top);
        EXPECT_EQ(sides[i].right == top, on_top);
    }
}

TEST(SidesAlong, BridgeTopMeasuredRoundTheLoop) {
    auto samples = circle(100, 628);
    doc::Road r = road_with(samples, true);
    const float len = samples.back().s;
    r.profile.lifts = {{len - 2, 6, 5, 30, 0}};  // the top spans the seam
    const auto sides = section::sides_along(r, samples);
    EXPECT_EQ(sides.front().left.verge, doc::Verge::Runoff);
    EXPECT_EQ(sides[2].left.verge, doc::Verge::Runoff);
    EXPECT_EQ(sides[10].left.verge, doc::Verge::Grass);
}

TEST(SidesAlong, RunoffWidensTheOutsideOfCornersOnMainRoadsOnly) {
    const auto samples = bend(100, 50, num::kPi / 2, 150);
    const auto corners = section::corners(samples, false);
    ASSERT_EQ(corners.size(), 1u);
    ASSERT_TRUE(corners[0].left);
    const uint64_t apex = corners[0].apex;

    doc::Road r = road_with(samples);
    r.profile.verge_m = 2;
    r.profile.runoff = doc::Runoff{doc::Verge::PaintedRed, 1.0f, 1.5f};
    const auto sides = section::sides_along(r, samples);
    const float w = std::clamp(0.141264f * corners[0].min_radius, 6.0f, 40.0f);
    // The outside of a left-hand corner is the right side.
    EXPECT_EQ(sides[apex].right.verge, doc::Verge::PaintedRed);
    EXPECT_FLOAT_EQ(sides[apex].right.verge_m, w);
    EXPECT_EQ(sides[apex].right.asphalt_m, 1.5f);
    EXPECT_EQ(sides[apex].left.verge, doc::Verge::Grass);
    EXPECT_EQ(sides[apex].left.verge_m, 2.0f);
    // Far before the corner (more than 15 m) and long after (more than 60 m)
    // nothing changes.
    EXPECT_EQ(sides[corners[0].start - 16].right.verge_m, 2.0f);
    EXPECT_EQ(sides[corners[0].end + 61].right.verge_m, 2.0f);
    EXPECT_GT(sides[corners[0].end + 30].right.verge_m, 2.0f);

    for (doc::RoadKind kind : {doc::RoadKind::Pit, doc::RoadKind::Shortcut}) {
        r.kind = kind;
        for (const section::Sides& s : section::sides_along(r, samples)) EXPECT_EQ(s.right.verge_m, 2.0f);
    }
}

TEST(SidesAlong, AbsurdSpacingsAndScalesFinish) {
    auto samples = circle(100, 628);
    for (auto& s : samples) s.s *= 1e-12f;
    doc::Road r = road_with(samples, true);
    r.profile.runoff = doc::Runoff{};
    EXPECT_EQ(section::sides_along(r, samples).size(), samples.size());
    r.profile.runoff->scale = std::nanf("");
    for (const auto& s : section::sides_along(r, circle(100, 628))) EXPECT_EQ(s.left.verge_m, 8.0f);
}

// ---------------------------------------------------------------- masks

TEST(KerbMask, StraightNeverCircleAlways) {
    EXPECT_EQ(count(section::kerb_mask(line(100), false)), 0u);
    const auto c = circle(100, 628);
    EXPECT_EQ(count(section::kerb_mask(c, true)), c.size());
    EXPECT_EQ(count(section::kerb_mask(line(2), false)), 0u);
    // A gentle circle (radius 200 m) turns too slowly.
    EXPECT_EQ(count(section::kerb_mask(circle(200, 1256), true)), 0u);
}

TEST(SmoothMask, ShortRunsVanishLongerOnesGrow) {
    struct Case {
        const char* name;
        std::vector<bool> mask;
        bool closed;
        std::vector<bool> want;
    };
    auto closed_of = [](std::vector<bool> m) {
        m.push_back(m[0]);
        return m;
    };
    std::vector<bool> seam(40, false), seam_want(40, false);
    for (size_t i : {34, 35, 36, 37, 38, 39, 0, 1, 2, 3, 4, 5}) seam[i] = true;  // 12 across the seam
    for (size_t i = 15; i < 23; ++i) seam[i] = true;                             // 8: goes
    for (size_t i = 0; i < 11; ++i) seam_want[i] = true;
    for (size_t i = 29; i < 40; ++i) seam_want[i] = true;
    const Case kCases[] = {
        {"run of 8", run(40, 10, 18), false, std::vector<bool>(40, false)},
        {"run of 12", run(40, 10, 22), false, run(40, 5, 27)},
        {"run at the start", run(40, 0, 12), false, run(40, 0, 17)},
        {"all on, closed", closed_of(std::vector<bool>(20, true)), true, std::vector<bool>(21, true)},
        {"run across the seam", closed_of(seam), true, closed_of(seam_want)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(section::smooth_mask(c.mask, c.closed, 1.0f), c.want);
    }
}

TEST(SmoothMask, AbsurdStepsFinish) {
    const auto m = run(40, 10, 22);
    EXPECT_EQ(count(section::smooth_mask(m, false, 1e-30f)), 0u);  // every run is short
    EXPECT_EQ(count(section::smooth_mask(m, false, -1.0f)), 0u);   // negative widening
    EXPECT_EQ(section::smooth_mask(m, false, std::nanf("")), m);   // no removal, no widening
    EXPECT_EQ(count(section::smooth_mask(std::vector<bool>(41, true), true, 1e-30f)), 41u);
}

TEST(TaperRuns, EasesInAndOutOfEachRun) {
    const auto w = section::taper_runs(run(40, 10, 30), false, 1.0f, 4.0f);
    ASSERT_EQ(w.size(), 40u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(w[i], 0.0f) << i;
    EXPECT_EQ(w[10], num::ss(0.25f));
    EXPECT_EQ(w[29], num::ss(0.25f));
    EXPECT_EQ(w[11], num::ss(0.5f));
    EXPECT_EQ(w[28], num::ss(0.5f));
    for (size_t i = 13; i <= 26; ++i) EXPECT_EQ(w[i], 1.0f) << i;
    for (size_t i = 30; i < 40; ++i) EXPECT_EQ(w[i], 0.0f) << i;
}

TEST(TaperRuns, ClosedRoadsWrapOverTheSeam) {
    std::vector<bool> m(21, false);
    for (size_t i : {18, 19, 0, 1}) m[i] = true;
    m[20] = m[0];
    const auto w = section::taper_runs(m, true, 1.0f, 4.0f);
    ASSERT_EQ(w.size(), 21u);
    EXPECT_EQ(w[18], num::ss(0.25f));
    EXPECT_EQ(w[19], num::ss(0.5f));
    EXPECT_EQ(w[0], num::ss(0.5f));
    EXPECT_EQ(w[1], num::ss(0.25f));
    EXPECT_EQ(w[20], w[0]);
    EXPECT_EQ(w[10], 0.0f);

    const auto all = section::taper_runs(std::vector<bool>(21, true), true, 1.0f, 4.0f);
    EXPECT_EQ(all, std::vector<float>(21, 1.0f));
    EXPECT_TRUE(section::taper_runs({true}, true, 1.0f, 4.0f) == std::vector<float>{0.0f});
}

// ---------------------------------------------------------------- limits

TEST(ReachLimits, StraightIsUnlimitedBendsLimitTheirInside) {
    for (const section::Limits& l : section::reach_limits(line(50), false)) {
        EXPECT_EQ(l.left, kUnlimited);
        EXPECT_EQ(l.right, kUnlimited);
    }
    std::vector<road::Sample> arc;
    for (int i = 0; i <= 60; ++i) arc.push_back(on_circle({0, 0, -50}, 50, float(i) / 50, float(i)));
    const auto l = section::reach_limits(arc, false);
    EXPECT_NEAR(l[30].left, 37.6f, 0.01f);
    EXPECT_EQ(l[30].right, kUnlimited);
    // Mirrored: a right-hand bend limits the right.
    for (auto& s : arc) {
        s.pos.z = -s.pos.z;
        s.tangent.z = -s.tangent.z;
        s.side.z = -s.side.z;
        s.side = -s.side;
    }
    const auto r = section::reach_limits(arc, false);
    EXPECT_EQ(r[30].left, kUnlimited);
    EXPECT_NEAR(r[30].right, 37.6f, 0.01f);
}

TEST(ClearanceLimits, HalfWayBetweenRoadEdges) {
    const auto a = line(200, 10);
    struct Case {
        const char* name;
        std::vector<road::Sample> other;
        float left, right;
    };
    const Case kCases[] = {
        {"20 m to the left", line(200, 6, -20), 11.02f, kUnlimited},
        {"20 m to the right", line(200, 6, 20), kUnlimited, 11.02f},
        {"5 m higher", line(200, 6, -20, 5), kUnlimited, kUnlimited},
        {"beyond 120 m", line(200, 6, -130), kUnlimited, kUnlimited},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::span<const road::Sample> views[] = {c.other};
        const auto l = section::clearance_limits(a, views, false);
        EXPECT_FLOAT_EQ(l[100].left, c.left);
        EXPECT_FLOAT_EQ(l[100].right, c.right);
    }
    // Alone, a straight road is unlimited.
    for (const auto& l : section::clearance_limits(a, {}, false)) {
        EXPECT_EQ(l.left, kUnlimited);
        EXPECT_EQ(l.right, kUnlimited);
    }
}

TEST(ClearanceLimits, OnlyPointsBesideTheRoadCount) {
    // A road crossing 50 m ahead of the last sample of a straight.
    const auto a = line(51, 10);
    std::vector<road::Sample> cross;
    for (int i = -100; i <= 100; ++i) {
        road::Sample s = line(1)[0];
        s.pos = {100, 0, float(i)};
        cross.push_back(s);
    }
    const std::span<const road::Sample> views[] = {cross};
    const auto l = section::clearance_limits(a, views, false);
    // Beside sample 50 the nearest points within 45 degrees of square lie
    // at least 50 m away.
    EXPECT_GE(l[50].left, (50.0f + 5 - 5) / 2);
    EXPECT_GE(l[50].right, (50.0f + 5 - 5) / 2);
}

TEST(ClearanceLimits, AHairpinLimitsTheSideFacingTheOtherLeg) {
    // Out along z = 0, a half circle of radius 15 to the left, back along z = -30.
    const auto samples = bend(100, 15, num::kPi, 100);
    const auto l = section::clearance_limits(samples, {}, false);
    EXPECT_NEAR(l[50].left, 15.02f, 0.01f);
    EXPECT_EQ(l[50].right, kUnlimited);
}

// Where the road beside a road changes (here the road on its left, a metre
// above it, ends, and another at its own height starts 4 m on), the height
// its verge rises to runs from the one seam's to the other's instead of
// stepping by half a metre between two samples; where one road runs
// alongside, both verges rise to one height half way between their planes.
TEST(ClearanceRises, SeamHeightsRunIntoOneAnotherWhereTheRoadBesideChanges) {
    const std::vector<road::Sample> a = line(81, 4);
    std::vector<road::Sample> b = line(39, 4, -16, 1.0f), c = line(39, 4, -16, 0.0f);
    for (road::Sample& s : c) s.pos.x += 42;
    const std::vector<std::vector<road::Sample>> all = {a, b, c};
    std::vector<std::vector<section::Rises>> rises(3);
    for (size_t k = 0; k < 3; ++k)
        section::clearance_limits(all[k], section::others(all, k), false, {}, rises[k],
                                  std::vector<section::Sides>(all[k].size()), false);
    for (size_t i = 0; i + 1 < a.size(); ++i)
        EXPECT_LE(std::fabs(rises[0][i + 1].left - rises[0][i].left), 0.15f) << "at x = " << i;
    EXPECT_NEAR(rises[0][10].left, 0.5f, 1e-3f);  // beside b: half way up to it
    EXPECT_NEAR(1.0f + rises[1][10].right, 0.5f, 1e-3f);
    EXPECT_NEAR(rises[0][70].left, 0.0f, 1e-3f);  // beside c, level with it
    EXPECT_NEAR(rises[2][28].right, 0.0f, 1e-3f);
}

// A side that falls just short of joining the road beside it for a few
// metres between stretches that join joins there too (no sliver of bare
// ground between its verge and the other road's); over a longer stretch it
// keeps reaching out part way.
TEST(ClearanceRises, AShortStretchJustShortOfJoiningJoinsAsItsNeighboursDo) {
    // A 10 m road with 4 m verges and a 6 m road beside it whose edge lies
    // 23.6 m from its edge: the verges reach 7.8 m short of the medial line,
    // inside joining; where they narrow to 3.6 m, 8.2 m short, just outside.
    const std::vector<road::Sample> a = line(120, 10), b = line(120, 6, -31.56f);
    const std::span<const road::Sample> views[] = {b};
    struct Case {
        const char* name;
        float from, to;  // where the verges narrow
        size_t at;
        bool bridged;
    };
    const Case kCases[] = {{"for 8 m", 42, 50, 46, true}, {"for 50 m", 40, 90, 66, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<section::Sides> sides(a.size(), section::Sides{doc::Side{doc::Verge::Grass, 4.0f}, {}});
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].pos.x >= c.from && a[i].pos.x <= c.to) sides[i].left.verge_m = 3.6f;
        std::vector<section::Rises> rises;
        const auto l = section::clearance_limits(a, views, false, {}, rises, sides, false);
        EXPECT_EQ(section::join_state(sides[20].left, false, 5, l[20].left, kUnlimited), 2);
        EXPECT_EQ(section::join_state(sides[c.at].left, false, 5, l[c.at].left, kUnlimited), 1);
        EXPECT_FALSE(rises[20].bridged_left);
        EXPECT_EQ(rises[c.at].bridged_left, c.bridged);
    }
}

// A verge that stays short of the line where it would meet the road beside
// it reaches out less and rises less the farther short it stays, so that
// its edge moves and rises no faster than the line it would meet moves away.
TEST(VergeEnd, ReachesOutLessTheFartherShortItStays) {
    const size_t n = 201;  // the clearance 0 .. 20 m beyond the verge
    section::Plan p;
    p.sides.assign(n, section::Sides{doc::Side{doc::Verge::Grass, 4.0f}, {}});
    p.kerb_taper.assign(n, 0.0f);
    p.reach.assign(n, section::Limits{});
    p.rises.assign(n, section::Rises{-0.6f, 0.0f});
    road::Sample smp = line(1, 10)[0];
    for (size_t i = 0; i < n; ++i) p.clearance.push_back({5.0f + 4.0f + float(i) * 0.1f, kUnlimited});
    section::VergeEnd last = section::verge_end(p, 0, smp, 0);
    EXPECT_TRUE(last.joined);
    EXPECT_FLOAT_EQ(last.outer, 4.0f);
    for (size_t i = 1; i < n; ++i) {
        const section::VergeEnd e = section::verge_end(p, i, smp, 0);
        const float gap = float(i) * 0.1f;
        SCOPED_TRACE(testing::Message() << gap << " m short");
        EXPECT_LE(std::fabs(e.outer - last.outer), 0.1f + 1e-4f);
        EXPECT_LE(std::fabs(e.rise - last.rise), 0.03f);
        if (gap <= section::kJoinM) {
            EXPECT_FLOAT_EQ(e.outer, 4.0f + gap);  // out to the line, risen as far as it
            EXPECT_FLOAT_EQ(e.rise, -0.6f);
        } else if (gap >= 2 * section::kJoinM) {
            EXPECT_EQ(e.outer, 4.0f);  // its own width, flat
            EXPECT_EQ(e.rise, 0.0f);
            EXPECT_FALSE(e.joined);
        }
        last = e;
    }
}

TEST(OuterEdges, WiderSideWithItsBarrierPlusHalfTheWidth) {
    auto samples = line(3, 10);
    doc::Road r = road_with(samples);
    r.profile.kerbs = true;
    r.profile.style = doc::Style{};
    r.profile.style->left = {doc::Verge::Grass, 0, doc::Barrier::Tyres, 3};
    r.profile.style->right = {doc::Verge::Grass, 8, doc::Barrier::None, 3};
    for (float e : section::outer_edges(r, samples)) EXPECT_FLOAT_EQ(e, 13.0f);

    r.profile.kerbs = false;
    r.profile.style->left.verge_m = -4;
    r.profile.style->right.verge_m = std::nanf("");
    for (float e : section::outer_edges(r, samples)) EXPECT_FLOAT_EQ(e, 5.0f + 1.25f);
}

TEST(Others, EveryListButOneInOrder) {
    const std::vector<std::vector<road::Sample>> all = {line(3), {}, line(5)};
    const auto o = section::others(all, 0);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].size(), 0u);
    EXPECT_EQ(o[1].data(), all[2].data());
    EXPECT_EQ(section::others(all, 7).size(), 3u);
}

TEST(Limited, ClampsXOnlyAndSurvivesCrossedLimits) {
    const std::vector<Vec2> p = {{-20, 1}, {0, 2}, {20, 3}};
    EXPECT_EQ(section::limited(p, {5, 3}), (std::vector<Vec2>{{-3, 1}, {0, 2}, {5, 3}}));
    EXPECT_EQ(section::limited(p, {}), p);
    // Crossed (both limits negative): the left limit wins everywhere.
    EXPECT_EQ(section::limited(p, {-3, -2}), (std::vector<Vec2>{{-3, 1}, {-3, 2}, {-3, 3}}));
}

}  // namespace

namespace {

// The clearance rule written out point by point, as plainly as possible:
// the 13 x 13 cells of 20 m around each sample, every point in them.
std::vector<section::Limits> clearance_by_hand(const std::vector<road::Sample>& samples,
                                               const std::vector<std::span<const road::Sample>>& others,
                                               bool closed) {
    struct P {
        const road::Sample* s;
        bool own;
    };
    std::vector<P> pts;
    for (const auto& s : samples) pts.push_back({&s, true});
    for (const auto& o : others)
        for (const auto& s : o) pts.push_back({&s, false});
    auto cell = [](float v) { return int64_t(num::floor_to<int32_t>(v / 20.0f)); };
    const float total = samples.back().s;
    std::vector<section::Limits> out;
    for (const auto& smp : samples) {
        const Vec2 p = num::xz(smp.pos);
        const Vec2 t2 = num::normalize_or_zero(Vec2{smp.tangent.x, smp.tangent.z});
        const Vec2 s2 = num::normalize_or_zero(Vec2{smp.side.x, smp.side.z});
        section::Limits lim;
        const P* by[2] = {nullptr, nullptr};  // the points that set the limits
        for (const P& e : pts) {
            if (std::abs(cell(e.s->pos.x) - cell(p.x)) > 6 || std::abs(cell(e.s->pos.z) - cell(p.z)) > 6)
                continue;
            const Vec2 d = num::xz(e.s->pos) - p;
            const float dist = num::length(d);
            if (dist > 120 || dist < 0.001f || std::fabs(e.s->pos.y - smp.pos.y) > 3) continue;
            if (e.own) {
                float ds = std::fabs(e.s->s - smp.s);
                if (closed) ds = std::min(ds, total - ds);
                if (ds < dist + 2) continue;
            }
            if (std::fabs(num::dot(d, t2)) > dist * 0.70710677f) continue;
            // The point of the side ray as far from this road's edge as from
            // the other disc's: half way between the edges when straight
            // beside, farther out when oblique.
            const float lat = num::dot(d, s2), c = smp.width / 2 - e.s->width / 2;
            const float room =
                std::fabs(lat) > c ? (num::dot(d, d) - c * c) / (2.0f * (std::fabs(lat) - c)) : kUnlimited;
            float& side = lat > 0 ? lim.left : lim.right;
            if (room < side) by[lat > 0 ? 0 : 1] = &e;
            side = std::min(side, room);
        }
        // Measured along the banked side vector, plus the seam's overlap:
        // 2 cm, and up to 25 cm more where the edge of a third stretch (not
        // this sample's, nor the one that set the limit) comes within 1 m of
        // the two edges that meet at the seam.
        const float m = num::length(Vec2{smp.side.x, smp.side.z});
        const float to_profile = m >= 0.5f ? 1.0f / m : 1.0f;
        for (int k : {0, 1}) {
            float& l = k == 0 ? lim.left : lim.right;
            float extra = 0;
            if (by[k] && std::isfinite(l)) {
                const float xm = l * to_profile;
                const Vec3 medial = smp.pos + smp.side * (k == 0 ? xm : -xm);
                const float edge = num::length(num::xz(medial - smp.pos)) - smp.width / 2.0f;
                const float along = 2.0f * (edge + by[k]->s->width / 2.0f + 1.0f) + 2.0f;
                float third = kUnlimited;
                for (const P& e : pts) {
                    if (!(edge >= 0) || !(edge <= 40) || !(std::fabs(e.s->pos.y - medial.y) <= 3)) continue;
                    const float dx = e.s->pos.x - medial.x, dz = e.s->pos.z - medial.z;
                    const float dist = std::sqrt(dx * dx + dz * dz);
                    auto apart = [&](float a, float b) {
                        const float d = std::fabs(a - b);
                        return closed && e.own ? std::fmin(d, total - d) : d;
                    };
                    if (e.own && apart(e.s->s, smp.s) < dist + 2.0f) continue;
                    if (e.own == by[k]->own && apart(e.s->s, by[k]->s->s) < along) continue;
                    third = std::fmin(third, dist - e.s->width / 2.0f);
                }
                const float near = (third - edge) / 1.0f;
                extra = near < 1.0f ? 0.25f * num::clamp(1.0f - near, 0.0f, 1.0f) : 0.0f;
            }
            l = l * to_profile + 0.02f + extra;
        }
        out.push_back(lim);
    }
    return out;
}

TEST(ClearanceLimits, SameAsThePlainRuleOnTheReferenceTracks) {
    size_t limited = 0;  // samples with a finite limit, over all tracks
    for (const auto& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        const doc::Doc d = t.build();
        std::vector<std::vector<road::Sample>> all;
        for (const doc::Road& r : d.roads) all.push_back(road::sample(r, 1.0f));
        for (size_t k = 0; k < all.size(); ++k) {
            if (all[k].empty()) continue;
            SCOPED_TRACE(k);
            const auto o = section::others(all, k);
            const auto fast = section::clearance_limits(all[k], o, d.roads[k].closed);
            const auto plain = clearance_by_hand(all[k], o, d.roads[k].closed);
            ASSERT_EQ(fast.size(), plain.size());
            for (size_t i = 0; i < fast.size(); ++i) {
                ASSERT_EQ(fast[i], plain[i]) << i;
                limited += fast[i].left < kUnlimited || fast[i].right < kUnlimited;
            }
        }
    }
    EXPECT_GT(limited, 0u);
}

// note: the fast clearance culls whole cells and gathers them for runs of
// samples; roads that wind back and forth and cross at all angles try every
// way a cell can be near, beside, ahead of or behind a sample. A long road
// passing by reaches far beyond the others, most of it out of their reach.
TEST(ClearanceLimits, SameAsThePlainRuleOnWindingCrossingRoads) {
    uint32_t state = 12345;
    auto next = [&](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1u << 24);
    };
    size_t limited = 0;
    for (int trial = 0; trial < 2; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<doc::Road> roads(4);
        for (size_t k = 0; k < 3; ++k) {
            roads[k].closed = k == 0;
            for (int i = 0; i < 7; ++i)
                roads[k].points.push_back(
                    {{next(-150, 150), next(-2, 2), next(-150, 150)}, next(4, 16), 0, {}});
        }
        for (float x = -1000; x <= 1000; x += 250)
            roads[3].points.push_back({{x, next(-2, 2), next(-170, -50)}, next(4, 16), 0, {}});
        std::vector<std::vector<road::Sample>> all;
        for (const doc::Road& r : roads) all.push_back(road::sample(r, 1.0f));
        for (size_t k = 0; k < all.size(); ++k) {
            if (all[k].empty()) continue;
            const auto o = section::others(all, k);
            const auto fast = section::clearance_limits(all[k], o, roads[k].closed);
            const auto plain = clearance_by_hand(all[k], o, roads[k].closed);
            ASSERT_EQ(fast.size(), plain.size());
            for (size_t i = 0; i < fast.size(); ++i) {
                ASSERT_EQ(fast[i], plain[i]) << k << " " << i;
                limited += fast[i].left < kUnlimited || fast[i].right < kUnlimited;
            }
        }
    }
    EXPECT_GT(limited, 1000u);
}

}  // namespace
