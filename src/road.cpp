// Road centrelines: sampling, the nearest-sample index and stroke fitting.
#include "road.hpp"

#include "geo/osm.hpp"
#include "workers.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <tuple>

namespace road {

namespace {

constexpr float kMinPointGap = 0.5f;  // metres between kept control points
constexpr uint64_t kTableSteps = 32;  // arc-length table entries per segment
constexpr float kDegToRad = 0.017453292f;
// note: a block of some thousands of table chords costs about what waking a
// helper thread does; shorter roads are measured on one thread. Samples cost
// more each and come in smaller blocks, so that helpers that wake late still
// find some, but a road of fewer than some thousands is sampled alone.
constexpr size_t kBlockSteps = 4096;
constexpr size_t kBlockSamples = 1024, kAloneSamples = 4096;

// The easing between control points, t clamped by construction to about 0..1.
float ease(float t) {
    return num::ss(t);
}

float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

struct Kept {
    Vec3 pos{};
    float width = 0;
    float bank_deg = 0;
    uint64_t index = 0;  // in the road's own points
};

struct Entry {
    uint64_t seg = 0;
    float t = 0;
    float len = 0;  // cumulative
};

// Number of entries whose length is below s. A hand-written search so that a
// table spoiled by NaN lengths still yields an index in range.
size_t partition_point(const std::vector<Entry>& table, float s) {
    size_t lo = 0, hi = table.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (table[mid].len < s)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

namespace {

// One centripetal segment with its knots worked out once.
struct Segment {
    std::array<Vec3, 4> p{};
    float t0 = 0, t1 = 0, t2 = 0, t3 = 0;
};

Segment segment(const std::array<Vec3, 4>& p) {
    Segment g;
    g.p = p;
    // note: fmax keeps the 0.0001 floor when a distance is NaN.
    g.t0 = 0.0f;
    g.t1 = g.t0 + std::fmax(std::sqrt(num::length(p[1] - p[0])), 0.0001f);
    g.t2 = g.t1 + std::fmax(std::sqrt(num::length(p[2] - p[1])), 0.0001f);
    g.t3 = g.t2 + std::fmax(std::sqrt(num::length(p[3] - p[2])), 0.0001f);
    return g;
}

Vec3 eval(const Segment& g, float t) {
    const float tau = g.t1 + t * (g.t2 - g.t1);
    auto mix = [tau](Vec3 x, Vec3 y, float ta, float tb) {
        return ((tb - tau) / (tb - ta)) * x + ((tau - ta) / (tb - ta)) * y;
    };
    const Vec3 a1 = mix(g.p[0], g.p[1], g.t0, g.t1);
    const Vec3 a2 = mix(g.p[1], g.p[2], g.t1, g.t2);
    const Vec3 a3 = mix(g.p[2], g.p[3], g.t2, g.t3);
    const Vec3 b1 = mix(a1, a2, g.t0, g.t2);
    const Vec3 b2 = mix(a2, a3, g.t1, g.t3);
    return mix(b1, b2, g.t1, g.t2);
}

}  // namespace

Vec3 catmull_rom(const std::array<Vec3, 4>& p, float t) {
    return eval(segment(p), t);
}

namespace {

// A road's centreline ready for sampling: kept points, segments, the
// arc-length table and the number of equal steps.
struct Curve {
    std::vector<Kept> k;
    std::vector<Segment> segs;
    std::vector<Entry> table;
    bool closed = false;
    float total = 0;
    uint64_t steps = 0;  // zero when the road gives no samples
};

Curve curve(const doc::Road& road, float spacing) {
    Curve c;
    // Thinning: compare each point with the last one kept, not the last seen.
    std::vector<Kept>& k = c.k;
    k.reserve(road.points.size());
    for (size_t i = 0; i < road.points.size(); ++i) {
        const doc::CtrlPt& p = road.points[i];
        // note: a width or bank that is not finite (a damaged file) counts
        // as 0, so it never spreads NaN into every frame and edge.
        if (k.empty() || num::distance(p.pos, k.back().pos) >= kMinPointGap)
            k.push_back({p.pos, finite_or_zero(p.width), finite_or_zero(p.bank_deg), uint64_t(i)});
    }
    const bool closed = road.closed;
    c.closed = closed;
    if (closed && k.size() >= 2 && num::distance(k.back().pos, k.front().pos) < kMinPointGap) k.pop_back();
    const size_t n = k.size();
    if (n < 2 || (closed && n < 3)) return c;

    const int64_t ni = int64_t(n);
    auto at = [&](int64_t i) -> Vec3 {
        if (closed) return k[size_t(num::rem_euclid(i, ni))].pos;
        if (i < 0) return 2.0f * k[0].pos - k[1].pos;
        if (i >= ni) return 2.0f * k[n - 1].pos - k[n - 2].pos;
        return k[size_t(i)].pos;
    };
    const uint64_t segments = closed ? n : n - 1;
    std::vector<Segment>& segs = c.segs;
    segs.resize(segments);
    for (uint64_t j = 0; j < segments; ++j) {
        const int64_t i = int64_t(j);
        segs[j] = segment({at(i - 1), at(i), at(i + 1), at(i + 2)});
    }

    // Arc-length table: 32 chords per segment.
    std::vector<Entry>& table = c.table;
    // note: the chords are measured side by side, block by block; only their
    // sum runs in order, so the lengths are those of one walk along the curve.
    table.resize(1 + kTableSteps * segments);
    table[0] = {0, 0.0f, 0.0f};
    workers::for_blocks(segments * kTableSteps, kBlockSteps, [&](uint64_t first, uint64_t last) {
        // note: a block's first chord starts where the one before it ended.
        const uint64_t j0 = first / kTableSteps, step0 = first % kTableSteps;
        Vec3 prev = step0 > 0 ? eval(segs[j0], float(step0) * 0.03125f)
                    : j0 > 0  ? eval(segs[j0 - 1], float(kTableSteps) * 0.03125f)
                              : eval(segs[0], 0.0f);
        for (uint64_t e = first; e < last; ++e) {
            const uint64_t j = e / kTableSteps, step = e % kTableSteps + 1;
            const float t = float(step) * 0.03125f;
            const Vec3 q = eval(segs[j], t);
            table[e + 1] = {j, t, num::distance(q, prev)};
            prev = q;
        }
    });
    float len = 0.0f;
    for (size_t e = 1; e < table.size(); ++e) {
        len = len + table[e].len;
        table[e].len = len;
    }

    const float total = len;
    c.total = total;
    // note: bounded by length, not only by steps: every consumer builds work
    // in proportion to the samples, a mesh some thirty vertices for each.
    if (!(total <= kMaxLengthM)) return c;
    const float ratio = total / spacing;
    uint64_t steps = std::isnan(ratio) ? 1 : num::ceil_to<uint64_t>(ratio);
    c.steps = std::max<uint64_t>(1, std::min(steps, kMaxSteps));
    return c;
}

// Step i of the curve: its station, segment and parameter there.
struct Step {
    float s = 0;
    uint64_t u = 0;
    float t = 0;
};

// Steps of a curve taken in ascending order. A curve with steps has a table
// of finite lengths that never decrease (its total passed the length bound),
// and the stations grow with i, so the entries below a station are found by
// walking on from the last step's; the first is searched for.
class Steps {
public:
    explicit Steps(const Curve& c) : c_(c) {}

    Step at(uint64_t i) {
        const std::vector<Entry>& table = c_.table;
        const float s = (float(i) * c_.total) / float(c_.steps);
        if (!started_) {
            idx_ = partition_point(table, s);
            started_ = true;
        }
        while (idx_ < table.size() && table[idx_].len < s) ++idx_;
        return step_at(s, idx_);
    }

private:
    Step step_at(float s, size_t idx) const {
        const std::vector<Entry>& table = c_.table;
        const size_t j = num::clamp<size_t>(idx, 1, table.size() - 1);
        const Entry& a = table[j - 1];
        const Entry& b = table[j];
        const float g = a.seg == b.seg ? a.t : 0.0f;
        const float f = b.len > a.len ? (s - a.len) / (b.len - a.len) : 0.0f;
        return {s, b.seg, g + (b.t - g) * f};
    }

    const Curve& c_;
    size_t idx_ = 0;
    bool started_ = false;
};

// The rise of the profile's lifts at station s: the highest wins; terms that
// are not finite and negative heights do nothing.
float lift(const doc::Road& road, const Curve& c, float s) {
    float h = 0.0f;
    for (const bridge::Lift& lift : road.profile.lifts) {
        float d = std::fabs(s - lift.at);
        if (c.closed) d = std::fmin(d, c.total - d);
        const float x = num::clamp((d - lift.half_len) / lift.ramp, 0.0f, 1.0f);
        const float term = lift.height * num::ss(1.0f - x);
        if (std::isfinite(term)) h = std::fmax(h, term);
    }
    return h;
}

}  // namespace

std::shared_ptr<const std::vector<Sample>> fresh_samples(const doc::Road& road) {
    return std::make_shared<const std::vector<Sample>>(sample(road, 1.0f));
}

float length(const doc::Road& road) {
    return curve(road, 1.0f).total;
}

bool too_long(const doc::Road& road) {
    return !(length(road) <= kMaxLengthM);
}

std::vector<Station> stations(const doc::Road& road, float spacing) {
    const Curve c = curve(road, spacing);
    if (c.steps == 0) return {};
    std::vector<Station> out(c.steps + 1);
    Steps steps(c);
    for (uint64_t i = 0; i <= c.steps; ++i) {
        const Step st = steps.at(i);
        Station& o = out[i];
        o.pos = eval(c.segs[st.u], st.t);
        o.s = st.s;
        o.pos.y = o.pos.y + lift(road, c, st.s);
    }
    return out;
}

std::vector<Sample> sample(const doc::Road& road, float spacing) {
    const Curve c = curve(road, spacing);
    if (c.steps == 0) return {};
    const uint64_t steps = c.steps;
    const bool closed = c.closed;
    const size_t n = c.k.size();

    // One pass, block by block: positions, widths and stations, then frames
    // from the lifted neighbours. A block works out the positions of the
    // neighbours beyond its ends itself (the same operations, so the same
    // values), so that no block waits for another.
    std::vector<Sample> out(steps + 1);
    workers::for_blocks(steps + 1, kBlockSamples, kAloneSamples, [&](uint64_t first, uint64_t last) {
        auto pos_at = [&](Steps& walk, uint64_t i) {
            const Step st = walk.at(i);
            Vec3 p = eval(c.segs[st.u], st.t);
            p.y = p.y + lift(road, c, st.s);
            return p;
        };
        auto pos_alone = [&](uint64_t i) {
            Steps walk(c);
            return pos_at(walk, i);
        };
        std::array<float, kBlockSamples> bank;
        Steps walk(c);
        for (uint64_t i = first; i < last; ++i) {
            const Step st = walk.at(i);
            const Kept& k0 = c.k[st.u];
            const Kept& k1 = c.k[(st.u + 1) % n];
            const float e = ease(st.t);
            Sample& o = out[i];
            o.ctrl = k0.index;
            o.pos = eval(c.segs[st.u], st.t);
            o.width = k0.width + (k1.width - k0.width) * e;
            o.s = st.s;
            bank[i - first] = k0.bank_deg + (k1.bank_deg - k0.bank_deg) * e;
            o.pos.y = o.pos.y + lift(road, c, st.s);
        }
        // The neighbours' positions: within the block or worked out here.
        const Vec3 after = last <= steps ? pos_at(walk, last) : Vec3{};
        const Vec3 before = first > 0 ? pos_alone(first - 1) : Vec3{};
        auto pos = [&](uint64_t i) {
            if (i >= first && i < last) return out[i].pos;
            if (i == last) return after;
            if (i + 1 == first) return before;
            return pos_alone(i);
        };
        for (uint64_t i = first; i < last; ++i) {
            Vec3 dir;
            if (i == 0 || i == steps) {
                if (closed)
                    dir = pos(1) - pos(steps - 1);
                else if (i == 0)
                    dir = pos(1) - pos(0);
                else
                    dir = pos(steps) - pos(steps - 1);
            } else {
                dir = pos(i + 1) - pos(i - 1);
            }
            Sample& o = out[i];
            const float r = 1.0f / num::length(dir);
            o.tangent = (std::isfinite(r) && r > 0) ? dir * r : Vec3{0, 0, 1};
            Vec3 flat = num::normalize_or_zero(Vec3{o.tangent.z, 0.0f, -o.tangent.x});
            if (flat == Vec3{}) flat = {1, 0, 0};
            o.side = num::rotate(flat, o.tangent, bank[i - first] * kDegToRad);
            o.up = num::normalize_or_zero(num::cross(o.tangent, o.side));
        }
    });
    return out;
}

// ---------------------------------------------------------------- nearest-sample index

SampleIndex::Key SampleIndex::key(Vec3 p) {
    return {num::floor_to<int32_t>(p.x / 10.0f), num::floor_to<int32_t>(p.z / 10.0f)};
}

SampleIndex::SampleIndex(std::shared_ptr<const std::vector<Sample>> samples) : samples_(std::move(samples)) {
    if (!samples_) samples_ = std::make_shared<const std::vector<Sample>>();
    const std::vector<Sample>& all = *samples_;
    // note: samples lie about 1 m apart in 10 m cells, so they come in runs
    // of one cell; the runs sorted by (z, x, first index) give every cell's
    // indices ascending, as a stable sort of the samples by cell would.
    struct Run {
        Key key;
        uint64_t first, count;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < all.size(); ++i) {
        const Key k = key(all[i].pos);
        if (!runs.empty() && runs.back().key == k)
            ++runs.back().count;
        else
            runs.push_back({k, uint64_t(i), 1});
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return std::tie(a.key.z, a.key.x, a.first) < std::tie(b.key.z, b.key.x, b.first);
    });
    order_.reserve(all.size());
    for (const Run& r : runs) {
        if (cells_.empty() || !(cells_.back().key == r.key))
            cells_.push_back({r.key, uint32_t(order_.size()), uint32_t(order_.size())});
        for (uint64_t j = 0; j < r.count; ++j) order_.push_back(r.first + j);
        cells_.back().end = uint32_t(order_.size());
    }
}

const Sample* SampleIndex::nearest(Vec3 point, float radius_m) const {
    if (cells_.empty()) return nullptr;
    const Key c = key(point);
    const int64_t r = num::ceil_to<int32_t>(radius_m / 10.0f);
    if (r < 0) return nullptr;  // nothing lies within a negative radius
    // note: cell keys never leave the 32-bit range, so neither does the window.
    constexpr int64_t kLo = std::numeric_limits<int32_t>::min(), kHi = std::numeric_limits<int32_t>::max();
    const int64_t zlo = std::max(kLo, c.z - r), zhi = std::min(kHi, c.z + r);
    const int64_t xlo = std::max(kLo, c.x - r), xhi = std::min(kHi, c.x + r);

    const std::vector<Sample>& all = *samples_;
    const Sample* best = nullptr;
    float best_d = 0.0f;
    std::tuple<int32_t, int32_t, uint64_t> best_at{};
    // Of equally near candidates the one with the smallest (z, x, index) wins.
    auto offer = [&](const Cell& cell) {
        for (uint32_t k = cell.begin; k < cell.end; ++k) {
            const uint64_t idx = order_[k];
            const float d = num::distance(all[idx].pos, point);
            if (!(radius_m >= d)) continue;
            const std::tuple<int32_t, int32_t, uint64_t> where{cell.key.z, cell.key.x, idx};
            if (!best || num::nearer(d, best_d) || (!num::nearer(best_d, d) && where < best_at)) {
                best = &all[idx];
                best_d = d;
                best_at = where;
            }
        }
    };
    auto before = [](const Cell& cell, std::pair<int64_t, int64_t> zx) {
        return cell.key.z < zx.first || (cell.key.z == zx.first && cell.key.x < zx.second);
    };
    if (double(zhi - zlo + 1) <= double(cells_.size())) {
        // Row by row: the occupied cells of a row lie side by side.
        for (int64_t z = zlo; z <= zhi; ++z) {
            auto it = std::lower_bound(cells_.begin(), cells_.end(), std::pair{z, xlo}, before);
            for (; it != cells_.end() && it->key.z == z && it->key.x <= xhi; ++it) offer(*it);
        }
    } else {
        // A window taller than the occupied cells: walk those instead.
        for (const Cell& cell : cells_)
            if (cell.key.z >= zlo && cell.key.z <= zhi && cell.key.x >= xlo && cell.key.x <= xhi) offer(cell);
    }
    return best;
}

// ---------------------------------------------------------------- stroke fitting

std::optional<StrokeFit> fit_stroke(const std::vector<Vec3>& stroke) {
    constexpr float kMinLength = 20.0f, kStep = 2.0f, kMaxGap = 60.0f, kLoopGap = 30.0f;
    constexpr size_t kHalfWindow = 3;
    if (stroke.size() < 2) return std::nullopt;
    float length = 0.0f;
    for (size_t i = 1; i < stroke.size(); ++i) length = length + num::distance(stroke[i], stroke[i - 1]);
    // note: the upper bound keeps the 2 m walk finite (and exact in floats).
    if (!(length >= kMinLength) || !(length <= kMaxStrokeM)) return std::nullopt;

    std::vector<Vec3> walk{stroke.front()};
    float carry = 0.0f;
    for (size_t i = 1; i < stroke.size(); ++i) {
        const Vec3 a = stroke[i - 1], b = stroke[i];
        const float g = num::distance(b, a);
        float t = kStep - carry;
        while (g >= t) {
            walk.push_back(a + (b - a) * (t / g));
            t = t + kStep;
        }
        carry = g - (t - kStep);
    }
    walk.push_back(stroke.back());

    std::vector<Vec3> smooth = walk;
    const size_t m = walk.size();
    for (size_t i = kHalfWindow; i + kHalfWindow < m; ++i) {
        Vec3 sum{};
        for (size_t j = i - kHalfWindow; j <= i + kHalfWindow; ++j) sum = sum + walk[j];
        smooth[i] = sum / 7.0f;
    }

    const std::vector<Vec3> simple = geo::osm::simplify(smooth);
    StrokeFit fit;
    fit.positions.push_back(simple.front());
    for (size_t i = 1; i < simple.size(); ++i) {
        const Vec3 a = simple[i - 1], b = simple[i];
        const uint64_t k = std::max<uint64_t>(1, num::ceil_to<uint64_t>(num::length(b - a) / kMaxGap));
        for (uint64_t j = 1; j <= k; ++j) fit.positions.push_back(a + (b - a) * (float(j) / float(k)));
    }
    fit.closed =
        fit.positions.size() >= 4 && num::distance(fit.positions.front(), fit.positions.back()) < kLoopGap;
    return fit;
}

}  // namespace road
