#include "doc.hpp"
#include "road.hpp"
#include "section.hpp"
#include "terrain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using terrain::Heightfield;

// Samples 1 m apart along +x from x0 to x1 at height y on the line z; the
// left of travel is -z. `rise` tilts the side vector up per metre to the left.
std::vector<road::Sample> line_x(float x0, float x1, float z, float y, float rise = 0) {
    std::vector<road::Sample> out;
    for (float x = x0; x <= x1; x += 1.0f) {
        road::Sample s;
        s.pos = {x, y, z};
        s.tangent = {1, 0, 0};
        s.side = {0, rise, -1};
        s.up = {0, 1, 0};
        s.s = x - x0;
        out.push_back(s);
    }
    return out;
}

// The same along +z on the line x; the left of travel is +x.
std::vector<road::Sample> line_z(float z0, float z1, float x, float y) {
    std::vector<road::Sample> out;
    for (float z = z0; z <= z1; z += 1.0f) {
        road::Sample s;
        s.pos = {x, y, z};
        s.tangent = {0, 0, 1};
        s.side = {1, 0, 0};
        s.s = z - z0;
        out.push_back(s);
    }
    return out;
}

// 61 x 61 nodes, 1 m apart, from (-30, -30) to (30, 30).
Heightfield field(float h = 0, float spacing = 1.0f) {
    const uint64_t n = uint64_t(std::lround(60.0f / spacing)) + 1;
    return Heightfield::from_fn({-30, -30}, n, n, spacing, [h](uint64_t, uint64_t) { return h; });
}

float at(const Heightfield& hf, const std::vector<float>& h, float x, float z) {
    uint64_t i = uint64_t(std::lround((x - hf.origin.x) / hf.spacing));
    uint64_t j = uint64_t(std::lround((z - hf.origin.z) / hf.spacing));
    return h[j * hf.nx + i];
}

std::vector<float> edges_of(const std::vector<road::Sample>& s, float e) {
    return std::vector<float>(s.size(), e);
}

TEST(Conform, NoRoadsKeepsHeights) {
    Heightfield hf = field();
    for (size_t k = 0; k < hf.heights.size(); ++k) hf.heights[k] = float(k % 7) * 0.25f;
    EXPECT_EQ(terrain::conform(hf, {}, {}, {}), hf.heights);
    EXPECT_EQ(terrain::conform(hf, std::vector<doc::Road>{}), hf.heights);
    // A road without samples shapes nothing either.
    EXPECT_EQ(terrain::conform(hf, {doc::Road{}}, {{}}, {{}}), hf.heights);
}

TEST(Conform, FlatAndBankedRoad) {
    const Heightfield hf = field(0.0f);
    const float diag = 1.4142135f;
    {
        SCOPED_TRACE("flat road at 2 m, edge 2 m");
        auto s = line_x(-40, 40, 0, 2.0f);
        auto h = terrain::conform(hf, {doc::Road{}}, {s}, {edges_of(s, 2.0f)});
        EXPECT_EQ(at(hf, h, 0, 0), 2.0f - 0.05f);
        EXPECT_EQ(at(hf, h, 7, -3), 2.0f - 0.05f);
        EXPECT_EQ(at(hf, h, 7, 3), 2.0f - 0.05f);
        // Farther than R1 + 20 from every sample: untouched.
        EXPECT_EQ(at(hf, h, 0, -26), 0.0f);
        EXPECT_EQ(at(hf, h, 0, 30), 0.0f);
        // In the falloff: the plane's value at R1 blended towards the ground.
        const float r1 = 2.0f + diag, l = (10.0f - r1) / 20.0f, target = 2.0f - 0.05f;
        EXPECT_FLOAT_EQ(at(hf, h, 0, 10), target + num::ss(l) * (0.0f - target));
    }
    {
        SCOPED_TRACE("banked 0.1 m per metre, edge 5 m");
        auto s = line_x(-40, 40, 0, 0.0f, 0.1f);
        auto h = terrain::conform(hf, {doc::Road{}}, {s}, {edges_of(s, 5.0f)});
        EXPECT_FLOAT_EQ(at(hf, h, 0, -3), 0.3f - 0.05f);  // 3 m left
        EXPECT_FLOAT_EQ(at(hf, h, 0, 3), -0.3f - 0.05f);  // 3 m right
        const float r1 = 5.0f + diag;
        const float plane = r1 * 0.1f - 0.05f;
        const float lat = std::ceil(r1 + 5.0f);  // the node row about 5 m beyond R1, left
        const float l = (lat - r1) / 20.0f;
        EXPECT_FLOAT_EQ(at(hf, h, 0, -lat), plane + num::ss(l) * (0.0f - plane));
    }
}

TEST(Conform, APitRoadsGroundKeepsUnderItsPiecesAsDrawn) {
    // A pit road's pieces are drawn 1 cm above its surface: the ground comes
    // up to 5 cm under them, as under a main road's.
    const Heightfield hf = field(0.0f);
    auto s = line_x(-40, 40, 0, 2.0f);
    for (doc::RoadKind kind : {doc::RoadKind::Main, doc::RoadKind::Pit}) {
        doc::Road road;
        road.kind = kind;
        const float drawn = kind == doc::RoadKind::Pit ? 2.01f : 2.0f;
        const auto h = terrain::conform(hf, {road}, {s}, {edges_of(s, 2.0f)});
        EXPECT_FLOAT_EQ(at(hf, h, 0, 0), drawn - 0.05f);
        EXPECT_FLOAT_EQ(at(hf, h, 7, 3), drawn - 0.05f);
    }
}

// The samples of line_x, `width` wide.
std::vector<road::Sample> wide(std::vector<road::Sample> s, float width) {
    for (road::Sample& m : s) m.width = width;
    return s;
}

TEST(Conform, RoadsSideBySide) {
    const Heightfield hf = field(0.0f, 0.5f);
    {
        SCOPED_TRACE("parallel roads 10 m apart, 1 m apart in height: the verges meet half way");
        // Each 4 m wide with 8 m verges, which reach the line half way
        // between the two roads (z = 5) and rise to meet there.
        const auto a = wide(line_x(-40, 40, 0, 1.0f), 4), b = wide(line_x(-40, 40, 10, 2.0f), 4);
        const auto h =
            terrain::conform(hf, {doc::Road{}, doc::Road{}}, {a, b}, {edges_of(a, 14), edges_of(b, 14)});
        EXPECT_FLOAT_EQ(at(hf, h, 0, 0), 0.95f);
        EXPECT_FLOAT_EQ(at(hf, h, 0, 10), 1.95f);
        EXPECT_NEAR(at(hf, h, 0, 5), 1.45f, 0.02f);
        for (float z = 0; z < 10; z += 0.5f) EXPECT_LE(at(hf, h, 0, z), at(hf, h, 0, z + 0.5f) + 1e-4f) << z;
    }
    {
        SCOPED_TRACE("under a road's asphalt beats nearer to another road's centreline");
        // a is 2 m wide at z = 0; b is 8 m wide at z = 6 and 1 m higher, its
        // asphalt from z = 2 to 10.
        const auto a = wide(line_x(-40, 40, 0, 1.0f), 2), b = wide(line_x(-40, 40, 6, 2.0f), 8);
        const auto h =
            terrain::conform(hf, {doc::Road{}, doc::Road{}}, {a, b}, {edges_of(a, 9), edges_of(b, 12)});
        EXPECT_FLOAT_EQ(at(hf, h, 0, 0), 0.95f);
        EXPECT_FLOAT_EQ(at(hf, h, 0, 2.5f), 1.95f);  // 2.5 m from a, 3.5 m from b, on b
    }
}

TEST(Conform, EndsAndBridgeTops) {
    const Heightfield hf = field(0.0f);
    {
        SCOPED_TRACE("open end: the plane runs on a node diagonal past the last sample, then blends");
        auto s = line_x(-40, 0, 0, 2.0f);
        auto h = terrain::conform(hf, {doc::Road{}}, {s}, {edges_of(s, 2)});
        const float target = 1.95f;
        EXPECT_EQ(at(hf, h, 1, 0), target);
        EXPECT_FLOAT_EQ(at(hf, h, 5, 0), target + num::ss((5.0f - 1.4142135f) / 20.0f) * (0.0f - target));
        EXPECT_EQ(at(hf, h, 0, 0), target);
        EXPECT_EQ(at(hf, h, 25, 0), 0.0f);  // end excess 25 > 20
    }
    {
        SCOPED_TRACE("short bridge top: blends twice as fast towards it");
        doc::Road road;
        road.profile.lifts = {bridge::Lift{.at = 45, .height = 5, .half_len = 5}};  // top from x = 5 to 15
        auto s = line_x(-35, 45, 0, 2.0f);
        auto h = terrain::conform(hf, {road}, {s}, {edges_of(s, 2)});
        // From x = 2, the top is 3 m ahead; the node 8 m ahead has excess 10.
        EXPECT_FLOAT_EQ(at(hf, h, 10, 0), 1.95f + num::ss(0.5f) * (0.0f - 1.95f));
        EXPECT_EQ(at(hf, h, 4, 0), 1.95f);
    }
    {
        SCOPED_TRACE("long bridge top over a lower road");
        doc::Road upper;
        upper.profile.lifts = {
            bridge::Lift{.at = 100, .height = 6, .half_len = 40}};  // top from x = -40 to 40
        auto s = line_x(-100, 100, 0, 6.0f);
        auto lower = line_z(-40, 40, 0, 0.0f);
        const Heightfield ground = field(0.7f);
        auto h =
            terrain::conform(ground, {upper, doc::Road{}}, {s, lower}, {edges_of(s, 2), edges_of(lower, 2)});
        // Under the top, away from the lower road: the top's ends are 13 m off
        // and blend twice as fast, so nothing reaches these nodes.
        EXPECT_FLOAT_EQ(at(ground, h, 28, 0), 0.7f);
        EXPECT_FLOAT_EQ(at(ground, h, -27, 3), 0.7f);
        EXPECT_LT(at(ground, h, 20, 0), 0.7f);   // the lower road's falloff
        EXPECT_EQ(at(ground, h, 0, 0), -0.05f);  // on the lower road
        EXPECT_EQ(at(ground, h, 0, 20), -0.05f);
    }
    {
        SCOPED_TRACE("closed road: no ends");
        doc::Road road;
        road.closed = true;
        auto s = line_x(-40, 0, 0, 2.0f);
        auto h = terrain::conform(hf, {road}, {s}, {edges_of(s, 2)});
        // Inside: the band runs on past the last sample as far as a node lies
        // beside it (2 m), then blends by how far along it lies, not from an
        // end a node diagonal beyond it.
        EXPECT_EQ(at(hf, h, 2, 0), 1.95f);
        EXPECT_FLOAT_EQ(at(hf, h, 3, 0), 1.95f + num::ss(1.0f / 20.0f) * (0.0f - 1.95f));
    }
}

TEST(Conform, BeyondABendsOutsideTheGroundBlendsBackInsteadOfFollowingAFarPlane) {
    // A road along +x to the origin, its plane rising 0.1 per metre to the
    // right (+z), turning there to run along -z; 25 m outer edges.
    std::vector<road::Sample> s = line_x(-30, 0, 0, 0.0f, -0.1f);
    for (int k = 1; k <= 30; ++k) {
        road::Sample m;
        m.pos = {0, 0, -float(k)};
        m.tangent = {0, 0, -1};
        m.side = {-1, 0, 0};
        m.up = {0, 1, 0};
        m.s = 30.0f + float(k);
        s.push_back(m);
    }
    const Heightfield hf = field(0.0f);
    const auto h = terrain::conform(hf, {doc::Road{}}, {s}, {edges_of(s, 25)});
    // Beside the first leg, 10 m right: its plane.
    EXPECT_FLOAT_EQ(at(hf, h, -10, 10), 0.95f);
    // Beyond the bend's outside, 20 m on from the last sample beside it: not
    // that sample's plane 2 m up, but the field's height nearly.
    EXPECT_LT(std::fabs(at(hf, h, 20, 20)), 0.1f);
}

TEST(Conform, DamagedValuesStayOnTheGrid) {
    const Heightfield hf = field(0.5f);
    auto s = line_x(-40, 40, 0, 1.0f);
    struct Case {
        const char* name;
        float edge;
        Vec3 pos;
    };
    const Case kCases[] = {
        {"negative edge", -100.0f, {}},
        {"NaN edge", NAN, {}},
        {"infinite edge", INFINITY, {}},
        {"NaN position", 2.0f, {NAN, 0, NAN}},
        {"huge position", 2.0f, {3e38f, 1, -3e38f}},
        {"infinite height", 2.0f, {0, INFINITY, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto t = s;
        auto e = edges_of(s, c.edge);
        if (c.pos != Vec3{}) t[40].pos = c.pos;
        if (c.pos != Vec3{}) e[40] = c.edge;
        auto h = terrain::conform(hf, {doc::Road{}}, {t}, {e});
        ASSERT_EQ(h.size(), hf.heights.size());
        EXPECT_EQ(at(hf, h, 0, -29), c.edge == INFINITY ? 0.95f : 0.5f);
    }
    // A negative edge counts as none: only the nodes within a diagonal follow the road.
    auto e = edges_of(s, -5.0f);
    auto h = terrain::conform(hf, {doc::Road{}}, {s}, {e});
    EXPECT_EQ(at(hf, h, 0, 1), 0.95f);
    EXPECT_NE(at(hf, h, 0, 2), 0.95f);
}

}  // namespace

namespace {

TEST(Conform, OuterEdgesReachAtMost500m) {
    // 1200 m of ground, 20 m between nodes: an absurd edge shapes it as a
    // 500 m one does, and ground beyond 548 m of the road stays.
    const Heightfield hf =
        Heightfield::from_fn({-600, -600}, 61, 61, 20.0f, [](uint64_t, uint64_t) { return 0.5f; });
    const auto s = line_x(-40, 40, 0, 1.0f);
    const auto widest = terrain::conform(hf, {doc::Road{}}, {s}, {edges_of(s, 500.0f)});
    EXPECT_EQ(terrain::conform(hf, {doc::Road{}}, {s}, {edges_of(s, 1.8446744e19f)}), widest);
    EXPECT_EQ(at(hf, widest, 0, 500), 0.95f);
    EXPECT_EQ(at(hf, widest, 0, 580), 0.5f);
}

TEST(Conform, AClosedRoadsSeamKeepsEachSidesPlane) {
    // A square loop of side 40 starting at (0, 0) heading +x, 1 m high, whose
    // last side (stations 120..159, coming back down x = 0 from z = 40) is
    // 0.5 m high; the last sample repeats the first. Round the seam the first
    // station's ground keeps its own plane and the lower side its own; where
    // their verges lie over each other the ground stays under both.
    doc::Road road;
    road.closed = true;
    std::vector<road::Sample> s;
    auto add = [&](Vec3 p, Vec3 t) {
        road::Sample m;
        m.pos = p;
        m.tangent = t;
        m.side = {t.z, 0, -t.x};
        m.up = {0, 1, 0};
        m.s = float(s.size());
        s.push_back(m);
    };
    for (int k = 0; k < 40; ++k) add({float(k), 1.0f, 0}, {1, 0, 0});
    for (int k = 0; k < 40; ++k) add({40, 1.0f, float(k)}, {0, 0, 1});
    for (int k = 0; k < 40; ++k) add({40.0f - float(k), 1.0f, 40}, {-1, 0, 0});
    for (int k = 0; k < 40; ++k) add({0, 0.5f, 40.0f - float(k)}, {0, 0, -1});
    add({0, 1.0f, 0}, {1, 0, 0});
    const Heightfield hf = Heightfield::flat({-10, -10}, 61, 61, 1.0f);
    auto h = terrain::conform(hf, {road}, {s}, {edges_of(s, 2)});
    EXPECT_FLOAT_EQ(at(hf, h, 5, 0), 0.95f);
    EXPECT_FLOAT_EQ(at(hf, h, 0, 5), 0.45f);
    // 1 m inside the lower side's outer edge the ground keeps 3.5 cm under it.
    EXPECT_LE(at(hf, h, 1, 1), 0.465f);
    // Open, its two ends are another road beside it: their verges meet half
    // way instead of lying over each other.
    road.closed = false;
    h = terrain::conform(hf, {road}, {s}, {edges_of(s, 2)});
    EXPECT_FLOAT_EQ(at(hf, h, 5, 0), 0.95f);
    EXPECT_NEAR(at(hf, h, 0, 5), 0.45f, 0.005f);
    EXPECT_GT(at(hf, h, 1, 1), 0.5f);
    EXPECT_LT(at(hf, h, 1, 1), 0.9f);
}

TEST(Conform, FromDocumentRoads) {
    // A straight road 10 m wide along +x at 3 m: verge 8 m with kerbs, no
    // barrier: the outer edge is 8 + 5 = 13 m and R1 = 13 + a node diagonal.
    doc::Road road;
    road.points.resize(2);
    road.points[0].pos = {-100, 3, 0};
    road.points[1].pos = {100, 3, 0};
    road.points[0].width = road.points[1].width = 10;
    const Heightfield hf = field(0.0f);
    auto h = terrain::conform(hf, {road});
    EXPECT_FLOAT_EQ(at(hf, h, 0, 0), 2.95f);
    EXPECT_FLOAT_EQ(at(hf, h, 0, 14), 2.95f);  // within R1 = 14.41
    EXPECT_LT(at(hf, h, 0, 15), 2.95f);        // blending out
    EXPECT_GT(at(hf, h, 0, 15), 2.5f);
    // The wall switch adds a 0.3 m barrier: the node at 14.6 m is now inside.
    road.profile.wall = true;
    const Heightfield fine = field(0.0f, 0.2f);
    auto h2 = terrain::conform(fine, {road});
    // R1 = 13.3 + 0.28; just beyond the outer edge the ground meets it 2 cm under.
    EXPECT_FLOAT_EQ(at(fine, h2, 0, 13.4f), 2.98f);
    EXPECT_LT(at(fine, h2, 0, 13.8f), 2.95f);
}

}  // namespace

namespace {

TEST(Conform, BeyondTheRoadBesideASideTheGroundBlendsBackInsteadOfFollowingThePlane) {
    // A road banked 10 % down to the right (+z) with a 15 m verge on that
    // side, and a 4 m road along its right edge that its pieces stop at.
    // Beyond the narrow road the wide one's plane, carried out to its band
    // (23 m), would lie 1 m under the narrow road's ground: a wall where the
    // two claims meet.
    doc::Road wide;
    for (float x : {-100.0f, 100.0f}) {
        doc::CtrlPt pt;
        pt.pos = {x, 2, 0};
        pt.width = 14;
        pt.bank_deg = std::atan(0.1f) * 180.0f / num::kPi;
        wide.points.push_back(pt);
    }
    doc::Style style;
    style.right.verge_m = 15;
    wide.profile.style = style;
    doc::Road narrow;
    for (float x : {-100.0f, 100.0f}) narrow.points.push_back({{x, 1.3f, 9}, 4, 0, {}});
    narrow.profile.kerbs = false;
    doc::Style none;
    none.left = none.right = doc::Side{.verge_m = 0};
    narrow.profile.style = none;
    const Heightfield hf = field(0.0f);
    const auto h = terrain::conform(hf, {wide, narrow});
    float steepest = 0;
    for (float z = 12; z < 29.5f; z += 1)
        steepest = std::fmax(steepest, std::fabs(at(hf, h, 0, z + 1) - at(hf, h, 0, z)));
    EXPECT_LT(steepest, 0.15f);
}

TEST(Conform, ARoadBesideOneSideLeavesTheGroundOnTheOtherAlone) {
    // A road banked 6 degrees whose right verge reaches half way to a road
    // 30 m to its right (15 m out, past its 13 m outer edge). The left side
    // builds no wider for it: the ground there is as without the other road,
    // not the banked plane carried 2 m farther out.
    doc::Road a;
    for (float x : {-100.0f, 100.0f}) a.points.push_back({{x, 2, 0}, 10, 6, {}});
    doc::Road b;
    for (float x : {-100.0f, 100.0f}) b.points.push_back({{x, 2, 30}, 10, 0, {}});
    const Heightfield hf = field(0.0f);
    const auto alone = terrain::conform(hf, {a}), beside = terrain::conform(hf, {a, b});
    EXPECT_GT(at(hf, beside, 0, 14), at(hf, alone, 0, 14) + 0.01f);  // the right verge reaches out
    for (float z = -29; z <= -10; z += 1) EXPECT_FLOAT_EQ(at(hf, beside, 0, z), at(hf, alone, 0, z)) << z;
}

TEST(Conform, BehindANarrowRoadsStartTheGroundFollowsTheWideRoadBesideIt) {
    // A pit lane 6 m wide starts at x = 0 beside a road 14 m wide banked 6
    // degrees down towards it. From 12 m behind the lane's start, beyond the
    // wide road's band, the ground is the wide road's falloff, as without
    // the lane: the lane's start, a few metres nearer, would blend it almost
    // back to the flat ground, 1.4 m above the wide road's.
    doc::Road wide;
    for (float x : {-100.0f, 100.0f}) wide.points.push_back({{x, 0, 0}, 14, -6, {}});
    doc::Road lane;
    lane.kind = doc::RoadKind::Pit;
    for (float x : {0.0f, 100.0f}) lane.points.push_back({{x, -0.95f, -9}, 6, 0, {}});
    const Heightfield hf = Heightfield::flat({-60, -60}, 121, 121, 1.0f);
    const auto alone = terrain::conform(hf, {wide}), both = terrain::conform(hf, {wide, lane});
    for (float z = -30; z <= -16; z += 1)
        for (float x = -30; x <= -12; x += 1)
            EXPECT_FLOAT_EQ(at(hf, both, x, z), at(hf, alone, x, z)) << x << ", " << z;
}

TEST(Conform, OuterEdgeFromStyle) {
    // 10 m road, kerbs on; left verge 12 m with a tyre wall (1.25 m), right
    // verge 8 m: the outer edge is max(12 + 1.25, 8) + 5 = 18.25 m on both
    // sides, R1 = 18.25 + 0.354 with nodes 0.25 m apart.
    doc::Road road;
    road.points.resize(2);
    road.points[0].pos = {-100, 3, 0};
    road.points[1].pos = {100, 3, 0};
    road.points[0].width = road.points[1].width = 10;
    doc::Style style;
    style.left.verge_m = 12;
    style.left.barrier = doc::Barrier::Tyres;
    style.right.verge_m = 8;
    road.profile.style = style;
    const Heightfield hf = field(0.0f, 0.25f);
    auto h = terrain::conform(hf, {road});
    EXPECT_FLOAT_EQ(at(hf, h, 0, 18.5f), 2.95f);
    EXPECT_FLOAT_EQ(at(hf, h, 0, -18.5f), 2.95f);
    EXPECT_LT(at(hf, h, 0, 18.75f), 2.95f);
    // Kerbs off and no verges: only half the width remains.
    style.left = style.right = doc::Side{.verge_m = 0};
    road.profile.style = style;
    road.profile.kerbs = false;
    h = terrain::conform(hf, {road});
    EXPECT_FLOAT_EQ(at(hf, h, 0, 5.25f), 2.95f);
    EXPECT_LT(at(hf, h, 0, 5.5f), 2.95f);
}

}  // namespace

namespace {

// The ground's height at (x, z) as the drawn terrain has it: the cell's
// triangle, split along the diagonal from (i + 1, j) to (i, j + 1).
float drawn_at(const Heightfield& hf, const std::vector<float>& h, float x, float z) {
    const float gx = (x - hf.origin.x) / hf.spacing, gz = (z - hf.origin.z) / hf.spacing;
    const uint64_t i = std::min(uint64_t(std::floor(gx)), hf.nx - 2),
                   j = std::min(uint64_t(std::floor(gz)), hf.nz - 2);
    const float tx = gx - float(i), tz = gz - float(j);
    const size_t k = j * hf.nx + i;
    if (tx + tz <= 1) return h[k] + (h[k + 1] - h[k]) * tx + (h[k + hf.nx] - h[k]) * tz;
    const float d = h[k + hf.nx + 1];
    return d + (h[k + hf.nx] - d) * (1 - tx) + (h[k + 1] - d) * (1 - tz);
}

struct Fit {
    float above = -1e9f;  // the most the ground comes above the road surface less its allowance
    Vec3 above_at{};
    float face = 0;  // the most the ground lies under a built edge just beyond it
    Vec3 face_at{};
};

// The ground under one road (its own samples and outer edges, flat verges):
// at points 0.25 m apart across the built surface of every sample but the
// first and last few, and 5 cm beyond its outer edge on each side. The
// ground keeps 5 cm under the surface, easing to 2 cm at the outer edges
// over their last 2 m.
Fit fit_of(const Heightfield& hf, const std::vector<float>& h, const doc::Road& road) {
    Fit out;
    const auto s = road::sample(road, 1.0f);
    const auto edges = section::outer_edges(road, s);
    Heightfield conformed = hf;
    conformed.heights = h;
    for (size_t k = 6; k + 6 < s.size(); ++k) {
        const float m = num::length(Vec2{s[k].side.x, s[k].side.z});
        for (float o = -edges[k]; o <= edges[k]; o += 0.25f) {
            const Vec3 q = s[k].pos + s[k].side * o;
            const float below = 0.02f + 0.03f * std::fmin((edges[k] - std::fabs(o)) / 2.0f, 1.0f);
            for (float g : {conformed.height_at(q.x, q.z), drawn_at(hf, h, q.x, q.z)})
                if (g - (q.y - below) > out.above) out.above = g - (q.y - below), out.above_at = q;
        }
        for (float sign : {1.0f, -1.0f}) {
            const Vec3 edge = s[k].pos + s[k].side * (sign * edges[k]);
            const Vec3 beyond = edge + s[k].side * (sign * 0.05f / m);
            for (float g : {conformed.height_at(beyond.x, beyond.z), drawn_at(hf, h, beyond.x, beyond.z)})
                if (edge.y - g > out.face) out.face = edge.y - g, out.face_at = beyond;
        }
    }
    return out;
}

TEST(Conform, TheGroundMeetsTheBuiltEdgesAndStaysUnderTheRoad) {
    // The editor's node spacing over a hillside that rises 20 % to the
    // south (+z); each road 10 m wide with 8 m verges.
    const float spacing = 2000.0f / 512.0f;
    const Heightfield hill = Heightfield::from_fn({-300, -300}, 155, 155, spacing, [&](uint64_t, uint64_t j) {
        return 0.2f * (float(j) * spacing - 300);
    });
    // Control points 10 m wide at (x, y, z), banked by the fourth value.
    struct Case {
        const char* name;
        std::vector<std::array<float, 4>> points;
    };
    const Case kCases[] = {
        {"climbing 10 %", {{-150, 0, 0, 0}, {0, 15, 0, 0}, {150, 30, 0, 0}}},
        {"a sag and a crest", {{-200, 8, 0, 0}, {-80, 0, 0, 0}, {40, 8, 0, 0}, {160, 0, 0, 0}}},
        {"a banked bend across the slope",
         {{-150, 2, -100, 6}, {0, 2, -20, 6}, {60, 4, 100, 6}, {0, 6, 200, 6}}},
        {"level across the hillside", {{-200, 3, 50, 0}, {200, 3, 50, 0}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Road road;
        for (const auto& [x, y, z, bank] : c.points) {
            doc::CtrlPt pt;
            pt.pos = {x, y, z};
            pt.width = 10;
            pt.bank_deg = bank;
            road.points.push_back(pt);
        }
        const std::vector<float> h = terrain::conform(hill, {road});
        const Fit f = fit_of(hill, h, road);
        // No ground through the road, and none more than 6 cm under an edge
        // (the drive's pieces stand 2 cm above the surface: 8 cm there).
        EXPECT_LE(f.above, 1e-3f) << "at " << f.above_at.x << ", " << f.above_at.z;
        EXPECT_LE(f.face, 0.06f) << "at " << f.face_at.x << ", " << f.face_at.z;
    }
}

}  // namespace

namespace {

// One cell of four nodes, (0, 0), (1, 0), (0, 1) and (1, 1), in that order.
terrain::RefitBound bound(std::array<float, 4> w, float limit) {
    return {{0, 1, 2, 3}, w, limit};
}

float ground(const std::vector<float>& h, const terrain::RefitBound& b) {
    float g = 0;
    for (size_t v = 0; v < 4; ++v) g += b.w[v] * h[b.node[v]];
    return g;
}

TEST(Refit, BringsTheGroundUpToAnEdgeAndKeepsItUnderTheSurface) {
    // The surface lies at 0 by node 0 and climbs to 0.3 by node 3, where its
    // edge is; the ground lies at 0 under all of it, 0.3 under the edge.
    const terrain::RefitBound low = bound({0.81f, 0.09f, 0.09f, 0.01f}, 0.0f);
    const terrain::RefitBound edge = bound({0.01f, 0.09f, 0.09f, 0.81f}, 0.3f);
    const terrain::RefitBound middle = bound({0.25f, 0.25f, 0.25f, 0.25f}, 0.15f);
    std::vector<float> h(4, 0.0f);
    terrain::refit(h, {{0, 1, 2, 3}, {low, edge, middle}, {edge}});
    EXPECT_GT(ground(h, edge), 0.29f);
    for (const terrain::RefitBound& b : {low, edge, middle}) EXPECT_LE(ground(h, b), b.limit + 1e-4f);

    // Only the nodes named move.
    h.assign(4, 0.0f);
    terrain::refit(h, {{2, 3}, {low, edge, middle}, {edge}});
    EXPECT_EQ(h[0], 0.0f);
    EXPECT_EQ(h[1], 0.0f);
    EXPECT_GT(ground(h, edge), 0.29f);
    for (const terrain::RefitBound& b : {low, edge, middle}) EXPECT_LE(ground(h, b), b.limit + 1e-4f);

    // Meeting the edge through a node that weighs little there would move it
    // far: no node moves more than twice the ledge's height, 0.6 m.
    h.assign(4, 0.0f);
    terrain::refit(h, {{0}, {}, {edge}});
    EXPECT_GT(h[0], 0.5f);
    EXPECT_LE(h[0], 0.6f + 1e-4f);
}

TEST(Refit, LeavesTheGroundAsItIsWhereNothingDoesBetter) {
    // The edge lies over a surface that keeps the ground where it is just
    // there.
    const std::vector<float> before = {0.0f, -0.1f, 0.05f, 0.0f};
    const terrain::RefitBound edge = bound({0.01f, 0.09f, 0.09f, 0.81f}, 0.3f);
    std::vector<float> h = before;
    terrain::refit(h, {{0, 1, 2, 3}, {bound(edge.w, ground(before, edge))}, {edge}});
    EXPECT_EQ(h, before);
    // Nothing to meet, or no node to move.
    terrain::refit(h, {{0, 1, 2, 3}, {}, {}});
    terrain::refit(h, {{}, {}, {edge}});
    EXPECT_EQ(h, before);
}

}  // namespace
