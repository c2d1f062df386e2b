// Collision world: ground queries over decks, roads and terrain, step faces,
// pieces from track parts and scenery, walls and their facing, cell lists,
// coarse cells and their limits, ground-layer surfaces, and the worlds of the
// reference tracks and of one absurdly wide control point, and the surfaces
// where shortcuts and pit lanes meet the main road.
#include "drive/world.hpp"

#include "doc.hpp"
#include "props.hpp"
#include "reference_tracks.hpp"
#include "road.hpp"
#include "terrain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace {

using namespace drive::world;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

mesh::Vertex at(Vec3 p) {
    mesh::Vertex v;
    v.pos = p;
    v.normal = {0, 1, 0};
    return v;
}

// One triangle per index triple of `corners` taken in order.
mesh::Mesh tris(const std::vector<Vec3>& corners) {
    mesh::Mesh m;
    for (const Vec3& c : corners) {
        m.indices.push_back(uint32_t(m.vertices.size()));
        m.vertices.push_back(at(c));
    }
    return m;
}

// A level rectangle at height y, facing up.
Piece deck(const std::string& key, float x0, float z0, float x1, float z1, float y) {
    return {tris({{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x0, y, z0}, {x1, y, z1}, {x1, y, z0}}), key};
}

// An upright rectangle from (x0, z0) to (x1, z1) between heights y0 and y1;
// its front is to the right walking from the first end to the second
// (seen from above with x east and z south).
Piece upright(float x0, float z0, float x1, float z1, float y0, float y1, const std::string& key = "WALL") {
    return {tris({{x0, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x0, y0, z0}, {x1, y1, z1}, {x0, y1, z0}}), key};
}

terrain::Heightfield flat() {
    return terrain::Heightfield::flat({-64, -64}, 33, 33, 4);
}

grid::GroundPaint paint(const terrain::Heightfield& hf, std::array<uint8_t, 4> w) {
    return grid::GroundPaint::matching(hf, w);
}

DriveWorld world_of(const std::vector<Piece>& pieces, const std::vector<Circle>& circles = {}) {
    const auto hf = flat();
    return DriveWorld::from_pieces(pieces, circles, hf, paint(hf, {255, 0, 0, 0}),
                                   {kGrass, kSand, kRoad, kKerb});
}

// A ground query and what it finds there, under an up normal.
struct GroundCase {
    const char* name;
    Vec3 p;
    float height;
    uint8_t surface;
};

void expect_ground(const DriveWorld& w, std::span<const GroundCase> cases) {
    for (const GroundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Ground g = w.ground(c.p);
        EXPECT_FLOAT_EQ(g.height, c.height);
        EXPECT_EQ(g.surface, c.surface);
        EXPECT_EQ(g.normal, (Vec3{0, 1, 0}));
    }
}

TEST(DriveWorld, GroundOverDecksRoadsAndTerrain) {
    // West to east: a deck 5 m up; a road 0.6 m and one 0.4 m under the
    // terrain; a bridge of two decks, 0 m and 6 m.
    const DriveWorld w = world_of({
        deck("ROAD", -40, -4, -30, 4, 5),
        deck("ROAD", -20, -4, -12, 4, -0.6f),
        deck("SAND", -8, -4, 0, 4, -0.4f),
        deck("ROAD", 10, -4, 20, 4, 0),
        deck("KERB", 10, -4, 20, 4, 6),
    });
    const GroundCase kCases[] = {
        {"deck 0.8 m above: found", {-35, 4.2f, 1}, 5, kRoad},
        {"deck 1 m above: found", {-35, 4, 1}, 5, kRoad},
        {"deck 1.2 m above: terrain", {-35, 3.8f, 1}, 0, kGrass},
        {"road 0.6 m under the terrain: terrain", {-15, 2, 1}, 0, kGrass},
        {"road 0.4 m under the terrain: road", {-5, 2, 1}, -0.4f, kSand},
        {"on the bridge deck", {15, 6.5f, 1}, 6, kKerb},
        {"under the bridge deck", {15, 4, 1}, 0, kRoad},
        {"on no piece: terrain", {30, 1, 30}, 0, kGrass},
        {"on the edge of a deck", {-30, 6, 4}, 5, kRoad},
    };
    expect_ground(w, kCases);
}

TEST(DriveWorld, GroundNormals) {
    // A ROAD ramp rising 1 m per 4 m eastwards, and terrain rising 1 m per
    // 4 m southwards.
    auto hf = terrain::Heightfield::from_fn({-64, -64}, 33, 33, 4,
                                            [](uint64_t, uint64_t j) { return float(j) - 26; });
    const std::vector<Piece> ramp = {{tris({{0, 0, 0}, {0, 0, 8}, {8, 2, 8}}), "ROAD"}};
    const DriveWorld w =
        DriveWorld::from_pieces(ramp, {}, hf, paint(hf, {0, 255, 0, 0}), {kRoad, kSand, kRoad, kRoad});
    const Ground on_ramp = w.ground({2, 5, 6});
    EXPECT_FLOAT_EQ(on_ramp.height, 0.5f);
    EXPECT_NEAR(on_ramp.normal.x, -0.24253563f, 1e-6f);
    EXPECT_NEAR(on_ramp.normal.y, 0.9701425f, 1e-6f);
    EXPECT_NEAR(on_ramp.normal.z, 0, 1e-6f);
    const Ground off = w.ground({-20, 5, 10});
    EXPECT_FLOAT_EQ(off.height, -7.5f);
    EXPECT_NEAR(off.normal.x, 0, 1e-6f);
    EXPECT_NEAR(off.normal.y, 0.9701425f, 1e-6f);
    EXPECT_NEAR(off.normal.z, -0.24253563f, 1e-6f);
    EXPECT_EQ(off.surface, kSand);
}

TEST(DriveWorld, TrackPartsBecomePieces) {
    std::vector<section::Part> parts(4, section::Part{{}, material::Mat::asset("grass"), "", std::nullopt});
    parts[0].name = "road", parts[0].surface = "ROAD";
    parts[1].name = "posts";  // no surface: dropped
    parts[2].name = "sausage", parts[2].surface = "WALL";
    parts[3].name = "verge", parts[3].surface = "GRASS";
    // The sausage: a flat top 0.1 m up with steep sides down to the ground.
    parts[2].mesh = tris({{0, 0.1f, 0},
                          {0, 0.1f, 4},
                          {1, 0.1f, 4},
                          {0, 0, 0},
                          {0, 0.1f, 4},
                          {0, 0.1f, 0},
                          {0, 0, 0},
                          {0, 0, 4},
                          {0, 0.1f, 4}});
    parts[0].mesh = deck("", 4, 0, 8, 4, 0).mesh;
    const auto pieces = track_pieces(parts);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].key, "ROAD");
    EXPECT_EQ(pieces[1].key, "KERB");
    EXPECT_EQ(pieces[2].key, "GRASS");
    EXPECT_FLOAT_EQ(pieces[0].mesh.vertices[0].pos.y, 0.02f);

    const DriveWorld w = world_of(pieces);
    // The sausage drives as kerb; its steep sides are neither ground nor wall.
    EXPECT_EQ(w.tris.size(), 3u);
    EXPECT_TRUE(w.walls.empty());
    const Ground g = w.ground({0.2f, 1, 3});
    EXPECT_EQ(g.surface, kKerb);
    EXPECT_FLOAT_EQ(g.height, 0.12f);
}

TEST(DriveWorld, StepFaces) {
    // A deck 0.5 m up over x 0..8, z 0..8 on flat terrain: where a point
    // moving at height 0.4 meets ground higher than 0.3, and the face there.
    const DriveWorld w = world_of({deck("ROAD", 0, 0, 8, 8, 0.5f)});
    const float diag = std::sqrt(0.5f);
    struct Case {
        const char* name;
        Vec2 from, to;
        bool met;
        Vec2 at, normal;
    };
    const Case kCases[] = {
        {"square to the west face", {-1, 4}, {0.5f, 4}, true, {0, 4}, {-1, 0}},
        {"across the south face at a slant", {2, 9}, {3, 7}, true, {2.5f, 8}, {0, 1}},
        {"almost along the north face", {1, -0.3f}, {6, 0.2f}, true, {4, 0}, {0, -1}},
        {"into the south-west corner", {-1, 9}, {1, 7}, true, {0, 8}, {-diag, diag}},
        {"short of the deck", {-1, 4}, {-0.1f, 4}, false, {}, {}},
        {"starting on it", {1, 4}, {2, 4}, false, {}, {}},
        {"leaving it", {7, 4}, {9, 4}, false, {}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::optional<DriveWorld::Face> f = w.step_face(c.from, c.to, 0.4f, 0.3f);
        ASSERT_EQ(f.has_value(), c.met);
        if (!f) continue;
        EXPECT_NEAR(num::distance(f->at, c.at), 0, 1e-3f);
        EXPECT_GT(num::dot(f->normal, c.normal), 0.999f);  // within 2.5 degrees
    }
    // Higher than 1 m over the query height, the deck is not ground there.
    EXPECT_FALSE(w.step_face({-1, 4}, {1, 4}, -0.7f, 0.3f));
}

TEST(DriveWorld, SolidSceneryBecomesWalls) {
    std::vector<props::SceneryMesh> meshes(
        3, props::SceneryMesh{"k", 0, false, material::Mat::asset("grass"), {}});
    meshes[1].solid = true;
    meshes[1].mesh = upright(0, 0, 4, 0, 0, 1).mesh;
    const auto pieces = scenery_pieces(meshes);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].key, "WALL");
    EXPECT_EQ(pieces[0].mesh, meshes[1].mesh);
}

TEST(DriveWorld, WallsFollowTheirFacing) {
    // The same upright quad 10 m long at z = 5, wound both ways: each of its
    // triangles is one wall from its lowest to its highest point along it.
    struct Case {
        const char* name;
        Piece piece;
        Vec2 a, b, normal;
    };
    const Case kCases[] = {
        {"facing south", upright(0, 5, 10, 5, 0.5f, 1.5f), {10, 5}, {0, 5}, {0, 1}},
        {"facing north", upright(10, 5, 0, 5, 0.5f, 1.5f), {0, 5}, {10, 5}, {0, -1}},
        {"ground key in a barrier", upright(0, 5, 10, 5, 0.5f, 1.5f, "ROAD"), {}, {}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const DriveWorld w = world_of({c.piece});
        if (c.piece.key != "WALL") {
            EXPECT_TRUE(w.walls.empty());
            EXPECT_TRUE(w.tris.empty());
            continue;
        }
        ASSERT_EQ(w.walls.size(), 2u);
        for (const Wall& wall : w.walls) {
            EXPECT_EQ(wall.a, c.a);
            EXPECT_EQ(wall.b, c.b);
            EXPECT_NEAR(wall.normal.x, c.normal.x, 1e-6f);
            EXPECT_NEAR(wall.normal.z, c.normal.z, 1e-6f);
            EXPECT_FLOAT_EQ(wall.top, 1.5f);
            EXPECT_FLOAT_EQ(wall.bottom, 0.5f);
        }
    }
}

TEST(DriveWorld, WallTrianglesThatAddNothing) {
    const DriveWorld w = world_of({
        {tris({{0, 1, 0}, {0, 1, 4}, {4, 1, 4}}), "WALL"},             // a flat cap
        {tris({{0, 1, 0}, {4, 1, 4}, {0, 1, 4}}), "WALL"},             // a flat cap facing down
        {tris({{0, 0, 0}, {4, 0, 0}, {4, 2, 3.5f}}), "WALL"},          // |n.y| above 0.7
        {tris({{0, 0, 0}, {0.005f, 0, 0}, {0.005f, 1, 0}}), "WALL"},   // shorter than 1 cm
        {tris({{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 0, 9}}), "WALL"},  // one wall, the rest no triangle
        {tris({{0, 0, 20}, {4, 0, 20}, {4, 1, 20}}), "FENCE"},         // no such key
    });
    ASSERT_EQ(w.walls.size(), 1u);
    EXPECT_EQ(w.walls[0].a, (Vec2{4, 0}));
    EXPECT_EQ(w.walls[0].b, (Vec2{0, 0}));
    EXPECT_TRUE(w.tris.empty());
    EXPECT_TRUE(w.circles.empty());
}

TEST(DriveWorld, WallsAndCirclesAreListedInNeighbouringCells) {
    // A wall along z = 4.5 lies in cell row 1 but is listed from row 0 too;
    // a trunk of radius 0.5 at (10, 10) is listed within 1.5 m of its centre.
    const DriveWorld w = world_of({upright(1, 4.5f, 3, 4.5f, 0, 1)}, {{10, 10, 0.5f}});
    ASSERT_EQ(w.walls.size(), 2u);
    EXPECT_EQ(at(w.wall_grid.fine, 2, 3.0f).size(), 2u);
    EXPECT_EQ(at(w.wall_grid.fine, 2, 4.5f).size(), 2u);
    EXPECT_EQ(at(w.wall_grid.fine, 4.5f, 4.5f).size(), 2u);
    EXPECT_TRUE(at(w.wall_grid.fine, -0.5f, 4.5f).empty());
    EXPECT_TRUE(at(w.wall_grid.fine, 2, -0.5f).empty());
    EXPECT_TRUE(at(w.wall_grid.fine, 2, 8.5f).empty());
    ASSERT_EQ(w.circles.size(), 1u);
    EXPECT_EQ(at(w.circle_grid.fine, 8.6f, 10).size(), 1u);
    EXPECT_EQ(at(w.circle_grid.fine, 11.9f, 11.9f).size(), 1u);
    EXPECT_TRUE(at(w.circle_grid.fine, 7.9f, 10).empty());
    EXPECT_TRUE(at(w.circle_grid.fine, 12.1f, 10).empty());
}

TEST(DriveWorld, CellLists) {
    CellMap grid;
    EXPECT_TRUE(insert(grid, 7, -0.5f, 3, 4, 8));
    EXPECT_TRUE(insert(grid, 8, 0, 0, 0, 0));
    EXPECT_EQ(grid.size(), 9u);
    for (int x : {-1, 0, 1})
        for (int z : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << x << ", " << z);
            const std::vector<uint32_t> want =
                x == 0 && z == 0 ? std::vector<uint32_t>{7, 8} : std::vector<uint32_t>{7};
            EXPECT_EQ(grid[(Cell{x, z})], want);
        }
    EXPECT_EQ(cell_of(-4, 3.99f), (Cell{-1, 0}));
    EXPECT_EQ(cell_of(kNaN, 1e30f), (Cell{0, std::numeric_limits<int32_t>::max()}));

    // Non-finite corners and boxes over 4 km are not listed at all.
    const float inf = std::numeric_limits<float>::infinity();
    CellMap none;
    EXPECT_FALSE(insert(none, 1, kNaN, 0, 1, 1));
    EXPECT_FALSE(insert(none, 1, 0, 0, inf, 1));
    EXPECT_FALSE(insert(none, 1, -inf, -inf, inf, inf));
    EXPECT_FALSE(insert(none, 1, 0, 0, 4000.5f, 1));
    EXPECT_FALSE(insert(none, 1, 0, -2001, 1, 2000));
    EXPECT_TRUE(none.empty());
    // Far out, the cells saturate instead of overflowing.
    EXPECT_TRUE(insert(none, 2, 1e30f, -1e30f, 1e30f, -1e30f));
    EXPECT_EQ(none.size(), 1u);
    EXPECT_EQ(none.count({std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}), 1u);
}

TEST(DriveWorld, LargeItemsAreListedInCoarseCells) {
    // 32 × 32 fine cells is the most for a fine item; one more row and the
    // item goes to the 256 m cells its box touches.
    CellGrid grid;
    EXPECT_TRUE(insert(grid, 0, 0, 0, 127, 127));
    EXPECT_TRUE(insert(grid, 1, 0, 0, 127, 128));
    EXPECT_TRUE(insert(grid, 2, -10, 250, 3000, 260));
    EXPECT_EQ(grid.fine.size(), 1024u);
    EXPECT_EQ(grid.coarse.size(), 13u * 2u);  // x -1..11, z 0..1
    const AtPoint p = at(grid, 100, 100);
    EXPECT_EQ(std::vector<uint32_t>(p.fine.begin(), p.fine.end()), std::vector<uint32_t>{0});
    EXPECT_EQ(std::vector<uint32_t>(p.coarse.begin(), p.coarse.end()), (std::vector<uint32_t>{1, 2}));
    std::vector<uint32_t> found;
    near(grid, {120, 120}, {130, 130}, found);
    EXPECT_EQ(found, (std::vector<uint32_t>{0, 1, 2}));
    near(grid, {-200, 300}, {-190, 310}, found);
    EXPECT_EQ(found, std::vector<uint32_t>{2});

    // A ground triangle kilometres across lies in the coarse cells; a deck
    // on it at the same height wins where both are, being the lower index.
    const DriveWorld w = world_of({deck("KERB", 10, 10, 14, 14, 0),
                                   {tris({{-1000, 0, -900}, {1500, 0, 1500}, {1500, 0, -900}}), "SAND"}});
    EXPECT_FALSE(w.tri_grid.coarse.empty());
    EXPECT_EQ(w.ground({12, 1, 11}).surface, kKerb);
    EXPECT_EQ(w.ground({300, 1, 11}).surface, kSand);
}

TEST(DriveWorld, ItemsNoCellListsAreLeftOut) {
    const DriveWorld w = world_of(
        {
            {tris({{0, 0, 0}, {0, kNaN, 4}, {4, 0, 4}}), "ROAD"},
            {tris({{0, 0, 0}, {0, 0, 5000}, {5000, 0, 5000}}), "ROAD"},
            {tris({{0, 0, 0}, {0, 0, 1e30f}, {1e30f, 0, 1e30f}}), "GRASS"},
            upright(0, 0, 4500, 0, 0, 1),
            deck("ROAD", 0, 0, 4, 4, 0),
        },
        {{kNaN, 0, 1}, {0, 0, 3000}, {1, 1, 0.3f}});
    EXPECT_EQ(w.tris.size(), 2u);
    EXPECT_TRUE(w.walls.empty());
    ASSERT_EQ(w.circles.size(), 1u);
    EXPECT_EQ(w.circles[0], (Circle{1, 1, 0.3f}));
    auto in_range = [](const CellMap& g, size_t n) {
        for (const auto& [cell, list] : g)
            for (uint32_t i : list)
                if (i >= n) return false;
        return true;
    };
    for (const CellMap* g : {&w.tri_grid.fine, &w.tri_grid.coarse}) EXPECT_TRUE(in_range(*g, w.tris.size()));
    for (const CellMap* g : {&w.wall_grid.fine, &w.wall_grid.coarse}) EXPECT_TRUE(in_range(*g, 0));
    for (const CellMap* g : {&w.circle_grid.fine, &w.circle_grid.coarse}) EXPECT_TRUE(in_range(*g, 1));
}

TEST(DriveWorld, GroundLayerSurfaces) {
    struct Key {
        const char* key;
        uint8_t code;
    };
    for (const Key& k : {Key{"ROAD", kRoad}, Key{"KERB", kKerb}, Key{"SAND", kSand}, Key{"GRASS", kGrass},
                         Key{"WALL", kGrass}, Key{"MUD", kGrass}, Key{"road", kGrass}, Key{"", kGrass}}) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(layer_surface(k.key), k.code);
    }
    EXPECT_EQ(layer_surfaces({"grass", "gravel", "asphalt_grey", "WALL"}),
              (std::array<uint8_t, 4>{kGrass, kSand, kRoad, kGrass}));

    // The heaviest layer at the nearest weight node; equal weights: the later layer.
    struct Case {
        const char* name;
        std::array<uint8_t, 4> weights;
        uint8_t surface;
    };
    const Case kCases[] = {
        {"layer 0", {255, 0, 0, 0}, kRoad},          {"layer 3", {10, 20, 30, 195}, kGrass},
        {"equal 0 and 1", {100, 100, 55, 0}, kSand}, {"equal 1 and 2", {50, 100, 100, 5}, kKerb},
        {"all equal", {0, 0, 0, 0}, kGrass},
    };
    const auto hf = flat();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto weights = paint(hf, {0, 0, 0, 0});
        // Node (17, 16) at (4, 0) holds the case; every other node is layer 0.
        for (auto& cell : weights.data) cell = {255, 0, 0, 0};
        weights.data[16 * 33 + 17] = c.weights;
        const DriveWorld w = DriveWorld::from_pieces({}, {}, hf, weights, {kRoad, kSand, kKerb, kGrass});
        EXPECT_EQ(w.ground({4, 0, 0}).surface, c.surface);
        EXPECT_EQ(w.ground({5.9f, 0, 1.9f}).surface, c.surface);  // nearest node (17, 16)
        EXPECT_EQ(w.ground({6.1f, 0, 0}).surface, kRoad);         // nearest (18, 16)
        EXPECT_EQ(w.ground({2, 0, -2}).surface, c.surface);       // halves round away from zero
        EXPECT_EQ(w.ground({1.9f, 0, 0}).surface, kRoad);
    }
    // On the grid's border the border node applies.
    auto weights = paint(hf, {255, 0, 0, 0});
    weights.data[32] = {0, 0, 0, 255};  // node (32, 0)
    const DriveWorld w = DriveWorld::from_pieces({}, {}, hf, weights, {kRoad, kSand, kKerb, kGrass});
    EXPECT_EQ(w.ground({64, 0, -64}).surface, kGrass);
    EXPECT_EQ(w.ground({64, 0, 64}).surface, kRoad);
}

TEST(DriveWorld, OffTheTerrainOnlyThePiecesAreGround) {
    // Terrain 1 m up over x, z -64..64; a road 0.6 m under it from x 40 to
    // 120, which leaves the terrain at x 64.
    const auto hf =
        terrain::Heightfield::from_fn({-64, -64}, 33, 33, 4, [](uint64_t, uint64_t) { return 1.0f; });
    const std::vector<Piece> road = {deck("ROAD", 40, -4, 120, 4, 0.4f)};
    const DriveWorld w =
        DriveWorld::from_pieces(road, {}, hf, paint(hf, {255, 0, 0, 0}), {kSand, kSand, kSand, kSand});
    const float none = -std::numeric_limits<float>::infinity();
    const GroundCase kCases[] = {
        {"road buried by the terrain", {50, 2, 1}, 1, kSand},
        {"on the terrain's border", {64, 2, 30}, 1, kSand},
        {"road off the terrain", {100, 2, 1}, 0.4f, kRoad},
        {"road off the terrain, from below", {100, 0, 1}, 0.4f, kRoad},
        {"nothing off the terrain", {100, 2, 30}, none, kGrass},
        {"road more than 1 m above, off the terrain", {100, -1, 1}, none, kGrass},
        {"not a number", {kNaN, 2, 1}, none, kGrass},
    };
    expect_ground(w, kCases);
}

// ---------------------------------------------------------------- built from a document

// Flat ground with 4 m nodes reaching 200 m beyond the control points,
// conformed to the roads.
terrain::Heightfield conformed(const doc::Doc& built) {
    float x0 = 1e9f, z0 = 1e9f, x1 = -1e9f, z1 = -1e9f;
    for (const doc::Road& r : built.roads)
        for (const doc::CtrlPt& p : r.points) {
            x0 = std::min(x0, p.pos.x), x1 = std::max(x1, p.pos.x);
            z0 = std::min(z0, p.pos.z), z1 = std::max(z1, p.pos.z);
        }
    terrain::Heightfield hf = terrain::Heightfield::flat(
        {x0 - 200, z0 - 200}, uint64_t((x1 - x0 + 400) / 4) + 1, uint64_t((z1 - z0 + 400) / 4) + 1, 4);
    hf.heights = terrain::conform(hf, built.roads);
    return hf;
}

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

template <class T>
bool lists_in_range(const CellGrid& grid, const std::vector<T>& items) {
    for (const CellMap* level : {&grid.fine, &grid.coarse})
        for (const auto& [cell, list] : *level)
            for (uint32_t i : list)
                if (i >= items.size()) return false;
    return true;
}

TEST(DriveWorld, BuiltOnTheReferenceTracks) {
    for (const reference::Track& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        const auto d = doc::load(std::string(VORBELL_TEST_DATA) + "/" + t.file);
        ASSERT_TRUE(d) << d.error();
        const doc::Doc built = d->built();
        const DriveWorld w = DriveWorld::build(built, 0, conformed(built));
        EXPECT_FALSE(w.tris.empty());
        EXPECT_FALSE(w.walls.empty());  // at least the pit wall or the hill climb's barriers
        for (const Tri& tri : w.tris) {
            ASSERT_TRUE(finite(tri.a) && finite(tri.b) && finite(tri.c));
            ASSERT_LE(tri.surface, kSand);
        }
        for (const Wall& wall : w.walls) {
            ASSERT_TRUE(std::isfinite(wall.a.x + wall.a.z + wall.b.x + wall.b.z + wall.top + wall.bottom));
            ASSERT_NEAR(num::length(wall.normal), 1.0f, 1e-5f);
            ASSERT_LE(wall.bottom, wall.top);
        }
        for (const Circle& c : w.circles) ASSERT_TRUE(std::isfinite(c.x + c.z + c.radius) && c.radius > 0);
        EXPECT_TRUE(lists_in_range(w.tri_grid, w.tris));
        EXPECT_TRUE(lists_in_range(w.wall_grid, w.walls));
        EXPECT_TRUE(lists_in_range(w.circle_grid, w.circles));
        // Every piece of a real track is small enough for the fine cells.
        EXPECT_TRUE(w.tri_grid.coarse.empty() && w.wall_grid.coarse.empty() && w.circle_grid.coarse.empty());

        // Along the main road's centreline the car finds road just under it.
        const auto samples = road::sample(built.roads[0], 1.0f);
        size_t road = 0;
        for (const road::Sample& s : samples) {
            const Ground g = w.ground(s.pos + Vec3{0, 2, 0});
            road += g.surface == kRoad && std::fabs(g.height - s.pos.y) < 0.1f && g.normal.y > 0.9f;
        }
        EXPECT_GT(road, samples.size() * 99 / 100);
    }
}

size_t listed(const CellGrid& grid) {
    size_t n = 0;
    for (const CellMap* level : {&grid.fine, &grid.coarse})
        for (const auto& [cell, list] : *level) n += list.size();
    return n;
}

TEST(DriveWorld, OneWideControlPointListsABoundedWorld) {
    // The figure eight with its first point's width absurdly large (or
    // negative): its pieces stretch over kilometres; the world lists each in
    // a bounded number of cells and still has the road round the track.
    const auto d = doc::load(VORBELL_TEST_DATA "/hostile/wide_point.vorbell");
    ASSERT_TRUE(d) << d.error();
    for (const float width : {1e6f, -1e6f, 1e4f}) {
        SCOPED_TRACE(width);
        doc::Doc doc = *d;
        doc.roads[0].points[0].width = width;
        const doc::Doc built = doc.built();
        terrain::Heightfield hf = terrain::Heightfield::flat({-1000, -1000}, 513, 513, 2000.0f / 512);
        hf.heights = terrain::conform(hf, built.roads);
        const DriveWorld w = DriveWorld::build(built, 0, std::move(hf));
        EXPECT_FALSE(w.tri_grid.coarse.empty());
        const size_t n = listed(w.tri_grid) + listed(w.wall_grid) + listed(w.circle_grid);
        EXPECT_LT(n, 2'000'000u);
        EXPECT_TRUE(lists_in_range(w.tri_grid, w.tris));
        EXPECT_TRUE(lists_in_range(w.wall_grid, w.walls));
        // Half way round, far from the wide point, the road is where it was.
        const road::Sample s = road::sample(built.roads[0], 1.0f)[200];
        const Ground g = w.ground(s.pos + Vec3{0, 2, 0});
        EXPECT_NEAR(g.height, s.pos.y + 0.02f, 0.1f);
    }
}

TEST(DriveWorld, GrandPrixGroundIsRoadKerbAndGrass) {
    const auto d = doc::load(VORBELL_TEST_DATA "/grand_prix.vorbell");
    ASSERT_TRUE(d) << d.error();
    const doc::Doc built = d->built();
    const DriveWorld w = DriveWorld::build(built, 0, conformed(built));
    // Just inside the road's edges, kerbs line the corners.
    size_t kerb = 0, grass = 0;
    const auto samples = road::sample(built.roads[0], 1.0f);
    for (const road::Sample& s : samples)
        for (float side : {-1.0f, 1.0f}) {
            const Vec3 edge = s.pos + s.side * (side * (s.width / 2 + 0.4f));
            kerb += w.ground(edge + Vec3{0, 2, 0}).surface == kKerb;
            const Vec3 verge = s.pos + s.side * (side * (s.width / 2 + 5));
            grass += w.ground(verge + Vec3{0, 2, 0}).surface == kGrass;
        }
    EXPECT_GT(kerb, 100u);
    EXPECT_GT(grass, samples.size() / 2);
    // Far from the track, the terrain's grass.
    const Ground far = w.ground({-300, 50, 500});
    EXPECT_EQ(far.surface, kGrass);
    EXPECT_NEAR(far.height, 0, 1e-4f);
}

// ---------------------------------------------------------------- where roads meet

// Where a joining road meets the main road: the ends of each shortcut, and
// the two ends of each pit lane's merges (its ends and 70 m along from them).
struct Join {
    Vec3 at{};
    bool merge = false;  // a pit lane's merge lane ends here
};

std::vector<Join> joins(const doc::Doc& built, const std::vector<std::vector<road::Sample>>& samples) {
    std::vector<Join> out;
    for (size_t r = 0; r < built.roads.size(); ++r) {
        const std::vector<road::Sample>& s = samples[r];
        if (s.size() < 2) continue;
        if (built.roads[r].kind == doc::RoadKind::Shortcut) {
            out.push_back({s.front().pos});
            out.push_back({s.back().pos});
        }
        if (built.roads[r].kind == doc::RoadKind::Pit) {
            const float length = s.back().s;
            for (const road::Sample& q : s)
                if (q.s == 0 || q.s == length || std::fabs(q.s - 70) < 0.5f ||
                    std::fabs(q.s - (length - 70)) < 0.5f)
                    out.push_back({q.pos, true});
        }
    }
    return out;
}

// What the car meets on a road near the joins: the largest step between
// neighbouring points 1 cm apart along lines 0.5 m apart across its surface
// (0.5 m inside its edges), and the widest gap without a surface along lines
// across it (its full width; a merge lane's also 0.3 m beyond its edges,
// over the main road's edge). Only the stretches within 40 m of a join
// count, on a pit lane only its merge lanes.
struct Meeting {
    float step = 0;
    Vec3 step_at{};
    float gap = 0;
    Vec3 gap_at{};
};

Meeting meeting(const DriveWorld& w, const DriveWorld& pieces_only, const doc::Road& road,
                const std::vector<road::Sample>& s, std::span<const Join> at) {
    Meeting out;
    if (s.size() < 2) return out;
    const float length = s.back().s;
    const bool pit = road.kind == doc::RoadKind::Pit;
    std::vector<char> near(s.size(), 0);
    for (const Join& j : at) {
        size_t best = 0;
        for (size_t i = 1; i < s.size(); ++i)
            if (num::distance(num::xz(s[i].pos), num::xz(j.at)) <
                num::distance(num::xz(s[best].pos), num::xz(j.at)))
                best = i;
        if (num::distance(num::xz(s[best].pos), num::xz(j.at)) > s[best].width / 2 + 30) continue;
        for (size_t i = 0; i < s.size(); ++i) {
            float ds = std::fabs(s[i].s - s[best].s);
            if (road.closed) ds = std::min(ds, length - ds);
            const bool merge = s[i].s <= 70 || s[i].s >= length - 70;
            if (ds <= 40 && (!pit || merge)) near[i] = 1;
        }
    }
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (!near[i] || !near[i + 1]) continue;
        const float hw = std::min(s[i].width, s[i + 1].width) / 2;
        for (float o = -20; o <= 20; o += 0.5f) {
            if (std::fabs(o) > hw - 0.5f) continue;
            const Vec3 a = s[i].pos + s[i].side * o, b = s[i + 1].pos + s[i + 1].side * o;
            float before = w.ground(a + Vec3{0, 1, 0}).height;
            for (int k = 1; k <= 100; ++k) {
                const Vec3 p = num::lerp(a, b, float(k) / 100);
                const float h = w.ground(p + Vec3{0, 1, 0}).height;
                if (std::fabs(h - before) > out.step) out.step = std::fabs(h - before), out.step_at = p;
                before = h;
            }
        }
        // note: a pit lane's first and last metres are its merge lane's tip,
        // beside which the main road's verge ends.
        const bool tip = pit && (s[i].s < 2 || s[i].s > length - 3);
        const float reach = pit && !tip ? hw + 0.3f : hw - 0.02f;
        for (int t = 0; t < 10; ++t) {
            const float f = float(t) / 10;
            const Vec3 c = num::lerp(s[i].pos, s[i + 1].pos, f), side = s[i].side;
            float open = 0;
            for (float o = -reach; o <= reach; o += 0.01f) {
                const Vec3 p = c + side * o;
                open = std::isfinite(pieces_only.ground(p + Vec3{0, 1, 0}).height) ? 0 : open + 0.01f;
                if (open > out.gap) out.gap = open, out.gap_at = p;
            }
        }
    }
    return out;
}

// A banked main road with a shortcut that leaves it on its low side and
// comes back, its ends drawn a few metres off the main road.
doc::Doc banked_with_shortcut() {
    doc::Doc d;
    d.roads.push_back(reference::road_of(doc::RoadKind::Main, false,
                                         {{0, 0, 0, 12, 5}, {300, 1, 0, 12, 5}, {600, 2, 0, 12, 5}}));
    d.roads.push_back(reference::road_of(doc::RoadKind::Shortcut, false,
                                         {{150, 1, 4, 10}, {300, 1, 70, 10}, {450, 1, 3, 10}}));
    return d;
}

TEST(DriveWorld, ShortcutsAndPitLanesMeetTheMainRoadWithoutAStep) {
    const auto grand_prix = doc::load(VORBELL_TEST_DATA "/grand_prix.vorbell");
    ASSERT_TRUE(grand_prix) << grand_prix.error();
    const struct {
        const char* name;
        doc::Doc doc;
    } kCases[] = {{"grand prix", *grand_prix}, {"banked main road with a shortcut", banked_with_shortcut()}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const doc::Doc built = c.doc.built();
        const DriveWorld w = DriveWorld::build(built, 0, conformed(built));
        // The same pieces without terrain: where none lies, no ground.
        DriveWorld pieces_only = w;
        pieces_only.terrain = terrain::Heightfield::flat({1e6f, 1e6f}, 2, 2, 1);
        std::vector<std::vector<road::Sample>> samples;
        for (const doc::Road& r : built.roads) samples.push_back(road::sample(r, 1.0f));
        const std::vector<Join> at = joins(built, samples);
        ASSERT_GE(at.size(), 2u);
        for (size_t r = 0; r < built.roads.size(); ++r) {
            SCOPED_TRACE(testing::Message() << "road " << r);
            const Meeting m = meeting(w, pieces_only, built.roads[r], samples[r], at);
            EXPECT_LE(m.step, 0.05f) << "at " << m.step_at.x << ", " << m.step_at.z;
            EXPECT_LT(m.gap, 0.02f) << "at " << m.gap_at.x << ", " << m.gap_at.z;
        }
    }
}

}  // namespace
