#pragma once
// Trees: the twelve procedural tree models and their side-view impostor
// pictures (built once per process), and the forest a document asks for:
// deterministic placement, 200 m tiles with two levels of detail, trunk
// collision circles and tubes, and the tree-density brush.
// Based on: SplitMix64 (Steele, Lea and Flood, "Fast splittable pseudorandom
// number generators", 2014) for every random stream.
#include "doc.hpp"
#include "grid.hpp"
#include "material.hpp"
#include "mesh.hpp"
#include "num.hpp"
#include "props.hpp"
#include "terrain.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace trees {

// ---- Models ----------------------------------------------------------------

// The three kinds of tree; the value is part of every model's random seed.
enum class Species : uint8_t { Pine = 0, Broadleaf = 1, Bush = 2 };

// "pine", "broadleaf", "bush": part of the impostor texture names.
std::string_view name(Species s);
// Asset keys of the bark ("bark_pine", "bark_birch") and foliage atlas
// ("foliage_pine", "foliage_broad") textures.
std::string_view bark_key(Species s);
std::string_view foliage_key(Species s);

// One model in model space: metres, y up, the foot of the trunk at the origin.
struct TreeModel {
    mesh::Mesh bark;     // trunk and branch tubes; empty for a bush
    mesh::Mesh foliage;  // double-sided leaf cards, alpha-tested atlas cells
    float height = 0;    // largest vertex y of both meshes, at least 0
    float radius = 0;    // largest horizontal distance of a vertex from the axis, at least 0
    bool operator==(const TreeModel&) const = default;
};

// SplitMix64: the state advances by the golden gamma before each output.
struct SplitMix64 {
    static constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;
    uint64_t state = 0;

    // The output for a state that has already been advanced.
    static constexpr uint64_t mix(uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 24 bits of an output as a float in [0, 1).
    static constexpr float to_unit(uint64_t out) { return float(out >> 40) * (1.0f / 16777216.0f); }

    uint64_t next() { return mix(state += kGamma); }
    float unit() { return to_unit(next()); }          // unit draw
    uint32_t cell() { return uint32_t(next() & 3); }  // atlas cell draw, 0..3
};

// Appends an open tapered tube of `segments` quads around the axis from
// `from` (radius r_from) to `to` (radius r_to): segments + 1 rings of two
// vertices (the seam is duplicated), triangles counter-clockwise from outside.
// u runs round the tube over max(2π·r_from, 0.4) m, v in metres along it from
// `v_from`. A zero-length or non-finite axis points up. No segments: nothing.
void tube(mesh::Mesh& m, Vec3 from, Vec3 to, uint32_t segments, float r_from, float r_to, float v_from);

// Appends a double-sided card: corners base ∓ side·width/2, raised by
// up·height (neither vector is normalised: their lengths scale the card),
// uvs the atlas cell (0..3, column cell & 1, row cell >> 1) inset by 0.005
// with the cell's bottom edge at the card's base; both faces share the
// normal `normal` (normalised, up when it cannot be).
void card(mesh::Mesh& m, Vec3 base, Vec3 up, Vec3 side, Vec3 normal, uint32_t cell, float height,
          float width);

// Builds one model from its fixed random stream; only the two low bits of
// `variant` count. Pure: the same arguments always give the same vertices.
TreeModel build(Species s, uint32_t variant);

// The shared model of (species, variant & 3). The first call builds all
// twelve while other threads wait; afterwards read without locking.
std::shared_ptr<const TreeModel> tree_model(Species s, uint32_t variant);

// The 256 × 512 side view of a model, lit and cut out by the textures of
// `s`: orthographic along z (larger z nearer), the foot at the middle of the
// bottom edge, scaled to fill the height or the width, whichever limits
// first. Transparent pixels carry the mean colour of the opaque ones.
material::Image render_impostor(const TreeModel& model, Species s);

// The shared impostor picture of (species, variant & 3), filled once for all
// twelve like `tree_model`.
material::ImagePtr impostor(Species s, uint32_t variant);

// ---- Forest ----------------------------------------------------------------

// Side of a candidate cell, √40 m: 250 cells per hectare.
inline constexpr float kCandidateM = 6.3245554f;
// Side of the keep-out and band cells.
inline constexpr float kBandCellM = 25.0f;
// At most this many trees in a forest.
inline constexpr size_t kMaxTrees = 20000;
// Side of a forest tile.
inline constexpr float kTileM = 200.0f;

// One placed tree.
struct TreeInst {
    uint32_t variant = 0;  // 0..3: which model of its kind
    Vec3 pos{};            // foot of the trunk: ground height there - 0.1 m
    float yaw = 0;         // radians about the vertical, 0..2π
    float scale = 1;       // uniform, 0.8..1.25
    Species species = Species::Pine;
    bool near = false;  // its 25 m cell lies within 120 m of a road sample: real geometry close up
    bool operator==(const TreeInst&) const = default;
};

// One mesh of a forest tile, shown for eye distances within `lod`.
struct TileMesh {
    mesh::Mesh mesh;  // world coordinates
    material::Mat mat;
    std::array<float, 2> lod{};  // near, far, metres
    bool operator==(const TileMesh&) const = default;
};

// A trunk as a collision circle on the ground plane.
struct Trunk {
    Vec2 centre{};  // (x, z), metres
    float radius = 0;
    bool operator==(const Trunk&) const = default;
};

// A set of 25 m cells (floor(x/25), floor(z/25)), held as disjoint runs along
// x, sorted by row z and then x.
struct Band {
    struct Run {
        int32_t z = 0, x0 = 0, x1 = 0;  // cells x0..x1 of row z, inclusive
        bool operator==(const Run&) const = default;
    };
    std::vector<Run> runs;

    bool contains(int32_t x, int32_t z) const;
    bool empty() const { return runs.empty(); }
};

// The cells whose centres lie within `distance` (a finite distance of at most
// a few kilometres) of one of the points; non-finite points add nothing.
Band band(std::span<const Vec2> points, float distance);

// The trees of a document standing on `hf` (the conformed terrain): a
// jittered candidate grid thinned by `per_ha` within 300 m of the roads and
// by the painted density, clear of the roads (outer edge + 5 m) and of the
// prop keep-outs (radius + 2 m), capped at kMaxTrees. Deterministic: rows by
// z, then columns by x. `density` may be null.
std::vector<TreeInst> forest(const terrain::Heightfield& hf, const std::vector<doc::Road>& roads,
                             const doc::Trees& settings, const grid::TreeDensity* density,
                             std::span<const props::KeepOut> keep_outs);

// The same with the cap as an argument: more than `max_trees` placed trees
// are thinned by a draw of each tree's position and the seed, then cut to
// `max_trees`. Work and memory stay bounded by the candidate grid and the cap.
std::vector<TreeInst> forest_capped(const terrain::Heightfield& hf, const std::vector<doc::Road>& roads,
                                    const doc::Trees& settings, const grid::TreeDensity* density,
                                    std::span<const props::KeepOut> keep_outs, size_t max_trees);

// A model vertex placed in the world: turned by the tree's yaw about y,
// scaled, moved to its foot; uv unchanged.
mesh::Vertex placed(const mesh::Vertex& v, const TreeInst& t);

// Appends the tree's two crossed picture quads (16 vertices): half width
// max(radius, height/4)·scale, four half widths tall, the picture's bottom
// edge at the foot.
void impostor_quads(mesh::Mesh& m, const TreeInst& t, const TreeModel& model);

// The forest meshes: tiles of 200 m in ascending (x, z) tile order, per tile
// one mesh per material and view range in order of first use. Near trees give
// bark and foliage up to 250 m and pictures from 250 to 3000 m; others only
// pictures up to 3000 m. No trees: no tiles.
std::vector<TileMesh> tile_meshes(std::span<const TreeInst> trees);

// The trunk circles in tree order: pines 0.28·scale, broadleaves 0.3·scale;
// bushes have none.
std::vector<Trunk> trunks(std::span<const TreeInst> trees);

// One mesh of 3.5 m trunk cylinders (0.5 m in the ground) of the trunks'
// radii, 8 segments each, for collision.
mesh::Mesh trunk_colliders(std::span<const TreeInst> trees);

// One dab of the tree-density brush: each cell within `radius` of `centre`
// moves toward `target` by a smoothstep falloff · strength · dt (at most all
// the way). Cells past the grid's data are left out; a weight that is not a
// number changes nothing.
void forest_dab(grid::TreeDensity& g, uint8_t target, Vec2 centre, float radius, float strength, float dt);

}  // namespace trees
