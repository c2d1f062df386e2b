// The road cross-section: shared helpers, profile extrusion, corners, and
// the driver that builds a road's pieces with its asphalt and kerbs.
#include "section.hpp"

#include "assets.hpp"
#include "dressing.hpp"
#include "workers.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <latch>
#include <limits>
#include <optional>

namespace section {

float angle_between(Vec3 a, Vec3 b) {
    return num::acos_as(num::dot(a, b) / std::sqrt(num::dot(a, a) * num::dot(b, b)));
}

// ---------------------------------------------------------------- extrusion

mesh::Mesh extrude(const std::vector<road::Sample>& samples, const std::vector<bool>& mask,
                   const ProfileFn& profile, float u_repeat, float v_repeat) {
    mesh::Mesh out;
    extrude_into(
        out, samples, mask,
        [&](size_t i, const road::Sample& smp, std::vector<Vec2>& p) { p = profile(i, smp); }, u_repeat,
        v_repeat);
    return out;
}

namespace {

using Ends = std::vector<std::array<uint32_t, 2>>;

// The quads of a sweep, edge by edge, over `count` samples from `smp`: quad
// k between samples k and k + 1 where seg[k] (k < segments) and both have
// the edge's points; sample i's profile from points + slot[i], used[i] of
// its m points its own, and `run[i]` its distance along the profile so far.
// With `ends`, the counts after every edge; with `place`, each edge's
// vertices go to their place, the block of edge j being the one that `ends`
// (then given) has reached.
void edges(mesh::Mesh& out, Ends* ends, InPlace* place, const road::Sample* smp, size_t count,
           const uint8_t* seg, size_t segments, const uint8_t* need, const Vec2* points, const size_t* slot,
           const uint32_t* used, size_t m, float u_repeat, float v_repeat, float* run) {
    assert(!place || ends);
    // The current edge's two vertices at one sample, shared by the quads
    // before and after it.
    struct EdgeAt {
        mesh::Vertex v0{}, v1{};
        bool ok = false;
    };
    auto area2 = [](Vec3 o, Vec3 p, Vec3 q) {
        const Vec3 cr = num::cross(p - o, q - o);
        return num::dot(cr, cr);
    };
    for (size_t j = 0; j + 1 < m; ++j) {
        // In place: the block's vertices from its place on, within its room.
        const size_t block = ends ? ends->size() : 0;
        const bool placed = place && block < place->blocks;
        assert(!place || placed);
        const uint32_t begin = place ? place->written : 0;
        EdgeAt at[2];
        for (size_t i = 0; i < count; ++i) {
            EdgeAt& e = at[i & 1];
            e.ok = need[i] && used[i] > j + 1;
            if (e.ok) {
                const Vec2* p = points + slot[i];
                const road::Sample& s = smp[i];
                const float dx = p[j + 1].x - p[j].x;
                const float dy = p[j + 1].z - p[j].z;
                const Vec3 nrm = dy * s.side - dx * s.up;
                const float r = 1.0f / num::length(nrm);
                const Vec3 normal = (std::isfinite(r) && r > 0) ? nrm * r : s.up;
                const float g0 = run[i];
                const float g1 = run[i] + num::length(p[j + 1] - p[j]);
                run[i] = g1;
                const float v = s.s / v_repeat;
                e.v0 = {s.pos + p[j].x * s.side + p[j].z * s.up, normal, {g0 / u_repeat, v}, s.tangent};
                e.v1 = {
                    s.pos + p[j + 1].x * s.side + p[j + 1].z * s.up, normal, {g1 / u_repeat, v}, s.tangent};
            }
            if (i == 0) continue;
            const size_t k = i - 1;
            const EdgeAt& before = at[k & 1];
            if (k >= segments || !seg[k] || !before.ok || !e.ok) continue;
            const mesh::Vertex& a = before.v0;
            const mesh::Vertex& b = before.v1;
            const mesh::Vertex& c = e.v0;
            const mesh::Vertex& d = e.v1;
            uint32_t base = 0;
            if (place) {
                // note: a quad beyond the room planned for it is the
                // planner's error; it is left out rather than written past.
                const uint32_t local = place->written - begin;
                assert(placed && local + 4 <= place->room[block]);
                if (!placed || local + 4 > place->room[block]) continue;
                base = place->at[block] + local;
                mesh::Vertex* to = place->base + base;
                to[0] = a;
                to[1] = b;
                to[2] = c;
                to[3] = d;
                if (place->lift != 0)
                    for (size_t q = 0; q < 4; ++q) to[q].pos.y += place->lift;
                place->written += 4;
            } else {
                assert(out.vertices.size() + 4 <= std::numeric_limits<uint32_t>::max());
                base = uint32_t(out.vertices.size());
                out.vertices.push_back(a);
                out.vertices.push_back(b);
                out.vertices.push_back(c);
                out.vertices.push_back(d);
            }
            if (area2(a.pos, b.pos, c.pos) > 1e-10f) {
                out.indices.push_back(base);
                out.indices.push_back(base + 1);
                out.indices.push_back(base + 2);
            }
            if (area2(b.pos, d.pos, c.pos) > 1e-10f) {
                out.indices.push_back(base + 1);
                out.indices.push_back(base + 3);
                out.indices.push_back(base + 2);
            }
        }
        if (ends)
            ends->push_back(
                {place ? place->written : uint32_t(out.vertices.size()), uint32_t(out.indices.size())});
    }
}

// The quads of segments first .. last - 1 whose mask entry k - first is on
// (a short mask leaves the rest off), edge by edge; with `ends`, the counts
// after each of the m - 1 edges (also when nothing is built). m == 0 takes m
// from the first profile and makes every sample's profile, in order;
// otherwise only those a quad needs.
void sweep(mesh::Mesh& out, Ends* ends, InPlace* place, const std::vector<road::Sample>& samples,
           size_t first, size_t last, std::span<const uint8_t> mask, const ProfileInto& profile, size_t m,
           float u_repeat, float v_repeat, SweepScratch& sc) {
    const bool every = m == 0;
    auto blocks = [&] {
        if (ends)
            for (size_t j = 0; j + 1 < m; ++j)
                ends->push_back(
                    {place ? place->written : uint32_t(out.vertices.size()), uint32_t(out.indices.size())});
    };
    const size_t n = samples.size();
    if (n == 0 || first >= n) return blocks();
    last = std::min(last, n - 1);
    first = std::min(first, last);
    const size_t count = last - first + 1;

    // The samples at the ends of the segments to build: the only ones whose
    // vertices are worked out.
    const size_t segments = std::min(last - first, mask.size());
    sc.need.assign(count, 0);
    uint8_t* const need = sc.need.data();
    size_t pairs = 0;
    for (size_t k = 0; k < segments; ++k) {
        const uint8_t on = mask[k] ? 1 : 0;
        need[k] |= on;
        need[k + 1] = on;
        pairs += on;
    }
    if (!every && pairs == 0) return blocks();

    // The profiles made, m points each, side by side: sample first + i's from
    // slot[i], `used[i]` of them its own (all m but for a short profile).
    std::vector<Vec2>& scratch = sc.profile;
    std::vector<Vec2>& points = sc.points;
    std::vector<uint32_t>& used = sc.used;
    std::vector<size_t>& slot = sc.slot;
    // note: entries of samples without a quad are never read, so these
    // lists are sized, not cleared.
    points.clear();
    used.resize(count);
    slot.resize(count);
    sc.run.resize(count);
    for (size_t i = 0; i < count; ++i) {
        if (!every && !need[i]) continue;
        slot[i] = points.size();
        sc.run[i] = 0;
        scratch.clear();
        profile(first + i, samples[first + i], scratch);
        if (every && i == 0) {
            m = scratch.size();
            points.reserve(count * m);
        }
        assert(scratch.size() >= m);
        const size_t u = std::min(scratch.size(), m);
        points.insert(points.end(), scratch.begin(), scratch.begin() + ptrdiff_t(u));
        if (u < m) points.resize(points.size() + (m - u));
        used[i] = uint32_t(u);
    }
    if (m < 2 || count < 2 || pairs == 0) return blocks();
    // note: grown at least twofold, so that sweeps appended one after another
    // into one mesh (both sides, every run) do not move it each time.
    auto grow = [](auto& list, size_t more) {
        if (list.size() + more > list.capacity())
            list.reserve(std::max(list.size() + more, 2 * list.capacity()));
    };
    if (!place) grow(out.vertices, pairs * (m - 1) * 4);
    grow(out.indices, pairs * (m - 1) * 6);
    edges(out, ends, place, samples.data() + first, count, mask.data(), segments, need, points.data(),
          slot.data(), used.data(), m, u_repeat, v_repeat, sc.run.data());
}

}  // namespace

void extrude_into(mesh::Mesh& out, const std::vector<road::Sample>& samples, const std::vector<bool>& mask,
                  const ProfileInto& profile, float u_repeat, float v_repeat) {
    if (samples.empty()) return;
    // note: a short mask is the caller's error; in release builds the
    // missing segments are left out rather than read past the end.
    assert(mask.size() + 1 >= samples.size());
    SweepScratch scratch;
    scratch.mask.assign(mask.begin(), mask.end());
    sweep(out, nullptr, nullptr, samples, 0, samples.size() - 1, scratch.mask, profile, 0, u_repeat, v_repeat,
          scratch);
}

void extrude_stretch(Draft& out, const std::vector<road::Sample>& samples, Stretch at,
                     std::span<const uint8_t> mask, const ProfileInto& profile, size_t points, float u_repeat,
                     float v_repeat, SweepScratch& scratch) {
    if (points == 0) return;
    sweep(out.mesh, &out.ends, out.in_place, samples, at.first, at.last, mask, profile, points, u_repeat,
          v_repeat, scratch);
}

void place(Draft& d, size_t piece, const SweepScratch& scratch) {
    if (scratch.in_place && piece < scratch.in_place->size() && (*scratch.in_place)[piece].base)
        d.in_place = &(*scratch.in_place)[piece];
}

// ---------------------------------------------------------------- corners

namespace {

constexpr float kMaxRadius = 300.0f;                             // metres; wider bends count as straight
constexpr float kMinTurn = 0.35f;                                // radians a corner must turn in all
constexpr int64_t kHalfArc = 5;                                  // samples each way for the tangent angle
constexpr float kNone = std::numeric_limits<float>::infinity();  // no radius

struct Found {
    Corner c;
    float angle = 0;
};

}  // namespace

std::vector<Corner> corners(const std::vector<road::Sample>& samples, bool closed) {
    const size_t n = samples.size();
    if (n <= 2) return {};
    const float spacing = samples[1].s - samples[0].s;
    const size_t m = closed ? n - 1 : n;
    const int64_t mi = int64_t(m), last = int64_t(n) - 1;

    // Signed radius per sample: positive turning left; kNone when straight.
    // note: each sample's own, so worked out block by block side by side.
    std::vector<float> radius(m, kNone);
    workers::for_blocks(m, 16384, [&](size_t first, size_t end) {
        for (int64_t i = int64_t(first); i < int64_t(end); ++i) {
            int64_t a = i - kHalfArc, b = i + kHalfArc;
            if (closed) {
                a = num::rem_euclid(a, mi);
                b = num::rem_euclid(b, mi);
            } else {
                a = num::clamp<int64_t>(a, 0, last);
                b = num::clamp<int64_t>(b, 0, last);
            }
            const road::Sample& sa = samples[size_t(a)];
            const road::Sample& sb = samples[size_t(b)];
            const float angle = angle_between(sa.tangent, sb.tangent);
            // note: as std::fmax with the bound (a NaN angle gives way to it),
            // without its library call.
            const float r = 10.0f * spacing / (angle > 0.000001f ? angle : 0.000001f);
            if (r < kMaxRadius) radius[size_t(i)] = num::dot(sb.tangent, sa.side) > 0 ? r : -r;
        }
    });
    auto radius_at = [&](uint64_t e) { return radius[e % m]; };

    uint64_t e0 = 0;
    if (closed)
        for (uint64_t i = 0; i < m; ++i)
            if (radius[i] == kNone) {
                e0 = i;
                break;
            }
    const uint64_t gap = num::nint<uint64_t>(10.0f / spacing);

    std::vector<Found> found;
    for (uint64_t k = 0; k < m; ++k) {
        const uint64_t e = e0 + k;
        const float r = radius_at(e);
        if (r == kNone) continue;
        const bool left = r > 0;
        const float ar = std::fabs(r);
        if (!found.empty() && e - found.back().c.end <= gap && found.back().c.left == left) {
            Found& f = found.back();
            f.c.end = e;
            f.angle = f.angle + spacing / ar;
            if (ar < f.c.min_radius) {
                f.c.min_radius = ar;
                f.c.apex = e;
            }
        } else {
            found.push_back({{e, e, e, ar, left}, spacing / ar});
        }
    }

    std::vector<Corner> out;
    for (const Found& f : found) {
        if (!(f.angle >= kMinTurn)) continue;
        Corner c = f.c;
        // The apex is the middle of the stretch within 1.3 times the tightest radius.
        const float limit = 1.3f * c.min_radius;
        uint64_t lo = c.apex, hi = c.apex;
        while (lo > c.start && std::fabs(radius_at(lo - 1)) <= limit) --lo;
        while (hi < c.end && std::fabs(radius_at(hi + 1)) <= limit) ++hi;
        c.apex = (lo + hi) / 2;
        out.push_back(c);
    }
    return out;
}

// ---------------------------------------------------------------- driver

namespace {

Limits side_limit(const road::Sample& smp, Limits reach, Limits clearance) {
    const float hw = smp.width / 2.0f;
    return {std::min(reach.left, std::max(clearance.left, hw)),
            std::min(reach.right, std::max(clearance.right, hw))};
}

}  // namespace

std::vector<Limits> side_limits(const std::vector<road::Sample>& samples, const std::vector<Limits>& reach,
                                const std::vector<Limits>& clearance) {
    const size_t n = samples.size();
    assert(reach.size() >= n && clearance.size() >= n);
    const size_t m = std::min({n, reach.size(), clearance.size()});
    std::vector<Limits> out(n);
    for (size_t i = 0; i < m; ++i) out[i] = side_limit(samples[i], reach[i], clearance[i]);
    return out;
}

mesh::Mesh sweep_side(const std::vector<road::Sample>& samples, const std::vector<bool>& mask,
                      const ProfileFn& profile, int side, const std::vector<Limits>& limits, float u_repeat,
                      float v_repeat) {
    mesh::Mesh out;
    sweep_side_into(
        out, samples, mask,
        [&](size_t i, const road::Sample& smp, std::vector<Vec2>& p) { p = profile(i, smp); }, side, limits,
        u_repeat, v_repeat);
    return out;
}

namespace {

// A side's profile: the left one as given, the right one mirrored (reversed,
// x negated, as dressing::side_profile), each x clamped into the limits.
ProfileInto side_profile(const ProfileInto& profile, int side, const std::vector<Limits>& limits) {
    // note: short limits are the caller's error; release builds leave those
    // samples unclamped rather than read past the end.
    return [&profile, right = side != 0, &limits](size_t i, const road::Sample& smp, std::vector<Vec2>& p) {
        profile(i, smp, p);
        if (right) {
            std::reverse(p.begin(), p.end());
            for (Vec2& q : p) q.x = -q.x;
        }
        if (i < limits.size())
            for (Vec2& q : p) q.x = num::clamp(q.x, -limits[i].right, limits[i].left);
    };
}

}  // namespace

void sweep_side_into(mesh::Mesh& out, const std::vector<road::Sample>& samples, const std::vector<bool>& mask,
                     const ProfileInto& profile, int side, const std::vector<Limits>& limits, float u_repeat,
                     float v_repeat) {
    assert(limits.size() >= samples.size());
    extrude_into(out, samples, mask, side_profile(profile, side, limits), u_repeat, v_repeat);
}

void sweep_side_stretch(Draft& out, const std::vector<road::Sample>& samples, Stretch at,
                        std::span<const uint8_t> mask, const ProfileInto& profile, size_t points, int side,
                        const std::vector<Limits>& limits, float u_repeat, float v_repeat,
                        SweepScratch& scratch) {
    assert(limits.size() >= samples.size());
    extrude_stretch(out, samples, at, mask, side_profile(profile, side, limits), points, u_repeat, v_repeat,
                    scratch);
}

Ranges even_ranges(size_t n, size_t size) {
    size = std::max<size_t>(size, 1);
    const size_t count = std::max<size_t>(1, n / size);
    Ranges out;
    for (size_t k = 1; k < count; ++k) out.starts.push_back(k * n / count);
    out.threads = workers::count(count);
    return out;
}

std::vector<uint8_t> stops(const std::vector<road::Sample>& samples) {
    std::vector<uint8_t> out(samples.size(), 0);
    float tyres = 0, fence = 0, rail = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const float s = samples[i].s;
        out[i] = uint8_t((dressing::walk_stops(tyres, s, 0.62f) ? kStopsTyres : 0) |
                         (dressing::walk_stops(fence, s, 3.0f) ? kStopsFence : 0) |
                         (dressing::walk_stops(rail, s, 4.0f) ? kStopsRail : 0));
    }
    return out;
}

namespace {

bool raised(const doc::Style& st) {
    switch (st.kerb_shape) {
        case doc::KerbShape::Flat:
            return st.kerb_raised;
        case doc::KerbShape::Raised:
            return true;
        case doc::KerbShape::Sausage:
        case doc::KerbShape::Baguette:
            return false;
    }
    return false;
}

doc::KerbShape effective_shape(const doc::Style& st) {
    return st.kerb_shape == doc::KerbShape::Flat && st.kerb_raised ? doc::KerbShape::Raised : st.kerb_shape;
}

// Marks flags[side] of samples from..to: modulo the loop on a closed road,
// skipping indices outside the road on an open one.
void mark(std::vector<std::array<bool, 2>>& flags, bool closed, int side, int64_t from, int64_t to) {
    const int64_t n = int64_t(flags.size());
    if (to < from || n == 0) return;
    if (!closed) {
        for (int64_t k = std::max<int64_t>(from, 0); k <= std::min(to, n - 1); ++k)
            flags[size_t(k)][size_t(side)] = true;
        return;
    }
    const int64_t m = n - 1;
    if (m <= 0) return;
    // note: a stretch longer than the loop marks it all; no need to walk it.
    if (to - from + 1 >= m) {
        for (int64_t k = 0; k < m; ++k) flags[size_t(k)][size_t(side)] = true;
        return;
    }
    for (int64_t k = from; k <= to; ++k) flags[size_t(num::rem_euclid(k, m))][size_t(side)] = true;
}

struct Bar {
    doc::KerbShape kind;
    float width, height;
    const char* key;
    float a0, a1, k;
};
constexpr Bar kBars[] = {
    {doc::KerbShape::Sausage, 0.35f, 0.12f, "kerb_sausage", 0.85f, 0.7f, 0.15f},
    {doc::KerbShape::Baguette, 0.30f, 0.22f, "kerb_baguette", 0.92f, 0.9f, 0.08f},
};

// The weights of the sausage and baguette kerbs (Plan::bars): zones on the
// inside of each corner round its apex and on the outside at its exit.
std::array<std::vector<float>, 4> bar_weights(const std::vector<road::Sample>& samples, const Plan& p) {
    const size_t n = samples.size();
    const int64_t a = sample_count(8.0f / p.spacing), b = sample_count(10.0f / p.spacing),
                  c = sample_count(15.0f / p.spacing);
    std::vector<std::array<bool, 2>> zones(n, {false, false});
    if (n != 2) {
        for (const Corner& cr : p.corners) {
            const int inside = cr.left ? 0 : 1;
            const int64_t apex = int64_t(cr.apex), end = int64_t(cr.end);
            mark(zones, p.closed, inside, apex - a, apex + a);
            mark(zones, p.closed, 1 - inside, apex + b, end + c);
        }
    }
    if (p.closed && n > 0) zones[n - 1] = zones[0];

    std::array<std::vector<float>, 4> out;
    for (size_t k = 0; k < 2; ++k) {
        for (int side : {0, 1}) {
            std::vector<bool> flags(n, false);
            bool on = false;
            for (size_t i = 0; i < n; ++i) {
                flags[i] = zones[i][size_t(side)] && effective_shape(p.styles[i]) == kBars[k].kind;
                on = on || flags[i];
            }
            if (on) out[2 * k + size_t(side)] = taper_runs(flags, p.closed, p.spacing, 1.5f);
        }
    }
    return out;
}

}  // namespace

namespace {

// The plan but for its reach, clearance and side limits, and for what its
// parts (below) make: the fields read off the road and its first samples.
Plan plan_head(const doc::Road& road, const std::vector<road::Sample>& samples) {
    const size_t n = samples.size();
    Plan p;
    p.closed = road.closed;
    p.kerbs = road.profile.kerbs;
    p.spacing = n >= 2 ? samples[1].s - samples[0].s : 0.0f;
    return p;
}

// The parts of the plan along the road, each reading nothing of the plan
// that another writes, so that they are made side by side: the kerb mask
// and its taper; the styles, corners, sides and bars; the stops.
constexpr size_t kPlanParts = 3;
void plan_part(size_t part, const doc::Road& road, const std::vector<road::Sample>& samples, Plan& p) {
    const size_t n = samples.size();
    if (part == 0) {
        if (p.kerbs && n > 2)
            p.kerb_mask = smooth_mask(kerb_mask(samples, p.closed), p.closed, p.spacing);
        else
            p.kerb_mask.assign(n, false);
        p.kerb_taper = taper_runs(p.kerb_mask, p.closed, p.spacing, 4.0f);
    } else if (part == 1) {
        p.styles = styles_along(road, samples);
        if (n > 2) p.corners = corners(samples, p.closed);
        p.sides = sides_along(road, samples, p.styles, p.corners);
        if (p.kerbs) p.bars = bar_weights(samples, p);
    } else {
        p.stops = stops(samples);
    }
}

// The reach, clearance and side limits of samples first .. last - 1, into a
// plan whose lists have an entry per sample, with the road's sides (which
// the plan may still be copying in).
void fill_limits(Plan& p, const Clearance& clearance, const std::vector<road::Sample>& samples,
                 const std::vector<Sides>& sides, size_t first, size_t last) {
    reach_limits(samples, p.closed, first, last, p.reach);
    clearance.fill(first, last, p.clearance, p.rises, sides, p.kerbs);
    for (size_t i = first; i < last; ++i) p.limits[i] = side_limit(samples[i], p.reach[i], p.clearance[i]);
}

// Copies part `part` of the lists that plan_along makes from `from` into
// `to`. No part writes what another part or a stretch's limits touch, so
// the parts are copied side by side while the limits are filled.
constexpr size_t kAlongCopies = 5;
void copy_along_part(size_t part, const Plan& from, Plan& to) {
    // note: taken apart, so that a field added to the plan stops this
    // compiling until it is placed. The head's fields are plan_head's; the
    // limits are the cross-section's own.
    const auto& [closed, kerbs, spacing, styles, sides, kerb_mask, kerb_taper, reach, clearance, limits,
                 rises, stops, corners, bars] = from;
    switch (part) {
        case 0:
            to.styles = styles;
            break;
        case 1:
            to.sides = sides;
            break;
        case 2:
            to.kerb_mask = kerb_mask;
            to.kerb_taper = kerb_taper;
            break;
        case 3:
            to.stops = stops;
            to.corners = corners;
            break;
        default:
            to.bars = bars;
            break;
    }
}

}  // namespace

Plan plan_along(const doc::Road& road, const std::vector<road::Sample>& samples) {
    Plan p = plan_head(road, samples);
    workers::for_each(kPlanParts, samples.size() >= 4096 ? kPlanParts : 1,
                      [&](size_t part, size_t) { plan_part(part, road, samples, p); });
    return p;
}

Plan plan(const doc::Road& road, const std::vector<road::Sample>& samples,
          std::span<const std::span<const road::Sample>> others, const Ranges& ranges) {
    Plan p = plan_along(road, samples);
    p.reach = reach_limits(samples, p.closed);
    p.clearance = clearance_limits(samples, others, p.closed, ranges, p.rises, p.sides, p.kerbs);
    p.limits = side_limits(samples, p.reach, p.clearance);
    return p;
}

namespace {

// A side's own verge width: at least 1 m with kerbs on; fmax so that a NaN
// width builds the least verge instead of NaN vertices, and negative widths
// count as the least.
float own_verge(const doc::Side& s, bool kerbs) {
    return std::fmax(s.verge_m, kerbs ? 1.0f : 0.0f);
}

}  // namespace

int join_state(const doc::Side& s, bool kerbs, float hw, float clearance, float reach) {
    const float own = own_verge(s, kerbs);
    const float beyond = clearance - hw;
    if (!(s.barrier == doc::Barrier::None && own > 0 && beyond >= 0 && clearance <= reach)) return 0;
    const float gap = beyond - own;
    return gap <= kJoinM ? 2 : gap < 2.0f * kJoinM ? 1 : 0;
}

VergeEnd verge_end(const Plan& p, size_t i, const road::Sample& smp, int side) {
    assert(i < p.sides.size() && i < p.clearance.size() && i < p.reach.size() && i < p.rises.size());
    const doc::Side& s = p.sides[i].at(side);
    const float own = own_verge(s, p.kerbs);
    const float hw = smp.width / 2.0f;
    const int state = join_state(s, p.kerbs, hw, p.clearance[i].at(side), p.reach[i].at(side));
    if (state == 0) return {own, 0.0f, false};
    const float beyond = p.clearance[i].at(side) - hw;
    const float rise = p.rises[i].at(side);
    const float gap = beyond - own;
    if (state == 2 || p.rises[i].bridged(side)) return {std::fmax(own, beyond), rise, true};
    // note: a verge just short of joining still reaches out towards the
    // road beside it, the less the farther it stays short (the whole way at
    // kJoinM short, its own width at twice that), on the line from its inner
    // edge to the seam that the ground beyond it follows, and in its last
    // half flattening out: where a road's verges stop joining, their edge
    // slants away instead of stepping back.
    const float t = p.kerb_taper[i];
    const float fade = 1.0f - (gap - kJoinM) / kJoinM;
    if (!(fade > 0) || !(beyond - t > 1e-3f)) return {own, 0.0f, false};
    const float outer = own + kJoinM * fade;
    const float part = rise * (outer - t) / (beyond - t) * std::fmin(1.0f, 2.0f * fade);
    return {outer, std::isfinite(part) ? part : 0.0f, true};
}

float verge_rise_at(float x, float inner, float outer, float rise) {
    const float span = outer - inner;
    if (rise == 0 || !(span > 1e-3f)) return 0;
    return rise * num::clamp((x - inner) / span, 0.0f, 1.0f);
}

namespace {

// Kerb strip: outer edge first, the last point on the road edge.
constexpr std::array<float, 4> kKerbAcross = {1.0f, 0.6f, 0.25f, 0.0f};
constexpr std::array<float, 4> kKerbRaised = {0.0f, 0.05f, 0.045f, 0.02f};
constexpr std::array<float, 4> kKerbFlat = {0.02f, 0.02f, 0.02f, 0.02f};

// The stretch's segment mask: entry k for segment at.first + k.
template <class F>
std::vector<uint8_t> segments(Stretch at, F on) {
    std::vector<uint8_t> seg(at.last - at.first);
    for (size_t k = at.first; k < at.last; ++k) seg[k - at.first] = on(k) ? 1 : 0;
    return seg;
}

void asphalt(const doc::Road& road, const std::vector<road::Sample>& samples, const Plan& p, Stretch at,
             SweepScratch& sc, std::vector<Draft>& out) {
    const float tile = assets::tile_m(road.profile.asphalt);
    Draft d{{}, road.profile.asphalt, "road", "ROAD", {}};
    place(d, out.size(), sc);
    extrude_stretch(
        d, samples, at, segments(at, [](size_t) { return true; }),
        [&](size_t i, const road::Sample& smp, std::vector<Vec2>& q) {
            const float hw = smp.width / 2.0f;
            const Limits lim = p.reach[i];
            q.push_back({num::clamp(hw, -lim.right, lim.left), 0});
            q.push_back({num::clamp(-hw, -lim.right, lim.left), 0});
        },
        2, tile, tile, sc);
    out.push_back(std::move(d));
}

void kerbs(const std::vector<road::Sample>& samples, const Plan& p, Stretch at, SweepScratch& sc,
           std::vector<Draft>& out) {
    for (doc::KerbStyle colour : {doc::KerbStyle::RedWhite, doc::KerbStyle::BlueWhite,
                                  doc::KerbStyle::YellowBlack, doc::KerbStyle::GreenWhite}) {
        for (bool up : {false, true}) {
            // note: a colour without segments makes an empty piece, which
            // the driver drops.
            const std::vector<uint8_t> seg = segments(at, [&](size_t i) {
                return (p.kerb_taper[i] > 0 || p.kerb_taper[i + 1] > 0) && p.styles[i].kerb == colour &&
                       raised(p.styles[i]) == up;
            });
            const std::array<float, 4>& h = up ? kKerbRaised : kKerbFlat;
            const ProfileInto profile = [&](size_t i, const road::Sample& smp, std::vector<Vec2>& q) {
                const float t = p.kerb_taper[i], hw = smp.width / 2.0f;
                for (size_t j = 0; j < 4; ++j) q.push_back({hw + t * kKerbAcross[j], t * h[j]});
            };
            Draft d{{}, std::string(doc::texture(colour)), "kerb", "KERB", {}};
            sweep_side_stretch(d, samples, at, seg, profile, 4, 0, p.limits, 1.0f, 2.0f, sc);
            sweep_side_stretch(d, samples, at, seg, profile, 4, 1, p.limits, 1.0f, 2.0f, sc);
            out.push_back(std::move(d));
        }
    }
}

void sausages(const std::vector<road::Sample>& samples, const Plan& p, Stretch at, SweepScratch& sc,
              std::vector<Draft>& out) {
    for (size_t k = 0; k < 2; ++k) {
        const Bar& bar = kBars[k];
        Draft d{{}, bar.key, "sausage", "WALL", {}};
        for (int side : {0, 1}) {
            const std::vector<float>& taper = p.bars[2 * k + size_t(side)];
            // note: no weights, no segments: the profile is never asked for.
            const std::vector<uint8_t> seg =
                taper.empty() ? std::vector<uint8_t>{}
                              : segments(at, [&](size_t i) { return taper[i] > 0 || taper[i + 1] > 0; });
            const ProfileInto profile = [&](size_t i, const road::Sample& smp, std::vector<Vec2>& q) {
                const float t = taper[i];
                const float x0 = smp.width / 2.0f + 1.05f;
                const float we = bar.width * std::max(t, 0.05f), h = bar.height;
                q.push_back({x0 + we, 0.02f});
                q.push_back({x0 + bar.a0 * we, 0.02f + bar.a1 * t * h});
                q.push_back({x0 + 0.5f * we, 0.02f + t * h});
                q.push_back({x0 + bar.k * we, 0.02f + bar.a1 * t * h});
                q.push_back({x0, 0.02f});
            };
            sweep_side_stretch(d, samples, at, seg, profile, 5, side, p.limits, bar.width, 2.0f, sc);
        }
        out.push_back(std::move(d));
    }
}

// The pieces each stretch makes, in the order of build() below: the asphalt,
// the kerbs (four colours, flat and raised) and the sausage and baguette
// kerbs when the road has kerbs, one verge piece per verge kind, the barriers
// (five kinds, the walls under fences, the posts) and the edge lines when
// painted.
constexpr size_t kKerbPieces = 8 + 2, kBarrierPieces = 5 + 2;

size_t first_verge_piece(const doc::Road& road) {
    return 1 + (road.profile.kerbs ? kKerbPieces : 0);
}

size_t piece_count(const doc::Road& road) {
    return first_verge_piece(road) + kVergeKinds.size() + kBarrierPieces +
           (road.profile.paint.edge_lines ? 1 : 0);
}

// The pieces of one stretch, in the order of cross_section.
std::vector<Draft> build(const doc::Road& road, const std::vector<road::Sample>& samples, const Plan& p,
                         Stretch at, SweepScratch& sc) {
    std::vector<Draft> out;
    asphalt(road, samples, p, at, sc, out);
    if (road.profile.kerbs) {
        kerbs(samples, p, at, sc, out);
        sausages(samples, p, at, sc, out);
    }
    assert(out.size() == first_verge_piece(road));
    verges(road, samples, p, at, sc, out);
    barriers(road, samples, p, at, sc, out);
    if (road.profile.paint.edge_lines) edge_lines(road, samples, p, at, sc, out);
    assert(out.size() == piece_count(road));
    if (road.kind == doc::RoadKind::Pit)
        for (Draft& d : out)
            for (mesh::Vertex& v : d.mesh.vertices) v.pos.y += kPitLiftM;
    return out;
}

// The room (in vertices) of each block of the pieces joined in place in
// stretch `at`, into `places` (by piece index; the other pieces get no
// blocks): the asphalt's one block, each verge piece's block a side and the
// edge lines' block a side. Every quad of their sweeps is a segment whose
// mask is on, four vertices, as their profiles all have the points their
// sweeps ask for. A pit road's pieces are raised after they are made, so
// none of them is joined in place.
void rooms_of(const doc::Road& road, const std::vector<Sides>& sides, Stretch at, float lift,
              std::vector<InPlace>& places) {
    places.assign(piece_count(road), InPlace{});
    if (road.kind == doc::RoadKind::Pit) return;
    const uint32_t all = uint32_t(4 * (at.last - at.first));
    places[0] = {nullptr, 1, {}, {all, 0}, lift, 0};
    // Per side, the segments of each verge kind, then the pieces they build.
    std::array<std::array<uint32_t, 2>, 256> kinds{};
    for (int side : {0, 1})
        for (size_t i = at.first; i < at.last; ++i) ++kinds[uint8_t(sides[i].at(side).verge)][size_t(side)];
    // note: a stretch has few kinds of verge; only those are looked at.
    std::array<uint8_t, 256> present;
    size_t count = 0;
    for (size_t here = 0; here < kinds.size(); ++here)
        if (kinds[here][0] + kinds[here][1] > 0) present[count++] = uint8_t(here);
    for (size_t v = 0; v < kVergeKinds.size(); ++v) {
        InPlace& place = places[first_verge_piece(road) + v];
        place = {nullptr, 2, {}, {}, lift, 0};
        for (size_t k = 0; k < count; ++k)
            if (verge_builds(doc::Verge(present[k]), kVergeKinds[v]))
                for (size_t side : {0, 1}) place.room[side] += 4 * kinds[present[k]][side];
    }
    if (road.profile.paint.edge_lines) places.back() = {nullptr, 2, {}, {all, all}, lift, 0};
}

// Raises vertices first .. last - 1 of `m` by `lift` metres; none for 0,
// which would turn a height of -0 into 0.
void raise(mesh::Mesh& m, size_t first, size_t last, float lift) {
    if (lift == 0) return;
    for (size_t i = first; i < last; ++i) m.vertices[i].pos.y += lift;
}

// The road's pieces from its stretches' drafts, in stretch order: each block
// of each piece stretch after stretch, the indices moved with their vertices
// and the vertices raised by `lift`; the pieces side by side on up to
// `threads` threads. A piece whose vertices were joined in place (a list in
// `placed`) takes that list and the drafts' indices as they are. The drafts
// are left empty.
// note: a block is raised as it lands, while it is still in the cache.
std::vector<Draft> join(std::vector<std::vector<Draft>>& drafts,
                        std::vector<std::vector<mesh::Vertex>>& placed, const std::vector<bool>& in_place,
                        size_t threads, float lift) {
    const size_t count = drafts.size(), pieces = drafts[0].size();
    std::vector<Draft> out(pieces);
    workers::for_each(pieces, threads, [&](size_t k, size_t) {
        Draft& first = drafts[0][k];
        out[k] = {{}, std::move(first.key), std::move(first.name), std::move(first.surface), {}};
        mesh::Mesh& to = out[k].mesh;
        const bool here = k < in_place.size() && in_place[k];
        size_t vertices = 0, indices = 0;
        for (size_t r = 0; r < count; ++r) {
            assert(drafts[r][k].ends.size() == first.ends.size());
            vertices += drafts[r][k].mesh.vertices.size();
            indices += drafts[r][k].mesh.indices.size();
        }
        assert(vertices <= std::numeric_limits<uint32_t>::max());
        if (here)
            to.vertices = std::move(placed[k]);
        else
            to.vertices.reserve(vertices);
        to.indices.reserve(indices);
        for (size_t b = 0; b < first.ends.size(); ++b)
            for (size_t r = 0; r < count; ++r) {
                const Draft& d = drafts[r][k];
                const std::array<uint32_t, 2> begin = b > 0 ? d.ends[b - 1] : std::array<uint32_t, 2>{0, 0};
                const std::array<uint32_t, 2> end = d.ends[b];
                if (here) {
                    to.indices.insert(to.indices.end(), d.mesh.indices.begin() + begin[1],
                                      d.mesh.indices.begin() + end[1]);
                    continue;
                }
                const size_t landed = to.vertices.size();
                const uint32_t shift = uint32_t(landed) - begin[0];
                to.vertices.insert(to.vertices.end(), d.mesh.vertices.begin() + begin[0],
                                   d.mesh.vertices.begin() + end[0]);
                raise(to, landed, to.vertices.size(), lift);
                const size_t at = to.indices.size();
                to.indices.insert(to.indices.end(), d.mesh.indices.begin() + begin[1],
                                  d.mesh.indices.begin() + end[1]);
                for (size_t i = at; i < to.indices.size(); ++i) to.indices[i] += shift;
            }
        // note: the drafts' memory goes back here, side by side, rather than
        // all at once on the caller's thread.
        for (size_t r = 0; r < count; ++r) drafts[r][k] = {};
    });
    return out;
}

// A long road's cross-section: samples per stretch, and per thread.
// note: tuned on the 5 km and 20 km circuits' main roads: a thread started
// costs about what building a few hundred samples does, and a few stretches
// per thread even out the threads that start late.
constexpr size_t kStretchSamples = 500, kThreadSamples = 1200;

// The split of a road of n samples when the caller names none.
Ranges default_ranges(size_t n) {
    Ranges ranges = even_ranges(n, kStretchSamples);
    ranges.threads = workers::count(n / kThreadSamples);
    if (ranges.threads <= 1) ranges.starts.clear();
    return ranges;
}

// cross_section, with what `given` holds (when given) taken into the plan and
// its lift added to the pieces.
std::vector<Part> pieces_of(const doc::Road& road, const std::vector<road::Sample>& samples,
                            std::span<const std::span<const road::Sample>> others, const Ranges& ranges,
                            const Given* given) {
    const size_t n = samples.size();
    if (n < 2) return {};
    std::vector<Stretch> stretches;
    size_t first = 0;
    for (size_t start : ranges.starts) {
        if (start <= first || start >= n) continue;
        stretches.push_back({first, start, false});
        first = start;
    }
    stretches.push_back({first, n - 1, true});

    // note: the clearance's index of points and the parts of the plan along
    // the road are made side by side when the road is split, the longest
    // first. A plan handed in is copied by the stretches as they start (no
    // stretch's limits read it), or here when the road is one stretch.
    Plan p = plan_head(road, samples);
    assert(!given || (given->along.styles.size() == n && given->along.closed == road.closed));
    const bool copy_along = given && stretches.size() > 1;
    std::optional<Clearance> made;
    // note: a clearance handed in for other samples is the caller's error,
    // and one is made here instead.
    const Clearance* clearance = given ? given->clearance : nullptr;
    assert(!clearance || (&clearance->samples() == &samples && clearance->closed() == road.closed));
    if (clearance && (&clearance->samples() != &samples || clearance->closed() != road.closed))
        clearance = nullptr;
    const size_t parts = given ? 1 : kPlanParts;
    if (!clearance || !copy_along)
        workers::for_each(parts + 1, ranges.starts.empty() ? 1 : parts + 1, [&](size_t job, size_t) {
            if (job == 0) {
                if (!clearance) made.emplace(samples, others, road.closed);
            } else if (given) {
                if (!copy_along) p = given->along;
            } else {
                plan_part(job - 1, road, samples, p);
            }
        });
    if (!clearance) clearance = &*made;
    p.reach.resize(n);
    p.clearance.resize(n);
    p.limits.resize(n);
    p.rises.resize(n);

    std::vector<Draft> pieces;
    if (stretches.size() == 1) {
        fill_limits(p, *clearance, samples, p.sides, 0, n);
        SweepScratch sc;
        pieces = build(road, samples, p, stretches[0], sc);
        if (given)
            for (Draft& d : pieces) raise(d.mesh, 0, d.mesh.vertices.size(), given->lift_m);
    } else {
        // note: the pieces whose stretches' vertex counts the plan gives
        // (joined_in_place) get their whole vertex lists made first, and each
        // stretch writes its vertices straight to their place in them rather
        // than into a draft that is copied when the stretches are joined.
        const size_t count = stretches.size();
        const float lift = given ? given->lift_m : 0.0f;
        std::vector<std::vector<InPlace>> places(count);
        const std::vector<Sides>& sides = copy_along ? given->along.sides : p.sides;
        for (size_t r = 0; r < count; ++r) rooms_of(road, sides, stretches[r], lift, places[r]);
        std::vector<uint32_t> totals(piece_count(road), 0);
        std::vector<bool> in_place(totals.size(), false);
        for (size_t k = 0; k < totals.size(); ++k) {
            in_place[k] = places[0][k].blocks > 0;
            // Block after block, stretch after stretch, as join() lays them.
            for (size_t b = 0; b < places[0][k].blocks; ++b)
                for (size_t r = 0; r < count; ++r) {
                    places[r][k].at[b] = totals[k];
                    totals[k] += places[r][k].room[b];
                }
        }
        // note: a piece without vertices has no place to be joined in.
        std::vector<size_t> placed_pieces;
        for (size_t k = 0; k < totals.size(); ++k) {
            if (in_place[k] && totals[k] == 0) {
                in_place[k] = false;
                for (size_t r = 0; r < count; ++r) places[r][k] = {};
            }
            if (in_place[k]) placed_pieces.push_back(k);
        }
        std::vector<std::vector<mesh::Vertex>> placed(totals.size());

        // note: a stretch reads the limits of its two end samples, which its
        // neighbours read too, and writes into the lists joined in place. The
        // shared jobs make those lists and fill the end samples' limits; they
        // are taken by the stretches themselves: each takes one as it starts
        // (the lists first, so that they are made side by side from the
        // start), fills the limits that it alone reads, takes whatever shared
        // jobs are left, and only then waits for the shared jobs to be done
        // and builds. A stretch waits only once every shared job is taken,
        // and a taken job runs to its end, so no stretch waits for ever.
        const size_t threads = std::max<size_t>(1, std::min(ranges.threads, count));
        const size_t copies = copy_along ? kAlongCopies : 0;
        const size_t shared_jobs = placed_pieces.size() + copies + count - 1;
        std::latch ready{ptrdiff_t(shared_jobs)};
        std::atomic<size_t> next_shared{0};
        std::atomic<bool> failed{false};
        auto take_shared = [&](bool one) {
            for (size_t job; (job = next_shared.fetch_add(1, std::memory_order_relaxed)) < shared_jobs;) {
                // note: counted down however the job ends; a failed one
                // keeps every stretch from building on what it left undone.
                struct Done {
                    std::latch& l;
                    std::atomic<bool>& failed;
                    bool ok = false;
                    ~Done() {
                        if (!ok) failed.store(true, std::memory_order_relaxed);
                        l.count_down();
                    }
                } done{ready, failed};
                if (job < placed_pieces.size()) {
                    const size_t k = placed_pieces[job];
                    placed[k].resize(totals[k]);
                } else if (job < placed_pieces.size() + copies) {
                    copy_along_part(job - placed_pieces.size(), given->along, p);
                } else {
                    const size_t b = stretches[job - placed_pieces.size() - copies + 1].first;
                    fill_limits(p, *clearance, samples, sides, b, b + 1);
                }
                done.ok = true;
                if (one) return;
            }
        };
        std::vector<std::vector<Draft>> drafts(count);
        std::vector<SweepScratch> scratch(threads);
        workers::for_each(count, threads, [&](size_t r, size_t worker) {
            take_shared(true);
            const Stretch at = stretches[r];
            fill_limits(p, *clearance, samples, sides, r == 0 ? 0 : at.first + 1, at.final ? n : at.last);
            take_shared(false);
            ready.wait();
            if (failed.load(std::memory_order_relaxed)) return;
            for (size_t k : placed_pieces) places[r][k].base = placed[k].data();
            scratch[worker].in_place = &places[r];
            drafts[r] = build(road, samples, p, at, scratch[worker]);
            scratch[worker].in_place = nullptr;
            for (size_t k : placed_pieces) {
                assert(drafts[r][k].in_place == &places[r][k]);
                assert(places[r][k].written == places[r][k].room[0] + places[r][k].room[1]);
                drafts[r][k].in_place = nullptr;
            }
        });
        pieces = join(drafts, placed, in_place, threads, lift);
    }
    std::vector<Part> out;
    for (Draft& d : pieces)
        if (!d.mesh.indices.empty())
            out.push_back(
                {std::move(d.mesh), material::Mat::asset(d.key), std::move(d.name), std::move(d.surface)});
    return out;
}

}  // namespace

std::vector<Part> cross_section(const doc::Road& road, const std::vector<road::Sample>& samples,
                                std::span<const std::span<const road::Sample>> others) {
    return pieces_of(road, samples, others, default_ranges(samples.size()), nullptr);
}

std::vector<Part> cross_section(const doc::Road& road, const std::vector<road::Sample>& samples,
                                std::span<const std::span<const road::Sample>> others, const Ranges& ranges) {
    return pieces_of(road, samples, others, ranges, nullptr);
}

std::vector<Part> cross_section(const doc::Road& road, const std::vector<road::Sample>& samples,
                                std::span<const std::span<const road::Sample>> others, const Given& given) {
    return pieces_of(road, samples, others, default_ranges(samples.size()), &given);
}

std::vector<Part> cross_section(const doc::Road& road, const std::vector<road::Sample>& samples,
                                std::span<const std::span<const road::Sample>> others, const Given& given,
                                const Ranges& ranges) {
    return pieces_of(road, samples, others, ranges, &given);
}

}  // namespace section
