// Terrain heightfield: height lookup, pick ray, mesh and the sculpted ground.
#include "terrain.hpp"

#include "doc.hpp"
#include "road.hpp"
#include "section.hpp"
#include "workers.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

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
// Two samples' planes at a node this near in height belong to one stretch of
// road, for the blend beyond its band (see `fit`), metres.
constexpr float kBlendAgree = 1.0f;
// The ground's allowance under the road eases from kBelow to this at an open
// outermost built edge over the edge's last kEase: with 5 cm there, a cell
// that cannot follow a warped verge's edge leaves a ledge over 10 cm high.
constexpr float kEdgeBelow = 0.02f;  // metres
constexpr float kEase = 2.0f;        // metres
// note: no road, verge and run-off reach this far from the centreline (the
// widest the editor makes is under 200 m); a larger outer edge (absurd
// widths in a file) would make every sample visit the whole grid.
constexpr float kMaxEdge = 500.0f;  // metres
// note: a node takes the plane of its nearest sample, which lies at most half
// a sample step along the road; the plane follows the road's grade that far
// (and one step beyond an open end, where the blend takes over), so that
// beside a climbing road the nodes lie on its surface and not in steps.
constexpr float kAlongReach = 1.0f;  // metres
// A node lies beside a sample, for the sample's claim on it, this far along
// the road at most (a node beside a bend's outside lies farther along from
// its nearest sample than half a step).
constexpr float kBeside = 2.0f;  // metres
// The road surface is checked against the ground at points this far apart
// at most (and at most half a node spacing apart).
constexpr float kCheckStep = 0.5f;      // metres
constexpr float kMinCheckStep = 0.05f;  // metres, on absurdly fine fields
constexpr float kMaxStretch = 100.0f;   // metres between two samples at most
// How readily a node on or under the road's plane still gives way, metres.
constexpr float kGive = 0.002f;
// A side's outermost edge this near the seam with the road beside it meets
// that road's pieces there, metres.
constexpr float kMetM = 0.05f;
// The ground round an open built edge that stands more than this above the
// ground's allowance under it (its `below`) is fitted again, metres.
constexpr float kRefitFrom = 0.05f;
// note: a place's fit costs some hundreds of sweeps over its bounds; the
// grand prix's largest place has about 9 500, all its places 18 000. Places
// beyond these (absurd widths and heights in a file) keep the first fit.
constexpr size_t kMaxPlaceBounds = 40000;
constexpr size_t kMaxRefitBounds = 120000;

struct EndDist {
    float distance = kInf;  // metres along the road to the nearest stop
    float scale = 1;
};

// One side of a stamp, across the ground (metres from the centreline) and
// in height (metres above the banked plane).
struct StampSide {
    float inner = 0, outer = 0;  // the verge rises by `rise` from inner to outer
    float rise = 0;
    float reach = 0;      // the outermost built edge
    float r1 = 0;         // inner radius on this side: its band plus a node diagonal
    float seam = kInf;    // where the road beside it is met, if one is
    float seam_rise = 0;  // the height there half way to that road's plane
};

// How far above its surface a road's pieces are drawn: the ground meets and
// keeps under them there.
float lift_of(const doc::Road& road) {
    return road.kind == doc::RoadKind::Pit ? section::kPitLiftM : 0.0f;
}

// One sample ready to be rasterised.
struct Stamp {
    size_t road = 0;  // whose sample
    Vec2 p{};         // ground position
    float y = 0;      // road height
    float r1 = 0;     // inner radius: edge offset plus a node diagonal
    Vec2 t{};         // unit travel direction in the ground plane, or zero
    Vec2 u{};         // unit left direction in the ground plane
    float slope = 0;  // rise per metre to the left
    float grade = 0;  // rise per metre along travel
    EndDist ahead, behind;
    StampSide sides[2];  // left, right
};

// The ground's height above the stamp's banked plane term at lateral offset
// lat (positive to the left), before clamping to the band: the plane out to
// the built edge with the verge's rise; beyond the outermost edge of a side
// that meets another road, a straight line from that edge to the height half
// way to that road's plane where the two meet, so the ground between two
// roads parting leans from one to the other instead of stepping; elsewhere
// the plane on.
float across(const Stamp& st, float lat) {
    const StampSide& sd = st.sides[lat >= 0 ? 0 : 1];
    const float a = std::fabs(lat);
    const float plane = num::clamp(lat, -sd.r1, sd.r1) * st.slope;
    if (a <= sd.outer) return plane + section::verge_rise_at(a, sd.inner, sd.outer, sd.rise);
    if (!(a > sd.reach) || !(sd.seam > sd.reach) || sd.seam == kInf) return plane + sd.rise;
    const float sign = lat >= 0 ? 1.0f : -1.0f;
    const float edge = sd.reach * sign * st.slope + sd.rise;
    const float seam = std::fmin(sd.seam, sd.r1) * sign * st.slope + sd.seam_rise;
    const float t = std::fmin((a - sd.reach) / (sd.seam - sd.reach), 1.0f);
    return edge + (seam - edge) * t;
}

// How strongly a stamp claims a node, strongest first: under its built
// pieces, between them and the line where the road beside it is met, in its
// band, beyond the band.
enum class Claim : uint8_t { built, own_side, band, falloff };

struct Best {
    float distance = kInf;
    float height = 0;
    Claim claim = Claim::falloff;
    float blend = kInf;  // how far along its falloff the node lies, metres
};

// Whether one road's claim on a node beats another road's: the stronger
// claim, and between two falloffs the one blended less, then the nearer.
// note: within a road the nearer sample's claim holds; across roads that
// would let a narrow road's end, a few metres nearer, blend a node almost
// back to the sculpted ground beside a wide road whose band it lies just
// beyond (a fin 1.2 m high between two hollows where the grand prix's pit
// lane starts).
bool beats(const Best& a, const Best& b) {
    if (!(b.distance < kInf)) return true;
    if (a.claim != b.claim) return a.claim < b.claim;
    if (a.claim == Claim::falloff && a.blend != b.blend) return a.blend < b.blend;
    return a.distance < b.distance;
}

bool on_top(const doc::Road& road, float s, float L) {
    for (const bridge::Lift& lift : road.profile.lifts) {
        float d = std::fabs(s - lift.at);
        if (road.closed) d = std::fmin(d, L - d);
        if (lift.half_len >= d) return true;
    }
    return false;
}

// The bridge-top flag of every sample of a road.
std::vector<char> tops_of(const doc::Road& road, const std::vector<road::Sample>& ss) {
    std::vector<char> top(ss.size());
    if (ss.empty()) return top;
    const float L = ss.back().s;
    for (size_t k = 0; k < ss.size(); ++k) top[k] = on_top(road, ss[k].s, L);
    return top;
}

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// note: outer edges are never negative by design; a negative one (negative
// widths in a file) counts as none rather than crossing the band's bounds.
float edge_of(float e) {
    return e >= 0 ? std::fmin(e, kMaxEdge) : 0.0f;
}

// What a road builds beside one sample, side by side (0 left, 1 right), in
// the profile's frame: how far out its pieces reach, and the verge that may
// rise from `inner` to `rise` at `outer` to meet the road beside it.
struct BuiltSide {
    float reach = 0;      // outermost built edge, metres from the centreline
    float inner = 0;      // where the verge starts to rise
    float outer = 0;      // where it ends
    float rise = 0;       // its rise there along the up vector
    float seam = kInf;    // where the road beside it is met, if one is
    float seam_rise = 0;  // the rise half way to that road's plane there
    bool met = false;     // its outermost edge lies on that seam
    float band = 0;       // half width of the band the ground follows on this side
};
struct Built {
    float band = 0;  // half width of the band the ground follows, the wider side's
    BuiltSide sides[2];
};

// Per road, per sample: the sides the cross-section builds, from the road's
// plan along it and its clearance among the other roads (so that verges
// joined to a road beside them are followed, not only the outer edges).
std::vector<std::vector<Built>> built_sides(const std::vector<doc::Road>& roads,
                                            const std::vector<std::vector<road::Sample>>& samples,
                                            const std::vector<std::vector<float>>& edges) {
    std::vector<std::vector<Built>> out(roads.size());
    workers::for_each(roads.size(), workers::count(roads.size()), [&](size_t r, size_t) {
        const std::vector<road::Sample>& ss = samples[r];
        const size_t n = ss.size();
        std::vector<Built>& b = out[r];
        b.resize(n);
        for (size_t k = 0; k < n; ++k) b[k].band = edge_of(edges[r][k]);
        if (n < 2) {
            for (size_t k = 0; k < n; ++k)
                for (BuiltSide& side : b[k].sides) side.reach = side.band = b[k].band;
            return;
        }
        section::Plan p = section::plan_along(roads[r], ss);
        p.reach = section::reach_limits(ss, roads[r].closed);
        p.clearance.resize(n);
        p.rises.resize(n);
        const section::Clearance clearance(ss, section::others(samples, r), roads[r].closed);
        clearance.fill(0, n, p.clearance, p.rises, p.sides, p.kerbs);
        p.limits = section::side_limits(ss, p.reach, p.clearance);
        for (size_t k = 0; k < n; ++k) {
            const float hw = ss[k].width / 2.0f;
            for (int side : {0, 1}) {
                const section::VergeEnd end = section::verge_end(p, k, ss[k], side);
                const float limit = p.limits[k].at(side);
                const doc::Barrier barrier = p.sides[k].at(side).barrier;
                BuiltSide& bs = b[k].sides[side];
                // note: a verge that meets the road beside it may reach past
                // the outer edge; other sides end within it.
                const float own = std::fmin(hw + end.outer + doc::footprint_m(barrier), limit);
                bs.reach = edge_of(end.joined ? own : std::fmin(own, edge_of(edges[r][k])));
                bs.inner = hw + p.kerb_taper[k];
                bs.outer = std::fmin(hw + end.outer, limit);
                bs.rise = std::isfinite(end.rise) ? end.rise : 0.0f;
                const float seam = p.clearance[k].at(side);
                if (std::isfinite(seam) && seam <= p.reach[k].at(side) &&
                    std::isfinite(p.rises[k].at(side))) {
                    bs.seam = edge_of(seam);
                    bs.seam_rise = p.rises[k].at(side);
                    bs.met = bs.reach >= bs.seam - kMetM;
                }
                // note: a verge joined to a road beside it widens the band on
                // its own side only: carried across, a banked bend's plane
                // would claim the ground far out on its inside (a mound of
                // 4 m round the centre of a bend where one sample's verge
                // reaches a shortcut).
                bs.band = std::fmax(edge_of(edges[r][k]), bs.reach);
                b[k].band = std::fmax(b[k].band, bs.band);
            }
        }
    });
    return out;
}

// Visits the nodes within r2 of the stamp, in row then column order, as
// fn(k, dist, lateral_excess, end_excess, target, claim).
template <class Fn>
void rasterise(const Heightfield& hf, const Stamp& st, float r2, Fn&& fn) {
    if (!(r2 >= 0)) return;
    const float sp = hf.spacing;
    float ilo = std::ceil((st.p.x - r2 - hf.origin.x) / sp),
          ihi = std::floor((st.p.x + r2 - hf.origin.x) / sp);
    float jlo = std::ceil((st.p.z - r2 - hf.origin.z) / sp),
          jhi = std::floor((st.p.z + r2 - hf.origin.z) / sp);
    if (!(ilo <= ihi) || !(jlo <= jhi)) return;
    // note: saturating conversions keep far-off or huge boxes on the grid.
    uint64_t i0 = num::sat<uint64_t>(std::fmax(ilo, 0.0f)),
             i1 = std::min(num::sat<uint64_t>(std::fmax(ihi, 0.0f)), hf.nx - 1);
    uint64_t j0 = num::sat<uint64_t>(std::fmax(jlo, 0.0f)),
             j1 = std::min(num::sat<uint64_t>(std::fmax(jhi, 0.0f)), hf.nz - 1);
    if (ihi < 0 || jhi < 0 || i0 > i1 || j0 > j1) return;
    for (uint64_t j = j0; j <= j1; ++j) {
        const float dz = hf.origin.z + float(j) * hf.spacing - st.p.z;
        for (uint64_t i = i0; i <= i1; ++i) {
            const float dx = hf.origin.x + float(i) * hf.spacing - st.p.x;
            const Vec2 d{dx, dz};
            const float dist = num::length(d);
            if (!(dist <= r2)) continue;
            const float lat = num::dot(st.u, d);
            const float along = num::dot(st.t, d);
            const StampSide& sd = st.sides[lat >= 0 ? 0 : 1];
            const float a = std::fabs(lat);
            // note: beyond the line where a side meets the road beside it lies
            // that road, and past it ground the side does not reach: there the
            // stamp claims a node only as falloff, blended away from that
            // line, not as its band (a banked road's plane carried 23 m out
            // across a pit lane lies 1.9 m under the grass beyond it).
            const float beyond_seam = std::isfinite(sd.seam) ? a - std::fmax(sd.seam, sd.reach) : 0.0f;
            const float lat_ex = std::fmax(std::fmax(a - sd.r1, beyond_seam), 0.0f);
            // note: a node farther along than kBeside lies beside another
            // sample, or beyond a bend's outside where none reaches it: the
            // stamp's plane, extended there, may lie metres off the road (on
            // a banked bend, 2 m down 30 m out), so it claims the node only as
            // falloff, blended away by how far along it lies.
            const float along_ex = std::fabs(along) - kBeside;
            const float end_ex =
                std::fmax(std::fmax(std::fmax(0.0f, (along - st.ahead.distance) * st.ahead.scale),
                                    (-along - st.behind.distance) * st.behind.scale),
                          along_ex);
            const float target =
                across(st, lat) + num::clamp(along, -kAlongReach, kAlongReach) * st.grade + st.y - kBelow;
            const Claim claim = lat_ex > 0 || end_ex > 0 ? Claim::falloff
                                : a <= sd.reach          ? Claim::built
                                : a <= sd.seam           ? Claim::own_side
                                                         : Claim::band;
            fn(j * hf.nx + i, dist, lat_ex, end_ex, target, claim);
        }
    }
}

// The stamps of the samples off bridge tops, roads in order, samples in order.
std::vector<Stamp> stamps(const Heightfield& hf, const std::vector<doc::Road>& roads,
                          const std::vector<std::vector<road::Sample>>& samples,
                          const std::vector<std::vector<Built>>& built) {
    const float diag = hf.spacing * 1.4142135f;
    std::vector<Stamp> out;
    for (size_t r = 0; r < roads.size(); ++r) {
        const doc::Road& road = roads[r];
        const std::vector<road::Sample>& ss = samples[r];
        assert(built[r].size() == ss.size());
        const size_t n = ss.size();
        if (n == 0) continue;
        const std::vector<char> top = tops_of(road, ss);
        std::vector<EndDist> ahead(n), behind(n);
        // note: like its sides, an open road's ends keep the ground a node
        // diagonal beyond them on its plane, so that the cells round the
        // last stretch meet its edge.
        if (!road.closed) {
            ahead[n - 1] = {diag, 1};
            behind[0] = {diag, 1};
        }
        for (size_t k = n - 1; k >= 1; --k) {
            const float seg = ss[k].s - ss[k - 1].s;
            EndDist cand =
                top[k] ? EndDist{seg, kTopScale} : EndDist{seg + ahead[k].distance, ahead[k].scale};
            if (ahead[k - 1].distance > cand.distance) ahead[k - 1] = cand;
        }
        for (size_t k = 0; k + 1 < n; ++k) {
            const float seg = ss[k + 1].s - ss[k].s;
            EndDist cand =
                top[k] ? EndDist{seg, kTopScale} : EndDist{seg + behind[k].distance, behind[k].scale};
            if (behind[k + 1].distance > cand.distance) behind[k + 1] = cand;
        }
        for (size_t k = 0; k < n; ++k) {
            if (top[k]) continue;
            const road::Sample& sm = ss[k];
            // note: a sample with a non-finite position (from a damaged file)
            // would stamp the whole grid with NaN; it shapes nothing.
            if (!finite(sm.pos)) continue;
            Stamp st;
            st.road = r;
            st.p = {sm.pos.x, sm.pos.z};
            st.y = sm.pos.y + lift_of(road);
            st.r1 = built[r][k].band + diag;
            st.t = num::normalize_or_zero(Vec2{sm.tangent.x, sm.tangent.z});
            const float m = std::fmax(num::length(Vec2{sm.side.x, sm.side.z}), 1e-6f);
            st.u = Vec2{sm.side.x, sm.side.z} / m;
            st.slope = sm.side.y / m;
            const float mt = std::fmax(num::length(Vec2{sm.tangent.x, sm.tangent.z}), 1e-6f);
            st.grade = std::isfinite(sm.tangent.y) ? sm.tangent.y / mt : 0.0f;
            st.ahead = ahead[k];
            st.behind = behind[k];
            // note: the built sides are offsets along the banked side vector
            // and rises along the up vector; the stamp's are across the
            // ground and in height.
            const float up_y = std::isfinite(sm.up.y) ? sm.up.y : 1.0f;
            for (int side : {0, 1}) {
                const BuiltSide& bs = built[r][k].sides[side];
                st.sides[side] = {bs.inner * m,   bs.outer * m, bs.rise * up_y,     bs.reach * m,
                                  bs.band + diag, bs.seam * m,  bs.seam_rise * up_y};
            }
            out.push_back(st);
        }
    }
    return out;
}

// A road's least blended falloff claim on a node: how far along its falloff
// the node lies, and that sample's plane there.
struct Least {
    float blend = kInf;
    float target = 0;
};

// The fit: every node within reach of a stamp follows the road plane of its
// nearest stamp of each road (inside a band before outside it), blended back
// to the sculpted ground outside the band and beyond ends; of the roads, the
// one whose claim beats the others'.
// note: beyond the band a node lies as far along its falloff as the road's
// least blended claim on it says, where that sample's plane lies within
// kBlendAgree of the nearest one's: round the inside of a bend every sample
// is about equally near, and where a side starts to meet the road beside it
// neighbouring samples' bands differ by metres, so that the nearest one's
// blend jumped from node to node (a step of 0.7 m within a cell in the grass
// beyond the grand prix's west end). A plane farther off is another part of
// the road (the lower road beside a bridge's ramps) and does not count.
std::vector<float> fit(const Heightfield& hf, const std::vector<Stamp>& sts) {
    const std::vector<float>& h = hf.heights;
    std::vector<Best> best(h.size()), road(h.size());
    std::vector<Least> least(h.size());
    std::vector<uint64_t> claimed;
    const auto take_road = [&] {
        for (uint64_t k : claimed) {
            Best& b = road[k];
            const Least& l = least[k];
            if (b.claim == Claim::falloff && l.blend < b.blend &&
                std::fabs(l.target - b.height) <= kBlendAgree)
                b.blend = l.blend;
            b.height += num::ss(std::fmin(1.0f, b.blend / kFalloff)) * (h[k] - b.height);
            if (beats(b, best[k])) best[k] = b;
            b = Best{};
            least[k] = Least{};
        }
        claimed.clear();
    };
    for (size_t s = 0; s < sts.size(); ++s) {
        const Stamp& st = sts[s];
        if (s > 0 && st.road != sts[s - 1].road) take_road();
        rasterise(hf, st, st.r1 + kFalloff,
                  [&](uint64_t k, float dist, float lat_ex, float end_ex, float target, Claim claim) {
                      const float o = std::sqrt(lat_ex * lat_ex + end_ex * end_ex);
                      Best& b = road[k];
                      if (claim == Claim::falloff && o < least[k].blend) least[k] = {o, target};
                      if (!(claim < b.claim || (claim == b.claim && dist < b.distance))) return;
                      if (b.distance == kInf) claimed.push_back(k);
                      // note: the plane's height; blended once the road's claims are all in.
                      b = {dist, target, claim, o};
                  });
    }
    take_road();
    std::vector<float> out(h.size());
    for (size_t k = 0; k < h.size(); ++k) out[k] = best[k].distance == kInf ? h[k] : best[k].height;
    return out;
}

// The road's surface round a point q of it: q and the plane through q that
// rises `across` per metre along the unit ground direction u and `along` per
// metre along t.
struct SurfacePoint {
    Vec3 q{};
    Vec2 u{}, t{};
    float across = 0, along = 0;
    size_t road = 0, stretch = 0;  // whose surface, between samples stretch and stretch + 1
    float below = kBelow;          // how far the ground keeps under it, metres
    float plane(Vec2 at) const {
        const Vec2 d{at.x - q.x, at.z - q.z};
        return q.y + num::dot(d, u) * across + num::dot(d, t) * along;
    }
};

// Lowers the ground so that it lies at or under `limit` at a surface point
// (its allowance under it), for the interpolation given by four weights over
// the cell's nodes (the drawn triangle's or the test drive's bilinear one),
// by as little as it can: each node goes down in proportion to its weight
// and to how far it stands above the surface's plane (less the allowance),
// plus kGive, so that the nodes standing above the road take the most and a
// node that weighs little at the point is not pulled far down for it.
// Lowering only ever lowers, so a point kept below stays so.
void lower_to(std::array<float*, 4> node, std::array<float, 4> w, std::array<float, 4> plane, float limit) {
    float at = 0, norm = 0;
    std::array<float, 4> give{};
    for (size_t v = 0; v < 4; ++v) {
        at += w[v] * *node[v];
        give[v] = std::fmax(*node[v] - plane[v], 0.0f) + kGive;
        norm += give[v] * w[v] * w[v];
    }
    const float excess = at - limit;
    if (!(excess > 0) || !(norm > 0)) return;
    for (size_t v = 0; v < 4; ++v) *node[v] -= excess * give[v] * w[v] / norm;
}

// The grid cell holding a surface point: its four nodes ((i, j), (i + 1, j),
// (i, j + 1), (i + 1, j + 1)), their ground positions, the point's fractions
// across it and the surface's plane (less sp.below) at each node. False off
// the grid.
struct Cell {
    std::array<float*, 4> node{};
    std::array<Vec2, 4> at{};
    std::array<float, 4> plane{};
    float tx = 0, tz = 0;
};

bool cell_of(const Heightfield& hf, std::vector<float>& h, const SurfacePoint& sp, Cell& c) {
    const Vec3 q = sp.q;
    const float gx = (q.x - hf.origin.x) / hf.spacing, gz = (q.z - hf.origin.z) / hf.spacing;
    if (!(gx >= 0 && gz >= 0 && gx <= float(hf.nx - 1) && gz <= float(hf.nz - 1))) return false;
    const uint64_t i = std::min(num::floor_to<uint64_t>(gx), hf.nx - 2);
    const uint64_t j = std::min(num::floor_to<uint64_t>(gz), hf.nz - 2);
    c.tx = gx - float(i);
    c.tz = gz - float(j);
    const uint64_t k = j * hf.nx + i;
    c.node = {&h[k], &h[k + 1], &h[k + hf.nx], &h[k + hf.nx + 1]};
    const float x0 = hf.origin.x + float(i) * hf.spacing, z0 = hf.origin.z + float(j) * hf.spacing;
    const float x1 = x0 + hf.spacing, z1 = z0 + hf.spacing;
    c.at = {Vec2{x0, z0}, Vec2{x1, z0}, Vec2{x0, z1}, Vec2{x1, z1}};
    for (size_t v = 0; v < 4; ++v) c.plane[v] = sp.plane(c.at[v]) - sp.below;
    return true;
}

// Keeps the ground under the surface point (on the grid): both the drawn
// triangles and the bilinear ground of the cell holding it.
void keep_below(const Heightfield& hf, std::vector<float>& h, const SurfacePoint& sp) {
    Cell c;
    if (!cell_of(hf, h, sp, c)) return;
    const float limit = sp.q.y - sp.below;
    // note: the mesh splits each cell along the diagonal from (i + 1, j) to
    // (i, j + 1); the test drive's ground is the bilinear surface.
    if (c.tx + c.tz <= 1)
        lower_to(c.node, {1 - c.tx - c.tz, c.tx, c.tz, 0}, c.plane, limit);
    else
        lower_to(c.node, {0, 1 - c.tz, 1 - c.tx, c.tx + c.tz - 1}, c.plane, limit);
    lower_to(c.node, {(1 - c.tx) * (1 - c.tz), c.tx * (1 - c.tz), (1 - c.tx) * c.tz, c.tx * c.tz}, c.plane,
             limit);
}

// A side's built edges at fraction f of the way between two samples.
BuiltSide side_at(const BuiltSide& s0, const BuiltSide& s1, float f) {
    return {num::lerp(s0.reach, s1.reach, f), num::lerp(s0.inner, s1.inner, f),
            num::lerp(s0.outer, s1.outer, f), num::lerp(s0.rise, s1.rise, f)};
}

// The built surface at fraction f of the way between two samples and profile
// offset o: the banked plane, and the verge's rise along the up vector.
Vec3 surface_at(const road::Sample& p0, const road::Sample& p1, const Built& b0, const Built& b1, float f,
                float o) {
    const int sd = o >= 0 ? 0 : 1;
    const BuiltSide bs = side_at(b0.sides[sd], b1.sides[sd], f);
    const Vec3 c = num::lerp(p0.pos, p1.pos, f), side = num::lerp(p0.side, p1.side, f),
               up = num::lerp(p0.up, p1.up, f);
    return c + side * o + up * section::verge_rise_at(std::fabs(o), bs.inner, bs.outer, bs.rise);
}

// Blocks of the grid's cells, kBlock by kBlock, some of them marked.
struct Blocks {
    static constexpr uint64_t kBlock = 8;
    const Heightfield* hf = nullptr;
    uint64_t bx = 0, bz = 0;
    std::vector<char> marked;

    explicit Blocks(const Heightfield& field)
        : hf(&field), bx((field.nx - 2) / kBlock + 1), bz((field.nz - 2) / kBlock + 1), marked(bx * bz) {}
    void mark(uint64_t cell) { marked[(cell / hf->nx) / kBlock * bx + (cell % hf->nx) / kBlock] = 1; }
    // Whether a marked block meets the ground rectangle from lo to hi.
    bool touches(Vec2 lo, Vec2 hi) const {
        const auto block = [&](float v, float origin, uint64_t count) {
            const float g = std::floor((v - origin) / hf->spacing / float(kBlock));
            return std::min(num::sat<uint64_t>(std::fmax(g, 0.0f)), count - 1);
        };
        if (!(lo.x <= hi.x) || !(lo.z <= hi.z)) return false;
        const uint64_t i0 = block(lo.x, hf->origin.x, bx), i1 = block(hi.x, hf->origin.x, bx);
        const uint64_t j0 = block(lo.z, hf->origin.z, bz), j1 = block(hi.z, hf->origin.z, bz);
        for (uint64_t j = j0; j <= j1; ++j)
            for (uint64_t i = i0; i <= i1; ++i)
                if (marked[j * bx + i]) return true;
        return false;
    }
};

// Every point of every road's built surface as drawn (lift_of above it): the
// banked plane of each stretch between two samples off bridge tops, out to
// its built edges, with the verges that rise to meet a road beside them, at
// points at most kCheckStep apart, each with the ground's allowance under it;
// roads in order, stretches in order. fn(sp, edge, open) takes each with the
// side whose outermost edge it lies on (0 left, 1 right) or -1, and for an
// edge whether it is open: not on the seam where the road beside it is met,
// at both ends of its stretch. Only the edges if `edges_only`; only the
// stretches near a marked block if `near` is given.
template <class Fn>
void each_surface_point(const Heightfield& hf, const std::vector<doc::Road>& roads,
                        const std::vector<std::vector<road::Sample>>& samples,
                        const std::vector<std::vector<Built>>& built, Fn&& fn, bool edges_only = false,
                        const Blocks* near = nullptr) {
    const float step = std::fmax(std::fmin(kCheckStep, 0.5f * hf.spacing), kMinCheckStep);
    for (size_t r = 0; r < roads.size(); ++r) {
        const std::vector<road::Sample>& ss = samples[r];
        const size_t n = ss.size();
        if (n < 2) continue;
        const std::vector<char> top = tops_of(roads[r], ss);
        const float lift = lift_of(roads[r]);
        for (size_t k = 0; k + 1 < n; ++k) {
            if (top[k] || top[k + 1]) continue;
            const road::Sample &p0 = ss[k], &p1 = ss[k + 1];
            if (!finite(p0.pos) || !finite(p1.pos) || !finite(p0.side) || !finite(p1.side) ||
                !finite(p0.up) || !finite(p1.up))
                continue;
            const Built &b0 = built[r][k], &b1 = built[r][k + 1];
            const float seg = num::distance(p0.pos, p1.pos);
            // note: samples lie a metre apart; a stretch far longer comes from a
            // damaged file and would be checked at countless points.
            if (!(seg <= kMaxStretch)) continue;
            if (near) {
                // note: a metre more for the verges' rise along a banked up vector.
                const float reach = std::fmax(std::fmax(b0.sides[0].reach, b0.sides[1].reach),
                                              std::fmax(b1.sides[0].reach, b1.sides[1].reach)) +
                                    1.0f;
                const Vec2 lo{std::fmin(p0.pos.x, p1.pos.x) - reach, std::fmin(p0.pos.z, p1.pos.z) - reach};
                const Vec2 hi{std::fmax(p0.pos.x, p1.pos.x) + reach, std::fmax(p0.pos.z, p1.pos.z) + reach};
                if (!near->touches(lo, hi)) continue;
            }
            // note: the last stretch also checks its far end; the others leave
            // it to the next stretch.
            const bool last = k + 2 == n;
            const uint64_t along = std::max<uint64_t>(1, num::sat<uint64_t>(std::ceil(seg / step)));
            for (uint64_t a = 0; a <= along; ++a) {
                if (a == along && !last) break;
                const float f = float(a) / float(along);
                const BuiltSide at[2] = {side_at(b0.sides[0], b1.sides[0], f),
                                         side_at(b0.sides[1], b1.sides[1], f)};
                const float span = at[0].reach + at[1].reach;
                if (!(span >= 0)) continue;
                const uint64_t across = std::max<uint64_t>(1, num::sat<uint64_t>(std::ceil(span / step)));
                const Vec3 tangent = num::lerp(p0.tangent, p1.tangent, f);
                const Vec3 side = num::lerp(p0.side, p1.side, f);
                const Vec2 u = num::normalize_or_zero(Vec2{side.x, side.z});
                const Vec2 t = num::normalize_or_zero(Vec2{tangent.x, tangent.z});
                // note: the slope along is taken at each offset, not at the
                // centreline: where the bank changes, the surface far out
                // climbs at another grade than the road's middle.
                const float df = std::fmin(0.5f * step / std::fmax(seg, 1e-6f), 0.5f);
                const float fa = std::fmax(f - df, 0.0f), fb = std::fmin(f + df, 1.0f);
                for (uint64_t x = 0; x <= across; ++x) {
                    if (edges_only && x != 0 && x != across) continue;
                    const float o = num::lerp(-at[1].reach, at[0].reach, float(x) / float(across));
                    SurfacePoint sp;
                    sp.road = r;
                    sp.stretch = k;
                    sp.q = surface_at(p0, p1, b0, b1, f, o);
                    sp.q.y += lift;
                    // note: a side the road beside it meets keeps kBelow: the
                    // ground there lies under both roads' pieces.
                    const int sd = o >= 0 ? 0 : 1;
                    if (!(b0.sides[sd].met && b1.sides[sd].met))
                        sp.below =
                            kEdgeBelow + (kBelow - kEdgeBelow) *
                                             num::clamp((at[sd].reach - std::fabs(o)) / kEase, 0.0f, 1.0f);
                    const Vec3 a = surface_at(p0, p1, b0, b1, f, o - 0.5f * step),
                               b = surface_at(p0, p1, b0, b1, f, o + 0.5f * step);
                    const float width = num::length(Vec2{b.x - a.x, b.z - a.z});
                    const Vec3 ba = surface_at(p0, p1, b0, b1, fa, o), bb = surface_at(p0, p1, b0, b1, fb, o);
                    const float run = num::dot(Vec2{bb.x - ba.x, bb.z - ba.z}, t);
                    sp.u = u;
                    sp.t = t;
                    sp.across = width > 1e-6f ? (b.y - a.y) / width : 0.0f;
                    sp.along = run > 1e-6f ? (bb.y - ba.y) / run : 0.0f;
                    if (!finite(sp.q) || !std::isfinite(sp.across) || !std::isfinite(sp.along)) continue;
                    const int edge = x == across ? 0 : x == 0 ? 1 : -1;
                    fn(sp, edge, edge >= 0 && !(b0.sides[edge].met && b1.sides[edge].met));
                }
            }
        }
    }
}

// Raises the nodes beyond a built edge (on the far side of q along `out`)
// so that the ground comes up to `goal` (its allowance under q) at q, for
// the interpolation given by four weights, each in proportion to its weight
// and never above the surface's plane (less the allowance): where the ground
// falls away beyond the edge, the cell across it would otherwise sag below
// the edge.
void raise_to(std::array<float*, 4> node, std::array<float, 4> w, std::array<bool, 4> beyond,
              std::array<float, 4> plane, float goal) {
    float at = 0, norm = 0;
    for (size_t v = 0; v < 4; ++v) {
        at += w[v] * *node[v];
        if (beyond[v]) norm += w[v] * w[v];
    }
    const float need = goal - at;
    if (!(need > 0) || !(norm > 0)) return;
    for (size_t v = 0; v < 4; ++v)
        if (beyond[v] && *node[v] < plane[v]) *node[v] = std::fmin(*node[v] + need * w[v] / norm, plane[v]);
}

// Brings the ground beyond the built edge at surface point sp up to it, in
// both the drawn triangles and the bilinear ground of its cell.
void meet_edge(const Heightfield& hf, std::vector<float>& h, const SurfacePoint& sp, Vec2 out) {
    Cell c;
    if (!cell_of(hf, h, sp, c)) return;
    std::array<bool, 4> beyond{};
    for (size_t v = 0; v < 4; ++v) beyond[v] = num::dot(c.at[v] - Vec2{sp.q.x, sp.q.z}, out) > 0;
    const float goal = sp.q.y - sp.below;
    if (c.tx + c.tz <= 1)
        raise_to(c.node, {1 - c.tx - c.tz, c.tx, c.tz, 0}, beyond, c.plane, goal);
    else
        raise_to(c.node, {0, 1 - c.tz, 1 - c.tx, c.tx + c.tz - 1}, beyond, c.plane, goal);
    raise_to(c.node, {(1 - c.tx) * (1 - c.tz), c.tx * (1 - c.tz), (1 - c.tx) * c.tz, c.tx * c.tz}, beyond,
             c.plane, goal);
}

// The cell's two grounds at a surface point, the drawn triangle's and the
// test drive's bilinear one, as bounds at `limit`.
std::array<RefitBound, 2> bounds_at(const std::vector<float>& h, const Cell& c, float limit) {
    std::array<uint64_t, 4> node{};
    for (size_t v = 0; v < 4; ++v) node[v] = uint64_t(c.node[v] - h.data());
    const std::array<float, 4> tri = c.tx + c.tz <= 1
                                         ? std::array<float, 4>{1 - c.tx - c.tz, c.tx, c.tz, 0}
                                         : std::array<float, 4>{0, 1 - c.tz, 1 - c.tx, c.tx + c.tz - 1};
    const std::array<float, 4> bilinear = {(1 - c.tx) * (1 - c.tz), c.tx * (1 - c.tz), (1 - c.tx) * c.tz,
                                           c.tx * c.tz};
    return {RefitBound{node, tri, limit}, RefitBound{node, bilinear, limit}};
}

float ground_at(const std::vector<float>& h, const RefitBound& b) {
    float g = 0;
    for (size_t v = 0; v < 4; ++v) g += b.w[v] * h[b.node[v]];
    return g;
}

// Cells (by the index of their first node) whose ground lies more than
// kRefitFrom under an open built edge, in the order first found.
std::vector<uint64_t> cells_under_edges(const Heightfield& hf, const std::vector<doc::Road>& roads,
                                        const std::vector<std::vector<road::Sample>>& samples,
                                        const std::vector<std::vector<Built>>& built, std::vector<float>& h) {
    std::vector<uint64_t> out;
    std::unordered_set<uint64_t> seen;
    each_surface_point(
        hf, roads, samples, built,
        [&](const SurfacePoint& sp, int, bool open) {
            Cell c;
            if (!open || !cell_of(hf, h, sp, c)) return;
            const float limit = sp.q.y - sp.below;
            for (const RefitBound& b : bounds_at(h, c, limit)) {
                if (!(limit - ground_at(h, b) > kRefitFrom)) continue;
                if (seen.insert(b.node[0]).second) out.push_back(b.node[0]);
                return;
            }
        },
        true);
    return out;
}

// The places to fit again round the cells found: each takes the nodes of
// the cells round its cells, and bounds from every surface point in a cell
// that has one of those nodes. Cells more than four apart (across or along
// the grid) fall in separate places: no bound then reaches the nodes of two.
struct Places {
    std::vector<RefitPlace> places;
    std::unordered_map<uint64_t, size_t> bound_cells;  // cell -> its place
};

Places places_round(const Heightfield& hf, const std::vector<uint64_t>& cells) {
    constexpr int64_t kLink = 4, kFree = 1, kBound = 2;
    const int64_t nx = int64_t(hf.nx), cx = int64_t(hf.nx) - 1, cz = int64_t(hf.nz) - 1;
    std::unordered_map<uint64_t, size_t> index;
    for (size_t k = 0; k < cells.size(); ++k) index.emplace(cells[k], k);
    std::vector<size_t> parent(cells.size());
    for (size_t k = 0; k < parent.size(); ++k) parent[k] = k;
    const auto root = [&](size_t k) {
        while (parent[k] != k) k = parent[k] = parent[parent[k]];
        return k;
    };
    // Visits the cells within r of cell k (on the grid) as fn(cell).
    const auto around = [&](uint64_t cell, int64_t r, auto&& fn) {
        const int64_t i = int64_t(cell) % nx, j = int64_t(cell) / nx;
        for (int64_t b = std::max<int64_t>(j - r, 0); b <= std::min(j + r, cz - 1); ++b)
            for (int64_t a = std::max<int64_t>(i - r, 0); a <= std::min(i + r, cx - 1); ++a)
                fn(uint64_t(b * nx + a));
    };
    for (size_t k = 0; k < cells.size(); ++k)
        around(cells[k], kLink, [&](uint64_t n) {
            const auto it = index.find(n);
            if (it != index.end()) parent[root(it->second)] = root(k);
        });
    Places out;
    std::unordered_map<size_t, size_t> place_of;  // root -> place
    std::unordered_map<uint64_t, size_t> free_nodes;
    for (size_t k = 0; k < cells.size(); ++k) {
        const size_t at = place_of.emplace(root(k), out.places.size()).first->second;
        if (at == out.places.size()) out.places.emplace_back();
        RefitPlace& place = out.places[at];
        around(cells[k], kFree, [&](uint64_t cell) {
            for (uint64_t n : {cell, cell + 1, cell + hf.nx, cell + hf.nx + 1})
                if (free_nodes.emplace(n, at).second) place.nodes.push_back(n);
        });
        around(cells[k], kBound, [&](uint64_t cell) { out.bound_cells.emplace(cell, at); });
    }
    return out;
}

// Where a surface point lies: its ground position and the stretch of road
// whose surface it is.
struct Piece {
    Vec2 at{};
    size_t road = 0, stretch = 0;
};

// Drops the meet bounds (two per edge point, in the edges' order) of edges
// that lie on or under another piece of road, by kCovered in plan: the
// ground cannot come up to those, and no wheel meets them from the ground.
void drop_covered_edges(const std::vector<doc::Road>& roads,
                        const std::vector<std::vector<road::Sample>>& samples,
                        const std::vector<Piece>& pieces, const std::vector<Piece>& edges,
                        std::vector<RefitBound>& meet) {
    constexpr float kCovered = 0.5f;  // metres, the surface points lie at most kCheckStep apart
    constexpr size_t kSameStretch = 2;
    const auto key = [](Vec2 at) {
        const int64_t i = num::sat<int64_t>(std::floor(at.x / kCovered));
        const int64_t j = num::sat<int64_t>(std::floor(at.z / kCovered));
        return std::pair<int64_t, int64_t>{i, j};
    };
    struct PairHash {
        size_t operator()(const std::pair<int64_t, int64_t>& p) const {
            return std::hash<int64_t>()(p.first * 73856093 ^ p.second * 19349663);
        }
    };
    std::unordered_map<std::pair<int64_t, int64_t>, std::vector<size_t>, PairHash> near;
    for (size_t k = 0; k < pieces.size(); ++k) near[key(pieces[k].at)].push_back(k);
    std::vector<RefitBound> kept;
    for (size_t e = 0; e < edges.size(); ++e) {
        const Piece& edge = edges[e];
        const auto [i, j] = key(edge.at);
        bool covered = false;
        for (int64_t b = j - 1; b <= j + 1 && !covered; ++b)
            for (int64_t a = i - 1; a <= i + 1 && !covered; ++a) {
                const auto it = near.find({a, b});
                if (it == near.end()) continue;
                for (size_t k : it->second) {
                    const Piece& o = pieces[k];
                    size_t apart =
                        o.stretch > edge.stretch ? o.stretch - edge.stretch : edge.stretch - o.stretch;
                    // note: a closed road's last stretch runs on into its first.
                    if (o.road == edge.road && roads[o.road].closed)
                        apart = std::min(apart, samples[o.road].size() - 1 - apart);
                    if ((o.road != edge.road || apart > kSameStretch) &&
                        num::distance(o.at, edge.at) <= kCovered) {
                        covered = true;
                        break;
                    }
                }
            }
        if (!covered)
            for (size_t v = 0; v < 2 && 2 * e + v < meet.size(); ++v) kept.push_back(meet[2 * e + v]);
    }
    meet = std::move(kept);
}

// Fits the ground again round the open built edges that the first fit left
// standing more than kRefitFrom above it: where a verge's edge turns and
// changes height within a cell, the nodes lowered under one part of it leave
// another standing on a ledge. Each place is fitted as a whole; the ground
// stays under every built surface.
void refit_edges(const Heightfield& hf, const std::vector<doc::Road>& roads,
                 const std::vector<std::vector<road::Sample>>& samples,
                 const std::vector<std::vector<Built>>& built, std::vector<float>& h) {
    const std::vector<uint64_t> cells = cells_under_edges(hf, roads, samples, built, h);
    if (cells.empty()) return;
    Places p = places_round(hf, cells);
    Blocks near(hf);
    for (const auto& [cell, place] : p.bound_cells) near.mark(cell);
    std::vector<std::vector<Piece>> pieces(p.places.size()), edges(p.places.size());
    std::vector<char> too_big(p.places.size());
    size_t bounds = 0;
    each_surface_point(
        hf, roads, samples, built,
        [&](const SurfacePoint& sp, int, bool open) {
            Cell c;
            if (!cell_of(hf, h, sp, c)) return;
            const auto it = p.bound_cells.find(uint64_t(c.node[0] - h.data()));
            if (it == p.bound_cells.end() || too_big[it->second]) return;
            RefitPlace& place = p.places[it->second];
            // note: a place missing one of its bounds could bring the ground
            // up through a surface, so one that outgrows them is left whole.
            if (place.keep.size() + 2 > kMaxPlaceBounds || bounds + 2 > kMaxRefitBounds) {
                too_big[it->second] = 1;
                return;
            }
            bounds += 2;
            const Piece piece{Vec2{sp.q.x, sp.q.z}, sp.road, sp.stretch};
            pieces[it->second].push_back(piece);
            if (open) edges[it->second].push_back(piece);
            for (const RefitBound& b : bounds_at(h, c, sp.q.y - sp.below)) {
                place.keep.push_back(b);
                if (open) place.meet.push_back(b);
            }
        },
        false, &near);
    // note: no bound of one place names a node of another (see places_round),
    // so the places are fitted side by side.
    workers::for_each(p.places.size(), workers::count(p.places.size()), [&](size_t k, size_t) {
        if (too_big[k]) return;
        drop_covered_edges(roads, samples, pieces[k], edges[k], p.places[k].meet);
        refit(h, p.places[k]);
    });
}

// Brings the ground up to every road's outermost built edges, keeps it
// under every road's built surface, then fits it again where an edge still
// stands above it.
void fit_to_roads(const Heightfield& hf, const std::vector<doc::Road>& roads,
                  const std::vector<std::vector<road::Sample>>& samples,
                  const std::vector<std::vector<Built>>& built, std::vector<float>& h) {
    each_surface_point(hf, roads, samples, built, [&](const SurfacePoint& sp, int edge, bool) {
        if (edge >= 0) meet_edge(hf, h, sp, edge == 0 ? sp.u : Vec2{-sp.u.x, -sp.u.z});
    });
    each_surface_point(hf, roads, samples, built,
                       [&](const SurfacePoint& sp, int, bool) { keep_below(hf, h, sp); });
    refit_edges(hf, roads, samples, built, h);
}

}  // namespace

std::vector<float> conform(const Heightfield& hf, const std::vector<doc::Road>& roads,
                           const std::vector<std::vector<road::Sample>>& samples,
                           const std::vector<std::vector<float>>& edges) {
    assert(hf.nx >= 2 && hf.nz >= 2 && hf.heights.size() == hf.nx * hf.nz);
    assert(samples.size() == roads.size() && edges.size() == roads.size());
    const std::vector<std::vector<Built>> built = built_sides(roads, samples, edges);
    std::vector<float> out = fit(hf, stamps(hf, roads, samples, built));
    fit_to_roads(hf, roads, samples, built, out);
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
