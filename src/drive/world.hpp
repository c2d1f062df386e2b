#pragma once
// The static world of a test drive: ground triangles with surface codes from
// the track's cross-section pieces, one-sided walls from barriers and solid
// props, tree-trunk circles, and the conformed terrain with its ground-layer
// weights as the ground everywhere else. Lookups go through 4 m cells.
#include "grid.hpp"
#include "mesh.hpp"
#include "num.hpp"
#include "section.hpp"
#include "terrain.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace doc {
struct Doc;
}
namespace props {
class Library;
struct SceneryMesh;
}  // namespace props

namespace drive::world {

// Surface codes of the ground.
inline constexpr uint8_t kRoad = 0;
inline constexpr uint8_t kKerb = 1;
inline constexpr uint8_t kGrass = 2;
inline constexpr uint8_t kSand = 3;

// Side of a lookup cell: x lies in cell floor(x / 4), z likewise.
inline constexpr float kCellM = 4.0f;
// Items whose plan box is wider or deeper than this are left out of the cells.
inline constexpr float kMaxItemM = 4000.0f;
// Side of a coarse cell, where the items too large for the fine cells are
// listed: 64 fine cells each way.
inline constexpr float kCoarseCellM = 256.0f;
// The most fine cells one item is listed in; a larger item goes to the
// coarse cells (at most 17 × 17 of them, since kMaxItemM bounds its box).
// note: the track's own pieces span a few metres, so on a normal track
// every item is a fine one; the bound keeps a piece stretched over
// kilometres by an absurd width from filling millions of cells.
inline constexpr uint64_t kMaxFineCells = 1024;

struct Tri {
    Vec3 a{}, b{}, c{};  // world corners
    uint8_t surface = kRoad;
    bool operator==(const Tri&) const = default;
};

// A one-sided wall in plan: it blocks what comes from the side `normal`
// points to, between heights `bottom` and `top`.
struct Wall {
    Vec2 a{}, b{};  // ends (x, z)
    Vec2 normal{};  // unit plan normal
    float top = 0, bottom = 0;
    bool operator==(const Wall&) const = default;
};

// A tree trunk in plan.
struct Circle {
    float x = 0, z = 0, radius = 0;
    bool operator==(const Circle&) const = default;
};

struct Cell {
    int32_t x = 0, z = 0;
    bool operator==(const Cell&) const = default;
};
struct CellHash {
    size_t operator()(Cell c) const {
        const uint64_t k = uint64_t(uint32_t(c.x)) << 32 | uint32_t(c.z);
        return size_t((k ^ (k >> 29)) * 0xbf58476d1ce4e5b9ull >> 16);
    }
};
// The items listed in each cell, by index.
using CellMap = std::unordered_map<Cell, std::vector<uint32_t>, CellHash>;

// The items of one kind by cell: each in the 4 m cells its plan box covers,
// or, when those would be more than kMaxFineCells, in the coarse cells its
// box covers. Lists hold indices in increasing order.
struct CellGrid {
    CellMap fine;
    CellMap coarse;
};

// The cell of a plan point: floor(x / 4), floor(z / 4), saturating to 32
// bits, NaN to 0.
Cell cell_of(float x, float z);

// The coarse cell of a plan point: as `cell_of` with 256 m cells.
Cell coarse_cell_of(float x, float z);

// The items listed in the cell of (x, z); empty when there are none.
std::span<const uint32_t> at(const CellMap& grid, float x, float z);

// The items of the fine cell of (x, z), then those of its coarse cell.
struct AtPoint {
    std::span<const uint32_t> fine, coarse;
};
AtPoint at(const CellGrid& grid, float x, float z);

// The items listed in any fine or coarse cell that the plan box lo..hi
// touches, each once, in increasing order, into `out` (cleared first).
// A box over more than 17 fine cells either way finds nothing (no body of
// the test drive is that large; such a box comes from a lost state).
void near(const CellGrid& grid, Vec2 lo, Vec2 hi, std::vector<uint32_t>& out);

// Appends `index` to every cell from cell_of(min) to cell_of(max), x outer
// and z inner, creating cells on first use. An item with a non-finite
// corner or a box wider or deeper than kMaxItemM is not listed: returns
// false and changes nothing.
bool insert(CellMap& grid, uint32_t index, float min_x, float min_z, float max_x, float max_z);

// As above into the fine cells of `grid`, or into its coarse cells when the
// box covers more than kMaxFineCells fine cells.
bool insert(CellGrid& grid, uint32_t index, float min_x, float min_z, float max_x, float max_z);

// One mesh of the world with its surface key: "ROAD", "KERB", "GRASS",
// "SAND" for ground, "WALL" for walls; other keys add nothing.
struct Piece {
    mesh::Mesh mesh;
    std::string key;
};

// The track's parts (`furniture::track_parts`) as pieces, in order: parts without a surface key are
// dropped, "sausage" parts drive as "KERB", and every vertex is raised by
// 0.02 m.
std::vector<Piece> track_pieces(std::vector<section::Part> parts);

// The solid scenery meshes as "WALL" pieces, in order; the others are dropped.
std::vector<Piece> scenery_pieces(std::vector<props::SceneryMesh> meshes);

// The surface code of a ground layer's surface key: "ROAD" 0, "KERB" 1,
// "SAND" 3, anything else ("WALL" too) GRASS.
uint8_t layer_surface(std::string_view surface_key);

// The codes of the four ground layers from their asset keys.
std::array<uint8_t, 4> layer_surfaces(const std::array<std::string, 4>& ground);

// What lies under a point.
struct Ground {
    float height = 0;
    Vec3 normal{0, 1, 0};  // unit
    uint8_t surface = kGrass;
    bool operator==(const Ground&) const = default;
};

struct DriveWorld {
    std::vector<Tri> tris;
    std::vector<Wall> walls;
    std::vector<Circle> circles;
    terrain::Heightfield terrain;  // conformed
    grid::GroundPaint weights;     // ground-layer weights on the terrain's nodes
    CellGrid tri_grid, wall_grid, circle_grid;
    std::array<uint8_t, 4> layer_surfaces{kGrass, kGrass, kGrass, kGrass};

    // The world of an as-built document's layout on the conformed terrain
    // (taken over): the track parts (see `track_parts`; without gameplay
    // markers when the layout's lap cannot be made), the solid props as
    // walls (models loaded into a library of its own), the trunks of the
    // forest kept clear of the props, the ground-layer weights and surfaces.
    static DriveWorld build(const doc::Doc& doc, uint64_t layout, terrain::Heightfield terrain);
    // The same with the prop models taken from (and loaded into) `library`.
    static DriveWorld build(const doc::Doc& doc, uint64_t layout, terrain::Heightfield terrain,
                            props::Library& library);

    // The world from its ingredients. Each whole index triple of a piece is
    // one triangle: ground triangles whose normal has y > 0.2 are kept;
    // wall triangles with |n.y| <= 0.7 and a plan normal of length >= 0.3
    // become walls from their lowest to their highest vertex along the wall,
    // at least 0.01 m long, listed in every cell within 1 m of their plan
    // box. Circles are listed within their radius + 1 m. Items that no cell
    // lists (see `insert`) are left out.
    static DriveWorld from_pieces(std::span<const Piece> pieces, std::span<const Circle> circles,
                                  terrain::Heightfield terrain, grid::GroundPaint weights,
                                  std::array<uint8_t, 4> layer_surfaces);

    // Where a point moving in plan from `from` to `to` first meets ground
    // higher than `limit` (the ground that `ground` finds at height `y`): the
    // last point of the way before the step's edge, within 0.1 mm of it, and
    // the step face's plan normal
    // there, pointing away from the high ground (estimated from the ground
    // round that point; `from` - `to` where it has no clear edge). None when
    // the ground at `to` is not higher than `limit` or is already at `from`.
    struct Face {
        Vec2 at{};
        Vec2 normal{};
    };
    std::optional<Face> step_face(Vec2 from, Vec2 to, float y, float limit) const;

    // The ground under p: the highest triangle of p's cell at most 1 m above
    // p, unless it lies more than 0.5 m under the terrain; else the terrain
    // with the surface of the heaviest layer at the nearest weight node (the
    // later layer on equal weights). Off the terrain's grid there is no
    // terrain: only the triangles count, and without one the height is
    // -infinity (nothing there; the normal up, GRASS).
    Ground ground(Vec3 p) const;
};

}  // namespace drive::world
