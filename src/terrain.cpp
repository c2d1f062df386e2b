// Terrain heightfield: height lookup, pick ray, mesh and the sculpted ground.
#include "terrain.hpp"

#include "doc.hpp"
#include "road.hpp"
#include "section.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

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

bool Heightfield::contains(float x, float z) const {
    const float gx = (x - origin.x) / spacing, gz = (z - origin.z) / spacing;
    return gx >= 0 && gx <= float(nx - 1) && gz >= 0 && gz <= float(nz - 1);
}

std::optional<Vec3> Heightfield::raycast(Vec3 o, Vec3 d) const {
    constexpr float kMaxT = 20000.0f;
    const float step = 0.5f * spacing;
    if (!(step <= 20000.0f)) return std::nullopt;
    // note: a non-finite ray would "hit" at an infinite or NaN point.
    for (float v : {o.x, o.y, o.z, d.x, d.y, d.z})
        if (!std::isfinite(v)) return std::nullopt;
    float t_prev = 0;
    float c_prev = o.y - height_at(o.x, o.z);
    float t = step;
    while (t <= kMaxT) {
        Vec3 p = o + d * t;
        float c = p.y - height_at(p.x, p.z);
        if (c_prev > 0 && c <= 0 && contains(p.x, p.z)) {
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
    if (nx < 2 || nz < 2 || h.size() != nx * nz) return m;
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

namespace {

// note: a NaN or infinite height would reach every mesh and model built on
// the ground; like a damaged elevation tile, it adds nothing.
void add_offset(float& height, float offset) {
    const float sum = height + offset;
    if (std::isfinite(sum)) height = sum;
}

}  // namespace

Heightfield with_sculpt(const Heightfield& base, const grid::Sculpt* sculpt) {
    Heightfield out = base;
    if (!sculpt) return out;
    if (sculpt->same_cells(base)) {
        assert(sculpt->data.size() == out.heights.size());
        for (size_t k = 0; k < out.heights.size(); ++k) add_offset(out.heights[k], sculpt->data[k]);
        return out;
    }
    for (uint64_t j = 0; j < base.nz; ++j) {
        const float z = base.origin.z + float(j) * base.spacing;
        for (uint64_t i = 0; i < base.nx; ++i) {
            const float x = base.origin.x + float(i) * base.spacing;
            add_offset(out.heights[j * base.nx + i], sculpt->sample(x, z));
        }
    }
    return out;
}

}  // namespace terrain

// ---------------------------------------------------------------- road conforming

namespace terrain {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kFalloff = 20.0f;  // blend back to the sculpted ground, metres
constexpr float kBelow = 0.05f;    // the ground stays this far under the road
constexpr float kTopScale = 2.0f;  // blends towards a bridge top run twice as fast
// note: no road, verge and run-off reach this far from the centreline (the
// widest the editor makes is under 200 m); a larger outer edge (absurd
// widths in a file) would make every sample visit the whole grid.
constexpr float kMaxEdge = 500.0f;  // metres

struct EndDist {
    float distance = kInf;  // metres along the road to the nearest stop
    float scale = 1;
};

// One sample ready to be rasterised.
struct Stamp {
    Vec2 p{};        // ground position
    float y = 0;     // road height
    float s = 0;     // station
    float r1 = 0;    // inner radius: edge offset plus a node diagonal
    Vec2 t{};        // unit travel direction in the ground plane, or zero
    Vec2 u{};        // unit left direction in the ground plane
    float slope = 0; // rise per metre to the left
    EndDist ahead, behind;
    uint32_t road = 0;
};

struct Best {
    float distance = kInf;
    float height = 0;
    bool inside = false;
    uint64_t road = 0;
    float station = 0;
};

bool on_top(const doc::Road& road, float s, float L) {
    for (const bridge::Lift& lift : road.profile.lifts) {
        float d = std::fabs(s - lift.at);
        if (road.closed) d = std::fmin(d, L - d);
        if (lift.half_len >= d) return true;
    }
    return false;
}

// Visits the nodes of rows [row_lo, row_hi) within R2 of the stamp, in row
// then column order, as fn(k, dist, lateral_excess, end_excess, target).
template <class Fn>
void rasterise(const Heightfield& hf, const Stamp& st, float r2, uint64_t row_lo, uint64_t row_hi, Fn&& fn) {
    if (!(r2 >= 0)) return;
    const float sp = hf.spacing;
    float ilo = std::ceil((st.p.x - r2 - hf.origin.x) / sp), ihi = std::floor((st.p.x + r2 - hf.origin.x) / sp);
    float jlo = std::ceil((st.p.z - r2 - hf.origin.z) / sp), jhi = std::floor((st.p.z + r2 - hf.origin.z) / sp);
    if (!(ilo <= ihi) || !(jlo <= jhi)) return;
    // note: saturating conversions keep far-off or huge boxes on the grid.
    uint64_t i0 = num::sat<uint64_t>(std::fmax(ilo, 0.0f)), i1 = std::min(num::sat<uint64_t>(std::fmax(ihi, 0.0f)), hf.nx - 1);
    uint64_t j0 = num::sat<uint64_t>(std::fmax(jlo, 0.0f)), j1 = std::min(num::sat<uint64_t>(std::fmax(jhi, 0.0f)), hf.nz - 1);
    if (ihi < 0 || jhi < 0 || i0 > i1 || j0 > j1) return;
    j0 = std::max(j0, row_lo);
    if (row_hi == 0) return;
    j1 = std::min(j1, row_hi - 1);
    if (j0 > j1) return;
    for (uint64_t j = j0; j <= j1; ++j) {
        const float dz = hf.origin.z + float(j) * hf.spacing - st.p.z;
        for (uint64_t i = i0; i <= i1; ++i) {
            const float dx = hf.origin.x + float(i) * hf.spacing - st.p.x;
            const Vec2 d{dx, dz};
            const float dist = num::length(d);
            if (!(dist <= r2)) continue;
            const float lat = num::dot(st.u, d);
            const float along = num::dot(st.t, d);
            const float lat_ex = std::fmax(std::fabs(lat) - st.r1, 0.0f);
            const float end_ex = std::fmax(std::fmax(0.0f, (along - st.ahead.distance) * st.ahead.scale),
                                           (-along - st.behind.distance) * st.behind.scale);
            const float target = num::clamp(lat, -st.r1, st.r1) * st.slope + st.y - kBelow;
            fn(j * hf.nx + i, dist, lat_ex, end_ex, target);
        }
    }
}

// The stamps of the samples off bridge tops, roads in order, samples in order.
std::vector<Stamp> stamps(const Heightfield& hf, const std::vector<doc::Road>& roads,
                          const std::vector<std::vector<road::Sample>>& samples,
                          const std::vector<std::vector<float>>& edges, std::vector<float>& lengths) {
    const float diag = hf.spacing * 1.4142135f;
    std::vector<Stamp> out;
    lengths.assign(roads.size(), 0.0f);
    for (size_t r = 0; r < roads.size(); ++r) {
        const doc::Road& road = roads[r];
        const std::vector<road::Sample>& ss = samples[r];
        assert(edges[r].size() == ss.size());
        const size_t n = ss.size();
        if (n == 0) continue;
        const float L = ss.back().s;
        lengths[r] = L;
        std::vector<char> top(n);
        for (size_t k = 0; k < n; ++k) top[k] = on_top(road, ss[k].s, L);
        std::vector<EndDist> ahead(n), behind(n);
        if (!road.closed) {
            ahead[n - 1] = {0, 1};
            behind[0] = {0, 1};
        }
        for (size_t k = n - 1; k >= 1; --k) {
            const float seg = ss[k].s - ss[k - 1].s;
            EndDist cand = top[k] ? EndDist{seg, kTopScale} : EndDist{seg + ahead[k].distance, ahead[k].scale};
            if (ahead[k - 1].distance > cand.distance) ahead[k - 1] = cand;
        }
        for (size_t k = 0; k + 1 < n; ++k) {
            const float seg = ss[k + 1].s - ss[k].s;
            EndDist cand = top[k] ? EndDist{seg, kTopScale} : EndDist{seg + behind[k].distance, behind[k].scale};
            if (behind[k + 1].distance > cand.distance) behind[k + 1] = cand;
        }
        for (size_t k = 0; k < n; ++k) {
            if (top[k]) continue;
            const road::Sample& sm = ss[k];
            // note: a sample with a non-finite position (from a damaged file)
            // would stamp the whole grid with NaN; it shapes nothing.
            if (!std::isfinite(sm.pos.x) || !std::isfinite(sm.pos.y) || !std::isfinite(sm.pos.z)) continue;
            Stamp st;
            st.p = {sm.pos.x, sm.pos.z};
            st.y = sm.pos.y;
            st.s = sm.s;
            // note: outer edges are never negative by design; a negative one
            // (negative widths in a file) counts as none rather than crossing
            // the band's bounds.
            const float e = edges[r][k] >= 0 ? std::fmin(edges[r][k], kMaxEdge) : 0.0f;
            st.r1 = e + diag;
            st.t = num::normalize_or_zero(Vec2{sm.tangent.x, sm.tangent.z});
            const float m = std::fmax(num::length(Vec2{sm.side.x, sm.side.z}), 1e-6f);
            st.u = Vec2{sm.side.x, sm.side.z} / m;
            st.slope = sm.side.y / m;
            st.ahead = ahead[k];
            st.behind = behind[k];
            st.road = uint32_t(r);
            out.push_back(st);
        }
    }
    return out;
}

// Both passes over the rows [row_lo, row_hi); each node only ever sees the
// stamps in one fixed order, so bands of rows can run on their own threads.
void conform_rows(const Heightfield& hf, const std::vector<doc::Road>& roads, const std::vector<Stamp>& sts,
                  const std::vector<float>& lengths, uint64_t row_lo, uint64_t row_hi, std::vector<Best>& best,
                  std::vector<float>& lowest, std::vector<float>& out) {
    const float diag = hf.spacing * 1.4142135f;
    const std::vector<float>& h = hf.heights;
    for (const Stamp& st : sts) {
        rasterise(hf, st, st.r1 + kFalloff, row_lo, row_hi, [&](uint64_t k, float dist, float lat_ex, float end_ex, float target) {
            const float o = std::sqrt(lat_ex * lat_ex + end_ex * end_ex);
            const bool inside = o == 0;
            Best& b = best[k];
            if (!((inside && !b.inside) || (inside == b.inside && dist < b.distance))) return;
            const float l = std::fmin(1.0f, o / kFalloff);
            b = {dist, target + num::ss(l) * (h[k] - target), inside, st.road, st.s};
        });
    }
    for (const Stamp& st : sts) {
        const bool closed = roads[st.road].closed;
        const float L = lengths[st.road];
        rasterise(hf, st, st.r1, row_lo, row_hi, [&](uint64_t k, float, float lat_ex, float, float target) {
            const Best& b = best[k];
            if (!b.inside || lat_ex != 0 || b.road != st.road) return;
            float ds = std::fabs(st.s - b.station);
            if (closed) ds = std::fmin(ds, L - ds);
            if (!(ds <= 2.0f * diag)) return;
            lowest[k] = std::fmin(lowest[k], target);
        });
    }
    for (uint64_t k = row_lo * hf.nx; k < row_hi * hf.nx; ++k) {
        const Best& b = best[k];
        if (b.distance == kInf)
            out[k] = h[k];
        else if (b.inside)
            out[k] = std::fmin(b.height, lowest[k]);
        else
            out[k] = b.height;
    }
}

}  // namespace

std::vector<float> conform(const Heightfield& hf, const std::vector<doc::Road>& roads,
                           const std::vector<std::vector<road::Sample>>& samples,
                           const std::vector<std::vector<float>>& edges) {
    assert(hf.nx >= 2 && hf.nz >= 2 && hf.heights.size() == hf.nx * hf.nz);
    assert(samples.size() == roads.size() && edges.size() == roads.size());
    std::vector<float> lengths;
    const std::vector<Stamp> sts = stamps(hf, roads, samples, edges, lengths);
    std::vector<float> out(hf.heights.size());
    std::vector<Best> best(hf.heights.size());
    std::vector<float> lowest(hf.heights.size(), kInf);
    conform_rows(hf, roads, sts, lengths, 0, hf.nz, best, lowest, out);
    return out;
}

}  // namespace terrain

namespace terrain {

std::vector<float> conform(const Heightfield& hf, const std::vector<doc::Road>& roads) {
    std::vector<std::vector<road::Sample>> samples;
    std::vector<std::vector<float>> edges;
    samples.reserve(roads.size());
    edges.reserve(roads.size());
    for (const doc::Road& road : roads) {
        samples.push_back(road::sample(road, 1.0f));
        edges.push_back(section::outer_edges(road, samples.back()));
    }
    return conform(hf, roads, samples, edges);
}

}  // namespace terrain
