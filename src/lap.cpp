// The lap route: main road, spliced shortcuts, resampling and the start line.
#include "lap.hpp"

#include "workers.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>
#include <string>

namespace lap {

namespace {

// A taken shortcut: its road and its start and end joins on the main road.
struct Kept {
    uint64_t road = 0;
    uint64_t a = 0;
    uint64_t b = 0;
    uint64_t w = 0;  // main-road steps from a forward to b
};

const std::vector<road::Sample>& samples_of(const std::vector<std::vector<road::Sample>>& samples,
                                            uint64_t road) {
    static const std::vector<road::Sample> kNone;
    return road < samples.size() ? samples[road] : kNone;
}

std::string label(const doc::Layout& layout) {
    if (layout.name.empty()) return "this layout";
    return "layout \"" + layout.name + "\"";
}

// The index in 0..n of the main sample nearest to `p`; the lower index wins ties.
uint64_t nearest_join(const std::vector<road::Sample>& main, uint64_t n, Vec3 p) {
    uint64_t best = 0;
    float best_d = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const Vec3 d = main[i].pos - p;
        const float dd = num::dot(d, d);
        if (i == 0 || num::nearer(dd, best_d)) {
            best = i;
            best_d = dd;
        }
    }
    return best;
}

// Whether main index x lies strictly between the joins of `k`, going forward.
bool bypasses(const Kept& k, uint64_t x, uint64_t n, bool closed) {
    const uint64_t off = closed ? (x + n - k.a) % n : (x > k.a ? x - k.a : 0);
    return off >= 1 && off < k.w;
}

// Step 12 of the route: shortcuts not taken, then bypassed main-road runs.
std::vector<Skip> skipped_of(const doc::Doc& doc, const std::vector<std::vector<road::Sample>>& samples,
                             const doc::Layout& layout, uint64_t main, uint64_t n,
                             const std::vector<Kept>& kept) {
    std::vector<Skip> out;
    for (uint64_t r = 0; r < doc.roads.size(); ++r) {
        if (doc.roads[r].kind != doc::RoadKind::Shortcut) continue;
        const auto& s = samples_of(samples, r);
        if (s.size() < 2) continue;
        if (std::find(layout.shortcuts.begin(), layout.shortcuts.end(), r) != layout.shortcuts.end())
            continue;
        out.push_back({r, 0, s.size() - 1});
    }
    for (const Kept& k : kept) {
        if (k.w < 2) continue;
        // note: the bypassed indices a+1 .. a+w-1 wrap past n-1 at most once.
        const uint64_t first = k.a + 1, last = k.a + k.w - 1;
        if (last < n) {
            out.push_back({main, first, last});
        } else {
            if (first < n) out.push_back({main, first, n - 1});
            out.push_back({main, std::max(first, n) - n, last - n});
        }
    }
    return out;
}

// The frame of resampled point j of `pos` (N + 1 points) from its neighbours.
Vec3 tangent_at(const std::vector<Vec3>& pos, size_t j, bool closed) {
    const size_t last = pos.size() - 1;
    Vec3 d;
    if (j == 0 || j == last) {
        if (closed)
            d = pos[1] - pos[last - 1];
        else
            d = j == 0 ? pos[1] - pos[0] : pos[last] - pos[last - 1];
    } else {
        d = pos[j + 1] - pos[j - 1];
    }
    const Vec3 t = num::normalize_or_zero(d);
    return t == Vec3{} ? Vec3{0, 0, 1} : t;
}

// Stations resampled on one thread at a time.
// note: tuned on the 20 km circuit: fewer make the threads cost more than
// they save.
constexpr size_t kStationBlock = 4096;

// Resamples the walked points at N + 1 equal stations, N = max(ceil(L), 1).
void resample(std::vector<road::Sample>& pts, std::vector<Source>& src, bool closed) {
    assert(pts.size() >= 2 && pts.size() == src.size());
    const size_t count = pts.size();
    std::vector<float> c(count, 0.0f);
    for (size_t k = 1; k < count; ++k) c[k] = c[k - 1] + num::distance(pts[k - 1].pos, pts[k].pos);
    const float total = c.back();
    // note: a length that is not finite (coordinates near the float limits)
    // gets one segment rather than the largest count. With a finite one the
    // walked lengths never decrease and the stations grow with j, so a
    // block's first station is searched for and the ones after it walk on.
    const bool ordered = std::isfinite(total);
    const uint64_t segments =
        ordered ? std::clamp<uint64_t>(num::ceil_to<uint64_t>(total), 1, kMaxSegments) : 1;
    const float nf = float(segments);

    std::vector<road::Sample> out(segments + 1);
    std::vector<Source> out_src(segments + 1);
    std::vector<float> side_y(segments + 1);
    std::vector<Vec3> pos(segments + 1);
    // note: every station is worked out from the walked points alone, and
    // its frame from its neighbours' positions, so blocks of stations are
    // made side by side, positions first.
    auto each_block = [&](auto&& station) {
        workers::for_blocks(segments + 1, kStationBlock, [&](size_t first, size_t last) {
            size_t found = 0;  // the entry of c the last station found
            for (uint64_t j = first; j < last; ++j) station(j, j == first || !ordered, found);
        });
    };
    each_block([&](uint64_t j, bool search, size_t& found) {
        const float sj = (float(j) * total) / nf;
        if (search)
            found = size_t(std::lower_bound(c.begin(), c.end(), sj, [](float a, float b) { return a < b; }) -
                           c.begin());
        else
            while (found < count && c[found] < sj) ++found;
        const size_t hi = std::clamp<size_t>(found, 1, count - 1);
        const size_t lo = hi - 1;
        const float t = num::clamp((sj - c[lo]) / std::max(c[hi] - c[lo], 1e-6f), 0.0f, 1.0f);
        const road::Sample& a = pts[lo];
        const road::Sample& b = pts[hi];
        road::Sample& o = out[j];
        o.pos = num::lerp(a.pos, b.pos, t);
        o.width = num::lerp(a.width, b.width, t);
        side_y[j] = num::lerp(a.side.y, b.side.y, t);
        const bool near_lo = t < 0.5f;
        o.ctrl = near_lo ? a.ctrl : b.ctrl;
        out_src[j] = near_lo ? src[lo] : src[hi];
        o.s = sj;
        pos[j] = o.pos;
    });
    each_block([&](uint64_t j, bool, size_t&) {
        road::Sample& o = out[j];
        o.tangent = tangent_at(pos, j, closed);
        Vec3 flat = num::normalize_or_zero(Vec3{o.tangent.z, 0.0f, -o.tangent.x});
        if (flat == Vec3{}) flat = {1, 0, 0};
        o.side = num::rotate(flat, o.tangent, std::asin(num::clamp(side_y[j], -1.0f, 1.0f)));
        o.up = num::normalize_or_zero(num::cross(o.tangent, o.side));
    });
    pts = std::move(out);
    src = std::move(out_src);
}

// Turns a closed lap to begin at `start_m` along it.
void rotate_start(std::vector<road::Sample>& pts, std::vector<Source>& src, float start_m) {
    const size_t m = pts.size() - 1;
    const float length = pts[m].s;
    const float step = length / float(m);
    const size_t k = num::nint<uint64_t>(num::rem_euclid(start_m, length) / step) % m;
    std::vector<road::Sample> out;
    std::vector<Source> out_src;
    out.reserve(m + 1);
    out_src.reserve(m + 1);
    for (size_t i = 0; i < m; ++i) {
        out.push_back(pts[(k + i) % m]);
        out_src.push_back(src[(k + i) % m]);
    }
    out.push_back(out.front());
    out_src.push_back(out_src.front());
    for (size_t i = 0; i <= m; ++i) out[i].s = float(i) * step;
    pts = std::move(out);
    src = std::move(out_src);
}

}  // namespace

Result<Lap> lap(const doc::Doc& doc, const std::vector<std::vector<road::Sample>>& samples,
                const doc::Layout& layout) {
    assert(samples.size() == doc.roads.size());
    std::optional<uint64_t> main_index;
    for (uint64_t r = 0; r < doc.roads.size(); ++r) {
        if (doc.roads[r].kind == doc::RoadKind::Main && doc.roads[r].points.size() >= 3) {
            main_index = r;
            break;
        }
    }
    if (!main_index || samples_of(samples, *main_index).size() < 3)
        return err("Draw a road first (at least 3 points).");
    const uint64_t mi = *main_index;
    const auto& main = samples_of(samples, mi);
    const bool closed = doc.roads[mi].closed;
    const uint64_t n = closed ? main.size() - 1 : main.size();
    const std::string name = label(layout);

    Lap out;
    out.closed = closed;
    if (layout.shortcuts.empty() && (!closed || layout.start_m == 0.0f)) {
        out.samples = main;
        out.source.reserve(main.size());
        for (uint64_t i = 0; i < main.size(); ++i) out.source.push_back({mi, i % n});
        out.skipped = skipped_of(doc, samples, layout, mi, n, {});
        return out;
    }

    std::vector<Kept> kept;
    for (uint64_t r : layout.shortcuts) {
        if (r >= doc.roads.size() || doc.roads[r].kind != doc::RoadKind::Shortcut ||
            samples_of(samples, r).size() < 2)
            return err("The shortcut " + name + " takes is missing; pick its shortcuts again.");
        const auto& sc = samples_of(samples, r);
        Kept k{r, nearest_join(main, n, sc.front().pos), nearest_join(main, n, sc.back().pos), 0};
        const auto misses = [&](const road::Sample& end, uint64_t j) {
            return num::distance(end.pos, main[j].pos) > end.width * 0.5f + main[j].width * 0.5f;
        };
        if (misses(sc.front(), k.a))
            return err("A shortcut of " + name +
                       " doesn't reach the main road at its start; move that end onto the road.");
        if (misses(sc.back(), k.b))
            return err("A shortcut of " + name +
                       " doesn't reach the main road at its end; move that end onto the road.");
        if (!closed && k.b <= k.a)
            return err("A shortcut of " + name + " runs against the road; reverse it.");
        k.w = closed ? (k.b + n - k.a) % n : k.b - k.a;
        kept.push_back(k);
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        const Kept& k = kept[i];
        if (k.w < 2) return err("A shortcut of " + name + " leaves and rejoins the road at the same place.");
        for (size_t j = 0; j < kept.size(); ++j) {
            if (j == i) continue;
            const Kept& o = kept[j];
            if (bypasses(k, o.a, n, closed) || bypasses(k, o.b, n, closed) || (o.a == k.a && o.b == k.b))
                return err("The shortcuts of " + name + " overlap.");
        }
    }

    uint64_t start = 0;
    for (const Kept& k : kept) {
        if (bypasses(k, 0, n, closed)) {
            start = k.b;
            break;
        }
    }
    size_t capacity = n + 1;
    for (const Kept& k : kept) capacity += samples_of(samples, k.road).size();
    std::vector<road::Sample> pts;
    std::vector<Source> src;
    pts.reserve(capacity);
    src.reserve(capacity);
    uint64_t i = start;
    for (uint64_t walked = 0; walked < n + kept.size() + 1; ++walked) {
        pts.push_back(main[i]);
        src.push_back({mi, i});
        uint64_t next = i + 1;
        for (const Kept& k : kept) {
            if (k.a != i) continue;
            const auto& sc = samples_of(samples, k.road);
            for (uint64_t j = 1; j + 1 < sc.size(); ++j) {
                pts.push_back(sc[j]);
                src.push_back({k.road, j});
            }
            next = k.b;
            break;
        }
        if (closed) {
            next %= n;
            if (next == start) break;
        } else if (next >= n) {
            break;
        }
        i = next;
    }
    if (closed) {
        pts.push_back(pts.front());
        src.push_back(src.front());
    }
    // note: a walk always has two points or more: the main road has three
    // samples, and a loop gets its closing repeat.
    if (pts.size() < 2) return err("Draw a road first (at least 3 points).");

    resample(pts, src, closed);
    if (closed && layout.start_m != 0.0f) rotate_start(pts, src, layout.start_m);
    out.samples = std::move(pts);
    out.source = std::move(src);
    out.skipped = skipped_of(doc, samples, layout, mi, n, kept);
    return out;
}

}  // namespace lap
