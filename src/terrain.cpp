// Terrain heightfield: height lookup, pick ray, mesh and the sculpted ground.
#include "terrain.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace terrain {

Heightfield Heightfield::flat(Vec2 origin, uint64_t nx, uint64_t nz, float spacing) {
    return from_fn(origin, nx, nz, spacing, [](uint64_t, uint64_t) { return 0.0f; });
}

float Heightfield::height_at(float x, float z) const {
    assert(nx >= 2 && nz >= 2 && heights.size() == nx * nz);
    float gx = num::clamp((x - origin.x) / spacing, 0.0f, float(nx - 1));
    float gz = num::clamp((z - origin.z) / spacing, 0.0f, float(nz - 1));
    // note: a NaN coordinate lands in cell 0 and stays NaN through the fractions.
    uint64_t i0 = std::min(num::floor_to<uint64_t>(gx), nx - 2);
    uint64_t j0 = std::min(num::floor_to<uint64_t>(gz), nz - 2);
    float tx = gx - float(i0);
    float tz = gz - float(j0);
    uint64_t k = j0 * nx + i0;
    float a = heights[k], b = heights[k + 1], c = heights[k + nx], d = heights[k + nx + 1];
    float top = a + (b - a) * tx;
    float bottom = c + (d - c) * tx;
    return top + (bottom - top) * tz;
}

std::optional<Vec3> Heightfield::raycast(Vec3 o, Vec3 d) const {
    constexpr float kMaxT = 20000.0f;
    const float step = 0.5f * spacing;
    if (!(step <= 20000.0f)) return std::nullopt;
    // note: a non-finite ray would "hit" at an infinite or NaN point.
    for (float v : {o.x, o.y, o.z, d.x, d.y, d.z})
        if (!std::isfinite(v)) return std::nullopt;
    auto on_grid = [&](Vec3 p) {
        float gx = (p.x - origin.x) / spacing, gz = (p.z - origin.z) / spacing;
        return gx >= 0 && gx <= float(nx - 1) && gz >= 0 && gz <= float(nz - 1);
    };
    float t_prev = 0;
    float c_prev = o.y - height_at(o.x, o.z);
    float t = step;
    while (t <= kMaxT) {
        Vec3 p = o + d * t;
        float c = p.y - height_at(p.x, p.z);
        if (c_prev > 0 && c <= 0 && on_grid(p)) {
            float lo = t_prev, hi = t;
            for (int n = 0; n < 20; ++n) {
                float mid = (lo + hi) * 0.5f;
                Vec3 q = o + d * mid;
                if (o.y + d.y * mid > height_at(q.x, q.z))
                    lo = mid;
                else
                    hi = mid;
            }
            return o + d * hi;
        }
        t_prev = t;
        c_prev = c;
        float next = t + step;
        // note: a step too small to move t would march forever.
        if (!(next > t)) return std::nullopt;
        t = next;
    }
    return std::nullopt;
}

mesh::Mesh Heightfield::mesh(const std::vector<float>& h) const {
    assert(nx >= 2 && nz >= 2 && h.size() == nx * nz);
    assert(nx * nz < (uint64_t(1) << 32));
    mesh::Mesh m;
    m.vertices.resize(nx * nz);
    m.indices.resize(6 * (nx - 1) * (nz - 1));
    const float last_x = float(nx - 1), last_z = float(nz - 1);
    for (uint64_t j = 0; j < nz; ++j) {
        const uint64_t jl = j > 0 ? j - 1 : 0, jr = std::min(j + 1, nz - 1);
        for (uint64_t i = 0; i < nx; ++i) {
            const uint64_t il = i > 0 ? i - 1 : 0, ir = std::min(i + 1, nx - 1);
            const uint64_t k = j * nx + i;
            float sx = -(h[j * nx + ir] - h[j * nx + il]) / (float(ir - il) * spacing);
            float sz = -(h[jr * nx + i] - h[jl * nx + i]) / (float(jr - jl) * spacing);
            float len = std::sqrt(sx * sx + 1.0f + sz * sz);
            mesh::Vertex& v = m.vertices[k];
            v.pos = {origin.x + float(i) * spacing, h[k], origin.z + float(j) * spacing};
            v.normal = {sx / len, 1.0f / len, sz / len};
            v.uv[0] = float(i) / last_x;
            v.uv[1] = float(j) / last_z;
            v.tangent = {1, 0, 0};
        }
    }
    const uint32_t w = uint32_t(nx);
    size_t n = 0;
    for (uint32_t j = 0; j + 1 < uint32_t(nz); ++j) {
        for (uint32_t i = 0; i + 1 < w; ++i) {
            uint32_t g = j * w + i;
            uint32_t* out = &m.indices[n];
            out[0] = g, out[1] = g + w, out[2] = g + 1;
            out[3] = g + 1, out[4] = g + w, out[5] = g + w + 1;
            n += 6;
        }
    }
    return m;
}

Heightfield with_sculpt(const Heightfield& base, const grid::Sculpt* sculpt) {
    Heightfield out = base;
    if (!sculpt) return out;
    if (sculpt->same_cells(base)) {
        assert(sculpt->data.size() == out.heights.size());
        for (size_t k = 0; k < out.heights.size(); ++k) out.heights[k] += sculpt->data[k];
        return out;
    }
    for (uint64_t j = 0; j < base.nz; ++j) {
        const float z = base.origin.z + float(j) * base.spacing;
        for (uint64_t i = 0; i < base.nx; ++i) {
            const float x = base.origin.x + float(i) * base.spacing;
            out.heights[j * base.nx + i] += sculpt->sample(x, z);
        }
    }
    return out;
}

}  // namespace terrain
