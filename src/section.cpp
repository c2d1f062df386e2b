// The road cross-section: shared helpers, profile extrusion and corners.
#include "section.hpp"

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
    const size_t n = samples.size();
    if (n == 0) return out;
    std::vector<std::vector<Vec2>> profiles;
    profiles.reserve(n);
    for (size_t i = 0; i < n; ++i) profiles.push_back(profile(i, samples[i]));
    const size_t m = profiles[0].size();
    if (m < 2 || n < 2) return out;
    // note: a short mask or profile is the caller's error; in release builds the
    // missing pairs are skipped rather than read past the end.
    assert(mask.size() >= n - 1);

    size_t pairs = 0;
    for (size_t k = 0; k + 1 < n && k < mask.size(); ++k) pairs += mask[k] ? 1 : 0;
    out.vertices.reserve(pairs * (m - 1) * 4);
    out.indices.reserve(pairs * (m - 1) * 6);

    // Per sample, for the current edge: its two vertices, built once and
    // shared by the quads before and after the sample.
    struct EdgeAt {
        mesh::Vertex v0{}, v1{};
        bool ok = false;
    };
    std::vector<float> run(n, 0.0f);  // profile distance up to the current edge
    std::vector<EdgeAt> at(n);
    auto area2 = [](Vec3 o, Vec3 p, Vec3 q) {
        const Vec3 cr = num::cross(p - o, q - o);
        return num::dot(cr, cr);
    };

    for (size_t j = 0; j + 1 < m; ++j) {
        for (size_t i = 0; i < n; ++i) {
            const std::vector<Vec2>& p = profiles[i];
            assert(p.size() >= m);
            EdgeAt& e = at[i];
            e.ok = p.size() > j + 1;
            if (!e.ok) continue;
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
            e.v1 = {s.pos + p[j + 1].x * s.side + p[j + 1].z * s.up, normal, {g1 / u_repeat, v}, s.tangent};
        }
        for (size_t k = 0; k + 1 < n && k < mask.size(); ++k) {
            if (!mask[k] || !at[k].ok || !at[k + 1].ok) continue;
            const mesh::Vertex& a = at[k].v0;
            const mesh::Vertex& b = at[k].v1;
            const mesh::Vertex& c = at[k + 1].v0;
            const mesh::Vertex& d = at[k + 1].v1;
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
    return out;
}

// ---------------------------------------------------------------- corners

namespace {

constexpr float kMaxRadius = 300.0f;  // metres; wider bends count as straight
constexpr float kMinTurn = 0.35f;     // radians a corner must turn in all
constexpr int64_t kHalfArc = 5;       // samples each way for the tangent angle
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

}  // namespace section
