/*
 * Exercises tree placement, the tile meshes and trunk shapes built from placed trees, and the
 * brush that edits the density grid. The helpers at the top build small synthetic inputs: a
 * sloping field, a straight road, settings and a uniformly painted grid. Most placement tests run
 * the forest on these and compare whole result lists, relying on the list being deterministic and
 * ordered, so that one run can be checked as a subsequence of another. The band test recomputes
 * its expected cells by brute force, and the mesh tests use hand-made trees instead of placed
 * ones. The last test runs placement, tiles and colliders in sequence on a stored document.
 */
#include "road.hpp"
#include "section.hpp"
#include "trees.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

namespace {

using terrain::Heightfield;
using trees::Species;
using trees::TreeInst;

// A field of nx × nz nodes rising 1 cm per metre along x.
Heightfield field(Vec2 origin, uint64_t nx, uint64_t nz, float spacing) {
    // The height comes from the node's world x and not from its index, so the ground at a given x
    // is 0.01 * x whatever the origin and spacing. Tests can therefore work out a tree's expected
    // y from its x alone.
    return Heightfield::from_fn(origin, nx, nz, spacing, [&](uint64_t i, uint64_t) {
        return 0.01f * (origin.x + float(i) * spacing);
    });
}

// The road stays at y = 0 although the field slopes. That does not disturb the checks, because
// distances to a road are measured in the xz plane.
doc::Road straight(float x0, float x1, float z) {
    doc::Road r;
    r.points = {{{x0, 0, z}, 12, 0, {}}, {{x1, 0, z}, 12, 0, {}}};
    return r;
}

// The species mix keeps its default value here; tests that need another mix overwrite it on the
// returned settings.
doc::Trees settings(float per_ha, uint64_t seed = 1) {
    doc::Trees t;
    t.per_ha = per_ha;
    t.seed = seed;
    return t;
}

grid::TreeDensity paint(const Heightfield& hf, uint8_t value) {
    return grid::TreeDensity::matching(hf, value);
}

// Distance in xz from the centre of the 25 m cell holding the tree to the nearest road sample. A
// tree at x = 30 lies in cell 1, whose centre is 37.5. Flooring instead of truncating keeps
// negative coordinates right: x = -10 gives cell -1 with centre -12.5. With no samples the result
// stays infinite.
float cell_gap(const TreeInst& t, const std::vector<road::Sample>& samples) {
    const Vec2 c{(std::floor(t.pos.x / 25) + 0.5f) * 25, (std::floor(t.pos.z / 25) + 0.5f) * 25};
    float best = std::numeric_limits<float>::infinity();
    for (const road::Sample& s : samples) best = std::fmin(best, num::distance(c, num::xz(s.pos)));
    return best;
}

// A set is sorted, which std::set_intersection requires of its inputs. Floats are compared
// exactly, so a tree counts as shared only when both coordinates are equal.
std::set<std::pair<float, float>> positions(const std::vector<TreeInst>& ts) {
    std::set<std::pair<float, float>> out;
    for (const TreeInst& t : ts) out.insert({t.pos.x, t.pos.z});
    return out;
}

// True when part can be got from whole by deleting elements and keeping the rest in order. It is a
// greedy walk in which j moves forward only, so a tree that is reordered or altered in any
// compared field makes it fail. An empty part passes.
bool subsequence(const std::vector<TreeInst>& part, const std::vector<TreeInst>& whole) {
    size_t j = 0;
    for (const TreeInst& t : part) {
        while (j < whole.size() && !(whole[j] == t)) ++j;
        // The increment steps past the matched element, so a duplicate in part needs its own
        // second match in whole. The comparison uses the old j, which equals the size exactly when
        // the search ran out.
        if (j++ == whole.size()) return false;
    }
    return true;
}

// Each way of having nothing to grow must give an empty list: zero density with no grid or with an
// all-zero one, a negative density, NaN, and a positive density without roads. NaN is the delicate
// one, since every ordered comparison with it is false and a plain "<= 0" test would let it
// through.
TEST(ForestPlacement, NoDensityGivesNoTrees) {
    const Heightfield hf = field({-100, -100}, 26, 26, 8);
    const std::vector<doc::Road> roads{straight(-100, 100, 0)};
    const grid::TreeDensity zero = paint(hf, 0);
    EXPECT_TRUE(trees::forest(hf, roads, settings(0), nullptr, {}).empty());
    EXPECT_TRUE(trees::forest(hf, roads, settings(0), &zero, {}).empty());
    EXPECT_TRUE(trees::forest(hf, roads, settings(-5), nullptr, {}).empty());
    EXPECT_TRUE(trees::forest(hf, roads, settings(std::nanf("")), nullptr, {}).empty());
    EXPECT_TRUE(trees::forest(hf, {}, settings(100), nullptr, {}).empty()) << "no roads, no band";
}

// Two runs share field, roads and seed and differ only in the painted grid. The first shows how
// far the density per hectare reaches from the road, the second that paint grows trees outside
// that reach without disturbing those within it.
TEST(ForestPlacement, PerHaGrowsInTheBandPaintAnywhere) {
    const Heightfield hf = field({-400, -100}, 101, 101, 8);  // z up to 700
    const std::vector<doc::Road> roads{straight(-400, 400, 0)};
    const std::vector<road::Sample> samples = road::sample(roads[0], 1.0f);
    // The grid starts at zero everywhere and is raised to 255 from z = 500 on, well clear of the
    // road's band, so trees of the two origins can be told apart by z.
    grid::TreeDensity far = paint(hf, 0);
    for (uint64_t j = 0; j < far.nz; ++j)
        for (uint64_t i = 0; i < far.nx; ++i)
            if (far.origin.z + float(j) * far.spacing >= 500) far.data[j * far.nx + i] = 255;

    const auto band_only = trees::forest(hf, roads, settings(100), nullptr, {});
    ASSERT_GT(band_only.size(), 1000u);
    float zmax = -1e9f;
    size_t near = 0;
    for (const TreeInst& t : band_only) {
        // Membership of the band and the near flag are decided for a whole 25 m cell by its
        // centre, not by the tree's own position. A tree may thus stand slightly further than 120
        // m from the road and still be near.
        const float gap = cell_gap(t, samples);
        EXPECT_LE(gap, 300.0f);
        EXPECT_EQ(t.near, gap <= 120.0f);
        near += t.near;
        zmax = std::fmax(zmax, t.pos.z);
        EXPECT_NEAR(t.pos.y, 0.01f * t.pos.x - 0.1f, 1e-5) << "the foot 0.1 m in the ground";
        EXPECT_GE(t.scale, 0.8f);
        EXPECT_LT(t.scale, 1.25f);
        EXPECT_GE(t.yaw, 0.0f);
        EXPECT_LT(t.yaw, 2.0f * num::kPi);
        EXPECT_LT(t.variant, 4u);
    }
    EXPECT_GT(near, 0u);
    EXPECT_GT(zmax, 250.0f);
    // With the road at z = 0, cell centres lie at 12.5, 37.5 and so on. The last within 300 m is
    // 287.5, as 312.5 is too far, so the outermost cell ends at z = 300 and the bound leaves one
    // more cell of slack.
    EXPECT_LT(zmax, 325.0f);

    const auto painted = trees::forest(hf, roads, settings(100), &far, {});
    size_t beyond = 0;
    for (const TreeInst& t : painted) {
        // The gap between band and paint must stay bare. The upper limit stops 4 m short of 500
        // because a painted node also covers ground on its near side.
        EXPECT_FALSE(t.pos.z > 330 && t.pos.z < 496) << t.pos.z;
        beyond += t.pos.z >= 500;
    }
    EXPECT_GT(beyond, 1000u) << "painted cells grow trees far from the roads";
    // Painting may add trees between the existing ones, but each tree of the unpainted run must
    // reappear unchanged and in the same order.
    EXPECT_TRUE(subsequence(band_only, painted));
}

// With full paint no candidate is rejected by chance, and without roads or props none is blocked,
// so the candidate grid itself becomes visible in the result.
TEST(ForestPlacement, FullPaintFillsEveryFreeCandidateCell) {
    const Heightfield hf = field({0, 0}, 26, 26, 4);  // 100 m square
    const grid::TreeDensity full = paint(hf, 255);
    const auto ts = trees::forest(hf, {}, settings(0), &full, {});
    std::set<std::pair<int, int>> cells;
    for (const TreeInst& t : ts)
        cells.insert(
            {int(std::floor(t.pos.x / trees::kCandidateM)), int(std::floor(t.pos.z / trees::kCandidateM))});
    EXPECT_EQ(cells.size(), ts.size()) << "one tree per cell";
    // Cells 0 to 14 along each axis must all be filled. The sixteenth row and column are left out
    // of this check but counted in the upper bound of 16 * 16, since a cell at the field's edge
    // may or may not yield a tree.
    for (int j = 0; j < 15; ++j)
        for (int i = 0; i < 15; ++i) EXPECT_TRUE(cells.count({i, j})) << i << ", " << j;
    EXPECT_LE(ts.size(), 16u * 16u);
    // Comparing neighbours is enough to prove the whole order: the row must grow, or stay the same
    // while x grows. Trees are jittered inside their cells, so z is compared by cell row and not
    // directly.
    for (size_t k = 1; k < ts.size(); ++k) {
        const int rz = int(std::floor(ts[k].pos.z / trees::kCandidateM)),
                  pz = int(std::floor(ts[k - 1].pos.z / trees::kCandidateM));
        EXPECT_TRUE(rz > pz || (rz == pz && ts[k].pos.x > ts[k - 1].pos.x)) << "rows by z, then x";
    }
}

// A tree must be strictly more than 5 m beyond the road's outer edge and strictly more than 2 m
// beyond a prop's circle. The settings use zero density with full paint, so trees come from the
// grid and crowd against both limits.
TEST(ForestPlacement, KeepOutsHoldInclusively) {
    const Heightfield hf = field({-100, -100}, 51, 51, 4);
    const std::vector<doc::Road> roads{straight(-100, 100, 0)};
    const std::vector<road::Sample> samples = road::sample(roads[0], 1.0f);
    const std::vector<float> edges = section::outer_edges(roads[0], samples);
    const grid::TreeDensity full = paint(hf, 255);
    const auto ts = trees::forest(hf, roads, settings(0), &full, {});
    ASSERT_GT(ts.size(), 500u);
    // The edges run parallel to the samples, one value per sample, so each tree is tested against
    // the road's width at that very sample.
    for (const TreeInst& t : ts)
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_GT(num::distance(num::xz(t.pos), num::xz(samples[i].pos)), edges[i] + 5.0f);

    // A prop circle whose margin reaches exactly one tree.
    const TreeInst& pick =
        *std::find_if(ts.begin(), ts.end(), [](const TreeInst& t) { return t.pos.z > 70 && t.pos.z < 120; });
    // With z between 70 and 120, both z and z + 4 lie between 64 and 128, where floats share one
    // step size, so the sum is exact. The equality check below guards this, as the inclusive case
    // depends on a distance of exactly 4.
    const Vec2 centre{pick.pos.x, pick.pos.z + 4.0f};
    ASSERT_EQ(centre.z - pick.pos.z, 4.0f);
    // The margin adds 2 m to the radius. Radius 2 reaches 4 m, exactly the picked tree, which must
    // go; radius 1.99 reaches 3.99 m and the tree must stay.
    for (float r : {2.0f, 1.99f}) {
        SCOPED_TRACE(r);
        const props::KeepOut k{centre, r};
        const auto with = trees::forest(hf, roads, settings(0), &full, std::span(&k, 1));
        EXPECT_EQ(std::count(with.begin(), with.end(), pick), r == 2.0f ? 0 : 1) << "on the circle is out";
        for (const TreeInst& t : with) EXPECT_GT(num::distance(num::xz(t.pos), centre), r + 2.0f);
        EXPECT_TRUE(subsequence(with, ts));
    }
    // One huge circle covers everything without widening every search.
    const props::KeepOut huge{{0, 0}, 1e30f};
    EXPECT_TRUE(trees::forest(hf, roads, settings(0), &full, std::span(&huge, 1)).empty());
    // A NaN radius, a NaN centre and a radius of -10, which is still -8 after the 2 m margin,
    // enclose no point, so the result must equal the run without circles.
    const props::KeepOut odd[] = {{{0, 50}, std::nanf("")}, {{std::nanf(""), 0}, 5}, {{0, 50}, -10}};
    EXPECT_EQ(trees::forest(hf, roads, settings(0), &full, odd), ts)
        << "circles that hold no point drop nothing";
}

// Feeds circles computed from prop models into placement, in place of the hand-made ones used
// above. The final comparison shows that the circles really removed trees, which the distance
// checks alone would not prove if none had stood there.
TEST(ForestPlacement, PlacedPropsKeepTreesAway) {
    const Heightfield hf = field({-100, -100}, 51, 51, 4);
    const grid::TreeDensity full = paint(hf, 255);
    std::vector<doc::Prop> placed(2);
    placed[0].model = "gen/grandstand";
    placed[0].pos = {-40, 0, 30};
    placed[1].model = "gen/lamp";
    placed[1].pos = {50, 0, -60};
    props::Library lib;
    const std::vector<props::KeepOut> circles = props::footprints(lib, placed);
    ASSERT_EQ(circles.size(), 2u);
    const auto ts = trees::forest(hf, {}, settings(0), &full, circles);
    EXPECT_GT(ts.size(), 500u);
    for (const TreeInst& t : ts)
        for (const props::KeepOut& k : circles)
            EXPECT_GT(num::distance(num::xz(t.pos), k.centre), k.radius + 2.0f);
    EXPECT_LT(ts.size(), trees::forest(hf, {}, settings(0), &full, {}).size());
}

// Repeating a run must reproduce it exactly, another seed must share no position with it, and
// another species mix must leave everything but the species alone. The last holds only while
// choosing a species does not shift the random values used for the other fields.
TEST(ForestPlacement, DeterministicBySeedAndMix) {
    const Heightfield hf = field({-200, -200}, 51, 51, 8);
    const std::vector<doc::Road> roads{straight(-200, 200, 0)};
    const auto a = trees::forest(hf, roads, settings(60), nullptr, {});
    ASSERT_GT(a.size(), 100u);
    EXPECT_EQ(trees::forest(hf, roads, settings(60), nullptr, {}), a);

    const auto reseeded = trees::forest(hf, roads, settings(60, 2), nullptr, {});
    const auto pa = positions(a), pb = positions(reseeded);
    std::vector<std::pair<float, float>> common;
    std::set_intersection(pa.begin(), pa.end(), pb.begin(), pb.end(), std::back_inserter(common));
    EXPECT_TRUE(common.empty()) << "a new seed moves every tree";

    doc::Trees pines = settings(60);
    pines.mix = {1, 0, 0};
    const auto b = trees::forest(hf, roads, pines, nullptr, {});
    ASSERT_EQ(b.size(), a.size());
    size_t changed = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(b[i].species, Species::Pine);
        // Overwriting the species in a copy and comparing whole trees covers position, yaw, scale,
        // variant and the near flag in one check.
        TreeInst same = a[i];
        same.species = Species::Pine;
        EXPECT_EQ(b[i], same) << "the mix changes kinds only";
        changed += a[i].species != Species::Pine;
    }
    // Without at least one tree of another kind in the default mix, the loop above would show
    // nothing.
    EXPECT_GT(changed, 0u);
    doc::Trees none = settings(60);
    none.mix = {0, 0, 0};
    EXPECT_EQ(trees::forest(hf, roads, none, nullptr, {}).size(), a.size()) << "an empty mix still places";
}

// Thinning to a cap must drop trees without moving or reordering the rest. The list must not
// exceed the cap, and a cap equal to the full count must return the list untouched.
TEST(ForestPlacement, CapKeepsAnOrderedSubset) {
    const Heightfield hf = field({0, 0}, 26, 26, 4);
    const grid::TreeDensity full = paint(hf, 255);
    const auto all = trees::forest(hf, {}, settings(0), &full, {});
    for (size_t cap : {size_t(0), size_t(1), size_t(50), all.size() - 1, all.size()}) {
        SCOPED_TRACE(cap);
        const auto capped = trees::forest_capped(hf, {}, settings(0), &full, {}, cap);
        EXPECT_LE(capped.size(), cap);
        EXPECT_TRUE(subsequence(capped, all));
        // The draw is random, so the kept number varies around the target. The lower bound is
        // therefore asked only from 50 up, where the relative spread is small; with a cap of 1 an
        // empty result is acceptable.
        if (cap >= 50) {
            EXPECT_GT(capped.size(), cap * 3 / 4) << "the draw keeps about the cap, then cuts";
        }
    }
    EXPECT_EQ(trees::forest_capped(hf, {}, settings(0), &full, {}, all.size()), all);
    EXPECT_NE(trees::forest_capped(hf, {}, settings(0, 9), &full, {}, 50),
              trees::forest_capped(hf, {}, settings(0, 8), &full, {}, 50));
}

TEST(ForestPlacement, UnboundedPerHaStaysWithinTheCap) {
    // 1100 m square, all painted: about 30000 candidates.
    const Heightfield hf = field({-550, -550}, 101, 101, 11);
    const std::vector<doc::Road> roads{straight(-550, 550, 0)};
    const grid::TreeDensity full = paint(hf, 255);
    // SIZE_MAX switches the limit off in practice, giving the full list that the default call must
    // be a subsequence of.
    const auto uncapped = trees::forest_capped(hf, roads, settings(250), &full, {}, SIZE_MAX);
    ASSERT_GT(uncapped.size(), trees::kMaxTrees);
    const auto ref = trees::forest(hf, roads, settings(250), &full, {});
    EXPECT_LE(ref.size(), trees::kMaxTrees);
    EXPECT_GT(ref.size(), trees::kMaxTrees * 95 / 100);
    EXPECT_TRUE(subsequence(ref, uncapped));
    // Every candidate is already at full density through the paint, so the density per hectare can
    // add nothing. Values from zero to infinity must all give the same forest, which also shows
    // that huge values do not overflow into another result.
    for (float per_ha :
         {0.0f, 1e30f, std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(per_ha);
        EXPECT_EQ(trees::forest(hf, roads, settings(per_ha), &full, {}), ref);
    }

    // A field far larger than any candidate grid could be walked: with
    // nothing painted only the band round the short road is visited.
    const Heightfield vast = field({-1e7f, -1e7f}, 2, 2, 2e7f);
    const std::vector<doc::Road> spur{straight(0, 100, 0)};
    const auto near_spur = trees::forest(vast, spur, settings(1e30f), nullptr, {});
    ASSERT_GT(near_spur.size(), 1000u);
    // Band cells have centres within 300 m of the road and reach 12.5 m further, so from the
    // road's middle at x = 50 no tree can be further than 50 + 300 + 12.5 = 362.5 m along x.
    for (const TreeInst& t : near_spur)
        ASSERT_LT(std::fmax(std::fabs(t.pos.z), std::fabs(t.pos.x - 50)), 400.0f);
}

// Hand-built grids can claim dimensions that do not match their bytes. Placement has to treat
// missing cells as unpainted, and the brush has to stay within the cells that nx * nz describes.
TEST(ForestPlacement, DensityGridMadeInMemoryNeverIndexedPast) {
    const Heightfield hf = field({0, 0}, 26, 26, 4);
    grid::TreeDensity short_data;
    short_data.origin = {0, 0};
    short_data.spacing = 10;
    short_data.nx = short_data.nz = 100;
    short_data.data.assign(10, 255);
    const auto ts = trees::forest(hf, {}, settings(0), &short_data, {});
    EXPECT_FALSE(ts.empty());
    // The ten bytes are the first ten nodes of row 0, at x = 0 to 90. Each node covers half a
    // spacing to either side, so growth ends at x = 95 and z = 5.
    for (const TreeInst& t : ts) {
        EXPECT_LT(t.pos.x, 95.0f);
        EXPECT_LT(t.pos.z, 5.0f);
    }
    grid::TreeDensity odd[4];
    odd[0].nx = 0, odd[0].nz = 5, odd[0].data.assign(4, 255);
    odd[1].nx = odd[1].nz = 3, odd[1].spacing = 0, odd[1].data.assign(9, 255);
    odd[2].nx = odd[2].nz = 3, odd[2].spacing = std::nanf(""), odd[2].data.assign(9, 255);
    // Here nx * nz is 2 to the power 80, which wraps to 0 in 64 bits, so a size check on the plain
    // product would be misled.
    odd[3].nx = odd[3].nz = uint64_t(1) << 40, odd[3].spacing = 1e-30f, odd[3].data.assign(3, 255);
    // The results are dropped on purpose: these calls only have to return.
    for (const grid::TreeDensity& g : odd) (void)trees::forest(hf, {}, settings(0), &g, {});

    // The brush leaves a grid alone that claims more cells than it holds.
    grid::TreeDensity claims = short_data;
    trees::forest_dab(claims, 0, {0, 0}, 5, 1, 1);
    EXPECT_EQ(claims, short_data);
    trees::forest_dab(odd[3], 0, {0, 0}, 1e30f, 1, 1);
    EXPECT_EQ(odd[3].data, std::vector<uint8_t>(3, 255));
    grid::TreeDensity extra = paint(hf, 255);
    extra.data.push_back(7);
    trees::forest_dab(extra, 0, {0, 0}, 1e6f, 1, 1);
    EXPECT_EQ(extra.data.back(), 7) << "bytes past nx * nz are not cells";
    EXPECT_EQ(extra.data.front(), 0);
}

// Compares the band with a direct search over the cells around each point. The distances include 0
// and exact ties, because a cell belongs to the band when its centre is at most dist away,
// equality included.
TEST(ForestBand, MatchesTheCellByCellRule) {
    trees::SplitMix64 rng{42};
    std::vector<Vec2> pts;
    for (int i = 0; i < 60; ++i) pts.push_back({rng.unit() * 400 - 150, rng.unit() * 300 - 100});
    pts.push_back({25.0f, 50.0f});  // on cell corners
    // At distance 12.5 this point ties with the centres of cells 0 and -1 along x, both exactly
    // 12.5 m away, so both must be in.
    pts.push_back({-0.0f, 12.5f});
    // At distance 0 this point still selects its own cell, whose centre it is.
    pts.push_back({12.5f, 37.5f});  // on a cell centre
    for (float dist : {0.0f, 12.5f, 17.67767f, 120.0f, 300.0f}) {
        SCOPED_TRACE(dist);
        std::set<std::pair<int, int>> want;
        // Rounding up is enough: the next cell beyond has its centre at least (reach + 0.5) * 25 m
        // away along that axis, which is more than dist.
        const int reach = int(std::ceil(dist / 25));
        for (Vec2 p : pts) {
            const int cx = int(std::floor(p.x / 25)), cz = int(std::floor(p.z / 25));
            for (int dz = -reach; dz <= reach; ++dz)
                for (int dx = -reach; dx <= reach; ++dx) {
                    const float ex = (float(cx + dx) + 0.5f) * 25 - p.x,
                                ez = (float(cz + dz) + 0.5f) * 25 - p.z;
                    if (std::sqrt(ex * ex + ez * ez) <= dist) want.insert({cx + dx, cz + dz});
                }
        }
        const trees::Band b = trees::band(pts, dist);
        // The window is wider than any expected cell. Points span cells -6 to 9 in x and a
        // distance of 300 adds 12, giving -18 to 21, so stray cells outside the band would be
        // noticed too.
        for (int z = -25; z <= 25; ++z)
            for (int x = -25; x <= 30; ++x)
                ASSERT_EQ(b.contains(x, z), want.count({x, z}) == 1) << x << ", " << z;
    }
    // Coordinates that are not finite, or too large for a cell index, must be skipped instead of
    // being converted to an integer, which C++ leaves undefined when the value does not fit.
    const Vec2 bad[] = {{std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), 0}, {1e30f, -1e30f}};
    EXPECT_TRUE(trees::band(bad, 300).empty());
}

TreeInst tree(Species s, uint32_t variant, Vec3 pos, bool near, float yaw = 0, float scale = 1) {
    TreeInst t;
    t.species = s;
    t.variant = variant;
    t.pos = pos;
    t.near = near;
    t.yaw = yaw;
    t.scale = scale;
    return t;
}

// Near trees get full models up to 250 m and a picture from 250 to 3000 m; the others get a
// picture from 0 on. Within a tile, meshes of the same material and range are merged. The pine at
// x = -0.1 checks that tiles are found by flooring, since truncation would put it in tile 0.
TEST(ForestTiles, LevelsOfDetailPerTile) {
    const std::vector<TreeInst> ts{
        tree(Species::Pine, 0, {10, 0, 10}, false),          tree(Species::Pine, 1, {-0.1f, 0, 5}, true),
        tree(Species::Pine, 0, {20, 1, 20}, false),          tree(Species::Bush, 2, {30, 0, 30}, true),
        tree(Species::Broadleaf, 3, {-150, 0, -250}, false),
    };
    const auto tiles = trees::tile_meshes(ts);
    struct Want {
        const char* key;
        float near, far;
        size_t vertices;
    };
    // Order matters, as results are compared by position. Vertex counts follow from the parts: a
    // picture has 16, so two merged ones have 32, and the near pine brings its 16 bark and 584
    // foliage vertices.
    const Want kWant[] = {
        {"impostor_broadleaf_3_at", 0, 3000, 16},  // tile (-1, -2)
        {"bark_pine_nm", 0, 250, 16},              // tile (-1, 0): the near pine
        {"foliage_pine_at", 0, 250, 584},
        {"impostor_pine_1_at", 250, 3000, 16},
        {"impostor_pine_0_at", 0, 3000, 32},  // tile (0, 0): two far pines merged
        {"foliage_broad_at", 0, 250, 192},    // the near bush has no bark
        {"impostor_bush_2_at", 250, 3000, 16},
    };
    ASSERT_EQ(tiles.size(), std::size(kWant));
    for (size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(kWant[i].key);
        EXPECT_EQ(tiles[i].mat.key(), kWant[i].key);
        EXPECT_EQ(tiles[i].lod, (std::array<float, 2>{kWant[i].near, kWant[i].far}));
        EXPECT_EQ(tiles[i].mesh.vertices.size(), kWant[i].vertices);
        const auto& simple = std::get<material::Mat::Simple>(tiles[i].mat.form);
        EXPECT_TRUE(simple.diffuse.fixed);
        ASSERT_TRUE(simple.diffuse.image);
        for (uint32_t k : tiles[i].mesh.indices) ASSERT_LT(k, tiles[i].mesh.vertices.size());
    }
    const auto& pic = std::get<material::Mat::Simple>(tiles[4].mat.form);
    EXPECT_EQ(pic.diffuse.name, "impostor_pine_0");
    EXPECT_EQ(pic.diffuse.image, trees::impostor(Species::Pine, 0));
    EXPECT_EQ(tiles[4].mesh.vertices[16].pos.y, 1.0f) << "the second tree's quads follow the first's";
    EXPECT_TRUE(trees::tile_meshes({}).empty());
}

// Scale comes first, then yaw, then the move to the foot. The vertex at x = 1 becomes 2 long,
// turns by 90 degrees to (0, 0, -2) and lands at (1, 2, 1). Directions are turned but not scaled,
// and texture coordinates pass through.
TEST(ForestTiles, PlacementAndPictureQuads) {
    const TreeInst t = tree(Species::Pine, 0, {1, 2, 3}, false, num::kPi / 2, 2);
    mesh::Vertex v{{1, 0, 0}, {1, 0, 0}, {0.25f, 0.5f}, {0, 0, 1}};
    const mesh::Vertex p = trees::placed(v, t);
    EXPECT_NEAR(p.pos.x, 1, 1e-6);
    EXPECT_NEAR(p.pos.y, 2, 1e-6);
    EXPECT_NEAR(p.pos.z, 1, 1e-6);
    EXPECT_NEAR(p.normal.z, -1, 1e-6);
    EXPECT_NEAR(p.tangent.x, 1, 1e-6);
    EXPECT_EQ(p.uv[0], 0.25f);

    const auto model = trees::tree_model(Species::Pine, 0);
    mesh::Mesh q;
    trees::impostor_quads(q, t, *model);
    ASSERT_EQ(q.vertices.size(), 16u);
    ASSERT_EQ(q.indices.size(), 24u);
    // Half the picture's width in metres, times the tree's scale of 2. It uses the larger of the
    // radius and a quarter of the height, because the picture is twice as tall as wide and must
    // hold the whole model.
    const float w = std::fmax(model->radius, 0.25f * model->height) * 2;
    EXPECT_NEAR(num::distance(q.vertices[0].pos, q.vertices[1].pos), 2 * w, 1e-4);
    EXPECT_NEAR(q.vertices[2].pos.y - t.pos.y, 4 * w, 1e-4);
    EXPECT_EQ(q.vertices[0].uv[1], 1.0f) << "the picture's bottom edge at the foot";
    EXPECT_EQ(q.vertices[3].uv[1], 0.0f);
    // Normals are a horizontal unit vector plus 0.8 upwards, normalised by the square root of 1 +
    // 0.64. Front and back faces have opposite horizontal parts, which gives the dot product of
    // (0.64 - 1) / 1.64 below.
    for (const mesh::Vertex& x : q.vertices) EXPECT_NEAR(x.normal.y, 0.8f / std::sqrt(1.64f), 1e-6);
    EXPECT_NEAR(num::dot(q.vertices[0].normal, q.vertices[4].normal), (0.64f - 1) / 1.64f, 1e-6);
    EXPECT_NEAR(num::dot(q.vertices[0].tangent, q.vertices[8].tangent), 0, 1e-6) << "crossed";
}

// Bushes have no trunk, and a trunk's radius grows with the tree's scale: the broadleaf at scale 2
// gets 0.6. Each collider is a tube with 18 vertices, nine around by two ends, stored as bottom
// and top in turn; here it runs from 0.5 m below the foot at y = 2 to 3 m above it.
TEST(ForestTrunks, CirclesAndColliders) {
    const std::vector<TreeInst> ts{tree(Species::Pine, 0, {1, 2, 3}, false),
                                   tree(Species::Bush, 0, {5, 0, 5}, true),
                                   tree(Species::Broadleaf, 0, {7, 0, 9}, false, 0, 2)};
    EXPECT_EQ(trees::trunks(ts), (std::vector<trees::Trunk>{{{1, 3}, 0.28f}, {{7, 9}, 0.6f}}));
    const mesh::Mesh one = trees::trunk_colliders(std::span(ts).first(1));
    ASSERT_EQ(one.vertices.size(), 18u);
    for (size_t i = 0; i < 18; ++i) {
        const Vec3 p = one.vertices[i].pos;
        EXPECT_FLOAT_EQ(p.y, i % 2 ? 5.0f : 1.5f);
        EXPECT_NEAR(std::hypot(p.x - 1, p.z - 3), 0.28f, 1e-6);
    }
    EXPECT_EQ(trees::trunk_colliders(ts).vertices.size(), 36u);
    EXPECT_TRUE(trees::trunk_colliders(std::span(ts).subspan(1, 1)).vertices.empty());
}

// The weight falls smoothly from 1 at the centre to 0 at the radius, is multiplied by strength *
// dt and capped at 1, and moves the value that fraction towards the target. At 1 m of a 4 m radius
// it is 0.84375, so 0 rises to 215 for a target of 255. In the "over strength" case 0.5 * 10 is
// capped, giving exactly 255.
TEST(ForestBrush, DabWeights) {
    grid::TreeDensity g;
    g.spacing = 1;
    g.nx = 6;
    g.nz = 1;
    struct Case {
        const char* name;
        uint8_t from, target;
        float radius, strength, dt;
        std::vector<uint8_t> want;
    };
    const Case kCases[] = {
        {"paint", 0, 255, 4, 1, 1, {255, 215, 128, 40, 0, 0}},
        {"erase", 200, 0, 4, 1, 1, {0, 31, 100, 169, 200, 200}},
        {"gentle", 0, 255, 4, 0.5f, 0.2f, {26, 22, 13, 4, 0, 0}},
        {"over strength", 100, 255, 2, 10, 1, {255, 255, 100, 100, 100, 100}},
        {"zero radius", 100, 255, 0, 1, 1, {100, 100, 100, 100, 100, 100}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        g.data.assign(6, c.from);
        trees::forest_dab(g, c.target, {0, 0}, c.radius, c.strength, c.dt);
        EXPECT_EQ(g.data, c.want);
    }
}

TEST(ForestReference, GrandPrixForestTilesAndColliders) {
    Result<doc::Doc> d = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / "grand_prix.vorbell");
    // The load must have succeeded before d is dereferenced, hence an assertion that ends the
    // test.
    ASSERT_TRUE(d.ok());
    // 2000 m round the circuit, coarser than the editor's field to stay quick.
    const Heightfield hf = field({-1000, -1000}, 129, 129, 15.625f);
    const doc::Trees s = settings(10);
    const auto ts = trees::forest(hf, d->roads, s, nullptr, {});
    EXPECT_EQ(trees::forest(hf, d->roads, s, nullptr, {}), ts);
    // A pinned count: a change to the random stream, the candidate grid, the band or the keep-out
    // margins is likely to alter it, even when the other tests still pass.
    EXPECT_EQ(ts.size(), 2726u);
    const auto tiles = trees::tile_meshes(ts);
    size_t far_meshes = 0;
    // Both kinds of picture mesh end at 3000 m while models end at 250 m, so the far limit alone
    // picks out the pictures.
    for (const trees::TileMesh& t : tiles) far_meshes += t.lod[1] == 3000;
    EXPECT_GT(far_meshes, 20u);
    const mesh::Mesh colliders = trees::trunk_colliders(ts);
    EXPECT_EQ(colliders.vertices.size(), 18 * trees::trunks(ts).size());
}

}  // namespace
