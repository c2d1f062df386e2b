#pragma once
// Ground layers: the four per-node layer weights from paint or slope, paint
// dabs, the weight mask, the multilayer terrain material and the per-layer
// split of the terrain mesh for physics surfaces.
#include "grid.hpp"
#include "material.hpp"
#include "mesh.hpp"
#include "terrain.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ground {

// Ground weights on the field's nodes. With a painted grid: a copy when it
// lies on the nodes, else each node takes the nearest painted cell. Without:
// the slope default, layer 0 up to 30 degrees, layer 3 from 40 degrees, a
// smoothstep mix between. A painted grid must be valid (as every document grid is).
grid::GroundPaint weights(const terrain::Heightfield& hf, const grid::GroundPaint* painted);

// One paint step into `painted`: cells within `radius` of (x, z) move towards
// all of `layer` (0..3) by smoothstep falloff * strength * amount, keeping
// the sum of each cell at 255. Requires a grid with nx * nz cells.
void paint_dab(grid::GroundPaint& painted, int layer, float x, float z, float radius, float strength,
               float amount);

// The weights as an RGBA image, nx wide and nz tall: pixel (x, y) is cell
// y * nx + x with R, G, B, A = w0, w1, w2, w3. Requires nx * nz cells.
codec::Image mask(const grid::GroundPaint& weights);

// The terrain's multilayer material: base "macro", the mask (sides cut to
// multiples of 4) under its content name, the four layer keys' colour
// textures as details, each repeated (grid extent / asset tile size) times.
material::Mat ground_mat(const terrain::Heightfield& hf, const grid::GroundPaint& weights,
                         const std::array<std::string, 4>& layer_keys);

// Four meshes, layer 0 first: each triangle of `terrain_mesh` goes to the layer
// with the largest weight sum over its vertices (ties to the higher layer).
// Requires a weight cell for every vertex (vertex v is node v).
std::array<mesh::Mesh, 4> split(const mesh::Mesh& terrain_mesh, const grid::GroundPaint& weights);

// Physics surface of a ground material key: "SAND", "ROAD" or "GRASS"
// (exact, case-sensitive match).
std::string_view surface_key(std::string_view material_key);

// Content name of a mask image's RGBA bytes: "ground_mask_" and 16 lower-case
// hex digits of SipHash-1-3 (zero key) over the byte count (u64 little-endian)
// followed by the bytes. Equal pixels give equal names.
std::string mask_name(std::span<const uint8_t> rgba);

}  // namespace ground
