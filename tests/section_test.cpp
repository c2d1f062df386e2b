/*
 * Checks two operations on a sampled road: sweeping a cross-section along it into a mesh, and
 * finding its corners. Mesh tests take their samples from a straight road, where positions,
 * texture coordinates and normals can be worked out by hand, and pass the cross-section as a
 * callback. Corner tests build samples directly from a list of heading changes, so radius and
 * total turn are known in advance. Many expectations compare floats exactly, so rewriting an
 * expected expression can change its rounding and fail a test.
 */
#include "section.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

std::vector<road::Sample> straight(size_t n) {
    doc::Road r;
    r.points = {{{0, 0, 0}, 8, 0, {}}, {{float(n - 1), 0, 0}, 8, 0, {}}};
    return road::sample(r, 1.f);
}

// The lambda holds its own copy of the points, so the returned function stays valid after the
// argument is gone. It gives the same profile at every sample.
section::ProfileFn fixed(std::vector<Vec2> p) {
    return [p](size_t, const road::Sample&) { return p; };
}

// ---------------------------------------------------------------- extrusion

TEST(Extrude, FlatStripAlongAStraightRoad) {
    const auto s = straight(11);
    ASSERT_EQ(s.size(), 11u);
    const float w = 6, urep = 3, vrep = 4;
    const auto m = section::extrude(s, std::vector<bool>(10, true), fixed({{w / 2, 0}, {-w / 2, 0}}), urep, vrep);
    // Eleven samples make ten pairs and two profile points make one edge: 10 × 1 × 4 = 40 vertices
    // and 10 × 6 = 60 indices.
    ASSERT_EQ(m.vertices.size(), 40u);
    ASSERT_EQ(m.indices.size(), 60u);
    for (size_t q = 0; q < 10; ++q) {
        SCOPED_TRACE(q);
        const mesh::Vertex* v = &m.vertices[q * 4];
        EXPECT_EQ(v[0].uv[0], 0.f);
        EXPECT_EQ(v[1].uv[0], w / urep);
        EXPECT_EQ(v[0].uv[1], s[q].s / vrep);
        EXPECT_EQ(v[2].uv[1], s[q + 1].s / vrep);
        EXPECT_EQ(v[0].pos, s[q].pos + (w / 2) * s[q].side + 0.f * s[q].up);
        for (int i = 0; i < 4; ++i) {
            // Within a quad, i / 2 sends vertices 0 and 1 to sample q and vertices 2 and 3 to
            // sample q + 1.
            EXPECT_EQ(v[i].normal, s[q + i / 2].up);
            EXPECT_EQ(v[i].tangent, s[q + i / 2].tangent);
        }
        // Listed left to right, the triangles face up.
        const uint32_t* t = &m.indices[q * 6];
        const Vec3 a = m.vertices[t[0]].pos, b = m.vertices[t[1]].pos, c = m.vertices[t[2]].pos;
        EXPECT_GT(num::dot(num::cross(b - a, c - a), s[q].up), 0.f);
        EXPECT_EQ(t[0], q * 4);
        EXPECT_EQ(t[3], q * 4 + 1);
        EXPECT_EQ(t[4], q * 4 + 3);
        EXPECT_EQ(t[5], q * 4 + 2);
    }
}

TEST(Extrude, MaskSelectsPairs) {
    const auto s = straight(11);
    struct Case { const char* name; std::vector<bool> mask; size_t vertices; };
    std::vector<bool> only3(10, false);
    // A mask entry stands for the pair that starts at its sample, so entry 3 yields the one quad
    // between samples 3 and 4.
    only3[3] = true;
    const Case kCases[] = {
        {"all false", std::vector<bool>(10, false), 0},
        {"only entry 3", only3, 4},
        {"entries beyond are not read", [] { std::vector<bool> m(14, false); m[12] = m[13] = true; return m; }(), 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto m = section::extrude(s, c.mask, fixed({{1, 0}, {-1, 0}}), 1, 1);
        ASSERT_EQ(m.vertices.size(), c.vertices);
        EXPECT_EQ(m.indices.size(), c.vertices / 4 * 6);
        if (c.vertices == 4) {
            EXPECT_EQ(m.vertices[0].pos, s[3].pos + 1.f * s[3].side + 0.f * s[3].up);
            EXPECT_EQ(m.vertices[3].pos, s[4].pos + -1.f * s[4].side + 0.f * s[4].up);
        }
    }
}

TEST(Extrude, ProfileDistanceAndDegenerateEdges) {
    const auto s = straight(3);
    // Edge 0 has zero length: four vertices with the samples' up, no triangles.
    const auto m = section::extrude(s, {true, true}, fixed({{2, 0.1f}, {2, 0.1f}, {0, 0.15f}, {-2, 0.1f}}), 2, 1);
    // Three samples give two pairs and four profile points give three edges, hence 24 vertices.
    // The zero-length edge keeps its vertices but adds no indices, which leaves 2 × 2 × 6 = 24
    // indices.
    ASSERT_EQ(m.vertices.size(), 2u * 3u * 4u);
    EXPECT_EQ(m.indices.size(), 2u * 2u * 6u);
    // Edge 0 owns the first eight vertices. The index picks sample 0 for vertices 0 and 1, sample
    // 1 for 2 to 5, and sample 2 for 6 and 7.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(m.vertices[i].normal, s[i % 4 / 2 + i / 4].up);
    const float edge = num::length(Vec2{0, 0.15f} - Vec2{2, 0.1f});
    // Edge 2 starts where edges 0 and 1 end.
    EXPECT_EQ(m.vertices[16].uv[0], (0.f + edge) / 2);
    // Edge 1 starts at vertex 8. Its u is still 0 because the edge before it added no length, and
    // it ends at about 2.0006 / 2.
    EXPECT_EQ(m.vertices[8].uv[0], 0.f);
    EXPECT_EQ(m.vertices[9].uv[0], edge / 2);
    // A rising edge leans its normal outwards to the left.
    EXPECT_GT(num::dot(m.vertices[8].normal, s[0].side), 0.f);
    EXPECT_NEAR(num::length(m.vertices[8].normal), 1.f, 1e-6f);
}

TEST(Extrude, ProfileFunctionRunsOncePerSampleInOrder) {
    struct Case { const char* name; size_t samples; std::vector<bool> mask; std::vector<Vec2> profile; };
    const Case kCases[] = {
        {"masked off", 5, {false, false, false, false}, {{1, 0}, {-1, 0}}},
        {"one point profile", 5, {true, true, true, true}, {{1, 0}}},
        {"one sample", 1, {}, {{1, 0}, {-1, 0}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Cutting down a five-sample road gives the one-sample case without building a road whose
        // two end points coincide.
        auto s = straight(5);
        s.resize(c.samples);
        std::vector<size_t> calls;
        const auto m = section::extrude(
            s, c.mask,
            [&](size_t i, const road::Sample& x) {
                // Comparing addresses shows that the callback receives the caller's own element
                // and not a copy of it.
                EXPECT_EQ(&x, &s[i]);
                calls.push_back(i);
                return c.profile;
            },
            1, 1);
        EXPECT_TRUE(m.vertices.empty());
        std::vector<size_t> want(c.samples);
        for (size_t i = 0; i < want.size(); ++i) want[i] = i;
        // The callback must run for each sample even when no geometry results, so a profile
        // function may rely on seeing the indices 0, 1, 2 and so on in turn.
        EXPECT_EQ(calls, want);
    }
    EXPECT_TRUE(section::extrude({}, {}, fixed({{1, 0}, {-1, 0}}), 1, 1).vertices.empty());
}

TEST(Extrude, VerticesGoEdgeByEdgeAndProfilesMayVary) {
    const auto s = straight(4);
    // Later samples may give longer profiles: only the first one's count is used.
    const auto m = section::extrude(
        s, std::vector<bool>(s.size() - 1, true),
        [](size_t i, const road::Sample&) {
            std::vector<Vec2> p = {{1, 0}, {0, 0}, {-1, 0}};
            if (i > 0) p.push_back({-5, 0});
            p[0].x += float(i);
            return p;
        },
        1, 1);
    // Two edges over three pairs give 24 vertices; counting the fourth point of the later profiles
    // would give 36. Edge 0 fills vertices 0 to 11 for the whole road before edge 1 begins at 12.
    ASSERT_EQ(m.vertices.size(), 2u * (s.size() - 1) * 4u);
    EXPECT_EQ(m.vertices[0].pos, s[0].pos + 1.f * s[0].side + 0.f * s[0].up);
    EXPECT_EQ(m.vertices[2].pos, s[1].pos + 2.f * s[1].side + 0.f * s[1].up);
    EXPECT_EQ(m.vertices[(s.size() - 1) * 4].pos, s[0].pos + 0.f * s[0].side + 0.f * s[0].up);  // edge 1 begins
}

// ---------------------------------------------------------------- corners

// Unit-spaced samples whose heading turns by turn[j] radians (positive to
// the left) between samples j and j + 1. With `closed`, turn has one entry
// per distinct sample and the last sample repeats the first.
std::vector<road::Sample> turning(const std::vector<float>& turn, bool closed = false) {
    std::vector<road::Sample> out;
    float heading = 0;
    Vec3 p{};
    const size_t n = turn.size() + 1;
    for (size_t i = 0; i < n; ++i) {
        road::Sample x;
        x.s = float(i);
        x.tangent = {std::cos(heading), 0, std::sin(heading)};
        // At heading 0 the tangent is +x and the side vector is -z, which is the left. Lowering
        // the heading therefore turns the path left.
        x.side = {x.tangent.z, 0, -x.tangent.x};
        x.up = {0, 1, 0};
        x.pos = p;
        out.push_back(x);
        p = p + x.tangent;
        // The last pass has no turn of its own and falls back to entry 0; the heading it sets is
        // not used again. The list must hold at least one entry for this.
        heading -= turn[i < turn.size() ? i : 0];  // left turns towards the side vector
    }
    // Copying the frame removes the rounding gathered over a full turn. The position stays where
    // the unit steps ended.
    if (closed) {
        out.back().tangent = out.front().tangent;
        out.back().side = out.front().side;
    }
    return out;
}

std::vector<float> bends(size_t n, std::vector<std::pair<size_t, float>> at) {
    // Turns not listed stay straight. Each index must be below n, and a repeated index keeps its
    // last value.
    std::vector<float> t(n, 0.f);
    for (auto [j, a] : at) t[j] = a;
    return t;
}

TEST(Corners, NoneOnShortOrStraightRoads) {
    EXPECT_TRUE(section::corners({}, false).empty());
    EXPECT_TRUE(section::corners(turning({0.5f}), false).empty());
    EXPECT_TRUE(section::corners(turning(std::vector<float>(100, 0.f)), false).empty());
    EXPECT_TRUE(section::corners(turning(std::vector<float>(100, 0.f)), true).empty());
    // A 1000 m radius is no corner.
    EXPECT_TRUE(section::corners(turning(std::vector<float>(300, 0.001f)), false).empty());
}

TEST(Corners, TotalTurnDecidesWhetherABendCounts) {
    struct Case { const char* name; size_t arc; size_t corners; };
    const Case kCases[] = {{"40 m radius, 0.3 rad", 12, 0}, {"40 m radius, 0.5 rad", 20, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<float> t(100, 0.f);
        // Samples are one metre apart, so 1/40 rad per step means a 40 m radius. Twelve steps add
        // up to 0.3 rad and twenty to 0.5 rad.
        for (size_t j = 40; j < 40 + c.arc; ++j) t[j] = 1.f / 40;
        const auto got = section::corners(turning(t), false);
        ASSERT_EQ(got.size(), c.corners);
        if (c.corners) {
            EXPECT_TRUE(got[0].left);
            EXPECT_NEAR(got[0].min_radius, 40.f, 0.5f);
            EXPECT_LE(got[0].start, got[0].apex);
            EXPECT_LE(got[0].apex, got[0].end);
        }
    }
}

TEST(Corners, GapsOfStraightSamplesMergeUpToTenMetres) {
    // A turn between samples j and j+1 gives samples j-4 .. j+5 a radius.
    struct Case { const char* name; size_t second; size_t corners; };
    // The first bend's last turn, 42, reaches sample 47. A second bend at 61 reaches back to 57,
    // leaving 48 to 56 straight, which is nine samples; starting at 62 leaves ten. Each bend turns
    // 0.6 rad, enough to count alone once they split.
    const Case kCases[] = {{"9 straight samples between", 42 + 19, 1}, {"10 straight samples between", 42 + 20, 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto t = bends(140, {{40, 0.2f}, {41, 0.2f}, {42, 0.2f},
                                   {c.second, 0.2f}, {c.second + 1, 0.2f}, {c.second + 2, 0.2f}});
        const auto got = section::corners(turning(t), false);
        ASSERT_EQ(got.size(), c.corners);
        EXPECT_EQ(got.front().start, 36u);
        EXPECT_EQ(got.back().end, c.second + 2 + 5);
    }
}

TEST(Corners, OppositeTurnsSplit) {
    std::vector<float> t(100, 0.f);
    for (size_t j = 30; j < 40; ++j) t[j] = 0.15f;
    // No straight lies between the bends, so only the change of sign can part them. Near the
    // change the window mixes both: sample 40 sees turns 35 to 44, five each way, which cancel.
    for (size_t j = 40; j < 50; ++j) t[j] = -0.15f;
    const auto got = section::corners(turning(t), false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].left);
    EXPECT_FALSE(got[1].left);
    EXPECT_LT(got[0].end, got[1].end);
}

TEST(Corners, ApexIsTheMiddleOfTheTightStretch) {
    std::vector<float> t(100, 0.f);
    for (size_t j = 20; j < 60; ++j) t[j] = 0.1f;
    const auto got = section::corners(turning(t), false);
    ASSERT_EQ(got.size(), 1u);
    // A full window holds ten turns of 0.1 rad over 10 m, so 1 rad in 10 m gives a radius of 10 m.
    EXPECT_NEAR(got[0].min_radius, 10.f, 0.01f);
    // Samples 23 .. 57 see at least 8 of the 10 turns of their window.
    EXPECT_EQ(got[0].apex, 40u);
}

TEST(Corners, CircleIsOneCornerOverTheWholeLoop) {
    const size_t m = 100;
    const auto got = section::corners(turning(std::vector<float>(m, 2 * num::kPi / m), true), true);
    ASSERT_EQ(got.size(), 1u);
    // On a circle no sample stands out as a beginning, so the corner runs from the first to the
    // last distinct sample, 0 to 99, with its apex at 99 / 2 = 49 in whole numbers.
    EXPECT_EQ(got[0].start, 0u);
    EXPECT_EQ(got[0].end, m - 1);
    EXPECT_EQ(got[0].apex, (m - 1) / 2);
    EXPECT_TRUE(got[0].left);
}

TEST(Corners, ClosedSeamInsideACornerKeepsItWhole) {
    // Four right-angle bends, one of them across the first sample.
    const size_t m = 200;
    std::vector<float> t(m, 0.f);
    // Each bend is five turns of 18 degrees. Adding m before the remainder keeps the index from
    // going negative: centre 0 with d = -2 lands on 198.
    for (size_t c : {0u, 50u, 100u, 150u})
        for (int d = -2; d <= 2; ++d) t[size_t((int(c) + d + int(m)) % int(m))] = num::kPi / 10;
    const auto got = section::corners(turning(t, true), true);
    ASSERT_EQ(got.size(), 4u);
    // Indices keep counting past the seam so that end - start stays a length. Turns 198 to 202
    // cover samples 194 to 207, a span of 13, just as turns 48 to 52 cover 44 to 57.
    for (const auto& c : got) EXPECT_EQ(c.end - c.start, got[0].end - got[0].start);
    EXPECT_LT(got.back().start, m);
    EXPECT_GE(got.back().end, m);  // runs on past the last distinct sample
    // The apex may also lie past the seam, so it is reduced to a distinct sample first; the result
    // has to be 0 or 1.
    EXPECT_NEAR(float(got.back().apex % m), 0.f, 1.f);
}

}  // namespace
