// The racing line solver, turn radii and speed profile.
#include "racing.hpp"

#include <cassert>
#include <cmath>
#include <cstdint>

namespace racing {

namespace {

// Relaxation schedule, coarse to fine: every `step`-th sample, `sweeps` times.
struct Level {
    size_t step;
    int sweeps;
};
constexpr Level kLevels[] = {{16, 400}, {8, 300}, {4, 200}, {2, 150}, {1, 120}};

constexpr float kSideG = 11.772f;  // 1.2 * 9.81: 1.2 g sideways
constexpr float kAccel2 = 12.0f;   // twice 6 m/s² of acceleration
constexpr float kBrake2 = 20.0f;   // twice 10 m/s² of braking

// Index j of a list of m entries: wrapped on a closed line, clamped on an open one.
size_t wrap_or_clamp(int64_t j, int64_t m, bool closed) {
    return size_t(closed ? num::rem_euclid(j, m) : num::clamp<int64_t>(j, 0, m - 1));
}

// One coarse point's update, expanded once per level: with P(j) = c_j + d_j o_j
// the fourth difference d_k . (P(k-2) - 4 P(k-1) + 6 c_k - 4 P(k+1) + P(k+2))
// is a fixed part plus the weighted neighbour offsets, and the new offset is
// that sum over -6 |d_k|², so a sweep only sums five terms per point.
struct Update {
    uint32_t n[4];  // coarse neighbours k-2, k-1, k+1, k+2
    float w[4];     // d_k . d_neighbour times 1, -4, -4, 1, over -6 max(|d_k|², 1e-6)
    float base;     // d_k . (c(k-2) - 4 c(k-1) + 6 c_k - 4 c(k+1) + c(k+2)), likewise
    float bound;
};

// Relaxes the offsets of the coarse samples `coarse` (increasing sample
// indices, more than 4) in place, then fills the samples between them.
void relax_level(const std::vector<size_t>& coarse, int sweeps, bool closed, const std::vector<Vec2>& c,
                 const std::vector<Vec2>& d, const std::vector<float>& bound, std::vector<float>& offsets) {
    const size_t m = coarse.size();
    const size_t n = offsets.size();
    std::vector<Update> up(m);
    std::vector<float> off(m);
    for (size_t k = 0; k < m; ++k) {
        const size_t u = coarse[k];
        off[k] = offsets[u];
        Update& e = up[k];
        const int64_t ks = int64_t(k), ms = int64_t(m);
        const size_t nb[4] = {wrap_or_clamp(ks - 2, ms, closed), wrap_or_clamp(ks - 1, ms, closed),
                              wrap_or_clamp(ks + 1, ms, closed), wrap_or_clamp(ks + 2, ms, closed)};
        constexpr float kStencil[4] = {1.0f, -4.0f, -4.0f, 1.0f};
        const Vec2 du = d[u];
        Vec2 sum = c[coarse[nb[0]]] - 4.0f * c[coarse[nb[1]]] + 6.0f * c[u] - 4.0f * c[coarse[nb[2]]] +
                   c[coarse[nb[3]]];
        const float inv = 1.0f / (-6.0f * std::fmax(num::dot(du, du), 1e-6f));
        e.base = num::dot(du, sum) * inv;
        for (int t = 0; t < 4; ++t) {
            e.n[t] = uint32_t(nb[t]);
            e.w[t] = kStencil[t] * num::dot(du, d[coarse[nb[t]]]) * inv;
        }
        e.bound = bound[u];
    }

    // note: Gauss-Seidel: each new offset is written at once and seen by the
    // rest of the sweep. An open line's two ends stay put.
    const size_t first = closed ? 0 : 1;
    const size_t last = closed ? m : m - 1;
    auto update = [&](size_t k, float prev) {
        const Update& e = up[k];
        // note: the offset written just before (k - 1) comes in last, so the
        // rest of the sum does not wait for it.
        const float rest = e.base + e.w[0] * off[e.n[0]] + e.w[2] * off[e.n[2]] + e.w[3] * off[e.n[3]];
        return num::clamp(rest + e.w[1] * prev, -e.bound, e.bound);
    };
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        // The first and last two points wrap or clamp their neighbours; the
        // ones between have k - 2 .. k + 2 and carry k - 1 in a register.
        for (size_t k = first; k < 2; ++k) off[k] = update(k, off[up[k].n[1]]);
        float prev = off[1];
        for (size_t k = 2; k + 2 < m; ++k) prev = off[k] = update(k, prev);
        for (size_t k = m - 2; k < last; ++k) off[k] = update(k, off[up[k].n[1]]);
    }

    for (size_t k = 0; k < m; ++k) offsets[coarse[k]] = off[k];
    // Linear fill between coarse neighbours; a closed line also joins its last
    // coarse sample to the first one past the end.
    const size_t segments = closed ? m : m - 1;
    for (size_t k = 0; k < segments; ++k) {
        const size_t a = coarse[k];
        const size_t t = k + 1 < m ? coarse[k + 1] : n + coarse[0];
        const float oa = off[k], ot = off[(k + 1) % m];
        const float span = float(t - a);
        for (size_t i = 1; i < t - a; ++i) {
            const size_t s = (a + i) % n;
            offsets[s] = num::clamp(oa + (ot - oa) * float(i) / span, -bound[s], bound[s]);
        }
    }
}

}  // namespace

Line line(std::span<const road::Sample> samples, bool closed) {
    Line out;
    const size_t n = samples.size();
    out.offsets.assign(n, 0.0f);
    if (n >= 5) {
        std::vector<Vec2> c(n), d(n);
        std::vector<float> bound(n);
        for (size_t i = 0; i < n; ++i) {
            c[i] = num::xz(samples[i].pos);
            d[i] = num::xz(samples[i].side);
            // note: fmax so a NaN width gives no room rather than no bound.
            bound[i] = std::fmax(0.5f * samples[i].width - 1.0f, 0.0f);
        }
        std::vector<size_t> coarse;
        for (const Level& level : kLevels) {
            coarse.clear();
            for (size_t i = 0; i < n; i += level.step) coarse.push_back(i);
            if (!closed && (n - 1) % level.step != 0) coarse.push_back(n - 1);
            if (coarse.size() <= 4) continue;
            relax_level(coarse, level.sweeps, closed, c, d, bound, out.offsets);
        }
    }
    out.points.resize(n);
    for (size_t i = 0; i < n; ++i) out.points[i] = samples[i].pos + samples[i].side * out.offsets[i];
    out.radii = radii(out.points, closed);
    const std::vector<float> caps(n, kTopSpeed);
    out.speeds = speed_profile(out.points, out.radii, closed, caps);
    return out;
}

std::vector<float> radii(std::span<const Vec3> points, bool closed) {
    const int64_t n = int64_t(points.size());
    std::vector<float> out(points.size());
    for (int64_t i = 0; i < n; ++i) {
        const Vec2 pa = num::xz(points[wrap_or_clamp(i - 4, n, closed)]);
        const Vec2 pb = num::xz(points[size_t(i)]);
        const Vec2 pc = num::xz(points[wrap_or_clamp(i + 4, n, closed)]);
        const Vec2 ab = pb - pa, ac = pc - pa;
        const float twice_area = std::fabs(ab.x * ac.z - ab.z * ac.x);
        if (twice_area < 1e-6f) {
            out[size_t(i)] = kStraightRadius;
            continue;
        }
        const float r =
            num::length(pc - pa) * num::length(pb - pc) * num::length(pa - pb) / (2.0f * twice_area);
        out[size_t(i)] = std::fmin(r, kStraightRadius);
    }
    return out;
}

std::vector<float> speed_profile(std::span<const Vec3> points, std::span<const float> radii, bool closed,
                                 std::span<const float> caps) {
    assert(radii.size() == points.size() && caps.size() == points.size());
    const size_t n = points.size();
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        // note: fmin ignores a NaN operand, so a NaN cap leaves the curve speed.
        v[i] = std::fmin(caps[i], std::fmin(std::sqrt(kSideG * radii[i]), kTopSpeed));
    }
    if (n < 2) return v;

    const size_t pairs = closed ? n : n - 1;
    std::vector<float> dist(pairs);
    for (size_t i = 0; i < pairs; ++i) dist[i] = num::distance(points[i], points[(i + 1) % n]);
    const int passes = closed ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        // note: fmin keeps the speed when the candidate is NaN.
        for (size_t i = 0; i < pairs; ++i) {
            float& next = v[(i + 1) % n];
            next = std::fmin(next, std::sqrt(v[i] * v[i] + kAccel2 * dist[i]));
        }
        for (size_t i = pairs; i-- > 0;) {
            const float next = v[(i + 1) % n];
            v[i] = std::fmin(v[i], std::sqrt(next * next + kBrake2 * dist[i]));
        }
    }
    return v;
}

}  // namespace racing
