// The cross-section plan: per sample, the style and sides to build, where
// kerbs go, and how far side geometry may reach before the inside of a bend
// or another road.
#include "section.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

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
    const std::vector<doc::Style> styles = styles_along(road, samples);
    const size_t n = samples.size();
    const float total = n ? samples.back().s : 0.0f;
    const bool closed = road.closed;

    // Run-off widths (left, right) per sample.
    std::vector<Limits> runoff(n, Limits{0, 0});
    const doc::Runoff* ro = road.profile.runoff ? &*road.profile.runoff : nullptr;
    if (ro && road.kind == doc::RoadKind::Main && n >= 3) {
        const float step = step_of(samples);
        const int64_t pre = sample_count(15.0f / step), post = sample_count(60.0f / step);
        const int64_t ni = int64_t(n), m = closed ? ni - 1 : ni;
        for (const Corner& c : corners(samples, closed)) {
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

    std::vector<Sides> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (on_bridge_top(road.profile, closed, samples[i].s, total)) {
            const doc::Side top{doc::Verge::Runoff, 1.0f, doc::Barrier::Concrete, 3.0f};
            out.push_back({top, top});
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
        out.push_back(sides);
    }
    return out;
}

std::vector<bool> kerb_mask(const std::vector<road::Sample>& samples, bool closed) {
    const size_t n = samples.size();
    std::vector<bool> out(n, false);
    if (n <= 2) return out;
    const float step = step_of(samples);
    const int64_t ni = int64_t(n);
    for (int64_t i = 0; i < ni; ++i) {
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
        out[size_t(i)] = angle / arc > 0.006666667f;
    }
    return out;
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
        auto flush = [&] {
            if (run > 0 && run < min_run)
                for (int64_t k = 0; k < run; ++k) m[size_t((run_start + k) % len)] = false;
            run = 0;
        };
        for (int64_t q = 0; q < len; ++q) {
            const int64_t i = (start + q) % len;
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
        for (size_t q = 0; q < 2 * t; ++q) {
            const size_t i = q % t;
            fwd[i] = c = mask[i] ? c + 1 : 0;
        }
        c = kFar;
        for (size_t q = 2 * t; q-- > 0;) {
            const size_t i = q % t;
            bwd[i] = c = mask[i] ? c + 1 : 0;
        }
        out.resize(t);
        for (size_t i = 0; i < t; ++i) out[i] = weight(std::min(fwd[i], bwd[i]));
    }
    out.push_back(out[0]);
    return out;
}

std::vector<Limits> reach_limits(const std::vector<road::Sample>& samples, bool closed) {
    const size_t n = samples.size();
    std::vector<Limits> out(n);
    if (n <= 2) return out;
    const float step = step_of(samples);
    const int64_t ni = int64_t(n);
    for (int64_t i = 0; i < ni; ++i) {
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
        const float r = 0.75f * arc / angle;
        if (num::dot(sb.tangent, sa.side) > 0)
            out[size_t(i)].left = r;
        else
            out[size_t(i)].right = r;
    }
    return out;
}

std::vector<Limits> clearance_limits(const std::vector<road::Sample>& samples,
                                     std::span<const std::span<const road::Sample>> others, bool closed) {
    const size_t n = samples.size();
    std::vector<Limits> out(n);
    if (n == 0) return out;
    const float total = samples.back().s;

    // note: every point within 120 m counts and the result is a minimum, so
    // the visiting order does not matter. The points are grouped by 20 m cell
    // (z key, then x key), so the 13 cells of one row of the neighbourhood are
    // one contiguous range: found through a dense table over the cells when
    // the roads' bounding box is small enough, else by binary search.
    struct Point {
        int32_t kz, kx;  // 20 m cell
    };
    auto cell = [](float v) { return num::floor_to<int32_t>(v / 20.0f); };
    size_t count = n;
    for (const auto& o : others) count += o.size();
    std::vector<Point> keys;
    std::vector<const road::Sample*> from;
    keys.reserve(count);
    from.reserve(count);
    auto add = [&](const road::Sample& smp) {
        keys.push_back({cell(smp.pos.z), cell(smp.pos.x)});
        from.push_back(&smp);
    };
    for (const road::Sample& smp : samples) add(smp);
    for (const auto& o : others)
        for (const road::Sample& smp : o) add(smp);
    int64_t x_min = keys[0].kx, x_max = x_min, z_min = keys[0].kz, z_max = z_min;
    for (const Point& k : keys) {
        x_min = std::min<int64_t>(x_min, k.kx);
        x_max = std::max<int64_t>(x_max, k.kx);
        z_min = std::min<int64_t>(z_min, k.kz);
        z_max = std::max<int64_t>(z_max, k.kz);
    }
    const int64_t nx = x_max - x_min + 1, nz = z_max - z_min + 1;
    const bool dense = nx * nz <= int64_t(8 * count + 4096);  // no overflow: each span < 2^33

    // The points in cell order, as flat arrays.
    std::vector<size_t> order(count);
    std::vector<uint32_t> start;  // dense: first point of each cell, row-major, plus the end
    if (dense) {
        start.assign(size_t(nx * nz) + 1, 0);
        auto slot = [&](const Point& k) { return size_t((k.kz - z_min) * nx + (k.kx - x_min)); };
        for (const Point& k : keys) ++start[slot(k) + 1];
        for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < count; ++i) order[fill[slot(keys[i])]++] = i;
    } else {
        for (size_t i = 0; i < count; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return keys[a].kz < keys[b].kz || (keys[a].kz == keys[b].kz && keys[a].kx < keys[b].kx);
        });
    }
    struct Flat {
        float x, z, y, half, s;
        bool own;
    };
    std::vector<Flat> pts(count);
    // The same points' x, z and y apart, for the first pass of a visit.
    std::vector<float> xs(count), zs(count), ys(count);
    std::vector<Point> sorted_keys(dense ? 0 : count);
    for (size_t q = 0; q < count; ++q) {
        const size_t i = order[q];
        const road::Sample& e = *from[i];
        pts[q] = {e.pos.x, e.pos.z, e.pos.y, e.width / 2.0f, e.s, i < n};
        xs[q] = e.pos.x;
        zs[q] = e.pos.z;
        ys[q] = e.pos.y;
        if (!dense) sorted_keys[q] = keys[i];
    }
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

    // Cell boxes are trusted only where the keys are far from saturation.
    constexpr int64_t kBoxed = int64_t(1) << 16;
    const bool cull = dense && x_min > -kBoxed && x_max < kBoxed && z_min > -kBoxed && z_max < kBoxed;
    // Culling: per row, the columns (from x_min) of the cells holding points,
    // in order; row r's run from filled_at[r] to filled_at[r + 1].
    std::vector<uint32_t> filled, filled_at;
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
    for (size_t i = 0; i < n; ++i) {
        const road::Sample& smp = samples[i];
        const Vec2 p = num::xz(smp.pos);
        const Vec2 t2 = num::normalize_or_zero(Vec2{smp.tangent.x, smp.tangent.z});
        const Vec2 s2 = num::normalize_or_zero(Vec2{smp.side.x, smp.side.z});
        const float hw = smp.width / 2.0f;
        Limits lim;
        const int64_t kx = cell(p.x), kz = cell(p.z);
        // note: a visit runs in blocks. A first pass without branches (one
        // the compiler vectorises) marks the points that pass the cheap
        // rejections below, worked out the same way; only those go on.
        constexpr size_t kBlock = 64;
        std::array<int32_t, kBlock> pass;
        std::array<uint32_t, kBlock> at;
        const float px = p.x, pz = p.z, py = smp.pos.y, tx = t2.x, tz = t2.z;
        auto visit_block = [&](size_t b, size_t e) {
            const float* const bx = xs.data() + b;
            const float* const bz = zs.data() + b;
            const float* const by = ys.data() + b;
            int32_t* const out_pass = pass.data();
            const size_t len = e - b;
            for (size_t k = 0; k < len; ++k) {
                const float dx = bx[k] - px, dz = bz[k] - pz;
                const float d2 = dx * dx + dz * dz;
                const float along = dx * tx + dz * tz;
                out_pass[k] = int32_t(!(d2 > 14401.0f)) & int32_t(!(along * along > 0.5005f * d2)) &
                              int32_t(!(std::fabs(by[k] - py) > 3.0f));
            }
            // The passing points' offsets in the block, in order.
            size_t passed = 0;
            for (size_t k = 0; k < len; ++k) {
                at[passed] = uint32_t(k);
                passed += size_t(pass[k]);
            }
            // note: no branches on the points from here either; a point the
            // tests reject offers kUnlimited, which never lowers a limit.
            for (size_t t = 0; t < passed; ++t) {
                const Flat& pt = pts[b + at[t]];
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
                const float room = (dist + hw - pt.half) / 2.0f;
                const bool left = num::dot(d, s2) > 0;
                const float to_left = ok & left ? room : kUnlimited;
                const float to_right = ok & !left ? room : kUnlimited;
                lim.left = to_left < lim.left ? to_left : lim.left;
                lim.right = to_right < lim.right ? to_right : lim.right;
            }
        };
        auto visit = [&](size_t b, size_t e) {
            for (size_t q = b; q < e; q += kBlock) visit_block(q, std::min(e, q + kBlock));
        };
        if (!cull) {
            for (int64_t row = kz - 6; row <= kz + 6; ++row) {
                const auto [b, e] = row_range(row, kx - 6, kx + 6);
                visit(b, e);
            }
        } else {
            // Whole cells go when they lie beyond 120 m or wholly ahead of or
            // behind the sample (more than 45 degrees from square, with a
            // margin); the boxes are widened by 1 m against key rounding.
            const Vec2 n2{-t2.z, t2.x};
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
        }
        out[i] = lim;
    }
    return out;
}

std::vector<float> outer_edges(const doc::Road& road, const std::vector<road::Sample>& samples) {
    return outer_edges(road, samples, sides_along(road, samples));
}

std::vector<float> outer_edges(const doc::Road& road, const std::vector<road::Sample>& samples,
                               const std::vector<Sides>& sides) {
    assert(sides.size() >= samples.size());
    const float least = road.profile.kerbs ? 1.0f : 0.0f;
    std::vector<float> out;
    out.reserve(samples.size());
    for (size_t i = 0; i < samples.size() && i < sides.size(); ++i) {
        auto reach = [&](const doc::Side& s) {
            return std::fmax(s.verge_m, least) + doc::footprint_m(s.barrier);
        };
        // note: fmax keeps the left value when the right is not a number.
        out.push_back(std::fmax(reach(sides[i].left), reach(sides[i].right)) + samples[i].width / 2.0f);
    }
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
