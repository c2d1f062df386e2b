// The road cross-section: shared helpers, profile extrusion, corners, and
// the driver that builds a road's pieces with its asphalt and kerbs.
#include "section.hpp"

#include "assets.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>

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

void extrude_into(mesh::Mesh& out, const std::vector<road::Sample>& samples, const std::vector<bool>& mask,
                  const ProfileInto& profile, float u_repeat, float v_repeat) {
    const size_t n = samples.size();
    if (n == 0) return;
    // The profiles side by side, m points per sample; `used[i]` of them hold
    // sample i's points (all m but for a short profile).
    // note: filled by appending rather than sized up front, so that these
    // scratch lists are written once, not cleared first.
    std::vector<Vec2> scratch;
    profile(0, samples[0], scratch);
    const size_t m = scratch.size();
    std::vector<Vec2> points;
    points.reserve(n * m);
    std::vector<uint32_t> used;
    used.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            scratch.clear();
            profile(i, samples[i], scratch);
        }
        assert(scratch.size() >= m);
        const size_t u = std::min(scratch.size(), m);
        points.insert(points.end(), scratch.begin(), scratch.begin() + ptrdiff_t(u));
        if (u < m) points.resize(points.size() + (m - u));
        used.push_back(uint32_t(u));
    }
    if (m < 2 || n < 2) return;
    // note: a short mask or profile is the caller's error; in release builds the
    // missing pairs are skipped rather than read past the end.
    assert(mask.size() >= n - 1);

    // The segments to build, and the samples at their ends: the only ones
    // whose vertices are worked out.
    const size_t segments = std::min(n - 1, mask.size());
    std::vector<uint8_t> seg(segments), need(n, 0);
    size_t pairs = 0;
    for (size_t k = 0; k < segments; ++k) {
        seg[k] = mask[k] ? 1 : 0;
        if (!seg[k]) continue;
        need[k] = need[k + 1] = 1;
        ++pairs;
    }
    if (pairs == 0) return;
    // note: grown at least twofold, so that sweeps appended one after another
    // into one mesh (both sides, every run) do not move it each time.
    auto grow = [](auto& list, size_t more) {
        if (list.size() + more > list.capacity())
            list.reserve(std::max(list.size() + more, 2 * list.capacity()));
    };
    grow(out.vertices, pairs * (m - 1) * 4);
    grow(out.indices, pairs * (m - 1) * 6);

    // The current edge's two vertices at one sample, shared by the quads
    // before and after it.
    struct EdgeAt {
        mesh::Vertex v0{}, v1{};
        bool ok = false;
    };
    std::vector<float> run(n, 0.0f);  // profile distance up to the current edge
    auto area2 = [](Vec3 o, Vec3 p, Vec3 q) {
        const Vec3 cr = num::cross(p - o, q - o);
        return num::dot(cr, cr);
    };

    for (size_t j = 0; j + 1 < m; ++j) {
        EdgeAt at[2];
        for (size_t i = 0; i < n; ++i) {
            EdgeAt& e = at[i & 1];
            e.ok = need[i] && used[i] > j + 1;
            if (e.ok) {
                const Vec2* p = points.data() + i * m;
                const road::Sample& s = samples[i];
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
            if (!seg[k] || !before.ok || !e.ok) continue;
            const mesh::Vertex& a = before.v0;
            const mesh::Vertex& b = before.v1;
            const mesh::Vertex& c = e.v0;
            const mesh::Vertex& d = e.v1;
            assert(out.vertices.size() + 4 <= std::numeric_limits<uint32_t>::max());
            const uint32_t base = uint32_t(out.vertices.size());
            out.vertices.push_back(a);
            out.vertices.push_back(b);
            out.vertices.push_back(c);
            out.vertices.push_back(d);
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
    }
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
    std::vector<float> radius(m, kNone);
    for (int64_t i = 0; i < mi; ++i) {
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
        const float r = 10.0f * spacing / std::fmax(angle, 0.000001f);
        if (r < kMaxRadius) radius[size_t(i)] = num::dot(sb.tangent, sa.side) > 0 ? r : -r;
    }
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

std::vector<Limits> side_limits(const std::vector<road::Sample>& samples, const std::vector<Limits>& reach,
                                const std::vector<Limits>& clearance) {
    const size_t n = samples.size();
    assert(reach.size() >= n && clearance.size() >= n);
    const size_t m = std::min({n, reach.size(), clearance.size()});
    std::vector<Limits> out(n);
    for (size_t i = 0; i < m; ++i) {
        const float hw = samples[i].width / 2.0f;
        out[i].left = std::min(reach[i].left, std::max(clearance[i].left, hw));
        out[i].right = std::min(reach[i].right, std::max(clearance[i].right, hw));
    }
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

void sweep_side_into(mesh::Mesh& out, const std::vector<road::Sample>& samples, const std::vector<bool>& mask,
                     const ProfileInto& profile, int side, const std::vector<Limits>& limits, float u_repeat,
                     float v_repeat) {
    // note: short limits are the caller's error; release builds leave those
    // samples unclamped rather than read past the end.
    assert(limits.size() >= samples.size());
    const bool right = side != 0;
    extrude_into(
        out, samples, mask,
        [&](size_t i, const road::Sample& smp, std::vector<Vec2>& p) {
            profile(i, smp, p);
            if (right) {
                // The mirror image: reversed, x negated (as dressing::side_profile).
                std::reverse(p.begin(), p.end());
                for (Vec2& q : p) q.x = -q.x;
            }
            if (i < limits.size())
                for (Vec2& q : p) q.x = num::clamp(q.x, -limits[i].right, limits[i].left);
        },
        u_repeat, v_repeat);
}

Plan plan(const doc::Road& road, const std::vector<road::Sample>& samples,
          std::span<const std::span<const road::Sample>> others) {
    const size_t n = samples.size();
    Plan p;
    p.closed = road.closed;
    p.kerbs = road.profile.kerbs;
    p.spacing = n >= 2 ? samples[1].s - samples[0].s : 0.0f;
    p.styles = styles_along(road, samples);
    p.sides = sides_along(road, samples);
    if (p.kerbs && n > 2)
        p.kerb_mask = smooth_mask(kerb_mask(samples, p.closed), p.closed, p.spacing);
    else
        p.kerb_mask.assign(n, false);
    p.kerb_taper = taper_runs(p.kerb_mask, p.closed, p.spacing, 4.0f);
    p.reach = n > 2 ? reach_limits(samples, p.closed) : std::vector<Limits>(n);
    p.clearance = clearance_limits(samples, others, p.closed);
    p.limits = side_limits(samples, p.reach, p.clearance);
    return p;
}

namespace {

// Kerb strip: outer edge first, the last point on the road edge.
constexpr std::array<float, 4> kKerbAcross = {1.0f, 0.6f, 0.25f, 0.0f};
constexpr std::array<float, 4> kKerbRaised = {0.0f, 0.05f, 0.045f, 0.02f};
constexpr std::array<float, 4> kKerbFlat = {0.02f, 0.02f, 0.02f, 0.02f};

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

Part piece(mesh::Mesh m, std::string_view key, const char* name, std::optional<std::string> surface) {
    return {std::move(m), material::Mat::asset(key), name, std::move(surface)};
}

// segment i on where a weight of sample i or i + 1 is above 0 and `also(i)`.
template <class F>
std::vector<bool> weighted_segments(const std::vector<float>& w, F also) {
    const size_t n = w.size();
    std::vector<bool> seg(n ? n - 1 : 0, false);
    for (size_t i = 0; i + 1 < n; ++i) seg[i] = (w[i] > 0 || w[i + 1] > 0) && also(i);
    return seg;
}

bool any(const std::vector<bool>& m) {
    return std::find(m.begin(), m.end(), true) != m.end();
}

void asphalt(const doc::Road& road, const std::vector<road::Sample>& samples, const Plan& p,
             const std::vector<bool>& all, std::vector<Part>& out) {
    const float tile = assets::tile_m(road.profile.asphalt);
    mesh::Mesh m;
    extrude_into(
        m, samples, all,
        [&](size_t i, const road::Sample& smp, std::vector<Vec2>& q) {
            const float hw = smp.width / 2.0f;
            const Limits lim = p.reach[i];
            q.push_back({num::clamp(hw, -lim.right, lim.left), 0});
            q.push_back({num::clamp(-hw, -lim.right, lim.left), 0});
        },
        tile, tile);
    out.push_back(piece(std::move(m), road.profile.asphalt, "road", "ROAD"));
}

void kerbs(const std::vector<road::Sample>& samples, const Plan& p, std::vector<Part>& out) {
    for (doc::KerbStyle colour : {doc::KerbStyle::RedWhite, doc::KerbStyle::BlueWhite,
                                  doc::KerbStyle::YellowBlack, doc::KerbStyle::GreenWhite}) {
        for (bool up : {false, true}) {
            const std::vector<bool> seg = weighted_segments(p.kerb_taper, [&](size_t i) {
                return p.styles[i].kerb == colour && raised(p.styles[i]) == up;
            });
            if (!any(seg)) continue;
            const std::array<float, 4>& h = up ? kKerbRaised : kKerbFlat;
            const ProfileInto profile = [&](size_t i, const road::Sample& smp, std::vector<Vec2>& q) {
                const float t = p.kerb_taper[i], hw = smp.width / 2.0f;
                for (size_t j = 0; j < 4; ++j) q.push_back({hw + t * kKerbAcross[j], t * h[j]});
            };
            mesh::Mesh m;
            sweep_side_into(m, samples, seg, profile, 0, p.limits, 1.0f, 2.0f);
            sweep_side_into(m, samples, seg, profile, 1, p.limits, 1.0f, 2.0f);
            out.push_back(piece(std::move(m), doc::texture(colour), "kerb", "KERB"));
        }
    }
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

void sausages(const std::vector<road::Sample>& samples, const Plan& p, std::vector<Part>& out) {
    const size_t n = samples.size();
    const int64_t a = sample_count(8.0f / p.spacing), b = sample_count(10.0f / p.spacing),
                  c = sample_count(15.0f / p.spacing);
    std::vector<std::array<bool, 2>> zones(n, {false, false});
    if (n != 2) {
        for (const Corner& cr : corners(samples, p.closed)) {
            const int inside = cr.left ? 0 : 1;
            const int64_t apex = int64_t(cr.apex), end = int64_t(cr.end);
            mark(zones, p.closed, inside, apex - a, apex + a);
            mark(zones, p.closed, 1 - inside, apex + b, end + c);
        }
    }
    if (p.closed && n > 0) zones[n - 1] = zones[0];

    for (const Bar& bar : kBars) {
        mesh::Mesh m;
        for (int side : {0, 1}) {
            std::vector<bool> flags(n, false);
            for (size_t i = 0; i < n; ++i)
                flags[i] = zones[i][size_t(side)] && effective_shape(p.styles[i]) == bar.kind;
            if (!any(flags)) continue;
            const std::vector<float> taper = taper_runs(flags, p.closed, p.spacing, 1.5f);
            const std::vector<bool> seg = weighted_segments(taper, [](size_t) { return true; });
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
            sweep_side_into(m, samples, seg, profile, side, p.limits, bar.width, 2.0f);
        }
        out.push_back(piece(std::move(m), bar.key, "sausage", "WALL"));
    }
}

}  // namespace

std::vector<Part> cross_section(const doc::Road& road, const std::vector<road::Sample>& samples,
                                std::span<const std::span<const road::Sample>> others) {
    const size_t n = samples.size();
    if (n < 2) return {};
    const std::vector<bool> all(n - 1, true);
    const Plan p = plan(road, samples, others);

    std::vector<Part> out;
    asphalt(road, samples, p, all, out);
    if (road.profile.kerbs) {
        kerbs(samples, p, out);
        sausages(samples, p, out);
    }
    verges(road, samples, p, out);
    barriers(road, samples, p, out);
    if (road.profile.paint.edge_lines) edge_lines(road, samples, p, out);

    std::erase_if(out, [](const Part& part) { return part.mesh.indices.empty(); });
    if (road.kind == doc::RoadKind::Pit)
        for (Part& part : out)
            for (mesh::Vertex& v : part.mesh.vertices) v.pos.y += 0.01f;
    return out;
}

}  // namespace section
