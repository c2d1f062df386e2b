// Ground layers: weights, paint dabs, split and surface keys.
#include "ground.hpp"

#include "assets.hpp"
#include "hash.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

namespace ground {

// Picks one of three sources: paint on exactly these nodes is copied as it stands, paint on any
// other raster is resampled by nearest cell, and without paint the weights come from the slope of
// the heights. The result has one cell per height node, in the same row-major order, which split()
// relies on to look up weights by vertex index.
grid::GroundPaint weights(const terrain::Heightfield& hf, const grid::GroundPaint* painted) {
    assert(hf.nx >= 2 && hf.nz >= 2 && hf.heights.size() == hf.nx * hf.nz);
    grid::GroundPaint out;
    if (painted && painted->same_cells(hf)) {
        assert(painted->data.size() == hf.nx * hf.nz);
        return *painted;
    }
    out.origin = hf.origin;
    out.spacing = hf.spacing;
    out.nx = hf.nx;
    out.nz = hf.nz;
    out.data.resize(hf.nx * hf.nz);
    if (painted) {
        const grid::GroundPaint& p = *painted;
        assert(p.valid());
        // note: the ratios can be huge or NaN for far-off grids; nint saturates
        // and the clamps keep every cell index on the painted grid.
        for (uint64_t j = 0; j < hf.nz; ++j) {
            float rz = (hf.origin.z + float(j) * hf.spacing - p.origin.z) / p.spacing;
            // The clamp runs on signed values before the cast, because a node before the painted
            // origin has a negative ratio that would wrap as unsigned. A ratio of 1.75 picks row
            // 2, -3 picks row 0, and nodes past the far edge repeat the last row.
            uint64_t gz = uint64_t(num::clamp<int64_t>(num::nint<int64_t>(rz), 0, int64_t(p.nz - 1)));
            for (uint64_t i = 0; i < hf.nx; ++i) {
                float rx = (hf.origin.x + float(i) * hf.spacing - p.origin.x) / p.spacing;
                uint64_t gx = uint64_t(num::clamp<int64_t>(num::nint<int64_t>(rx), 0, int64_t(p.nx - 1)));
                out.data[j * hf.nx + i] = p.data[gz * p.nx + gx];
            }
        }
        return out;
    }
    const uint64_t nx = hf.nx, nz = hf.nz;
    const std::vector<float>& h = hf.heights;
    for (uint64_t j = 0; j < nz; ++j) {
        // Neighbours are clamped at the border, so the difference spans two cells inside and one
        // at an edge; the divisors below follow that span.
        const uint64_t jl = j > 0 ? j - 1 : 0, jr = std::min(j + 1, nz - 1);
        for (uint64_t i = 0; i < nx; ++i) {
            const uint64_t il = i > 0 ? i - 1 : 0, ir = std::min(i + 1, nx - 1);
            float gx = (h[j * nx + ir] - h[j * nx + il]) / (float(std::max<uint64_t>(ir - il, 1)) * hf.spacing);
            float gz = (h[jr * nx + i] - h[jl * nx + i]) / (float(std::max<uint64_t>(jr - jl, 1)) * hf.spacing);
            float a = std::atan(std::sqrt(gx * gx + gz * gz)) * 57.29578f;
            // Slopes up to 30 degrees stay fully layer 0 and from 40 degrees fully layer 3, with a
            // smoothstep between. At 32.5 degrees t is 0.25, the curve gives 0.15625 and the cell
            // becomes {215, 0, 0, 40}.
            float t = num::clamp((a - 30.0f) / 10.0f, 0.0f, 1.0f);
            // note: a NaN slope (NaN heights) rounds to 0: plain layer 0.
            uint8_t w = uint8_t(num::clamp(num::nint<int>((3.0f - 2.0f * t) * t * t * 255.0f), 0, 255));
            out.data[j * nx + i] = {uint8_t(255 - w), 0, 0, w};
        }
    }
    return out;
}

// Blends each cell in reach towards pure `layer`, in place, with a smooth falloff from the centre
// to nothing at the rim. A cell whose weights sum to 255 still does so afterwards.
void paint_dab(grid::GroundPaint& painted, int layer, float x, float z, float radius, float strength,
               float amount) {
    assert(layer >= 0 && layer <= 3);
    assert(painted.data.size() == painted.nx * painted.nz);
    if (layer < 0 || layer > 3) return;
    for (const auto& [k, d] : painted.within(x, z, radius)) {
        float q = 1.0f - d / radius;
        float w = num::clamp((3.0f - 2.0f * q) * q * q * strength * amount, 0.0f, 1.0f);
        // note: a zero radius gives 0/0 at the centre; such a dab paints nothing.
        if (std::isnan(w)) continue;
        std::array<uint8_t, 4>& cell = painted.data[k];
        float f[4];
        for (int c = 0; c < 4; ++c) f[c] = (1.0f - w) * float(cell[c]);
        f[layer] += w * 255.0f;
        int r[4];
        int top = 0;
        for (int c = 0; c < 4; ++c) {
            r[c] = num::nint<int>(f[c]);
            if (f[c] >= f[top]) top = c;  // ties go to the higher channel
        }
        // Rounding each channel alone can miss 255, so the largest one absorbs the difference.
        // {255, 0, 0, 0} painted with layer 1 at w = 0.5 gives 127.5 twice, rounded to 128 and
        // 128; channel 1 wins the tie and drops to 127.
        r[top] += 255 - (r[0] + r[1] + r[2] + r[3]);
        for (int c = 0; c < 4; ++c) cell[c] = uint8_t(num::clamp(r[c], 0, 255));
    }
}

// Gives each triangle whole to one layer, keeping triangle order and winding. A vertex used by
// triangles of different layers is copied into each of those meshes. Vertex k must correspond to
// weight cell k.
std::array<mesh::Mesh, 4> split(const mesh::Mesh& terrain_mesh, const grid::GroundPaint& weights) {
    const size_t nv = terrain_mesh.vertices.size();
    assert(weights.data.size() >= nv);
    const std::vector<uint32_t>& idx = terrain_mesh.indices;
    const size_t ntri = idx.size() / 3;
    // First the layer of every triangle, so each output is sized once.
    std::vector<uint8_t> layer_of(ntri);
    size_t count[4] = {0, 0, 0, 0};
    for (size_t t = 0; t < ntri; ++t) {
        int s[4] = {0, 0, 0, 0};
        for (int v = 0; v < 3; ++v) {
            const uint32_t src = idx[3 * t + v];
            assert(src < nv);
            if (src >= weights.data.size()) continue;
            const auto& cell = weights.data[src];
            for (int l = 0; l < 4; ++l) s[l] += cell[l];
        }
        // The largest sum over the three corners wins and ties go to the higher layer, so corners
        // with all weights zero land in layer 3.
        const int layer = s[3] >= std::max({s[0], s[1], s[2]}) ? 3
                          : s[2] >= std::max(s[0], s[1])        ? 2
                          : s[1] >= s[0]                        ? 1
                                                                : 0;
        layer_of[t] = uint8_t(layer);
        ++count[layer];
    }
    std::array<mesh::Mesh, 4> out;
    for (int l = 0; l < 4; ++l) {
        out[l].indices.reserve(3 * count[l]);
        out[l].vertices.reserve(std::min(nv, 3 * count[l]));
    }
    constexpr uint32_t kUnmapped = UINT32_MAX;
    // Each layer owns a slice of nv entries, holding the new index of a source vertex once that
    // layer has used it.
    std::vector<uint32_t> map(4 * nv, kUnmapped);  // layer-major vertex maps
    for (size_t t = 0; t < ntri; ++t) {
        const int layer = layer_of[t];
        mesh::Mesh& m = out[layer];
        uint32_t* lmap = &map[size_t(layer) * nv];
        for (int v = 0; v < 3; ++v) {
            const uint32_t src = idx[3 * t + v];
            if (src >= nv) continue;  // not a mesh of this grid; asserted above
            if (lmap[src] == kUnmapped) {
                lmap[src] = uint32_t(m.vertices.size());
                m.vertices.push_back(terrain_mesh.vertices[src]);
            }
            m.indices.push_back(lmap[src]);
        }
    }
    return out;
}

// Matching is exact, and any unlisted key, including an empty one, falls back to GRASS.
std::string_view surface_key(std::string_view key) {
    if (key == "sand" || key == "gravel" || key == "gravel_grey") return "SAND";
    if (key == "concrete" || key == "asphalt_dark" || key == "asphalt_grey") return "ROAD";
    return "GRASS";
}

// The name depends only on the bytes and their count, so equal masks share a name.
std::string mask_name(std::span<const uint8_t> rgba) {
    hash::SipHasher h(1, 3, 0, 0);
    uint8_t len[8];
    const uint64_t n = rgba.size();
    // Shifting out the low byte first keeps the hash independent of the machine's byte order.
    for (int b = 0; b < 8; ++b) len[b] = uint8_t(n >> (8 * b));
    h.update(len);
    h.update(rgba);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h.finish()));
    return std::string("ground_mask_") + hex;
}

codec::Image mask(const grid::GroundPaint& weights) {
    assert(weights.data.size() == weights.nx * weights.nz);
    assert(weights.nx < (uint64_t(1) << 32) && weights.nz < (uint64_t(1) << 32));
    codec::Image img;
    img.width = uint32_t(weights.nx);
    img.height = uint32_t(weights.nz);
    img.px.resize(weights.data.size() * 4);
    for (size_t k = 0; k < weights.data.size(); ++k)
        for (int c = 0; c < 4; ++c) img.px[4 * k + c] = weights.data[k][c];
    return img;
}

material::Mat ground_mat(const terrain::Heightfield& hf, const grid::GroundPaint& weights,
                         const std::array<std::string, 4>& layer_keys) {
    material::Mat::Multilayer ml;
    ml.base = {"macro", assets::color("macro"), true};
    // Fitting comes before naming, so the hash covers the pixels the material actually holds.
    auto img = std::make_shared<const codec::Image>(material::fit4(mask(weights)));
    ml.mask = {mask_name(img->px), img, false};
    // The longer side in metres; n nodes span n - 1 cells. With 513 nodes at 2 m it is 1024, and a
    // tile_m of 4 then gives a mult of 256.
    const float extent = hf.spacing * float(std::max(hf.nx - 1, hf.nz - 1));
    for (size_t l = 0; l < 4; ++l) {
        ml.details[l] = {layer_keys[l], assets::color(layer_keys[l]), true};
        ml.mult[l] = extent / assets::tile_m(layer_keys[l]);
    }
    return material::Mat{ml};
}

}  // namespace ground
