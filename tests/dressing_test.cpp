/*
 * Checks the geometry that the dressing builders produce, by vertex position, texture coordinates
 * and index order. The shape builders append to a mesh passed in, so several tests start from a
 * filled mesh or call a builder twice to see that indices are offset. Placement along a road runs
 * on made-up straight samples, so expected positions can be read off the sample index. Markings
 * start from gate markers made by the track export, and the resulting mesh is cut back into
 * rectangles whose centre and size are compared. One shared helper checks the triangle winding of
 * most shapes.
 */
#include "dressing.hpp"

#include "export/track.hpp"

#include <gtest/gtest.h>

namespace {

// Every triangle's corners run counter-clockwise around its vertices' normal.
void expect_front_faces_along_normals(const mesh::Mesh& m) {
    // A failed ASSERT in a helper returns from the helper only; the calling test is marked failed
    // but runs on.
    ASSERT_EQ(m.indices.size() % 3, 0u);
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        // The bound is checked before the corners are read below, so a bad index fails the test
        // instead of reading past the vertices.
        for (int k = 0; k < 3; ++k) ASSERT_LT(m.indices[t + k], m.vertices.size());
        const mesh::Vertex& a = m.vertices[m.indices[t]];
        const Vec3 n =
            num::cross(m.vertices[m.indices[t + 1]].pos - a.pos, m.vertices[m.indices[t + 2]].pos - a.pos);
        // The comparison is strict, so a triangle without area, whose cross product is zero, fails
        // as well. Only the normal of the first corner is compared.
        EXPECT_GT(num::dot(n, a.normal), 0.0f) << "triangle " << t / 3;
    }
}

TEST(Quad, AppendsAfterExistingVertices) {
    mesh::Mesh m;
    // Three vertices already present push the new quad's indices up by 3: 0, 1, 2, 0, 2, 3 becomes
    // 3, 4, 5, 3, 5, 6.
    m.vertices.resize(3);
    const Vec3 c[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    dressing::quad(m, c, {0, 0, 1}, uv, {1, 0, 0});
    ASSERT_EQ(m.vertices.size(), 7u);
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{3, 4, 5, 3, 5, 6}));
    EXPECT_EQ(m.vertices[5].pos, (Vec3{1, 1, 0}));
    EXPECT_EQ(m.vertices[5].uv[0], 1.0f);
    EXPECT_EQ(m.vertices[6].tangent, (Vec3{1, 0, 0}));
}

TEST(PaintRect, CornersUvsAndLift) {
    mesh::Mesh m;
    // The 2.4 m length runs along the first direction (z) and the 0.12 m width along the second
    // (x), giving corners at z ±1.2 and x 10 ±0.06. The third direction is the one the paint is
    // lifted along.
    dressing::paint_rect(m, {10, 2, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 2.4f, 0.12f);
    ASSERT_EQ(m.vertices.size(), 4u);
    const float y = 2.0f + 0.006f;
    EXPECT_EQ(m.vertices[0].pos, (Vec3{10.06f, y, -1.2f}));
    EXPECT_EQ(m.vertices[2].pos, (Vec3{9.94f, y, 1.2f}));
    // Texture coordinates are in metres, u across the width and v along the length, so the corner
    // opposite vertex 0 holds the full size.
    EXPECT_FLOAT_EQ(m.vertices[2].uv[0], 0.12f);
    EXPECT_FLOAT_EQ(m.vertices[2].uv[1], 2.4f);
    EXPECT_EQ(m.vertices[0].tangent, (Vec3{1, 0, 0}));
    expect_front_faces_along_normals(m);
}

TEST(TyreStack, CountsAndExtent) {
    mesh::Mesh m;
    dressing::tyre_stack(m, {0, 0, 0});
    ASSERT_EQ(m.vertices.size(), 52u);
    ASSERT_EQ(m.indices.size(), 90u);
    // The stack stands on y = 0, so -1 lies below its vertices and the first one replaces it.
    float top = -1, reach = 0;
    for (const auto& v : m.vertices) {
        top = std::max(top, v.pos.y);
        reach = std::max(reach, std::hypot(v.pos.x, v.pos.z));
    }
    EXPECT_FLOAT_EQ(top, 0.75f);
    EXPECT_NEAR(reach, 0.3f, 1e-6f);
    EXPECT_EQ(m.vertices[40].pos, (Vec3{0, 0.75f, 0}));  // disc centre
    // The top disc's rim lies inside the stack's outer radius of 0.3.
    EXPECT_NEAR(m.vertices[41].pos.x, 0.165f, 1e-7f);    // first rim vertex
    expect_front_faces_along_normals(m);

    mesh::Mesh two;
    dressing::tyre_stack(two, {0, 0, 0});
    dressing::tyre_stack(two, {5, 1, 5});
    // The first stack fills indices 0 to 89 and vertices 0 to 51, so the second must start at
    // index entry 90 with vertex 52.
    EXPECT_EQ(two.indices[90], 52u);
    EXPECT_FLOAT_EQ(two.vertices[52 + 40].pos.y, 1.75f);
}

TEST(Post, CountsBoundsAndWinding) {
    mesh::Mesh m;
    const float s = std::sqrt(0.5f);
    // b is a turned a quarter turn to the left, so the top faces up.
    dressing::post(m, {1, 0, 2}, {s, 0, s}, {s, 0, -s}, {0.1f, 0.1f, 2});
    // Five quads of four vertices and two triangles; the one starting at vertex 16 is the top.
    ASSERT_EQ(m.vertices.size(), 20u);
    ASSERT_EQ(m.indices.size(), 30u);
    for (const auto& v : m.vertices) {
        EXPECT_GE(v.pos.y, 0.0f);
        EXPECT_LE(v.pos.y, 2.0f);
        // With sides of 0.1 the corners are 0.05 · √2 ≈ 0.0707 from the axis, whatever way the
        // post is turned.
        EXPECT_LE(std::hypot(v.pos.x - 1, v.pos.z - 2), 0.0708f);
    }
    EXPECT_EQ(m.vertices[16].normal, (Vec3{0, 1, 0}));
    expect_front_faces_along_normals(m);

    mesh::Mesh flat;
    // The two widths differ so that mixing up a and b shows: vertex 0 would then lie at x 0.1
    // instead of 0.2.
    dressing::post(flat, {0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0.4f, 0.2f, 1});
    // The face along +a is 0.2 wide (across b) and 1 high.
    EXPECT_FLOAT_EQ(flat.vertices[1].uv[0], 0.2f);
    EXPECT_FLOAT_EQ(flat.vertices[2].uv[1], 1.0f);
    EXPECT_FLOAT_EQ(flat.vertices[0].pos.x, 0.2f);
}

TEST(SideProfile, MirrorsForTheOtherSide) {
    const std::vector<Vec2> p = {{1, 0}, {2, 0.5f}, {2.5f, 1}};
    EXPECT_EQ(dressing::side_profile(p, false), p);
    // Negating x alone would turn the order round, so the points are reversed too and x still
    // ascends: 1, 2, 2.5 becomes -2.5, -2, -1.
    EXPECT_EQ(dressing::side_profile(p, true), (std::vector<Vec2>{{-2.5f, 1}, {-2, 0.5f}, {-1, 0}}));
    EXPECT_TRUE(dressing::side_profile({}, true).empty());
}

// Stands in for a road sample: along is a template over the sample type, and these four members
// are enough for it.
struct FakeSample {
    Vec3 pos{};
    Vec3 tangent{};
    Vec3 side{};
    float s = 0;
};

std::vector<FakeSample> straight(int n) {
    std::vector<FakeSample> out;
    // Samples are 1 m apart, so index, x and s are the same number, and n samples end at s = n -
    // 1.
    for (int i = 0; i < n; ++i) out.push_back({{float(i), 0, 0}, {1, 0, 0}, {0, 0, -1}, float(i)});
    return out;
}

std::vector<float> placed_x(const std::vector<dressing::Placement>& ps) {
    std::vector<float> xs;
    for (const auto& p : ps) xs.push_back(p.pos.x);
    return xs;
}

TEST(Along, SpacingSelectionAndOffset) {
    const auto samples = straight(31);
    const std::span<const FakeSample> sp(samples);
    auto all = [](size_t) { return true; };
    auto none = [](size_t) { return 0.0f; };
    EXPECT_EQ(placed_x(dressing::along(sp, 10.0f, all, none)), (std::vector<float>{0, 10, 20, 30}));
    // A turned-down sample still moves the threshold on.
    auto not10 = [](size_t i) { return i != 10; };
    // If the threshold stayed at 10 after the refusal, sample 11 would be placed in its stead.
    EXPECT_EQ(placed_x(dressing::along(sp, 10.0f, not10, none)), (std::vector<float>{0, 20, 30}));

    // The offset is asked for by sample index and applied along side: sample 15 gives 1.5 m
    // towards -z.
    const auto ps = dressing::along(sp, 15.0f, all, [](size_t i) { return float(i) / 10; });
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(ps[1].pos, (Vec3{15, 0, -1.5f}));
    EXPECT_EQ(ps[1].forward, (Vec3{1, 0, 0}));
    EXPECT_EQ(ps[1].left, (Vec3{0, 0, -1}));
    EXPECT_TRUE(dressing::along(std::span<const FakeSample>{}, 1.0f, all, none).empty());
}

TEST(Along, ToleranceAndVerticalTangent) {
    // The three samples share one position, so only s can space them.
    std::vector<FakeSample> s = {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 0.0f},
                                 {{0, 0, 0}, {0, 0, 2}, {1, 0, 0}, 4.99995f},
                                 {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 10.5f}};
    const auto ps = dressing::along(
        std::span<const FakeSample>(s), 5.0f, [](size_t) { return true; }, [](size_t) { return 0.0f; });
    ASSERT_EQ(ps.size(), 3u);                   // 4.99995 is within 0.0001 of the threshold 5
    EXPECT_EQ(ps[0].forward, (Vec3{0, 0, 1}));  // no horizontal length
    EXPECT_EQ(ps[0].left, (Vec3{1, 0, 0}));
    // The tangent of length 2 is brought to unit length.
    EXPECT_EQ(ps[1].forward, (Vec3{0, 0, 1}));
}

// A sample of a road running along +z at (x, 0, z), `width` wide.
road::Sample sample_at(float x, float z, float width) {
    road::Sample s;
    s.pos = {x, 0, z};
    s.tangent = {0, 0, 1};
    s.side = {1, 0, 0};
    s.up = {0, 1, 0};
    s.width = width;
    return s;
}

// Works on a copy, so the marker passed in keeps its name and can be reused.
export_::kn5::Dummy renamed(export_::kn5::Dummy d, std::string name) {
    d.name = std::move(name);
    return d;
}

// The quads of a markings mesh as (centre, extent along x, extent along z).
struct Rect {
    Vec3 centre;
    float dx, dz;
};
std::vector<Rect> rects(const mesh::Mesh& m) {
    std::vector<Rect> out;
    // Relies on four vertices of its own for each quad, stored one after the other; indices are
    // not looked at. The extents are lengths along the axes, which fit the lines only because the
    // test road runs along z.
    for (size_t q = 0; q + 4 <= m.vertices.size(); q += 4) {
        Vec3 lo = m.vertices[q].pos, hi = lo, sum{};
        for (size_t k = 0; k < 4; ++k) {
            const Vec3 p = m.vertices[q + k].pos;
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            sum += p;
        }
        out.push_back({sum / 4.0f, hi.x - lo.x, hi.z - lo.z});
    }
    return out;
}

TEST(Markings, GridBoxesOnSlotsOnly) {
    EXPECT_TRUE(dressing::markings({}).indices.empty());
    const auto gate = export_::track::gate("AC_START", sample_at(0, 0, 12));
    // A grid slot needs the nine bytes "AC_START_": the eight of "AC_START" paint nothing.
    EXPECT_TRUE(dressing::markings({renamed(gate[0], "AC_START")}).vertices.empty());
    export_::kn5::Dummy slot = renamed(gate[0], "AC_START_");
    // Row 3 of the matrix is the position. Its height of 0.5 m is taken off again by markings
    // before the paint's lift: 0.5 - 0.5 + 0.006.
    slot.matrix[3] = {0, 0.5f, 0, 1};  // on the centreline
    const mesh::Mesh m = dressing::markings({slot, renamed(slot, "AC_START_3")});
    // Two slots of three rectangles with four vertices each. Both lie in the same place, and only
    // the first slot's rectangles are measured below.
    ASSERT_EQ(m.vertices.size(), 24u);
    expect_front_faces_along_normals(m);
    const auto r = rects(m);
    // The front bar 0.4 m ahead, then the side lines from 2 m behind to 0.4 m ahead.
    EXPECT_NEAR(r[0].centre.z, 0.4f, 1e-6f);
    EXPECT_NEAR(r[0].dx, 2.6f, 1e-6f);
    EXPECT_NEAR(r[0].dz, 0.15f, 1e-6f);
    EXPECT_NEAR(r[0].centre.y, 0.006f, 1e-6f);  // back on the road, 6 mm up
    for (int k : {1, 2}) {
        // Half the front bar's 2.6 m; the absolute value leaves open which side line comes first.
        EXPECT_NEAR(std::fabs(r[k].centre.x), 1.3f, 1e-6f);
        // Midway between 2 m behind and 0.4 m ahead: (-2 + 0.4) / 2.
        EXPECT_NEAR(r[k].centre.z, -0.8f, 1e-6f);
        EXPECT_NEAR(r[k].dz, 2.4f, 1e-6f);
        EXPECT_NEAR(r[k].dx, 0.12f, 1e-6f);
    }
}

TEST(Markings, LinesAcrossTheStartAndFinishGates) {
    struct Case {
        const char* name;
        std::vector<export_::kn5::Dummy> markers;
        std::vector<float> lengths;  // of the painted lines across the road
    };
    auto gate = [](const char* n, float z, float width) {
        return export_::track::gate(n, sample_at(0, z, width));
    };
    auto join = [](std::vector<std::vector<export_::kn5::Dummy>> parts) {
        std::vector<export_::kn5::Dummy> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // A painted line comes out as long as the gate's road is wide, 12 for 12 and 10 for 10, but a
    // width of -2 still gives 1 m. An empty list of lengths means that nothing may be painted.
    const Case kCases[] = {
        {"closed lap: the start line, not the half-lap gate",
         join({gate("AC_TIME_0", 0, 12), gate("AC_TIME_1", 50, 12)}),
         {12}},
        {"point to point: start and finish",
         join({gate("AC_AB_START", 0, 12), gate("AC_AB_FINISH", 900, 10)}),
         {12, 10}},
        {"markers under 5 m apart: a 1 m line", gate("AC_TIME_0", 0, -2), {1}},
        {"a left marker without a partner", {gate("AC_TIME_0", 0, 12)[0]}, {}},
        {"the partner must have the same stem",
         {gate("AC_AB_START", 0, 12)[0], gate("AC_AB_FINISH", 0, 12)[1]},
         {}},
        {"the hotlap start and pit boxes",
         join({gate("AC_HOTLAP_START_0", 0, 12), gate("AC_PIT_0", 0, 12)}),
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const mesh::Mesh m = dressing::markings(c.markers);
        const auto r = rects(m);
        // Must stop here on a mismatch, since the loop below reads both lists with the same k.
        ASSERT_EQ(r.size(), c.lengths.size());
        for (size_t k = 0; k < r.size(); ++k) {
            EXPECT_NEAR(r[k].dx, c.lengths[k], 1e-4f);
            EXPECT_NEAR(r[k].dz, 0.6f, 1e-4f);
            EXPECT_NEAR(r[k].centre.x, 0.0f, 1e-5f);  // midway between the markers
        }
        expect_front_faces_along_normals(m);
    }
}

}  // namespace
