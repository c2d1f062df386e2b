// Ground rasters: sampling, brush lookup, validity and equality.
#include "grid.hpp"

#include "terrain.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace grid {

namespace {

bool same_cell(float a, float b) { return num::same(a, b); }
bool same_cell(uint8_t a, uint8_t b) { return a == b; }
bool same_cell(const std::array<uint8_t, 4>& a, const std::array<uint8_t, 4>& b) { return a == b; }

}  // namespace

template <class Cell>
float Grid<Cell>::sample(float x, float z) const
    requires std::is_same_v<Cell, float>
{
    // note: some compilers instantiate this body for every cell type on explicit
    // instantiation despite the constraint; the branch keeps it float-only.
    if constexpr (std::is_same_v<Cell, float>) {
        assert(valid());
        float gx = (x - origin.x) / spacing;
        float gz = (z - origin.z) / spacing;
        if (gx < 0) gx = 0;
        if (gz < 0) gz = 0;
        const float last_x = float(nx - 1), last_z = float(nz - 1);
        if (gx > last_x) gx = last_x;
        if (gz > last_z) gz = last_z;
        uint64_t i0 = std::min(num::floor_to<uint64_t>(gx), nx >= 2 ? nx - 2 : 0);
        uint64_t j0 = std::min(num::floor_to<uint64_t>(gz), nz >= 2 ? nz - 2 : 0);
        uint64_t i1 = std::min(i0 + 1, nx - 1);
        uint64_t j1 = std::min(j0 + 1, nz - 1);
        float fx = gx - float(i0);
        float fz = gz - float(j0);
        auto v = [&](uint64_t i, uint64_t j) { return data[j * nx + i]; };
        float a = v(i0, j0) + (v(i1, j0) - v(i0, j0)) * fx;
        float b = v(i0, j1) + (v(i1, j1) - v(i0, j1)) * fx;
        return a + (b - a) * fz;
    } else {
        return 0;
    }
}

template <class Cell>
std::vector<std::pair<uint64_t, float>> Grid<Cell>::within(float cx, float cz, float r) const {
    std::vector<std::pair<uint64_t, float>> out;
    // note: no cell can pass d <= r for these, so skip the scan of the grid.
    if (nx == 0 || nz == 0 || !(r >= 0) || std::isnan(cx) || std::isnan(cz)) return out;
    float hx = std::fmin(std::floor((cx + r - origin.x) / spacing), float(nx - 1));
    float hz = std::fmin(std::floor((cz + r - origin.z) / spacing), float(nz - 1));
    float lx = std::fmax(std::ceil((cx - r - origin.x) / spacing), 0.0f);
    float lz = std::fmax(std::ceil((cz - r - origin.z) / spacing), 0.0f);
    if (hx < lx || hz < lz) return out;
    // float(nx - 1) may round up past the last index for very large grids.
    uint64_t ihx = std::min(num::sat<uint64_t>(hx), nx - 1), ihz = std::min(num::sat<uint64_t>(hz), nz - 1);
    uint64_t ilx = num::sat<uint64_t>(lx), ilz = num::sat<uint64_t>(lz);
    for (uint64_t j = ilz; j <= ihz; ++j) {
        float pz = float(j) * spacing + origin.z;
        for (uint64_t i = ilx; i <= ihx; ++i) {
            float px = float(i) * spacing + origin.x;
            float d = std::sqrt((pz - cz) * (pz - cz) + (px - cx) * (px - cx));
            if (d <= r) out.emplace_back(j * nx + i, d);
        }
    }
    return out;
}

template <class Cell>
Grid<Cell> Grid<Cell>::matching(const terrain::Heightfield& hf, Cell value) {
    Grid g;
    g.origin = hf.origin;
    g.spacing = hf.spacing;
    g.nx = hf.nx;
    g.nz = hf.nz;
    g.data.assign(hf.nx * hf.nz, value);
    return g;
}

template <class Cell>
bool Grid<Cell>::same_cells(const terrain::Heightfield& hf) const {
    return spacing == hf.spacing && origin.x == hf.origin.x && origin.z == hf.origin.z && nx == hf.nx &&
           nz == hf.nz;
}

template <class Cell>
bool Grid<Cell>::valid() const {
    if (nx < 2 || nz < 2) return false;
    if (!std::isfinite(spacing) || !(spacing > 0)) return false;
    if (!std::isfinite(origin.x) || !std::isfinite(origin.z)) return false;
    // The exact product: one beyond 64 bits matches no length.
    if (nx > std::numeric_limits<uint64_t>::max() / nz) return false;
    return data.size() == nx * nz;
}

template <class Cell>
bool Grid<Cell>::operator==(const Grid& o) const {
    if (!num::same(spacing, o.spacing) || !num::same(origin.x, o.origin.x) || !num::same(origin.z, o.origin.z))
        return false;
    if (nx != o.nx || nz != o.nz || data.size() != o.data.size()) return false;
    for (size_t k = 0; k < data.size(); ++k)
        if (!same_cell(data[k], o.data[k])) return false;
    return true;
}

namespace {

// Appends the decimal digits of a byte.
char* put_byte(char* p, uint8_t v) {
    if (v >= 100) *p++ = char('0' + v / 100);
    if (v >= 10) *p++ = char('0' + v / 10 % 10);
    *p++ = char('0' + v % 10);
    return p;
}
char* put_cell(char* p, uint8_t v) { return put_byte(p, v); }
char* put_cell(char* p, const std::array<uint8_t, 4>& v) {
    *p++ = '(';
    for (size_t k = 0; k < 4; ++k) {
        if (k) *p++ = ',', *p++ = ' ';
        p = put_byte(p, v[k]);
    }
    *p++ = ')';
    return p;
}

// A list of byte cells, byte for byte as the generic list writer puts it.
// note: a 513 x 513 raster is a quarter of a million lines; the generic path
// costs several appends per cell. The first cell goes through the generic path
// (so the nesting budget is spent and checked as usual) and fixes the
// indentation of the rest.
template <class Cell>
void put_cells(notation::Writer& w, const std::vector<Cell>& cells) {
    w.begin_list(cells.size());
    if (cells.empty()) return w.end_list();
    w.element(cells[0]);
    std::string& out = w.out();
    // The line just written is "<indent><cell>,\n".
    size_t line = out.rfind('\n', out.size() - 2);
    line = line == std::string::npos ? 0 : line + 1;
    size_t indent = out.find_first_not_of(' ', line) - line;
    char buf[64];
    if (indent + 20 > sizeof buf) {  // deeply nested: stay generic
        for (size_t k = 1; k < cells.size(); ++k) w.element(cells[k]);
        return w.end_list();
    }
    std::fill(buf, buf + indent, ' ');
    out.reserve(out.size() + (cells.size() - 1) * (indent + 20));
    for (size_t k = 1; k < cells.size(); ++k) {
        char* p = put_cell(buf + indent, cells[k]);
        *p++ = ',';
        *p++ = '\n';
        out.append(buf, size_t(p - buf));
    }
    w.end_list();
}

void put_cells(notation::Writer& w, const std::vector<float>& cells) { put(w, cells); }

template <class Cell>
void put_grid(notation::Writer& w, const Grid<Cell>& g) {
    w.begin_record();
    w.field("origin", g.origin);
    w.field("spacing", g.spacing);
    w.field("nx", g.nx);
    w.field("nz", g.nz);
    w.begin_field("data");
    put_cells(w, g.data);
    w.end_field();
    w.end_record();
}

template <class Cell>
void get_grid(notation::Reader& r, Grid<Cell>& g) {
    g = Grid<Cell>{};
    r.record("Grid", {"origin", "spacing", "nx", "nz", "data"}, 0b11111, [&](size_t i) {
        switch (i) {
            case 0: return get(r, g.origin);
            case 1: return get(r, g.spacing);
            case 2: return get(r, g.nx);
            case 3: return get(r, g.nz);
            case 4: return get(r, g.data);
        }
    });
}

}  // namespace

void put(notation::Writer& w, const Sculpt& g) { put_grid(w, g); }
void put(notation::Writer& w, const GroundPaint& g) { put_grid(w, g); }
void put(notation::Writer& w, const TreeDensity& g) { put_grid(w, g); }
void get(notation::Reader& r, Sculpt& g) { get_grid(r, g); }
void get(notation::Reader& r, GroundPaint& g) { get_grid(r, g); }
void get(notation::Reader& r, TreeDensity& g) { get_grid(r, g); }

template struct Grid<float>;
template struct Grid<std::array<uint8_t, 4>>;
template struct Grid<uint8_t>;

}  // namespace grid
