#pragma once
// Regular rasters over the ground plane: the document's sculpt offsets,
// ground-paint weights and tree density.
#include "notation.hpp"
#include "num.hpp"

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace terrain {
struct Heightfield;
}

namespace grid {

// Cell (i, j) is data[j * nx + i] and stands for the ground point
// (origin.x + i * spacing, origin.z + j * spacing).
template <class Cell>
struct Grid {
    Vec2 origin{};      // ground position of cell (0, 0), metres
    float spacing = 0;  // metres between neighbouring cells along x and z
    uint64_t nx = 0;    // cells along x
    uint64_t nz = 0;    // cells along z
    std::vector<Cell> data;

    // Bilinear value at ground point (x, z), clamped to the grid; NaN for a
    // NaN coordinate. Requires a valid grid.
    float sample(float x, float z) const
        requires std::is_same_v<Cell, float>;

    // The cells whose points lie within r of (cx, cz), as (index into data,
    // distance), rows in increasing z and cells of a row in increasing x. Empty
    // for a negative or NaN radius or a NaN centre.
    std::vector<std::pair<uint64_t, float>> within(float cx, float cz, float r) const;

    // A grid on the heightfield's nodes with every cell set to `value`.
    static Grid matching(const terrain::Heightfield& hf, Cell value);

    // True when the cells lie exactly on the heightfield's nodes (floats by ==,
    // so a NaN spacing never matches).
    bool same_cells(const terrain::Heightfield& hf) const;

    // The rule every grid of a document meets: nx, nz >= 2, a finite positive
    // spacing, a finite origin and exactly nx * nz cells.
    bool valid() const;

    // By content: floats equal when == holds or their bits match.
    bool operator==(const Grid& o) const;
};

using Sculpt = Grid<float>;                         // height offsets, metres
using GroundPaint = Grid<std::array<uint8_t, 4>>;  // weights of the four ground layers
using TreeDensity = Grid<uint8_t>;                  // painted tree density 0..255

extern template struct Grid<float>;
extern template struct Grid<std::array<uint8_t, 4>>;
extern template struct Grid<uint8_t>;

// Project-file form: origin, spacing, nx, nz, data; every field required.
void put(notation::Writer& w, const Sculpt& g);
void put(notation::Writer& w, const GroundPaint& g);
void put(notation::Writer& w, const TreeDensity& g);
void get(notation::Reader& r, Sculpt& g);
void get(notation::Reader& r, GroundPaint& g);
void get(notation::Reader& r, TreeDensity& g);

}  // namespace grid
