/*
 * Checks section::cross_section, which turns a road and its samples into a list of named mesh
 * pieces. Small helpers make simple roads in code, sample them at 1 m, build the pieces, look one
 * up by name and material and measure its extent along an axis, so expected widths and heights can
 * be worked out by hand. Later tests compare whole piece lists byte for byte: a build cut into
 * stretches against an uncut one, and a reference circuit against a pinned hash. Sampling comes
 * before building, and the views of neighbouring roads point into sample vectors that must stay
 * alive during the build.
 */
#include "reference_tracks.hpp"
#include "road.hpp"
#include "section.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

namespace {

using section::Part;

// A straight road along +x (its left is -z), `len` metres, sampled at 1 m.
doc::Road straight_road(float len = 100, float width = 10) {
    doc::Road r;
    // With the centreline on z = 0, a vertex's z is its signed distance from it: the default width
    // of 10 puts the asphalt edges at z = -5 (left) and z = 5 (right). The tests read offsets
    // straight from z because of this.
    r.points = {{{0, 0, 0}, width, 0, {}}, {{len, 0, 0}, width, 0, {}}};
    return r;
}

// A closed ring of 32 control points, radius r, around (0, 0).
doc::Road ring(float radius, float width = 10) {
    doc::Road r;
    r.closed = true;
    for (int i = 0; i < 32; ++i) {
        // The angle stops one step short of a full turn. The closed flag joins point 31 back to
        // point 0, so a 33rd point would repeat the first.
        const float a = float(i) * 2 * num::kPi / 32;
        r.points.push_back({{radius * std::cos(a), 0, radius * std::sin(a)}, width, 0, {}});
    }
    return r;
}

// A square-ish loop with four tight corners (kerb runs with starts and ends).
doc::Road square(float side = 200, float width = 10) {
    doc::Road r;
    r.closed = true;
    // Each corner is cut by c = 20 m along both sides. With the default side of 200, h is 100, so
    // the straights run from -80 to 80 and the sides lie at x or z = ±100.
    const float h = side / 2, c = 20;
    const Vec3 pts[] = {{-h + c, 0, -h}, {h - c, 0, -h}, {h, 0, -h + c}, {h, 0, h - c},
                        {h - c, 0, h},   {-h + c, 0, h}, {-h, 0, h - c}, {-h, 0, -h + c}};
    for (Vec3 p : pts) r.points.push_back({p, width, 0, {}});
    return r;
}

// The default leaves the road without neighbours, so clearance to other roads plays no part. When
// others are passed, they are views, and their sample vectors must outlive this call.
std::vector<Part> build(const doc::Road& r, std::span<const std::span<const road::Sample>> others = {}) {
    return section::cross_section(r, road::sample(r, 1.0f), others);
}

// Keeps order and repeats, so comparing against an expected list checks the sequence and the
// number of pieces as well as the names.
std::vector<std::string> names(const std::vector<Part>& parts) {
    std::vector<std::string> out;
    for (const Part& p : parts) out.push_back(p.name);
    return out;
}

// Returns the first match, or nullptr if there is none. The pointer goes into `parts`, so a result
// that is to be read needs a named vector; calls on a temporary build only compare the result with
// nullptr.
const Part* find(const std::vector<Part>& parts, const std::string& name, const std::string& mat) {
    for (const Part& p : parts)
        if (p.name == name && p.mat == material::Mat::asset(mat)) return &p;
    return nullptr;
}

// Extent of a piece's vertices along one axis.
struct Extent {
    // Starts inverted, so the first vertex sets both ends. An Extent that saw no vertex keeps lo =
    // INFINITY, which AsphaltGravelBands uses to mean that no piece is expected.
    float lo = INFINITY, hi = -INFINITY;
};
Extent extent(const mesh::Mesh& m, float Vec3::*axis) {
    Extent e;
    for (const mesh::Vertex& v : m.vertices) {
        // With the running value as first argument, std::min and std::max keep it when the vertex
        // holds NaN. A NaN coordinate is therefore skipped here; expect_sound is what reports it.
        e.lo = std::min(e.lo, v.pos.*axis);
        e.hi = std::max(e.hi, v.pos.*axis);
    }
    return e;
}

// The ASSERT macros need a void function and leave only this helper, so the calling test carries
// on after a failure. A piece without triangles counts as a failure too: cross_section has to
// leave an empty piece out of its list.
void expect_sound(const std::vector<Part>& parts) {
    for (const Part& p : parts) {
        SCOPED_TRACE(p.name);
        EXPECT_FALSE(p.mesh.indices.empty());
        EXPECT_EQ(p.mesh.indices.size() % 3, 0u);
        for (uint32_t i : p.mesh.indices) ASSERT_LT(i, p.mesh.vertices.size());
        for (const mesh::Vertex& v : p.mesh.vertices) {
            ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y) && std::isfinite(v.pos.z));
            ASSERT_TRUE(std::isfinite(v.normal.x) && std::isfinite(v.uv[0]) && std::isfinite(v.uv[1]));
        }
    }
}

// ---------------------------------------------------------------- driver

TEST(CrossSection, PiecesInOrderWithNamesAndSurfaces) {
    struct Case {
        const char* name;
        doc::Road road;
        std::vector<std::string> want;
    };
    doc::Road plain = straight_road();
    doc::Road no_lines = plain;
    no_lines.profile.paint.edge_lines = false;
    doc::Road walled = plain;
    // The profile's wall switch gives a barrier without posts, while the Armco style further down
    // brings a posts piece with it. The two expected lists differ there for that reason.
    walled.profile.wall = true;
    doc::Road kerbed = ring(100);
    // The style is optional, so it needs a value before its fields can be set through the arrow.
    kerbed.profile.style = doc::Style{};
    kerbed.profile.style->kerb_shape = doc::KerbShape::Sausage;
    kerbed.profile.style->right.barrier = doc::Barrier::Armco;
    const Case kCases[] = {
        {"straight", plain, {"road", "verge", "paint"}},
        {"no edge lines", no_lines, {"road", "verge"}},
        {"walls", walled, {"road", "verge", "barrier", "paint"}},
        {"ring with sausages and armco",
         kerbed,
         {"road", "kerb", "sausage", "verge", "barrier", "posts", "paint"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto parts = build(c.road);
        EXPECT_EQ(names(parts), c.want);
        expect_sound(parts);
        // Pieces that carry a surface name are the asphalt, kerbs, sausages, verges and barriers;
        // posts and paint must have none. A new kind of piece has to be put on one side of this
        // rule.
        for (const Part& p : parts) {
            if (p.name == "road" || p.name == "kerb" || p.name == "verge" || p.name == "barrier" ||
                p.name == "sausage")
                EXPECT_TRUE(p.surface.has_value()) << p.name;
            else
                EXPECT_FALSE(p.surface.has_value()) << p.name;
        }
    }
    // The fixed indices rely on the order checked for the plain straight above: road, verge,
    // paint.
    const auto parts = build(plain);
    EXPECT_EQ(parts[0].mat, material::Mat::asset("asphalt_dark"));
    EXPECT_EQ(parts[0].surface, "ROAD");
    EXPECT_EQ(parts[1].mat, material::Mat::asset("grass"));
    EXPECT_EQ(parts[1].surface, "GRASS");
    EXPECT_EQ(parts[2].mat, material::Mat::asset("paint_white"));
}

TEST(CrossSection, TooFewSamples) {
    // No samples and a single sample both give an empty list, since one cross-section has nothing
    // to be joined to.
    EXPECT_TRUE(section::cross_section(straight_road(), {}, {}).empty());
    EXPECT_TRUE(section::cross_section(straight_road(), {road::sample(straight_road(), 1)[0]}, {}).empty());
    // Two samples: no kerbs even where the road turns.
    const doc::Road r = straight_road(0.8f);
    const auto samples = road::sample(r, 1.0f);
    // Makes sure the case is really the one meant: 0.8 m sampled at 1 m has to keep both ends and
    // add nothing between them.
    ASSERT_EQ(samples.size(), 2u);
    const auto parts = section::cross_section(r, samples, {});
    EXPECT_EQ(names(parts), (std::vector<std::string>{"road", "verge", "paint"}));
}

TEST(CrossSection, PitRoadsLieOneCentimetreHigher) {
    doc::Road main = square();
    main.profile.style = doc::Style{};
    main.profile.style->left.barrier = doc::Barrier::Fence;
    doc::Road pit = main;
    pit.kind = doc::RoadKind::Pit;
    // Both builds share one set of samples, so the road's kind is the only difference between
    // them. The square brings kerbs at its corners and the fence brings a barrier and posts, which
    // widens the set of pieces compared.
    const auto samples = road::sample(main, 1.0f);
    const auto a = section::cross_section(main, samples, {});
    const auto b = section::cross_section(pit, samples, {});
    ASSERT_EQ(names(a), names(b));
    for (size_t k = 0; k < a.size(); ++k) {
        ASSERT_EQ(a[k].mesh.vertices.size(), b[k].mesh.vertices.size());
        for (size_t i = 0; i < a[k].mesh.vertices.size(); ++i) {
            mesh::Vertex v = a[k].mesh.vertices[i];
            // The comparison below is exact, so the centimetre must be added to the finished
            // height as it is here. Mixing it into an earlier sum could round differently and
            // fail.
            v.pos.y += 0.01f;
            ASSERT_EQ(v, b[k].mesh.vertices[i]);
        }
    }
}

// ---------------------------------------------------------------- asphalt and kerbs

TEST(CrossSection, AsphaltEndsAtTheReachOnTheInsideOfABend) {
    // A ring of radius 10 m: the reach on the inside is 7.5 m, beyond the
    // 5 m half width, so the asphalt stays whole; radius 4 m pulls it in.
    for (float radius : {10.0f, 4.0f}) {
        SCOPED_TRACE(radius);
        doc::Road r = ring(radius);
        const auto samples = road::sample(r, 1.0f);
        const auto parts = section::cross_section(r, samples, {});
        const auto reach = section::reach_limits(samples, true);
        // The ring is centred on the origin, so the vertex nearest to it lies on the inner edge of
        // the asphalt.
        float nearest = INFINITY;
        for (const mesh::Vertex& v : parts[0].mesh.vertices)
            nearest = std::min(nearest, std::hypot(v.pos.x, v.pos.z));
        float limit = INFINITY;
        // Takes the smaller of left and right, which saves the test from knowing which side of the
        // ring is the inside.
        for (const auto& l : reach) limit = std::min({limit, l.left, l.right});
        // For radius 10 the limit of 7.5 m does not bite: min(5, 7.5) = 5, so the inner edge lies
        // at 10 - 5 = 5 m. The floor of 0 stands for an edge that reaches the centre, and the 0.3
        // m allows for a sampled ring not being an exact circle.
        EXPECT_NEAR(nearest, std::max(radius - std::min(5.0f, limit), 0.0f), 0.3f);
    }
}

TEST(CrossSection, KerbsAllRoundATightRingAndOnlyAtCornersOfASquare) {
    const auto ring_parts = build(ring(100));
    const Part* kerb = find(ring_parts, "kerb", "kerb_red");
    ASSERT_NE(kerb, nullptr);
    // Full kerbs everywhere: every kerb vertex is 5 to 6 m off the centreline.
    for (const mesh::Vertex& v : kerb->mesh.vertices) {
        // The absolute difference folds the inner and outer kerb onto one distance, so a single
        // range checks both. The bounds leave 10 cm of slack around 5 to 6 m.
        const float off = std::fabs(std::hypot(v.pos.x, v.pos.z) - 100.0f);
        EXPECT_GE(off, 4.9f);
        EXPECT_LE(off, 6.1f);
    }
    doc::Road sq = square();
    // The square still has its four corners, so a kerb that goes away here goes because of the
    // switch and not for want of a bend.
    sq.profile.kerbs = false;
    EXPECT_EQ(find(build(sq), "kerb", "kerb_red"), nullptr);
    sq.profile.kerbs = true;
    const auto parts = build(sq);
    // The box tested below covers the middle 40 m of the two sides at z = ±100. It reaches 20 m
    // either way across the road, well past kerbs that end about 6 m from the centreline.
    ASSERT_NE(find(parts, "kerb", "kerb_red"), nullptr);
    // The straights in the middle of each side carry no kerb.
    for (const mesh::Vertex& v : find(parts, "kerb", "kerb_red")->mesh.vertices)
        EXPECT_FALSE(std::fabs(v.pos.x) < 20 && std::fabs(v.pos.z) < 120 && std::fabs(v.pos.z) > 80);
}

TEST(CrossSection, KerbColoursAndShapesMakeTheirOwnPieces) {
    doc::Road r = ring(100);
    const size_t n = r.points.size();
    doc::Style raised;
    raised.kerb = doc::KerbStyle::BlueWhite;
    raised.kerb_raised = true;  // Flat + raised counts as raised
    // A style on a control point in the middle of the ring leaves the points before it on the
    // default, so one road yields both a flat red kerb and a raised blue one.
    r.points[n / 2].style = raised;
    const auto parts = build(r);
    const Part* red = find(parts, "kerb", "kerb_red");
    const Part* blue = find(parts, "kerb", "kerb_blue");
    ASSERT_NE(red, nullptr);
    ASSERT_NE(blue, nullptr);
    // Both pointers go into the same vector, so the differences are positions in the list: the red
    // piece must come before the blue one.
    EXPECT_LT(red - parts.data(), blue - parts.data());
    EXPECT_LE(extent(red->mesh, &Vec3::y).hi, 0.02f + 1e-4f);  // flat strip, 2 cm
    EXPECT_GT(extent(blue->mesh, &Vec3::y).hi, 0.049f);        // raised, 5 cm
    // Raised matches neither sausage kind.
    EXPECT_EQ(find(parts, "sausage", "kerb_sausage"), nullptr);
}

TEST(CrossSection, SausagesSitBesideAFlatKerbAtCorners) {
    doc::Road r = square();
    r.profile.style = doc::Style{};
    r.profile.style->kerb_shape = doc::KerbShape::Sausage;
    // The sausage shape wins over the raised flag. The strip must stay at 2 cm, not the 5 cm that
    // raised kerbs reach, while the bars stand 14 cm high in a piece of their own.
    r.profile.style->kerb_raised = true;  // still a flat strip with sausages
    const auto parts = build(r);
    const Part* kerb = find(parts, "kerb", "kerb_red");
    const Part* bars = find(parts, "sausage", "kerb_sausage");
    ASSERT_NE(kerb, nullptr);
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(bars->surface, "WALL");
    EXPECT_LE(extent(kerb->mesh, &Vec3::y).hi, 0.02f + 1e-4f);
    EXPECT_NEAR(extent(bars->mesh, &Vec3::y).hi, 0.14f, 1e-3f);
    // Sausages hang on the same switch as the kerbs, so turning kerbs off must remove them even
    // though the style still asks for them.
    r.profile.kerbs = false;
    EXPECT_EQ(find(build(r), "sausage", "kerb_sausage"), nullptr);
}

// ---------------------------------------------------------------- verges

TEST(CrossSection, AsphaltGravelBands) {
    struct Case {
        const char* name;
        float asphalt_m;
        Extent asphalt, gravel;  // in metres to the left (-z)
    };
    // Distances start at the asphalt edge, 5 m out. A verge of 8 m ends at 5 + 8 = 13, and a 3 m
    // band covers 5 to 8 and leaves 8 to 13 to gravel. A band of 20 m is held to the verge's 8 m,
    // so it also ends at 13 and no gravel piece is made.
    const Case kCases[] = {
        {"band of 3 m in a verge of 8 m", 3, {5, 8}, {8, 13}},
        {"band as wide as the verge", 8, {5, 13}, {}},
        {"band wider than the verge", 20, {5, 13}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Road r = straight_road();
        r.profile.kerbs = false;
        // Differs from the default asphalt_dark, so finding the band under this name shows that it
        // takes the road's own asphalt.
        r.profile.asphalt = "asphalt_grey";
        r.profile.style = doc::Style{};
        r.profile.style->left = {doc::Verge::AsphaltGravel, 8, doc::Barrier::None, c.asphalt_m};
        const auto parts = build(r);
        const Part* band = find(parts, "verge", "asphalt_grey");
        ASSERT_NE(band, nullptr);
        EXPECT_EQ(band->surface, "ROAD");
        // The left side has negative z, so the signs swap the ends: -hi is the edge nearest the
        // road and -lo the outer one.
        const Extent a = extent(band->mesh, &Vec3::z);
        EXPECT_FLOAT_EQ(-a.hi, c.asphalt.lo);
        EXPECT_FLOAT_EQ(-a.lo, c.asphalt.hi);
        const Part* gravel = find(parts, "verge", "gravel");
        if (c.gravel.lo == INFINITY) {
            EXPECT_EQ(gravel, nullptr);
            continue;
        }
        ASSERT_NE(gravel, nullptr);
        EXPECT_EQ(gravel->surface, "SAND");
        const Extent g = extent(gravel->mesh, &Vec3::z);
        EXPECT_FLOAT_EQ(-g.hi, c.gravel.lo);
        EXPECT_FLOAT_EQ(-g.lo, c.gravel.hi);
    }
}

TEST(CrossSection, VergeWidthsFromTheKerbSwitch) {
    struct Case {
        const char* name;
        bool kerbs;
        float verge_m;
        float outer;  // expected outer edge, metres from the centreline; 0 for none
    };
    // Without kerbs a zero, negative or NaN width means no verge. With kerbs on, the verge is at
    // least 1 m wide, even on this straight where no kerb is built, so 0.5 m and NaN both end at 5
    // + 1 = 6. A width of 8 m is used as given: 5 + 8 = 13.
    const Case kCases[] = {
        {"no kerbs, 0 m", false, 0, 0},   {"no kerbs, negative", false, -3, 0},
        {"no kerbs, NaN", false, NAN, 0}, {"kerbs, 0.5 m", true, 0.5f, 6},
        {"kerbs, NaN", true, NAN, 6},     {"kerbs, 8 m", true, 8, 13},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        doc::Road r = straight_road();
        r.profile.kerbs = c.kerbs;
        r.profile.verge_m = c.verge_m;
        const auto parts = build(r);
        expect_sound(parts);
        const Part* grass = find(parts, "verge", "grass");
        if (c.outer == 0) {
            EXPECT_EQ(grass, nullptr);
            continue;
        }
        ASSERT_NE(grass, nullptr);
        EXPECT_FLOAT_EQ(extent(grass->mesh, &Vec3::z).hi, c.outer);
    }
}

// ---------------------------------------------------------------- barriers

section::Plan one_side_plan(float style_verge, float built_verge, float limit) {
    // Fills in a plan of two samples by hand, so a barrier's offset can be tested without sampling
    // a road. Left and right get the same values, which lets the test run one set of expectations
    // on both sides.
    section::Plan p;
    p.kerbs = true;
    doc::Side style{doc::Verge::Grass, style_verge, doc::Barrier::Concrete, 3};
    doc::Side built = style;
    built.verge_m = built_verge;
    // The styles keep the verge that was asked for, while the sides hold the verge as built,
    // perhaps widened by run-off. The gap between the two is what decides how far a barrier may
    // move in.
    p.styles.assign(2, doc::Style{style, style});
    p.sides.assign(2, section::Sides{built, built});
    p.limits.assign(2, section::Limits{limit, limit});
    return p;
}

TEST(BarrierOffset, AtTheVergeEdgePulledInOnlyForRunoff) {
    struct Case {
        const char* name;
        float style_verge, built_verge, limit;
        float face;
        bool fits;
    };
    // The road is 10 m wide and the wall 0.3 m thick. A verge of 8 puts the face at 13, which
    // needs a limit of 13.3. Run-off of 20 would put it at 25; a limit of 20 pulls it in to 20 -
    // 0.3 = 19.7. A limit of 10 would ask for 9.7, inside the style's own 13, so the face stays at
    // 13 and the wall does not fit.
    const Case kCases[] = {
        {"room for the wall", 8, 8, 13.3f, 13, true},
        {"style's own verge never moves in", 8, 8, 13.2f, 13, false},
        {"run-off pulled in to the limit", 8, 20, 20, 19.7f, true},
        {"run-off, limit inside the style's verge", 8, 20, 10, 13, false},
        {"run-off with room", 8, 20, 40, 25, true},
    };
    const std::vector<bool> mask = {true};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const section::Plan p = one_side_plan(c.style_verge, c.built_verge, c.limit);
        for (int side : {0, 1}) {
            EXPECT_FLOAT_EQ(section::barrier_offset(p, 0, side, 10, doc::Barrier::Concrete), c.face);
            EXPECT_EQ(section::barrier_fits(p, 1, side, 10, mask, doc::Barrier::Concrete), c.fits);
        }
        // A false mask entry rules the wall out whatever the room, including in the cases above
        // where it fits.
        EXPECT_FALSE(section::barrier_fits(p, 0, 0, 10, {false}, doc::Barrier::Concrete));
    }
}

TEST(CrossSection, ConcreteWallFaceAndBack) {
    doc::Road r = straight_road();
    r.profile.style = doc::Style{};
    r.profile.style->left = {doc::Verge::Grass, 8, doc::Barrier::Concrete, 3};
    const auto parts = build(r);
    const Part* wall = find(parts, "barrier", "concrete");
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->surface, "WALL");
    const Extent e = extent(wall->mesh, &Vec3::z);
    // The face stands at the verge edge, 5 + 8 = 13 m, and the back 0.3 m behind it. The wall also
    // goes 0.5 m below the road's height, so its lower edge is not at ground level.
    EXPECT_FLOAT_EQ(-e.hi, 13.0f);
    EXPECT_FLOAT_EQ(-e.lo, 13.3f);
    const Extent y = extent(wall->mesh, &Vec3::y);
    EXPECT_FLOAT_EQ(y.lo, -0.5f);
    EXPECT_FLOAT_EQ(y.hi, 1.0f);

    // Another road 26.4 m away leaves 13.2 m: no wall.
    doc::Road other = straight_road(100, 10);
    // Both roads are 10 m wide, so their half widths cancel and the limit is half the distance:
    // 26.4 / 2 = 13.2 m. That is 10 cm short of the 13.3 m the wall's back needs.
    for (auto& pt : other.points) pt.pos.z = -26.4f;
    const auto o = road::sample(other, 1.0f);
    const std::span<const road::Sample> views[] = {o};
    EXPECT_EQ(find(build(r, views), "barrier", "concrete"), nullptr);
}

TEST(CrossSection, PostsAndTyreStacks) {
    struct Case {
        doc::Barrier barrier;
        size_t posts;   // per side on a 100 m straight
        size_t stacks;  // per side
    };
    const Case kCases[] = {
        {doc::Barrier::Armco, 26, 0},  // every 4 m from 0 to 100
        {doc::Barrier::Fence, 34, 0},  // every 3 m from 0 to 99
        {doc::Barrier::WallAndFence, 34, 0},
        {doc::Barrier::Tyres, 0, 2 * 101},  // two rows; every 1 m sample is 0.62 m on
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(doc::name(c.barrier));
        doc::Road r = straight_road();
        r.profile.style = doc::Style{};
        r.profile.style->left.barrier = c.barrier;
        r.profile.style->right.barrier = c.barrier;
        const auto parts = build(r);
        expect_sound(parts);
        const Part* posts = nullptr;
        // Searched by name alone, so for tyres a null result means no posts of any material.
        for (const Part& p : parts)
            if (p.name == "posts") posts = &p;
        // One post takes 20 vertices, so the division counts posts. Armco gives 100 / 4 + 1 = 26 a
        // side; the fence gives 99 / 3 + 1 = 34, its last post 1 m before the end of the road.
        EXPECT_EQ(posts ? posts->mesh.vertices.size() / 20 : 0, 2 * c.posts);
        if (c.barrier == doc::Barrier::Tyres) {
            const Part* tyres = find(parts, "barrier", "rubber");
            ASSERT_NE(tyres, nullptr);
            // One stack takes 52 vertices. The 101 samples times two rows make 202 stacks a side
            // and 404 in the piece.
            EXPECT_EQ(tyres->mesh.vertices.size() / 52, 2 * c.stacks);
            // Two rows: 0.3 and 0.9 m beyond the 13 m verge edge, 0.3 m radius.
            const Extent e = extent(tyres->mesh, &Vec3::z);
            // The outer row reaches 13 + 0.9 + 0.3 = 14.2 m. A ten-sided stack may turn a flat
            // side outwards, which loses at most 0.3 * (1 - cos 18°), about 1.5 cm, and so stays
            // within the 2 cm allowed.
            EXPECT_NEAR(e.hi, 14.2f, 0.02f);  // a ten-sided stack
            EXPECT_NEAR(e.lo, -14.2f, 0.02f);
        }
        if (c.barrier == doc::Barrier::WallAndFence) {
            // The wall goes into the shared concrete piece after the kinds.
            const Part* fence = find(parts, "barrier", "fence");
            const Part* wall = find(parts, "barrier", "concrete");
            ASSERT_NE(fence, nullptr);
            ASSERT_NE(wall, nullptr);
            EXPECT_LT(fence - parts.data(), wall - parts.data());
            EXPECT_FLOAT_EQ(extent(fence->mesh, &Vec3::y).hi, 5.0f);
        }
    }
}

// ---------------------------------------------------------------- edge lines

TEST(CrossSection, EdgeLines) {
    doc::Road r = straight_road(100, 10);
    const auto main_parts = build(r);
    const Part* line = find(main_parts, "paint", "paint_white");
    ASSERT_NE(line, nullptr);
    const Extent e = extent(line->mesh, &Vec3::z);
    // The line's outer edge lies 0.25 m inside the asphalt edge: 5 - 0.25 = 4.75 here, and 4 -
    // 0.25 = 3.75 for the 8 m pit lane below.
    EXPECT_FLOAT_EQ(e.hi, 4.75f);
    EXPECT_FLOAT_EQ(e.lo, -4.75f);
    EXPECT_FLOAT_EQ(extent(line->mesh, &Vec3::x).hi, 100.0f);

    // A pit lane loses them where it is narrower than 3 m or another road
    // comes within half its width + 1 m.
    doc::Road pit = straight_road(100, 2.5f);
    pit.kind = doc::RoadKind::Pit;
    EXPECT_EQ(find(build(pit), "paint", "paint_white"), nullptr);
    pit = straight_road(100, 8);
    pit.kind = doc::RoadKind::Pit;
    doc::Road other = straight_road(100, 8);
    for (auto& pt : other.points) pt.pos.z = -12;  // clearance (12 + 4 - 4) / 2 = 6 > 5 on the left
    auto o = road::sample(other, 1.0f);
    const std::span<const road::Sample> far[] = {o};
    const auto far_parts = build(pit, far);
    const Part* both = find(far_parts, "paint", "paint_white");
    ASSERT_NE(both, nullptr);
    EXPECT_FLOAT_EQ(extent(both->mesh, &Vec3::z).lo, -3.75f);
    for (auto& pt : other.points) pt.pos.z = -9;  // clearance 4.5: the left line goes
    // Assigning new samples changes what the earlier view refers to and may free its storage, so
    // `far` must not be used from here on. The new view is made after the assignment.
    o = road::sample(other, 1.0f);
    const std::span<const road::Sample> near[] = {o};
    const auto near_parts = build(pit, near);
    const Part* right = find(near_parts, "paint", "paint_white");
    ASSERT_NE(right, nullptr);
    // The clearance of 4.5 m is under the 4 + 1 = 5 m needed, but only on the left. The remaining
    // paint must therefore lie wholly at positive z.
    EXPECT_GT(extent(right->mesh, &Vec3::z).lo, 0.0f);
}

// ---------------------------------------------------------------- bad values

TEST(CrossSection, NegativeAndNaNValuesNeverBreakTheMesh) {
    struct Case {
        const char* name;
        float width, verge, asphalt_m, scale;
        bool overlap;  // another road on top of this one
    };
    const Case kCases[] = {
        {"negative width", -10, 8, 3, 1, false},
        {"negative width under another road", -10, 8, 3, 1, true},
        {"negative verge", 10, -20, -5, 1, false},
        {"NaN verge and band", 10, NAN, NAN, 1, false},
        {"huge verge", 10, 1e30f, 3, 1, false},
        {"negative run-off scale", 10, 8, 3, -4, true},
        {"NaN run-off scale", 10, 8, 3, NAN, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A closed square has corners, so kerbs and run-off are worked out from the bad values
        // too, not just the plain verge.
        doc::Road r = square(200, c.width);
        r.profile.style = doc::Style{};
        for (doc::Side* s : {&r.profile.style->left, &r.profile.style->right}) {
            *s = {doc::Verge::AsphaltGravel, c.verge, doc::Barrier::Tyres, c.asphalt_m};
        }
        r.profile.style->right.barrier = doc::Barrier::WallAndFence;
        r.profile.runoff = doc::Runoff{doc::Verge::AsphaltGravel, c.scale, c.asphalt_m};
        const auto samples = road::sample(r, 1.0f);
        std::vector<std::vector<road::Sample>> all = {samples};
        // The copy lies exactly on the road, so the distance between the two centrelines is zero,
        // the tightest clearance there can be.
        if (c.overlap) all.push_back(samples);
        const auto views = section::others(all, 0);
        for (const Part& p : section::cross_section(r, samples, views)) {
            SCOPED_TRACE(p.name);
            // With such input the promise is only that indices stay inside the vertex list. Empty
            // pieces are not ruled out here, which is why expect_sound is not used.
            for (uint32_t i : p.mesh.indices) ASSERT_LT(i, p.mesh.vertices.size());
        }
    }
}

// ---------------------------------------------------------------- stretches

// Whether two piece lists hold the same bytes: names, surfaces, materials,
// every vertex and index.
bool same_bytes(const std::vector<Part>& a, const std::vector<Part>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        const mesh::Mesh &x = a[k].mesh, &y = b[k].mesh;
        // Sizes are compared first, so memcmp never reads past the shorter list. Comparing bytes
        // is stricter than comparing floats, as 0.0 and -0.0 differ, yet identical NaN bits still
        // match.
        if (a[k].name != b[k].name || a[k].surface != b[k].surface || !(a[k].mat == b[k].mat) ||
            x.vertices.size() != y.vertices.size() || x.indices != y.indices ||
            std::memcmp(x.vertices.data(), y.vertices.data(), x.vertices.size() * sizeof(mesh::Vertex)) != 0)
            return false;
    }
    return true;
}

// The samples where a split is most likely to go wrong: where the plan, the
// corners or the objects' walks change from one sample to the next, each
// with its neighbours, and the road's last two samples.
std::vector<size_t> turning_points(const doc::Road& r, const std::vector<road::Sample>& s,
                                   std::span<const std::span<const road::Sample>> others) {
    const section::Plan p = section::plan(r, s, others);
    std::vector<size_t> at;
    auto near = [&](uint64_t i) {
        // Adding the size before stepping back keeps the unsigned index from going below zero, and
        // the modulo wraps it round the seam. For 100 samples and i = 0, k runs 99, 100, 101 and
        // gives 99, 0, 1.
        for (uint64_t k = i + s.size() - 1; k <= i + s.size() + 1; ++k) at.push_back(size_t(k % s.size()));
    };
    for (const section::Corner& c : p.corners) {
        near(c.start);
        near(c.apex);
        near(c.end);
    }
    for (size_t i = 1; i < s.size(); ++i) {
        bool bars = false;
        // A walk may be empty, so that is tested before indexing. What counts is the change
        // between zero and above zero, not a change in the value itself.
        for (const auto& w : p.bars) bars = bars || (!w.empty() && (w[i] > 0) != (w[i - 1] > 0));
        if (bars || p.styles[i] != p.styles[i - 1] || p.sides[i] != p.sides[i - 1] ||
            p.kerb_mask[i] != p.kerb_mask[i - 1] || (p.kerb_taper[i] > 0) != (p.kerb_taper[i - 1] > 0) ||
            p.stops[i] != 0 || s[i].ctrl != s[i - 1].ctrl)
            near(i);
    }
    // Needs at least two samples, as the subtraction would wrap otherwise; the test asserts this
    // before calling.
    at.push_back(s.size() - 2);
    at.push_back(s.size() - 1);
    // std::unique only drops neighbours that are equal, so the list has to be sorted first.
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

// note: the pieces of a long road are built in stretches of samples and
// joined; wherever the seams fall, the bytes must be those of one piece.
TEST(CrossSection, StretchesJoinToTheBytesOfOneBuild) {
    // Together these styles ask for the kerb colours, sausage shapes, verges and barriers that the
    // list at the end of the test expects. Changing one here can remove a piece from that
    // coverage.
    doc::Style kerbed;
    kerbed.kerb = doc::KerbStyle::BlueWhite;
    kerbed.kerb_shape = doc::KerbShape::Sausage;
    kerbed.left = {doc::Verge::AsphaltGravel, 6, doc::Barrier::Armco, 2};
    kerbed.right = {doc::Verge::Gravel, 4, doc::Barrier::Tyres, 3};
    doc::Style walled;
    walled.kerb_shape = doc::KerbShape::Baguette;
    walled.left = {doc::Verge::Sand, 3, doc::Barrier::WallAndFence, 3};
    walled.right = {doc::Verge::PaintedRed, 5, doc::Barrier::Fence, 3};
    doc::Style raised;
    raised.kerb = doc::KerbStyle::YellowBlack;
    raised.kerb_raised = true;
    raised.right.barrier = doc::Barrier::Concrete;

    // A closed square whose style changes at three control points, with
    // run-off at its corners and a bridge top across its seam.
    doc::Road loop = square(160, 10);
    loop.points[1].style = kerbed;
    loop.points[3].style = walled;
    loop.points[6].style = raised;
    loop.profile.runoff = doc::Runoff{doc::Verge::AsphaltGravel, 1.0f, 2.0f};
    loop.profile.lifts.push_back({0, 5, 12, 20, 0});
    // An open hairpin that comes back near itself, beside the loop.
    doc::Road hairpin;
    for (Vec3 q : {Vec3{-60, 0, 95}, Vec3{60, 0, 95}, Vec3{80, 0, 115}, Vec3{60, 0, 130}, Vec3{-60, 0, 130}})
        hairpin.points.push_back({q, 8, 0, kerbed});
    // The legs run at z = 95 and z = 130, 35 m apart, and the first is 15 m from the loop's side
    // at z = 80. The road thus has both itself and the loop as near neighbours.
    hairpin.points[2].style = walled;
    // A pit lane along the loop's first side, its lines lost where it nears.
    doc::Road pit = straight_road(120, 6);
    pit.kind = doc::RoadKind::Pit;
    pit.profile.kerbs = false;
    for (auto& pt : pit.points) pt.pos += Vec3{-60, 0, -90};
    // Brings the far end from 10 m to 5 m off the loop's centreline. The clearance there is (5 + 3
    // - 5) / 2 = 1.5 m, below the 3 + 1 = 4 m that a 6 m pit lane needs to keep its line.
    pit.points.back().pos.z = -85;
    doc::Road ringed = ring(60, 8);
    ringed.profile.style = raised;
    const doc::Road two = straight_road(0.8f), three = straight_road(2.0f);

    const std::vector<doc::Road> roads = {loop, hairpin, pit, ringed, two, three};
    std::vector<std::vector<road::Sample>> all;
    // The roads are all sampled before any is built, since section::others takes the full list and
    // the index of the road being built.
    for (const doc::Road& r : roads) all.push_back(road::sample(r, 1.0f));
    std::set<std::string> built;
    for (size_t k = 0; k < roads.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<road::Sample>& s = all[k];
        ASSERT_GE(s.size(), 2u);
        const auto others = section::others(all, k);
        // Empty ranges mean no cuts, so this is the reference the split builds are held against.
        const auto whole = section::cross_section(roads[k], s, others, section::Ranges{});
        for (const Part& p : whole)
            built.insert(p.name + " " + std::get<material::Mat::Simple>(p.mat.form).diffuse.name);
        const auto limits = section::clearance_limits(s, others, roads[k].closed);
        std::vector<size_t> every(s.size());
        for (size_t i = 0; i < s.size(); ++i) every[i] = i;
        std::vector<size_t> sevenths;
        // A road with three samples or fewer gets no cuts from this list, so an empty list is
        // covered here as well.
        for (size_t i = 3; i < s.size(); i += 7) sevenths.push_back(i);
        // The cuts may come unsorted, repeated or beyond the last sample and must still not change
        // the result. For the road of two samples the out-of-order list reads 1, 1, 1, 2, 11.
        const struct {
            const char* name;
            section::Ranges ranges;
        } kSplits[] = {
            {"at every sample", {every, 3}},
            {"every seventh sample", {sevenths, 2}},
            {"where the plan turns", {turning_points(roads[k], s, others), 4}},
            {"out of order and past the end", {{s.size() / 2, 1, s.size() - 1, s.size(), s.size() + 9}, 2}},
            {"evenly, on the threads", section::even_ranges(s.size(), 40)},
        };
        for (const auto& split : kSplits) {
            SCOPED_TRACE(split.name);
            EXPECT_TRUE(same_bytes(section::cross_section(roads[k], s, others, split.ranges), whole));
            const auto l = section::clearance_limits(s, others, roads[k].closed, split.ranges);
            ASSERT_EQ(l.size(), limits.size());
            // The limits are compared as bytes too, so a split may not change even the last bit of
            // a clearance that the pieces are built from.
            EXPECT_EQ(std::memcmp(l.data(), limits.data(), l.size() * sizeof(section::Limits)), 0);
        }
        // The plan along the road a caller already has (its corners and
        // sides those of the road alone) gives the same bytes, and a lift
        // raises them as adding it to every vertex afterwards does.
        const section::Plan along = section::plan_along(roads[k], s);
        EXPECT_EQ(along.corners, section::corners(s, roads[k].closed));
        EXPECT_EQ(along.sides, section::sides_along(roads[k], s));
        EXPECT_TRUE(same_bytes(section::cross_section(roads[k], s, others, section::Given{along}), whole));
        // This list of pieces hides the style of the same name declared at the top of the test. It
        // is lifted after building, so the lifted build must round just as a late addition does.
        std::vector<Part> raised = whole;
        for (Part& p : raised)
            for (mesh::Vertex& v : p.mesh.vertices) v.pos.y += 0.02f;
        for (const auto& split : kSplits) {
            SCOPED_TRACE(split.name);
            EXPECT_TRUE(same_bytes(
                section::cross_section(roads[k], s, others, section::Given{along, 0.02f}, split.ranges),
                raised));
        }
    }
    // Guards against a test that passes because little was built: if a style stopped making its
    // piece, the byte comparisons above would still agree.
    for (const char* piece :
         {"kerb kerb_blue", "kerb kerb_yellow", "sausage kerb_sausage", "sausage kerb_baguette",
          "verge gravel", "verge runoff_red", "barrier metal", "barrier rubber", "barrier fence",
          "barrier concrete", "posts metal", "paint paint_white"})
        EXPECT_TRUE(built.count(piece)) << piece;
}

// ---------------------------------------------------------------- reference tracks

TEST(CrossSection, EveryReferenceTrackBuildsSoundMeshes) {
    for (const auto& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        const Result<doc::Doc> d = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / t.file);
        ASSERT_TRUE(d.ok()) << d.error();
        std::vector<std::vector<road::Sample>> all;
        for (const doc::Road& r : d->roads) all.push_back(road::sample(r, 1.0f));
        size_t pieces = 0;
        for (size_t k = 0; k < d->roads.size(); ++k) {
            // Roads with fewer than two points are skipped here and not while sampling, so `all`
            // keeps the same indices as the document's roads.
            if (d->roads[k].points.size() < 2) continue;
            SCOPED_TRACE(k);
            const auto parts = section::cross_section(d->roads[k], all[k], section::others(all, k));
            expect_sound(parts);
            pieces += parts.size();
        }
        // A track whose roads were all skipped or built nothing would pass the checks above, so at
        // least one piece is demanded.
        EXPECT_GT(pieces, 0u);
    }
}

TEST(CrossSection, NoCrackWhereTheInsideOfAHairpinFolds) {
    // The grand prix's pit lane turns about a point some 5 m inside its
    // centreline: the pieces of the samples before the apex and after it
    // end on one line there, and must meet on it. A crack is a point that
    // no piece covers with points covered 5 cm either side of it.
    const doc::Doc d = reference::grand_prix().built();
    std::vector<std::vector<road::Sample>> all;
    for (const doc::Road& r : d.roads) all.push_back(road::sample(r, 1.0f));
    const Vec2 apex{-641.6f, -543.3f};
    std::vector<std::array<Vec2, 3>> near;
    for (const Part& p : section::cross_section(d.roads.at(1), all[1], section::others(all, 1)))
        for (size_t t = 0; t + 2 < p.mesh.indices.size(); t += 3) {
            std::array<Vec2, 3> tri;
            // Height is dropped, so the test asks only whether the pieces cover the ground seen
            // from above, whichever pieces they are.
            for (size_t k = 0; k < 3; ++k) tri[k] = num::xz(p.mesh.vertices[p.mesh.indices[t + k]].pos);
            // One corner within 30 m is enough to keep a triangle. The points tested lie within
            // about 3 m of the apex, so this trims the search while leaving a wide margin.
            if (std::any_of(tri.begin(), tri.end(), [&](Vec2 q) { return num::length(q - apex) < 30; }))
                near.push_back(tri);
        }
    // With no triangles nothing would be covered, no point would have covered neighbours, and the
    // search would pass without testing anything.
    ASSERT_FALSE(near.empty());
    const auto covered = [&](Vec2 q) {
        for (const auto& [a, b, c] : near) {
            // The determinant is twice the signed area. Dividing by it gives the weights l1 and l2
            // of corners b and c whichever way the triangle winds. The negated comparison skips
            // slivers and also drops a NaN area.
            const float det = (b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z);
            if (!(std::fabs(det) > 1e-12f)) continue;
            const float l1 = ((q.x - a.x) * (c.z - a.z) - (c.x - a.x) * (q.z - a.z)) / det;
            const float l2 = ((b.x - a.x) * (q.z - a.z) - (q.x - a.x) * (b.z - a.z)) / det;
            // note: a point on the line two pieces share counts as covered.
            if (l1 >= -1e-4f && l2 >= -1e-4f && l1 + l2 <= 1.0001f) return true;
        }
        return false;
    };
    int cracks = 0;
    for (int i = -100; i <= 100; ++i)
        for (int j = -100; j <= 100; ++j) {
            // A grid of 201 by 201 points, 2 cm apart, reaches 2 m from the apex along both axes.
            const Vec2 q{apex.x + 0.02f * float(i), apex.z + 0.02f * float(j)};
            if (covered(q)) continue;
            for (int k = 0; k < 8; ++k) {
                // Eight directions over half a turn are enough, 22.5 degrees apart, because the
                // test looks both ways along each. Points past the outer edge of the pieces are
                // not reported, as only one of the two sides is covered there.
                const float a = num::kPi * float(k) / 8;
                const Vec2 off{0.05f * std::cos(a), 0.05f * std::sin(a)};
                if (covered(q + off) && covered(q - off)) {
                    ADD_FAILURE() << "a crack at " << q.x << ", " << q.z;
                    ++cracks;
                    break;
                }
            }
            // Stops after four cracks, so one long gap does not flood the output with a failure
            // for each grid point on it.
            if (cracks > 3) return;
        }
}

// FNV-1a over every piece's name, surface, vertex bytes and indices.
uint64_t digest(const std::vector<Part>& parts, uint64_t h) {
    // The hash passed in is carried on, not restarted, so digests of several roads can be chained.
    // The multiplication wraps at 64 bits, as FNV-1a expects.
    auto feed = [&](const void* data, size_t size) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    };
    const uint64_t count = parts.size();
    feed(&count, sizeof count);
    for (const Part& p : parts) {
        // Feeding the terminating zero as well marks where the name ends, so the same letters
        // split differently between name and surface do not hash alike.
        feed(p.name.data(), p.name.size() + 1);
        // A piece without a surface feeds a dash, which keeps it apart from one whose surface is
        // an empty string.
        const std::string surface = p.surface.value_or("-");
        feed(surface.data(), surface.size() + 1);
        // The counts are fed as 64-bit values ahead of the data, so the hash also fixes where the
        // vertices stop and the indices begin.
        const uint64_t nv = p.mesh.vertices.size(), ni = p.mesh.indices.size();
        feed(&nv, sizeof nv);
        feed(&ni, sizeof ni);
        // Hashes the raw bytes of the vertices, so a change to the Vertex layout alters the pinned
        // value even if the shapes stay the same.
        feed(p.mesh.vertices.data(), nv * sizeof(mesh::Vertex));
        feed(p.mesh.indices.data(), ni * sizeof(uint32_t));
    }
    return h;
}

// note: pins the exact bytes of the reference circuit's cross-sections, so
// that work on how the pieces are built can show it changes nothing.
TEST(CrossSection, GrandPrixPiecesAreExactlyAsBuilt) {
    const Result<doc::Doc> d = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / "grand_prix.vorbell");
    ASSERT_TRUE(d.ok());
    std::vector<std::vector<road::Sample>> samples;
    for (const doc::Road& r : d->roads) samples.push_back(road::sample(r, 1.0f));
    uint64_t h = 0xcbf29ce484222325ull;
    size_t triangles = 0;
    for (size_t k = 0; k < d->roads.size(); ++k) {
        const auto parts = section::cross_section(d->roads[k], samples[k], section::others(samples, k));
        for (const Part& p : parts) triangles += p.mesh.indices.size() / 3;
        // Each road's digest starts from the previous one, so the order of the roads counts as
        // well as their pieces.
        h = digest(parts, h);
    }
    // The triangle count is checked on its own to help read a failure: if it still holds while the
    // hash differs, the change lies in positions, names, order or other bytes and not in the
    // number of triangles.
    EXPECT_EQ(triangles, 77569u);
    EXPECT_EQ(h, 0x2918ef5ed22bddc0ull);
}

}  // namespace
