// The cross-section plan: per sample, the style and sides to build, where
// kerbs go, and how far side geometry may reach before the inside of a bend
// or another road.
#include "section.hpp"

#include "workers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace section {

namespace {

// ss(clamp(x, 0, 1)); a NaN x eases to 0, so bad spacings give no geometry
// rather than NaN vertices.
float ease(float x) {
    if (!(x > 0)) return 0;
    return num::ss(x < 1 ? x : 1);
}

// The plan's polynomial angle between two directions, dot / (|a| |b|).
float angle_of(Vec3 a, Vec3 b) {
    return num::acos_as(num::dot(a, b) / (num::length(a) * num::length(b)));
}

// note: a sample's sides, kerb test or outer edge takes some nanoseconds,
// so a block of fewer than some ten thousand costs less than waking a helper
// thread (and waiting for one that is slow to come) does.
constexpr size_t kBlockSamples = 16384;

float step_of(const std::vector<road::Sample>& samples) {
    return samples.size() >= 2 ? samples[1].s - samples[0].s : 0.0f;
}

doc::Style base_style(const doc::Profile& p) {
    if (p.style) return *p.style;
    doc::Style s;
    const doc::Side side{doc::Verge::Grass, p.verge_m, p.wall ? doc::Barrier::Concrete : doc::Barrier::None,
                         3.0f};
    s.left = side;
    s.right = side;
    return s;
}

bool on_bridge_top(const doc::Profile& p, bool closed, float s, float total) {
    for (const bridge::Lift& lift : p.lifts) {
        float d = std::fabs(s - lift.at);
        if (closed) d = std::fmin(d, total - d);
        if (d <= lift.half_len) return true;
    }
    return false;
}

}  // namespace

namespace {

// Bit k set for each of the first `len` (at most 64) points that may lie
// within 120 m of (px, pz), within 45 degrees of square to the unit
// direction (tx, tz) (with a margin), within 3 m of height py, and whose
// squared distance is at most `left2` on the side (sx, sz) points to (dot
// above 0), else at most `right2`.
uint64_t first_pass(const float* xs, const float* zs, const float* ys, size_t len, float px, float pz,
                    float py, float tx, float tz, float sx, float sz, float left2, float right2) {
    assert(len <= 64);
    uint64_t mask = 0;
    size_t k = 0;
#if defined(__SSE2__)
    // note: the same float operations as the loop below, four at a time.
    const __m128 vpx = _mm_set1_ps(px), vpz = _mm_set1_ps(pz), vpy = _mm_set1_ps(py);
    const __m128 vtx = _mm_set1_ps(tx), vtz = _mm_set1_ps(tz);
    const __m128 far = _mm_set1_ps(14401.0f), wide = _mm_set1_ps(0.5005f), high = _mm_set1_ps(3.0f);
    const __m128 abs = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 vsx = _mm_set1_ps(sx), vsz = _mm_set1_ps(sz), vl2 = _mm_set1_ps(left2),
                 vr2 = _mm_set1_ps(right2);
    const __m128 zero = _mm_setzero_ps();
    for (; k + 4 <= len; k += 4) {
        const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs + k), vpx), dz = _mm_sub_ps(_mm_loadu_ps(zs + k), vpz);
        const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dz, dz));
        const __m128 along = _mm_add_ps(_mm_mul_ps(dx, vtx), _mm_mul_ps(dz, vtz));
        const __m128 dy = _mm_and_ps(_mm_sub_ps(_mm_loadu_ps(ys + k), vpy), abs);
        // "not greater" keeps NaN, as !(a > b) does.
        const __m128 ok = _mm_and_ps(
            _mm_and_ps(_mm_cmpngt_ps(d2, far), _mm_cmpngt_ps(_mm_mul_ps(along, along), _mm_mul_ps(wide, d2))),
            _mm_cmpngt_ps(dy, high));
        const __m128 left = _mm_cmpgt_ps(_mm_add_ps(_mm_mul_ps(dx, vsx), _mm_mul_ps(dz, vsz)), zero);
        const __m128 bound = _mm_or_ps(_mm_and_ps(left, vl2), _mm_andnot_ps(left, vr2));
        const __m128 near = _mm_cmpngt_ps(d2, bound);
        mask |= uint64_t(_mm_movemask_ps(_mm_and_ps(ok, near))) << k;
    }
#endif
    for (; k < len; ++k) {
        const float dx = xs[k] - px, dz = zs[k] - pz;
        const float d2 = dx * dx + dz * dz;
        const float along = dx * tx + dz * tz;
        const bool left = dx * sx + dz * sz > 0;
        const bool ok = !(d2 > 14401.0f) && !(along * along > 0.5005f * d2) &&
                        !(std::fabs(ys[k] - py) > 3.0f) && !(d2 > (left ? left2 : right2));
        mask |= uint64_t(ok) << k;
    }
    return mask;
}

}  // namespace

int64_t sample_count(float samples) {
    constexpr int64_t kMax = int64_t(1) << 40;
    return num::clamp<int64_t>(num::nint<int64_t>(samples), -kMax, kMax);
}

std::vector<doc::Style> styles_along(const doc::Road& road, const std::vector<road::Sample>& samples) {
    const doc::Style base = base_style(road.profile);
    std::vector<doc::Style> per_point;
    per_point.reserve(road.points.size());
    const doc::Style* running = &base;
    for (const doc::CtrlPt& pt : road.points) {
        if (pt.style) running = &*pt.style;
        per_point.push_back(*running);
    }
    std::vector<doc::Style> out;
    out.reserve(samples.size());
    for (const road::Sample& smp : samples)
        out.push_back(smp.ctrl < per_point.size() ? per_point[smp.ctrl] : base);
    return out;
}

std::vector<Sides> sides_along(const doc::Road& road, const std::vector<road::Sample>& samples) {
    const doc::Profile& pr = road.profile;
    const bool corners_used = pr.runoff && road.kind == doc::RoadKind::Main && samples.size() >= 3;
    return sides_along(road, samples, styles_along(road, samples),
                       corners_used ? corners(samples, road.closed) : std::vector<Corner>{});
}

std::vector<Sides> sides_along(const doc::Road& road, const std::vector<road::Sample>& samples,
                               const std::vector<doc::Style>& styles, const std::vector<Corner>& corners) {
    const size_t n = samples.size();
    assert(styles.size() >= n);
    const float total = n ? samples.back().s : 0.0f;
    const bool closed = road.closed;

    // Run-off widths (left, right) per sample.
    std::vector<Limits> runoff(n, Limits{0, 0});
    const doc::Runoff* ro = road.profile.runoff ? &*road.profile.runoff : nullptr;
    if (ro && road.kind == doc::RoadKind::Main && n >= 3) {
        const float step = step_of(samples);
        const int64_t pre = sample_count(15.0f / step), post = sample_count(60.0f / step);
        const int64_t ni = int64_t(n), m = closed ? ni - 1 : ni;
        for (const Corner& c : corners) {
            const int64_t first = int64_t(c.start) - pre, last = int64_t(c.end) + post;
            if (last < first) continue;
            const float w = num::clamp(0.141264f * c.min_radius, 6.0f, 40.0f) * ro->scale;
            // note: widths only ever grow from 0, so a corner that cannot
            // widen anything (negative or NaN scale) is skipped outright.
            if (!(w > 0)) continue;
            auto weight = [&](int64_t k) {
                return ease(float(std::min(k - first, last - k)) * step / 25.0f) * w;
            };
            auto widen = [&](int64_t idx, float wt) {
                float& v = c.left ? runoff[size_t(idx)].right : runoff[size_t(idx)].left;
                v = std::max(v, wt);
            };
            if (!closed) {
                for (int64_t k = std::max<int64_t>(first, 0); k <= std::min(last, ni - 1); ++k)
                    widen(k, weight(k));
            } else if (last - first < m) {
                for (int64_t k = first; k <= last; ++k) widen(num::rem_euclid(k, m), weight(k));
            } else {
                // The stretch laps the loop: each sample takes its nearest
                // lap to the stretch's middle, where the weight is largest.
                const int64_t mid = first + (last - first) / 2;
                for (int64_t idx = 0; idx < m; ++idx) {
                    const int64_t k0 = first + num::rem_euclid(idx - first, m);
                    const int64_t k = k0 + (mid - k0) / m * m;
                    float best = 0;
                    for (int64_t kk : {k, k + m})
                        if (kk >= first && kk <= last) best = std::max(best, weight(kk));
                    widen(idx, best);
                }
            }
        }
        if (closed) runoff[n - 1] = runoff[0];
    }

    std::vector<Sides> out(std::min(n, styles.size()));
    workers::for_blocks(out.size(), kBlockSamples, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            if (on_bridge_top(road.profile, closed, samples[i].s, total)) {
                const doc::Side top{doc::Verge::Runoff, 1.0f, doc::Barrier::Concrete, 3.0f};
                out[i] = {top, top};
                continue;
            }
            Sides sides{styles[i].left, styles[i].right};
            if (ro) {
                auto apply = [&](doc::Side& side, float width) {
                    if (!(width > side.verge_m)) return;
                    side.verge = ro->surface;
                    side.verge_m = width;
                    side.asphalt_m = ro->asphalt_m;
                };
                apply(sides.left, runoff[i].left);
                apply(sides.right, runoff[i].right);
            }
            out[i] = sides;
        }
    });
    return out;
}

std::vector<bool> kerb_mask(const std::vector<road::Sample>& samples, bool closed) {
    const size_t n = samples.size();
    if (n <= 2) return std::vector<bool>(n, false);
    const float step = step_of(samples);
    const int64_t ni = int64_t(n);
    // note: into bytes, as threads must not share the words of a vector<bool>.
    std::vector<uint8_t> on(n, 0);
    workers::for_blocks(n, kBlockSamples, [&](size_t first, size_t last) {
        for (int64_t i = int64_t(first); i < int64_t(last); ++i) {
            int64_t a, b, span;
            if (closed) {
                a = num::rem_euclid(i - 5, ni - 1);
                b = num::rem_euclid(i + 5, ni - 1);
                span = 10;
            } else {
                a = num::clamp<int64_t>(i - 5, 0, ni - 1);
                b = num::clamp<int64_t>(i + 5, 0, ni - 1);
                span = b - a;
            }
            const float arc = float(span) * step;
            if (!(arc > 0)) continue;
            const float angle = angle_of(samples[size_t(a)].tangent, samples[size_t(b)].tangent);
            on[size_t(i)] = angle / arc > 0.006666667f;
        }
    });
    return std::vector<bool>(on.begin(), on.end());
}

std::vector<bool> smooth_mask(const std::vector<bool>& mask, bool closed, float step) {
    const size_t n = mask.size();
    if (n == 0) return {};
    std::vector<bool> m(mask.begin(), closed ? mask.end() - 1 : mask.end());
    const int64_t len = int64_t(m.size());

    // Short runs go.
    const int64_t min_run = sample_count(10.0f / step);
    const auto first_false = std::find(m.begin(), m.end(), false);
    if (first_false != m.end()) {
        const int64_t start = closed ? int64_t(first_false - m.begin()) : 0;
        int64_t run_start = 0, run = 0;
        // note: start and run_start lie in 0 .. len - 1 and a run is at most
        // len long, so every index wraps at most once.
        auto wrap = [len](int64_t i) { return i < len ? i : i - len; };
        auto flush = [&] {
            if (run > 0 && run < min_run)
                for (int64_t k = 0; k < run; ++k) m[size_t(wrap(run_start + k))] = false;
            run = 0;
        };
        for (int64_t q = 0; q < len; ++q) {
            const int64_t i = wrap(start + q);
            if (m[size_t(i)]) {
                if (run == 0) run_start = i;
                ++run;
            } else {
                flush();
            }
        }
        flush();
    }

    // Widening by r on each side, through prefix counts of the on entries.
    const int64_t r = sample_count(5.0f / step);
    std::vector<bool> out(size_t(len), false);
    if (r >= 0 && len > 0) {
        std::vector<int64_t> pre(size_t(len) + 1, 0);
        for (int64_t i = 0; i < len; ++i) pre[size_t(i) + 1] = pre[size_t(i)] + (m[size_t(i)] ? 1 : 0);
        auto on_in = [&](int64_t lo, int64_t hi) { return pre[size_t(hi) + 1] - pre[size_t(lo)] > 0; };
        for (int64_t i = 0; i < len; ++i) {
            bool any;
            if (!closed) {
                any = on_in(std::max<int64_t>(i - r, 0), std::min(i + r, len - 1));
            } else if (2 * r + 1 >= len) {
                any = pre[size_t(len)] > 0;
            } else {
                const int64_t lo = i - r, hi = i + r;
                if (lo < 0)
                    any = on_in(lo + len, len - 1) || on_in(0, hi);
                else if (hi >= len)
                    any = on_in(lo, len - 1) || on_in(0, hi - len);
                else
                    any = on_in(lo, hi);
            }
            out[size_t(i)] = any;
        }
    }
    if (closed) out.push_back(out.empty() ? false : bool(out[0]));
    return out;
}

std::vector<float> taper_runs(const std::vector<bool>& mask, bool closed, float step, float length) {
    const size_t n = mask.size();
    auto weight = [&](int64_t count) { return ease(float(count) * step / length); };
    if (!closed) {
        std::vector<int64_t> fwd(n), bwd(n);
        int64_t c = 0;
        for (size_t i = 0; i < n; ++i) fwd[i] = c = mask[i] ? c + 1 : 0;
        c = 0;
        for (size_t i = n; i-- > 0;) bwd[i] = c = mask[i] ? c + 1 : 0;
        std::vector<float> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = weight(std::min(fwd[i], bwd[i]));
        return out;
    }
    if (n <= 1) return std::vector<float>(n, 0.0f);
    const size_t t = n - 1;
    std::vector<float> out;
    if (std::all_of(mask.begin(), mask.begin() + ptrdiff_t(t), [](bool b) { return b; })) {
        out.assign(t, 1.0f);
    } else {
        // Twice round the loop: after the first false every counter is exact.
        constexpr int64_t kFar = std::numeric_limits<int64_t>::max() / 2;
        std::vector<int64_t> fwd(t), bwd(t);
        int64_t c = kFar;
        // note: the loop runs twice, so q % t is q or q - t.
        for (size_t q = 0; q < 2 * t; ++q) {
            const size_t i = q < t ? q : q - t;
            fwd[i] = c = mask[i] ? c + 1 : 0;
        }
        c = kFar;
        for (size_t q = 2 * t; q-- > 0;) {
            const size_t i = q < t ? q : q - t;
            bwd[i] = c = mask[i] ? c + 1 : 0;
        }
        out.resize(t);
        for (size_t i = 0; i < t; ++i) out[i] = weight(std::min(fwd[i], bwd[i]));
    }
    out.push_back(out[0]);
    return out;
}

std::vector<Limits> reach_limits(const std::vector<road::Sample>& samples, bool closed) {
    std::vector<Limits> out(samples.size());
    reach_limits(samples, closed, 0, samples.size(), out);
    return out;
}

namespace {

// note: where a tight bend's inside gathers the ends of the samples before
// its apex and after it on one line, the two fans of pieces, each cut at its
// own sample's limit, meet there only to within a few centimetres and leave
// a crack of bare ground between them (deep enough to catch a wheel); cut a
// little farther out, they overlap instead.
constexpr float kFoldOverlap = 0.1f;  // metres

}  // namespace

void reach_limits(const std::vector<road::Sample>& samples, bool closed, size_t first, size_t last,
                  std::vector<Limits>& out) {
    const size_t n = samples.size();
    assert(out.size() >= n);
    last = std::min({last, n, out.size()});
    for (size_t i = first; i < last; ++i) out[i] = Limits{};
    if (n <= 2) return;
    const float step = step_of(samples);
    const int64_t ni = int64_t(n);
    for (int64_t i = int64_t(first); i < int64_t(last); ++i) {
        int64_t a, b;
        float arc;
        if (closed) {
            a = num::rem_euclid(i - 3, ni - 1);
            b = num::rem_euclid(i + 3, ni - 1);
            arc = 6.0f * step;
        } else {
            a = num::clamp<int64_t>(i - 3, 0, ni - 1);
            b = num::clamp<int64_t>(i + 3, 0, ni - 1);
            arc = samples[size_t(b)].s - samples[size_t(a)].s;
        }
        if (!(arc > 0)) continue;
        const road::Sample& sa = samples[size_t(a)];
        const road::Sample& sb = samples[size_t(b)];
        const float angle = angle_of(sa.tangent, sb.tangent);
        if (!(angle >= 1e-6f)) continue;
        const float r = 0.75f * arc / angle + kFoldOverlap;
        if (num::dot(sb.tangent, sa.side) > 0)
            out[size_t(i)].left = r;
        else
            out[size_t(i)].right = r;
    }
}

namespace {

// How far out along a sample's side ray (from the centreline) the ground lies
// as near the other road's edge as this road's own: the point of the ray
// whose distance to this edge, x - hw, equals its distance to the edge of
// the other road's disc of half width `half` round its sample, which lies at
// squared distance d2 and lateral offset lat (on this side) from this one;
// c = hw - half. Where the other sample lies straight beside, this is the
// midpoint of the two edges, (dist + c) / 2; an oblique one lies farther out
// (never nearer), so that the pieces of two roads that part at an angle meet
// on one line instead of each stopping short of it. None (kUnlimited) when
// the other disc never comes nearer than this road's edge along the ray.
float medial(float d2, float lat, float c) {
    if (!(lat > c)) return kUnlimited;
    return (d2 - c * c) / (2.0f * (lat - c));
}

constexpr float kSeamOverlap = 0.02f;  // metres
// Where the edge of a third stretch of road comes within kCornerNear of a
// seam (three seams meeting at a point), the pieces overlap there by up to
// kCornerOverlap more: each is cut along its own seam with straight edges
// between samples, and at such a point the three straight edges cut the
// corner, leaving a sliver of bare ground between them.
constexpr float kCornerNear = 1.0f;         // metres
constexpr float kCornerOverlap = 0.25f;     // metres
constexpr float kBlendM = 5.0f;             // metres of edge distance over which a plane's weight fades
constexpr float kBlendReach = 40.0f;        // metres beyond the edge within which seam heights blend
constexpr float kNearHeight = 3.0f;         // metres: roads farther apart in height do not meet
constexpr float kBlendSearchMax = 1000.0f;  // metres: the farthest a seam's height is looked for

int32_t cell(float v) {
    return num::floor_to<int32_t>(v / 20.0f);
}

struct Point {
    int32_t kz, kx;  // 20 m cell
};

struct Flat {
    float x, z, y, half, s;
    bool own;
};

// A sample's limits and the points that set them (an index into the
// points, or none).
struct Found {
    Limits lim;
    uint32_t left = UINT32_MAX, right = UINT32_MAX;
};

// A point's banked road plane: unit side and travel directions in the ground
// plane and the rise per metre along each.
struct PointPlane {
    float ux = 0, uz = 0, slope = 0, tx = 0, tz = 0, grade = 0;
};

PointPlane plane_of(const road::Sample& e) {
    PointPlane out;
    const float m = num::length(Vec2{e.side.x, e.side.z}), mt = num::length(Vec2{e.tangent.x, e.tangent.z});
    if (m > 1e-6f) out.ux = e.side.x / m, out.uz = e.side.z / m, out.slope = e.side.y / m;
    if (mt > 1e-6f) out.tx = e.tangent.x / mt, out.tz = e.tangent.z / mt, out.grade = e.tangent.y / mt;
    return out;
}

// A run of consecutive samples that share their gathered cells (below).
struct Run {
    size_t first, last;  // samples first .. last - 1
    float reach, cos_turn;
    bool gather;  // false: a single sample with all_near or culled
};

struct Cells {
    std::vector<float> x0, x1, z0, z1, near;  // widened boxes; metres from the run's first sample
    std::vector<uint32_t> b, e;               // their points in pts
    std::vector<uint8_t> keep;
    void clear() {
        for (auto* v : {&x0, &x1, &z0, &z1, &near}) v->clear();
        b.clear();
        e.clear();
    }
};

// The gathered cells, as they stand for the current run.
struct Gathered {
    Cells run, sorted;
    std::vector<uint32_t> order_of;
    float reach = 0;
};

}  // namespace

// note: every point within 120 m counts and the result is a minimum, so
// the visiting order does not matter. The points are grouped by 20 m cell
// (z key, then x key), so the 13 cells of one row of the neighbourhood are
// one contiguous range: found through a dense table over the cells when
// the roads' bounding box is small enough, else by binary search.
struct Clearance::Index {
    const std::vector<road::Sample>* samples = nullptr;
    bool closed = false;
    float total = 0;  // arc length of the last sample
    // The points in cell order (input order within a cell), as flat arrays,
    // and the same points' x, z and y apart, for the first pass of a visit.
    std::vector<Flat> pts;
    std::vector<PointPlane> planes;  // each point's road plane, as pts
    std::vector<float> xs, zs, ys;
    std::vector<Point> sorted_keys;  // sparse: the points' cells
    std::vector<uint32_t> start;     // dense: first point of each cell, row-major, plus the end
    int64_t x_min = 0, x_max = 0, z_min = 0, z_max = 0, nx = 0;
    bool dense = false, cull = false;
    // Culling: per row, the columns (from x_min) of the cells holding points,
    // in order; row r's run from filled_at[r] to filled_at[r + 1].
    std::vector<uint32_t> filled, filled_at;
    float max_half = 0;  // the largest half width of any point
    std::vector<Run> runs;
};

namespace {

// Whether a point at (x, z) may lie within 120 m of some point in the box
// x0 .. x1, z0 .. z1, widened by 121 m, worked out in double so that no
// rounding leaves out a point that could. A coordinate that is not a number
// keeps the point.
struct Reach {
    double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, z0 = x0, z1 = -x0;
    bool keeps(float x, float z) const {
        constexpr double kMargin = 121.0;
        return !(double(x) < x0 - kMargin) && !(double(x) > x1 + kMargin) && !(double(z) < z0 - kMargin) &&
               !(double(z) > z1 + kMargin);
    }
};

// Every point (this road's samples, then the others') sorted into its cell,
// and the cells' tables; `ix` holds the samples already.
// note: a point of another road farther than 121 m across or along from the
// box of this road's samples is never within 120 m of one, so it can lower
// no limit and is left out. A road beside a long one indexes only the part
// of it that comes near.
void index_points(Clearance::Index& ix, const std::vector<road::Sample>& samples,
                  std::span<const std::span<const road::Sample>> others) {
    const size_t n = samples.size();
    Reach reach;
    for (const road::Sample& smp : samples) {
        if (!std::isnan(smp.pos.x)) {
            reach.x0 = std::min(reach.x0, double(smp.pos.x));
            reach.x1 = std::max(reach.x1, double(smp.pos.x));
        }
        if (!std::isnan(smp.pos.z)) {
            reach.z0 = std::min(reach.z0, double(smp.pos.z));
            reach.z1 = std::max(reach.z1, double(smp.pos.z));
        }
    }
    size_t count = n;
    for (const auto& o : others)
        for (const road::Sample& smp : o) count += reach.keeps(smp.pos.x, smp.pos.z);
    // Every point in input order: this road's samples, then the others' kept.
    auto each = [&](auto&& f) {
        size_t i = 0;
        for (const road::Sample& smp : samples) f(smp, i++);
        for (const auto& o : others)
            for (const road::Sample& smp : o)
                if (reach.keeps(smp.pos.x, smp.pos.z)) f(smp, i++);
    };
    std::vector<Point> keys;
    keys.reserve(count);
    each([&](const road::Sample& smp, size_t) { keys.push_back({cell(smp.pos.z), cell(smp.pos.x)}); });
    int64_t& x_min = ix.x_min;
    int64_t& x_max = ix.x_max;
    int64_t& z_min = ix.z_min;
    int64_t& z_max = ix.z_max;
    x_min = x_max = keys[0].kx;
    z_min = z_max = keys[0].kz;
    for (const Point& k : keys) {
        x_min = std::min<int64_t>(x_min, k.kx);
        x_max = std::max<int64_t>(x_max, k.kx);
        z_min = std::min<int64_t>(z_min, k.kz);
        z_max = std::max<int64_t>(z_max, k.kz);
    }
    const int64_t nx = ix.nx = x_max - x_min + 1, nz = z_max - z_min + 1;
    const bool dense = ix.dense = nx * nz <= int64_t(8 * count + 4096);  // no overflow: each span < 2^33

    // The points in cell order: a counting sort into a dense table over the
    // cells, else a stable sort.
    std::vector<Flat>& pts = ix.pts;
    std::vector<float>&xs = ix.xs, &zs = ix.zs, &ys = ix.ys;
    pts.resize(count);
    ix.planes.resize(count);
    xs.resize(count);
    zs.resize(count);
    ys.resize(count);
    std::vector<Point>& sorted_keys = ix.sorted_keys;
    std::vector<uint32_t>& start = ix.start;
    auto put_at = [&](size_t q, const road::Sample& e, size_t i) {
        pts[q] = {e.pos.x, e.pos.z, e.pos.y, e.width / 2.0f, e.s, i < n};
        ix.planes[q] = plane_of(e);
        xs[q] = e.pos.x;
        zs[q] = e.pos.z;
        ys[q] = e.pos.y;
    };
    if (dense) {
        start.assign(size_t(nx * nz) + 1, 0);
        auto slot = [&](const Point& k) { return size_t((k.kz - z_min) * nx + (k.kx - x_min)); };
        for (const Point& k : keys) ++start[slot(k) + 1];
        for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        each([&](const road::Sample& e, size_t i) { put_at(fill[slot(keys[i])]++, e, i); });
    } else {
        std::vector<const road::Sample*> from;
        from.reserve(count);
        each([&](const road::Sample& e, size_t) { from.push_back(&e); });
        std::vector<size_t> order(count);
        for (size_t i = 0; i < count; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return keys[a].kz < keys[b].kz || (keys[a].kz == keys[b].kz && keys[a].kx < keys[b].kx);
        });
        sorted_keys.resize(count);
        for (size_t q = 0; q < count; ++q) {
            put_at(q, *from[order[q]], order[q]);
            sorted_keys[q] = keys[order[q]];
        }
    }
    // Cell boxes are trusted only where the keys are far from saturation.
    constexpr int64_t kBoxed = int64_t(1) << 16;
    const bool cull = ix.cull =
        dense && x_min > -kBoxed && x_max < kBoxed && z_min > -kBoxed && z_max < kBoxed;
    std::vector<uint32_t>&filled = ix.filled, &filled_at = ix.filled_at;
    if (cull) {
        filled_at.reserve(size_t(nz) + 1);
        filled_at.push_back(0);
        for (int64_t r = 0; r < nz; ++r) {
            const size_t base = size_t(r * nx);
            for (int64_t c = 0; c < nx; ++c)
                if (start[base + size_t(c)] != start[base + size_t(c) + 1]) filled.push_back(uint32_t(c));
            filled_at.push_back(uint32_t(filled.size()));
        }
    }
    for (const Flat& pt : pts) ix.max_half = std::fmax(ix.max_half, pt.half);
}

// The runs of samples that gather their cells together, for an index that
// culls cells.
std::vector<Run> gathering_runs(const std::vector<road::Sample>& samples) {
    // note: consecutive samples share their cells. A run of samples within
    // kRunReach of its first gathers the filled cells within 120 m of any of
    // them once, nearest first; each sample then culls that list as `culled`
    // (in fill) does, branch-free over flat arrays, and skips cells beyond its
    // limits' reach.
    constexpr size_t kRunMax = 16;
    constexpr float kRunReach = 12.0f;          // metres
    constexpr float kRunTurnCos = 0.99026807f;  // cos(8 degrees)
    // The runs, in order: where one starts depends on where the one before
    // it ended. How a run's samples get their limits depends on nothing else.
    std::vector<Run> runs;
    const size_t n = samples.size();
    for (size_t i = 0; i < n;) {
        const Vec2 c = num::xz(samples[i].pos);
        if (!std::isfinite(c.x) || !std::isfinite(c.z)) {
            runs.push_back({i, i + 1, 0, 1, false});
            ++i;
            continue;
        }
        const Vec2 t0 = num::normalize_or_zero(Vec2{samples[i].tangent.x, samples[i].tangent.z});
        size_t j = i + 1;
        float reach = 0, cos_turn = 1;
        for (; j < n && j - i < kRunMax && t0 != Vec2{}; ++j) {
            const Vec2 t = num::normalize_or_zero(Vec2{samples[j].tangent.x, samples[j].tangent.z});
            const float d = num::distance(num::xz(samples[j].pos), c), ct = num::dot(t, t0);
            if (!(d <= kRunReach) || !(ct >= kRunTurnCos)) break;
            reach = std::max(reach, d);
            cos_turn = std::min(cos_turn, ct);
        }
        runs.push_back({i, j, reach, cos_turn, true});
        i = j;
    }
    return runs;
}

}  // namespace

Clearance::Clearance(const std::vector<road::Sample>& samples,
                     std::span<const std::span<const road::Sample>> others, bool closed)
    : index_(std::make_unique<Index>()) {
    Index& ix = *index_;
    ix.samples = &samples;
    ix.closed = closed;
    const size_t n = samples.size();
    if (n == 0) return;
    ix.total = samples.back().s;
    // note: the runs read only this road's samples, so they are found beside
    // the index of points; an index that culls no cells takes every sample
    // alone instead.
    workers::for_each(2, n >= 4096 ? 2 : 1, [&](size_t job, size_t) {
        if (job == 0)
            index_points(ix, samples, others);
        else
            ix.runs = gathering_runs(samples);
    });
    if (!ix.cull) {
        ix.runs.clear();
        for (size_t i = 0; i < n; ++i) ix.runs.push_back({i, i + 1, 0, 1, false});
    }
}

Clearance::~Clearance() = default;

const std::vector<road::Sample>& Clearance::samples() const {
    return *index_->samples;
}

bool Clearance::closed() const {
    return index_->closed;
}

void Clearance::fill(size_t first, size_t last, std::vector<Limits>& out) const {
    fill_into(first, last, out, nullptr);
}

// note: a side whose clearance hovers just past joining (see verge_end)
// for a few metres between stretches that join would leave a strip of bare
// ground too narrow for the terrain's nodes to follow between its verge and
// the road beside it; within kBridgeM of joining samples on both sides it
// joins as they do. A run that is longer, or ends where the side stops
// reaching out, keeps its verge reaching part way.
constexpr float kBridgeM = 16.0f;  // metres along the road either way

void Clearance::fill(size_t first, size_t last, std::vector<Limits>& out, std::vector<Rises>& rises,
                     const std::vector<Sides>& sides, bool kerbs) const {
    const std::vector<road::Sample>& samples = *index_->samples;
    const size_t n = samples.size();
    assert(out.size() >= n && rises.size() >= n && sides.size() >= n);
    last = std::min({last, n, out.size(), rises.size(), sides.size()});
    if (first >= last) return;
    const bool closed = index_->closed;
    const float total = index_->total;
    auto apart = [&](size_t i, size_t j) {
        const float d = std::fabs(samples[i].s - samples[j].s);
        return closed ? std::fmin(d, total - d) : d;
    };
    // Steps from sample i along the road (back or ahead) while within
    // kBridgeM of it, calling fn(j) until it returns false.
    auto walk = [&](size_t i, bool back, auto&& fn) {
        size_t j = i;
        for (size_t step = 1; step < n; ++step) {
            if (!closed && (back ? j == 0 : j + 1 == n)) return;
            j = back ? (j == 0 ? n - 1 : j - 1) : (j + 1 == n ? 0 : j + 1);
            if (j == i || !(apart(i, j) <= kBridgeM) || !fn(j)) return;
        }
    };
    // note: the lists are the thread's own and kept from call to call, since
    // a road is filled in many short ranges; only the entries of the samples
    // needed are written and read, and `need` is cleared again at the end.
    struct Scratch {
        std::vector<uint8_t> need;
        std::vector<size_t> needed;
        std::vector<Limits> lims, reach;
        std::vector<Rises> raw;
    };
    thread_local Scratch sc;
    if (sc.need.size() < n) {
        sc.need.resize(n, 0);
        sc.lims.resize(n);
        sc.reach.resize(n);
        sc.raw.resize(n);
    }
    std::vector<uint8_t>& need = sc.need;
    std::vector<Limits>&lims = sc.lims, &reach = sc.reach;
    std::vector<Rises>& raw = sc.raw;
    sc.needed.clear();
    // note: cleared however the call ends, so that no later call reads an
    // entry it did not fill.
    struct Clear {
        Scratch& sc;
        ~Clear() {
            for (size_t j : sc.needed) sc.need[j] = 0;
        }
    } clear{sc};
    auto mark = [&](size_t j) {
        if (!need[j]) sc.needed.push_back(j);
        need[j] = 1;
        return true;
    };
    for (size_t i = first; i < last; ++i) {
        mark(i);
        for (const bool back : {true, false}) walk(i, back, mark);
    }
    std::sort(sc.needed.begin(), sc.needed.end());
    for (size_t k = 0; k < sc.needed.size();) {
        const size_t a = sc.needed[k];
        size_t b = a + 1;
        while (++k < sc.needed.size() && sc.needed[k] == b) ++b;
        fill_into(a, b, lims, &raw);
        reach_limits(samples, closed, a, b, reach);
    }
    auto state = [&](size_t j, int side) {
        return join_state(sides[j].at(side), kerbs, samples[j].width / 2.0f, lims[j].at(side),
                          reach[j].at(side));
    };
    for (size_t i = first; i < last; ++i) {
        out[i] = lims[i];
        Rises r = raw[i];
        for (int side : {0, 1}) {
            if (state(i, side) != 1) continue;
            bool joins[2] = {false, false};
            for (const bool back : {true, false})
                walk(i, back, [&](size_t j) {
                    const int st = state(j, side);
                    joins[back] = st == 2;
                    return st == 1;
                });
            (side == 0 ? r.bridged_left : r.bridged_right) = joins[0] && joins[1];
        }
        rises[i] = r;
    }
}

void Clearance::fill_into(size_t first, size_t last, std::vector<Limits>& out,
                          std::vector<Rises>* rises) const {
    const Index& ix = *index_;
    const std::vector<road::Sample>& samples = *ix.samples;
    const size_t n = samples.size();
    assert(out.size() >= n);
    assert(!rises || rises->size() >= n);
    last = std::min({last, n, out.size()});
    if (rises) last = std::min(last, rises->size());
    if (first >= last) return;
    const bool closed = ix.closed, dense = ix.dense, cull = ix.cull;
    const float total = ix.total;
    const std::vector<Flat>& pts = ix.pts;
    const std::vector<float>&xs = ix.xs, &zs = ix.zs, &ys = ix.ys;
    const std::vector<Point>& sorted_keys = ix.sorted_keys;
    const std::vector<uint32_t>&start = ix.start, &filled = ix.filled, &filled_at = ix.filled_at;
    const int64_t x_min = ix.x_min, x_max = ix.x_max, z_min = ix.z_min, z_max = ix.z_max, nx = ix.nx;
    // The points of cells x_lo .. x_hi of one row, as a range of pts.
    auto row_range = [&](int64_t row, int64_t x_lo, int64_t x_hi) -> std::pair<size_t, size_t> {
        if (dense) {
            if (row < z_min || row > z_max) return {0, 0};
            x_lo = std::max(x_lo, x_min);
            x_hi = std::min(x_hi, x_max);
            if (x_lo > x_hi) return {0, 0};
            const size_t base = size_t((row - z_min) * nx);
            return {start[base + size_t(x_lo - x_min)], start[base + size_t(x_hi - x_min) + 1]};
        }
        auto less = [](const Point& a, int64_t kz, int64_t kx) {
            return a.kz < kz || (a.kz == kz && a.kx < kx);
        };
        const auto lo = std::lower_bound(sorted_keys.begin(), sorted_keys.end(), 0,
                                         [&](const Point& k, int) { return less(k, row, x_lo); });
        const auto hi = std::lower_bound(lo, sorted_keys.end(), 0,
                                         [&](const Point& k, int) { return less(k, row, x_hi + 1); });
        return {size_t(lo - sorted_keys.begin()), size_t(hi - sorted_keys.begin())};
    };

    // note: a point lowers a limit only when its room (at least
    // (dist + hw - half) / 2, see `medial`) is below it: farther than 2 limit - hw + the largest half width
    // (+ 1 m against rounding) it cannot, so once a side has a limit the first pass drops such points.
    // Visiting near cells first makes that bite early; the order of visits does not change a minimum.
    auto reach2 = [max_half = ix.max_half](float limit, float hw) {
        const float b = 2.0f * limit - hw + max_half + 1.0f;
        if (!(b == b) || b == kUnlimited) return kUnlimited;  // NaN or no limit: keep every point
        return b <= 0 ? -1.0f : b * b;
    };

    // The limits of sample i from the points that `ranges(visit)` offers: it
    // calls visit(b, e) for ranges of pts that hold every point that may
    // qualify (more do no harm: each point is tested in full).
    auto limits_of = [&](size_t i, auto&& ranges) {
        const road::Sample& smp = samples[i];
        const Vec2 p = num::xz(smp.pos);
        const Vec2 t2 = num::normalize_or_zero(Vec2{smp.tangent.x, smp.tangent.z});
        const Vec2 s2 = num::normalize_or_zero(Vec2{smp.side.x, smp.side.z});
        const float hw = smp.width / 2.0f;
        Found found;
        Limits& lim = found.lim;
        // note: a visit runs in blocks of 64 points. A first pass without
        // branches marks the points that pass the cheap rejections below,
        // worked out the same way, as the bits of one word; only those go on.
        constexpr size_t kBlock = 64;
        const float px = p.x, pz = p.z, py = smp.pos.y, tx = t2.x, tz = t2.z;
        auto visit_block = [&](size_t b, size_t e) {
            uint64_t mask = first_pass(xs.data() + b, zs.data() + b, ys.data() + b, e - b, px, pz, py, tx, tz,
                                       s2.x, s2.z, reach2(lim.left, hw), reach2(lim.right, hw));
            // note: no branches on the points from here either; a point the
            // tests reject offers kUnlimited, which never lowers a limit.
            for (; mask != 0; mask &= mask - 1) {
                const uint32_t at = uint32_t(b + size_t(std::countr_zero(mask)));
                const Flat& pt = pts[at];
                const Vec2 d{pt.x - p.x, pt.z - p.z};
                const float d2 = num::dot(d, d);
                const float along = num::dot(d, t2);
                const float dist = std::sqrt(d2);
                bool ok = !(dist > 120.0f) & !(dist < 0.001f);
                float ds = std::fabs(pt.s - smp.s);
                if (closed) {
                    // note: as std::fmin for the test below (a NaN gives
                    // way to the other value; signed zeros do not matter).
                    const float other = total - ds;
                    ds = other < ds ? other : ds;
                }
                ok = ok & !(pt.own & (ds < dist + 2.0f));
                ok = ok & !(std::fabs(along) > dist * 0.70710677f);
                const float lat = num::dot(d, s2);
                const float room = medial(d2, std::fabs(lat), hw - pt.half);
                const bool left = lat > 0;
                const float to_left = (ok & left) ? room : kUnlimited;
                const float to_right = (ok & !left) ? room : kUnlimited;
                found.left = to_left < lim.left ? at : found.left;
                found.right = to_right < lim.right ? at : found.right;
                lim.left = to_left < lim.left ? to_left : lim.left;
                lim.right = to_right < lim.right ? to_right : lim.right;
            }
        };
        auto visit = [&](size_t b, size_t e) {
            for (size_t q = b; q < e; q += kBlock) visit_block(q, std::min(e, q + kBlock));
        };
        ranges(std::as_const(lim), visit);
        return found;
    };

    // The height of point k's road plane at p.
    auto plane_at = [&](size_t k, Vec3 p) {
        const Flat& e = pts[k];
        const PointPlane& pl = ix.planes[k];
        const float dx = p.x - e.x, dz = p.z - e.z;
        return e.y + (dx * pl.ux + dz * pl.uz) * pl.slope + (dx * pl.tx + dz * pl.tz) * pl.grade;
    };
    // note: the height where verges meet is a matter of the place alone, so
    // that every road that meets there finds the same: the planes of the
    // points whose edges come nearest (this road's and the others' alike),
    // each weighed by how little farther than the nearest edge its edge
    // lies, out to kBlendM. Between two roads that is half way between
    // their planes; where a third comes as near (three roads side by side,
    // where their seams meet), its plane blends in, so that the seams'
    // heights run into one another instead of stepping. Seams farther than
    // kBlendReach from the road (which only the ground beyond its pieces
    // meets) take the half way to the plane of the point that set them.
    std::vector<std::pair<float, uint32_t>> near_edges;  // (edge distance, point), reused
    auto seam_height = [&](Vec3 p, float edge, float& height) {
        if (!(edge >= 0) || !(edge <= kBlendReach)) return false;
        // note: this road's sample sets edge (its edge distance), so the
        // nearest edge is at most that far and every point that weighs
        // lies within `r`: the same points whichever road asks.
        const float r = edge + kBlendM + ix.max_half + 1.0f, far = edge + kBlendM;
        if (!(r <= kBlendSearchMax)) return false;  // absurd widths: no search over endless cells
        near_edges.clear();
        float nearest = kUnlimited;
        for (int64_t row = cell(p.z - r); row <= cell(p.z + r); ++row) {
            const auto [b, e] = row_range(row, cell(p.x - r), cell(p.x + r));
            for (size_t k = b; k < e; ++k) {
                if (!(std::fabs(ys[k] - p.y) <= kNearHeight)) continue;
                const float dx = xs[k] - p.x, dz = zs[k] - p.z;
                const float to_edge = std::sqrt(dx * dx + dz * dz) - pts[k].half;
                if (!(to_edge <= far)) continue;
                nearest = std::fmin(nearest, to_edge);
                near_edges.push_back({to_edge, uint32_t(k)});
            }
        }
        if (!std::isfinite(nearest)) return false;
        double sum = 0, weight = 0;
        for (const auto& [to_edge, k] : near_edges) {
            const float w = 1.0f - (to_edge - nearest) / kBlendM;
            if (!(w > 0)) continue;
            sum += double(w) * double(plane_at(k, p));
            weight += double(w);
        }
        if (!(weight > 0)) return false;
        height = float(sum / weight);
        return std::isfinite(height);
    };

    // How much more the pieces of sample i overlap at the seam whose medial
    // point is m, with edge its edge distance there and `at` the point that
    // set it: kCornerOverlap where the edge of a third stretch (neither the
    // sample's own nor the limiting point's) lies as near as the two that
    // meet there, none from kCornerNear farther.
    auto corner = [&](size_t i, Vec3 m, float edge, uint32_t at) {
        if (!(edge >= 0) || !(edge <= kBlendReach)) return 0.0f;
        const float r = edge + kCornerNear + ix.max_half + 1.0f;
        if (!(r <= kBlendSearchMax)) return 0.0f;  // absurd widths: no search over endless cells
        const road::Sample& smp = samples[i];
        const Flat& by = pts[at];
        // note: along its stretch the limiting point's neighbours' edges
        // stay within kCornerNear of m for about this far at most.
        const float along = 2.0f * (edge + by.half + kCornerNear) + 2.0f;
        float third = kUnlimited;
        for (int64_t row = cell(m.z - r); row <= cell(m.z + r); ++row) {
            const auto [b, e] = row_range(row, cell(m.x - r), cell(m.x + r));
            for (size_t k = b; k < e; ++k) {
                if (!(std::fabs(ys[k] - m.y) <= kNearHeight)) continue;
                const Flat& q = pts[k];
                const float dx = xs[k] - m.x, dz = zs[k] - m.z;
                const float dist = std::sqrt(dx * dx + dz * dz);
                auto apart = [&](float a, float b2) {
                    const float d = std::fabs(a - b2);
                    return closed && q.own ? std::fmin(d, total - d) : d;
                };
                if (q.own && apart(q.s, smp.s) < dist + 2.0f) continue;
                if (q.own == by.own && apart(q.s, by.s) < along) continue;
                third = std::fmin(third, dist - q.half);
            }
        }
        const float near = (third - edge) / kCornerNear;
        return near < 1.0f ? kCornerOverlap * num::clamp(1.0f - near, 0.0f, 1.0f) : 0.0f;
    };

    // Sample i's limits into out, and its rises: the medial line lies at the
    // limit across the ground; along the sample's banked side vector it lies
    // 1 / |side across| as far, which is where the profile is clamped. The
    // pieces reach kSeamOverlap beyond it, so that the pieces of two roads
    // overlap there rather than leave a crack where their sampled edges part,
    // and more where three seams meet (`corner`).
    auto put = [&](size_t i, const Found& f) {
        const road::Sample& smp = samples[i];
        const float m = num::length(Vec2{smp.side.x, smp.side.z});
        const float to_profile = m >= 0.5f ? 1.0f / m : 1.0f;
        Limits lim = f.lim;
        for (int side : {0, 1}) {
            const uint32_t at = side == 0 ? f.left : f.right;
            float& l = side == 0 ? lim.left : lim.right;
            float extra = 0;
            if (at < pts.size() && std::isfinite(l)) {
                const float xm = l * to_profile;
                const Vec3 medial = smp.pos + smp.side * (side == 0 ? xm : -xm);
                const float edge = num::length(num::xz(medial - smp.pos)) - smp.width / 2.0f;
                extra = corner(i, medial, edge, at);
            }
            l = l * to_profile + kSeamOverlap + extra;
        }
        out[i] = lim;
        if (!rises) return;
        Rises r;
        for (int side : {0, 1}) {
            const uint32_t at = side == 0 ? f.left : f.right;
            const float x = lim.at(side);
            if (at >= pts.size() || !std::isfinite(x) || !(smp.up.y > 0.2f)) continue;
            const float sx = side == 0 ? x : -x;
            const Vec3 seam = smp.pos + smp.side * sx;
            // note: the height is found on the medial line itself, which
            // both roads' pieces overlap, so that both find it at one place.
            const float xm = f.lim.at(side) * to_profile;
            const Vec3 medial = smp.pos + smp.side * (side == 0 ? xm : -xm);
            const float edge = num::length(num::xz(medial - smp.pos)) - smp.width / 2.0f;
            float height = 0;
            const float rise = seam_height(medial, edge, height)
                                   ? (height - medial.y) / smp.up.y
                                   : (plane_at(at, seam) - seam.y) / 2.0f / smp.up.y;
            if (std::isfinite(rise)) (side == 0 ? r.left : r.right) = rise;
        }
        (*rises)[i] = r;
    };

    // Every cell of the 13 × 13 around sample i, row by row.
    auto all_near = [&](size_t i) {
        return [&, i](const Limits&, auto& visit) {
            const int64_t kx = cell(samples[i].pos.x), kz = cell(samples[i].pos.z);
            for (int64_t row = kz - 6; row <= kz + 6; ++row) {
                const auto [b, e] = row_range(row, kx - 6, kx + 6);
                visit(b, e);
            }
        };
    };
    // The filled cells around sample i that may hold a point within 120 m
    // and within 45 degrees of square: whole cells go when they lie beyond
    // 120 m or wholly ahead of or behind the sample (with a margin); the
    // boxes are widened by 1 m against key rounding.
    auto culled = [&](size_t i) {
        return [&, i](const Limits&, auto& visit) {
            const road::Sample& smp = samples[i];
            const Vec2 p = num::xz(smp.pos);
            const Vec2 t2 = num::normalize_or_zero(Vec2{smp.tangent.x, smp.tangent.z});
            const Vec2 n2{-t2.z, t2.x};
            const int64_t kx = cell(p.x), kz = cell(p.z);
            auto ahead = [&](float x, float z) {
                const Vec2 d{x - p.x, z - p.z};
                const float a = num::dot(d, t2), c = std::fabs(num::dot(d, n2));
                return a > 1.01f * c + 0.01f ? 1 : (-a > 1.01f * c + 0.01f ? -1 : 0);
            };
            for (int64_t row = std::max(kz - 6, z_min); row <= std::min(kz + 6, z_max); ++row) {
                const float z0 = float(row) * 20.0f - 1.0f, z1 = float(row + 1) * 20.0f + 1.0f;
                const int64_t col_lo = std::max(kx - 6, x_min), col_hi = std::min(kx + 6, x_max);
                if (col_lo > col_hi) continue;
                const size_t r = size_t(row - z_min), base = r * size_t(nx);
                const uint32_t* const end = filled.data() + filled_at[r + 1];
                const uint32_t first = uint32_t(col_lo - x_min), last = uint32_t(col_hi - x_min);
                for (const uint32_t* f =
                         std::lower_bound(std::as_const(filled).data() + filled_at[r], end, first);
                     f != end && *f <= last; ++f) {
                    const int64_t col = x_min + int64_t(*f);
                    const size_t c = base + *f;
                    const float x0 = float(col) * 20.0f - 1.0f, x1 = float(col + 1) * 20.0f + 1.0f;
                    const Vec2 near{num::clamp(p.x, x0, x1) - p.x, num::clamp(p.z, z0, z1) - p.z};
                    if (num::dot(near, near) > 14401.0f) continue;
                    const int a = ahead(x0, z0);
                    if (a != 0 && ahead(x1, z0) == a && ahead(x0, z1) == a && ahead(x1, z1) == a) continue;
                    visit(start[c], start[c + 1]);
                }
            }
        };
    };

    auto gathered = [&](Gathered& g, size_t i, const Limits& lim, auto& visit) {
        Cells& run = g.run;
        const road::Sample& smp = samples[i];
        const float px = smp.pos.x, pz = smp.pos.z;
        const Vec2 t2 = num::normalize_or_zero(Vec2{smp.tangent.x, smp.tangent.z});
        const float tx = t2.x, tz = t2.z, nx2 = -t2.z, nz2 = t2.x;
        const size_t m = run.b.size();
        run.keep.resize(m);
        const float* const x0 = run.x0.data();
        const float* const x1 = run.x1.data();
        const float* const z0 = run.z0.data();
        const float* const z1 = run.z1.data();
        uint8_t* const keep = run.keep.data();
        // The same tests as `culled`, worked out the same way.
        auto side_of = [&](float x, float z) {
            const float dx = x - px, dz = z - pz;
            const float a = dx * tx + dz * tz, c = std::fabs(dx * nx2 + dz * nz2);
            return int32_t(a > 1.01f * c + 0.01f) - int32_t(-a > 1.01f * c + 0.01f);
        };
        for (size_t k = 0; k < m; ++k) {
            const float nx = num::clamp(px, x0[k], x1[k]) - px, nz = num::clamp(pz, z0[k], z1[k]) - pz;
            const int32_t a = side_of(x0[k], z0[k]);
            const int32_t wholly = int32_t(a != 0) & int32_t(side_of(x1[k], z0[k]) == a) &
                                   int32_t(side_of(x0[k], z1[k]) == a) & int32_t(side_of(x1[k], z1[k]) == a);
            keep[k] = uint8_t(int32_t(!(nx * nx + nz * nz > 14401.0f)) & (wholly ^ 1));
        }
        const float hw = smp.width / 2.0f;
        for (size_t k = 0; k < m; ++k) {
            if (!keep[k]) continue;
            // A cell farther than either side's reach holds nothing that
            // lowers a limit; the cells come nearest first.
            const float d = run.near[k] - g.reach - 0.01f;
            // note: the larger reach as std::fmax gives it (neither is NaN
            // nor -0), without its library call.
            const float l2 = reach2(lim.left, hw), r2 = reach2(lim.right, hw);
            if (d > 0 && d * d > (l2 < r2 ? r2 : l2)) continue;
            visit(run.b[k], run.e[k]);
        }
    };

    // The samples of run rn from `from` to `to` - 1.
    auto one_run = [&](const Run& rn, size_t from, size_t to, Gathered& g) {
        const size_t i = rn.first, j = rn.last;
        if (!rn.gather) {
            put(i, cull ? limits_of(i, culled(i)) : limits_of(i, all_near(i)));
            return;
        }
        const Vec2 c = num::xz(samples[i].pos);
        const Vec2 t0 = num::normalize_or_zero(Vec2{samples[i].tangent.x, samples[i].tangent.z});
        const float reach = rn.reach, cos_turn = rn.cos_turn;
        const float far = 120.0f + reach + 1.0f;
        // Cells at least 8, 4 or 2 run reaches away (and 2 m beyond the
        // reach) are seen from the first sample within asin(1/8), asin(1/4)
        // or asin(1/2) of where any sample of the run sees them. A point that
        // qualifies for a sample lies within 45 degrees of square to it, so
        // within 45 degrees + the run's turn + that of square to the first
        // sample: a cell wholly outside that (+ 2 degrees) cannot hold one.
        // A run of one sample, or one whose first tangent is flat, culls nothing.
        std::array<std::pair<float, float>, 3> tiers{};  // (least squared distance, cot of the cone)
        if (t0 != Vec2{}) {
            constexpr double kDeg = 3.141592653589793 / 180.0;
            const double turn = std::acos(std::clamp(double(cos_turn), -1.0, 1.0));
            const double asins[3] = {0.12532783, 0.25268026, 0.52359878};  // asin(1/8), asin(1/4), asin(1/2)
            const double factors[3] = {8, 4, 2};
            for (size_t k = 0; k < 3; ++k) {
                const double phi = 45.0 * kDeg + turn + asins[k] + 2.0 * kDeg;
                const double d_min = std::max(factors[k] * double(reach), double(reach) + 2.0);
                tiers[k] = {float(d_min * d_min) * 1.001f, phi < 88.0 * kDeg ? float(std::tan(phi)) : 0.0f};
            }
        }
        const Vec2 n0{-t0.z, t0.x};
        Cells& run = g.run;
        run.clear();
        g.order_of.clear();
        const int64_t row_lo = std::max<int64_t>(cell(c.z - far), z_min),
                      row_hi = std::min<int64_t>(cell(c.z + far), z_max);
        const int64_t col_lo = std::max<int64_t>(cell(c.x - far), x_min),
                      col_hi = std::min<int64_t>(cell(c.x + far), x_max);
        for (int64_t row = row_lo; row <= row_hi && col_lo <= col_hi; ++row) {
            const float z0 = float(row) * 20.0f - 1.0f, z1 = float(row + 1) * 20.0f + 1.0f;
            const size_t r = size_t(row - z_min), base = r * size_t(nx);
            const uint32_t* const end = filled.data() + filled_at[r + 1];
            const uint32_t first = uint32_t(col_lo - x_min), last = uint32_t(col_hi - x_min);
            for (const uint32_t* f =
                     std::lower_bound(std::as_const(filled).data() + filled_at[r], end, first);
                 f != end && *f <= last; ++f) {
                const int64_t col = x_min + int64_t(*f);
                const size_t k = base + *f;
                const float x0 = float(col) * 20.0f - 1.0f, x1 = float(col + 1) * 20.0f + 1.0f;
                const Vec2 near{num::clamp(c.x, x0, x1) - c.x, num::clamp(c.z, z0, z1) - c.z};
                const float near2 = num::dot(near, near);
                if (near2 > far * far) continue;
                float slope = 0;
                for (const auto& [least2, cot] : tiers)
                    if (near2 >= least2) {
                        slope = cot;
                        break;
                    }
                if (slope > 0) {
                    // Wholly ahead (or behind): every corner within the cone.
                    auto side_of = [&](float x, float z) {
                        const Vec2 d{x - c.x, z - c.z};
                        const float a = num::dot(d, t0), q = std::fabs(num::dot(d, n0)) * slope + 0.5f;
                        return a > q ? 1 : (-a > q ? -1 : 0);
                    };
                    const int a = side_of(x0, z0);
                    if (a != 0 && side_of(x1, z0) == a && side_of(x0, z1) == a && side_of(x1, z1) == a)
                        continue;
                }
                run.x0.push_back(x0);
                run.x1.push_back(x1);
                run.z0.push_back(z0);
                run.z1.push_back(z1);
                run.near.push_back(std::sqrt(near2));
                run.b.push_back(start[k]);
                run.e.push_back(start[k + 1]);
            }
        }
        // Nearest first, so that the limits tighten early.
        std::vector<uint32_t>& order_of = g.order_of;
        order_of.resize(run.b.size());
        for (uint32_t k = 0; k < order_of.size(); ++k) order_of[k] = k;
        std::stable_sort(order_of.begin(), order_of.end(),
                         [&](uint32_t a, uint32_t b) { return run.near[a] < run.near[b]; });
        Cells& sorted = g.sorted;
        sorted.clear();
        for (uint32_t k : order_of) {
            sorted.x0.push_back(run.x0[k]);
            sorted.x1.push_back(run.x1[k]);
            sorted.z0.push_back(run.z0[k]);
            sorted.z1.push_back(run.z1[k]);
            sorted.near.push_back(run.near[k]);
            sorted.b.push_back(run.b[k]);
            sorted.e.push_back(run.e[k]);
        }
        std::swap(run, sorted);
        g.reach = reach;
        for (size_t k = std::max(i, from); k < std::min(j, to); ++k)
            put(k, limits_of(k, [&](const Limits& lim, auto& visit) { gathered(g, k, lim, visit); }));
    };

    // The runs that hold samples first .. last - 1.
    Gathered g;
    auto rn = std::upper_bound(ix.runs.begin(), ix.runs.end(), first,
                               [](size_t i, const Run& r) { return i < r.last; });
    for (; rn != ix.runs.end() && rn->first < last; ++rn) one_run(*rn, first, last, g);
}

namespace {

std::vector<Limits> clearance_into(const std::vector<road::Sample>& samples,
                                   std::span<const std::span<const road::Sample>> others, bool closed,
                                   const Ranges& ranges, std::vector<Rises>* rises,
                                   const std::vector<Sides>* sides, bool kerbs) {
    std::vector<Limits> out(samples.size());
    if (rises) rises->assign(samples.size(), Rises{});
    const Clearance c(samples, others, closed);
    std::vector<size_t> at{0};
    for (size_t start : ranges.starts)
        if (start > at.back() && start < samples.size()) at.push_back(start);
    at.push_back(samples.size());
    workers::for_each(at.size() - 1, ranges.threads, [&](size_t k, size_t) {
        if (rises)
            c.fill(at[k], at[k + 1], out, *rises, *sides, kerbs);
        else
            c.fill(at[k], at[k + 1], out);
    });
    return out;
}

}  // namespace

std::vector<Limits> clearance_limits(const std::vector<road::Sample>& samples,
                                     std::span<const std::span<const road::Sample>> others, bool closed,
                                     const Ranges& ranges) {
    return clearance_into(samples, others, closed, ranges, nullptr, nullptr, false);
}

std::vector<Limits> clearance_limits(const std::vector<road::Sample>& samples,
                                     std::span<const std::span<const road::Sample>> others, bool closed,
                                     const Ranges& ranges, std::vector<Rises>& rises,
                                     const std::vector<Sides>& sides, bool kerbs) {
    return clearance_into(samples, others, closed, ranges, &rises, &sides, kerbs);
}

std::vector<float> outer_edges(const doc::Road& road, const std::vector<road::Sample>& samples) {
    return outer_edges(road, samples, sides_along(road, samples));
}

std::vector<float> outer_edges(const doc::Road& road, const std::vector<road::Sample>& samples,
                               const std::vector<Sides>& sides) {
    assert(sides.size() >= samples.size());
    const float least = road.profile.kerbs ? 1.0f : 0.0f;
    std::vector<float> out(std::min(samples.size(), sides.size()));
    workers::for_blocks(out.size(), kBlockSamples, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            auto reach = [&](const doc::Side& s) {
                return std::fmax(s.verge_m, least) + doc::footprint_m(s.barrier);
            };
            // note: fmax keeps the left value when the right is not a number.
            out[i] = std::fmax(reach(sides[i].left), reach(sides[i].right)) + samples[i].width / 2.0f;
        }
    });
    return out;
}

std::vector<std::span<const road::Sample>> others(std::span<const std::vector<road::Sample>> all,
                                                  size_t index) {
    std::vector<std::span<const road::Sample>> out;
    out.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        if (i != index) out.emplace_back(all[i]);
    return out;
}

std::vector<Vec2> limited(std::vector<Vec2> profile, Limits limits) {
    // note: min(max(x, -right), left), never std::clamp: negative widths can
    // cross the limits, and then the left limit wins.
    for (Vec2& p : profile) p.x = num::clamp(p.x, -limits.right, limits.left);
    return profile;
}

}  // namespace section
