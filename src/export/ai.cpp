// AI spline files: fast lane and pit lane points, and their encoding.
#include "export/ai.hpp"

#include "export/bytes.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <span>

namespace export_::ai {
namespace {

constexpr float kMargin = 350.0f;        // metres the grid reaches beyond the points
constexpr float kCell = 10.0f;           // metres
constexpr size_t kNearest = 10;          // ids listed per cell
constexpr float kFree = 80.0f;           // m/s where nothing slows the car
constexpr float kPitSpeed = 16.666668f;  // 60 km/h
constexpr float kJoinM = 40.0f;          // lap metres kept clear of each pit end
constexpr float kMaxConnectorM = 1e5f;   // longest join between lap and pit road, metres

constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kInf = std::numeric_limits<float>::infinity();

const char* const kNotFinite = "The AI line has a point without a finite position.";
const char* const kTooLarge =
    "The track spans too large an area for its AI files; move stray road points back.";

float camber_of(const road::Sample& s) {
    return std::asin(num::clamp(s.side.y, -1.0f, 1.0f));
}

// ---------------------------------------------------------------- grid shape

// The ground rectangle of the positions, and whether every one is finite.
struct Bounds {
    float min_x = kMax, min_z = kMax, max_x = -kMax, max_z = -kMax;
    bool finite = true;
    size_t count = 0;

    void add(Vec3 p) {
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        min_x = std::fmin(min_x, p.x);
        min_z = std::fmin(min_z, p.z);
        max_x = std::fmax(max_x, p.x);
        max_z = std::fmax(max_z, p.z);
        ++count;
    }
};

// The grid's corners and cell counts.
struct Shape {
    float lo_x = kMax, lo_z = kMax, hi_x = -kMax, hi_z = -kMax;
    uint32_t nx = 0, nz = 0;
};

Result<Shape> shape_of(const Bounds& b) {
    if (!b.finite) return err(kNotFinite);
    Shape g;
    if (b.count == 0) return g;  // the extreme corners, no columns
    g.hi_x = b.max_x + kMargin;
    g.hi_z = b.max_z + kMargin;
    g.lo_x = b.min_x - kMargin;
    g.lo_z = b.min_z - kMargin;
    // note: saturating; an extent past the float range saturates and is refused.
    const int64_t nx = std::max<int64_t>(num::floor_to<int64_t>((g.hi_x - g.lo_x) / kCell), 0);
    const int64_t nz = std::max<int64_t>(num::floor_to<int64_t>((g.hi_z - g.lo_z) / kCell), 0);
    const uint64_t cap = kMaxGridCells;
    if (uint64_t(nx) > cap || uint64_t(nz) > cap || (nz > 0 && uint64_t(nx) > cap / uint64_t(nz))) {
        return err(kTooLarge);
    }
    g.nx = uint32_t(nx);
    g.nz = uint32_t(nz);
    return g;
}

// ---------------------------------------------------------------- nearest points

// The k nearest so far, ordered by (squared distance, id).
struct Candidates {
    size_t k = 0, count = 0;
    float d2[kNearest];
    uint32_t id[kNearest];

    bool full() const { return count == k; }
    float worst() const { return d2[count - 1]; }
    // Takes point i at squared distance d if it is among the k nearest so far
    // and not held already.
    void offer(float d, uint32_t i) {
        size_t at = count;
        while (at > 0 && (d < d2[at - 1] || (d == d2[at - 1] && i < id[at - 1]))) --at;
        if (at >= k) return;
        if (at > 0 && id[at - 1] == i) return;  // a seed met again: equal key, just before
        const size_t last = std::min(count, k - 1);
        for (size_t j = last; j > at; --j) {
            d2[j] = d2[j - 1];
            id[j] = id[j - 1];
        }
        d2[at] = d;
        id[at] = i;
        if (count < k) ++count;
    }
};

// A 2-d tree over the ground positions.
// note: used instead of fixed square buckets so a far stray point or a wide
// empty infield does not make every cell scan thousands of empty buckets;
// the lists it gives are the exact nearest points all the same.
class Tree {
public:
    explicit Tree(std::vector<Vec2> pts) : p_(std::move(pts)), order_(p_.size()) {
        for (size_t i = 0; i < order_.size(); ++i) order_[i] = uint32_t(i);
        nodes_.reserve(2 * (p_.size() / kLeaf + 1));
        nodes_.push_back({});
        build(0, 0, uint32_t(p_.size()));
        lx_.resize(p_.size());
        lz_.resize(p_.size());
        lid_ = order_;
        for (size_t i = 0; i < order_.size(); ++i) {
            lx_[i] = p_[order_[i]].x;
            lz_[i] = p_[order_[i]].z;
        }
    }

    // Fills `c` (its `k` set, at least 1) with the nearest points to `q`.
    // `seed` holds distinct ids to start from (a neighbouring cell's list):
    // they only tighten the search early, the result is the same.
    void nearest(Vec2 q, std::span<const uint32_t> seed, Candidates& c) const {
        c.count = 0;
        for (uint32_t id : seed) {
            const Vec2 d = p_[id] - q;
            c.offer(d.x * d.x + d.z * d.z, id);
        }
        struct Pending {
            uint32_t node;
            float d2;  // squared distance from q to the node's box
        };
        Pending stack[kStack];
        size_t sp = 0;
        stack[sp++] = {0, 0.0f};
        while (sp > 0) {
            const Pending top = stack[--sp];
            // note: strict, so points as near as the k-th still compete by id.
            if (c.full() && top.d2 > c.worst()) continue;
            const Node& nd = nodes_[top.node];
            if (nd.child == 0) {
                // note: the distances first, in a loop the compiler vectorises.
                const uint32_t count = nd.end - nd.begin;
                const float* lx = lx_.data() + nd.begin;
                const float* lz = lz_.data() + nd.begin;
                float d2[kLeaf];
                for (uint32_t i = 0; i < count; ++i) {
                    const float dx = lx[i] - q.x, dz = lz[i] - q.z;
                    d2[i] = dx * dx + dz * dz;
                }
                float worst = c.full() ? c.worst() : kInf;
                for (uint32_t i = 0; i < count; ++i) {
                    if (d2[i] > worst) continue;
                    c.offer(d2[i], lid_[nd.begin + i]);
                    worst = c.full() ? c.worst() : kInf;
                }
                continue;
            }
            assert(sp + 2 <= kStack);
            const float d0 = box_d2(nodes_[nd.child], q), d1 = box_d2(nodes_[nd.child + 1], q);
            // The nearer child goes on top, to be searched first; a child
            // already beyond the k-th candidate is left out.
            const bool near0 = d0 <= d1;
            const Pending a{near0 ? nd.child + 1 : nd.child, near0 ? d1 : d0};
            const Pending b{near0 ? nd.child : nd.child + 1, near0 ? d0 : d1};
            if (!c.full() || a.d2 <= c.worst()) stack[sp++] = a;
            if (!c.full() || b.d2 <= c.worst()) stack[sp++] = b;
        }
    }

private:
    static constexpr uint32_t kLeaf = 64;  // tuned on the 5 km reference circuit (8 to 64 tried)
    static constexpr size_t kStack = 96;

    struct Node {
        float min_x = 0, min_z = 0, max_x = 0, max_z = 0;
        uint32_t begin = 0, end = 0;
        uint32_t child = 0;  // first of two children; 0 for a leaf
    };

    // note: plain comparisons (every coordinate is finite here), which
    // compile to min/max instructions where fmax would be a library call.
    static float box_d2(const Node& nd, Vec2 q) {
        const float ax = nd.min_x - q.x, bx = q.x - nd.max_x;
        const float az = nd.min_z - q.z, bz = q.z - nd.max_z;
        const float mx = ax > bx ? ax : bx, mz = az > bz ? az : bz;
        const float dx = mx > 0 ? mx : 0, dz = mz > 0 ? mz : 0;
        return dx * dx + dz * dz;
    }

    void build(uint32_t ni, uint32_t b, uint32_t e) {
        Node nd;
        nd.begin = b;
        nd.end = e;
        nd.min_x = nd.min_z = kMax;
        nd.max_x = nd.max_z = -kMax;
        for (uint32_t i = b; i < e; ++i) {
            const Vec2 v = p_[order_[i]];
            nd.min_x = std::fmin(nd.min_x, v.x);
            nd.min_z = std::fmin(nd.min_z, v.z);
            nd.max_x = std::fmax(nd.max_x, v.x);
            nd.max_z = std::fmax(nd.max_z, v.z);
        }
        if (e - b > kLeaf) {
            const bool along_x = nd.max_x - nd.min_x >= nd.max_z - nd.min_z;
            const uint32_t mid = b + (e - b) / 2;
            std::nth_element(
                order_.begin() + b, order_.begin() + mid, order_.begin() + e,
                [&](uint32_t l, uint32_t r) { return along_x ? p_[l].x < p_[r].x : p_[l].z < p_[r].z; });
            nd.child = uint32_t(nodes_.size());
            nodes_.push_back({});
            nodes_.push_back({});
            build(nd.child, b, mid);
            build(nd.child + 1, mid, e);
        }
        nodes_[ni] = nd;
    }

    std::vector<Vec2> p_;
    std::vector<uint32_t> order_;
    std::vector<Node> nodes_;
    // The points in tree order, so a leaf's points lie side by side.
    std::vector<float> lx_, lz_;
    std::vector<uint32_t> lid_;
};

// ---------------------------------------------------------------- points

AiPoint lap_point(const road::Sample& s, const racing::Line& line, size_t j) {
    AiPoint a;
    a.left = s.width / 2 - line.offsets[j];
    a.right = s.width / 2 + line.offsets[j];
    a.pos = line.points[j];
    a.speed = kFree;
    a.radius = 0;
    a.normal = s.up;
    a.camber = camber_of(s);
    return a;
}

// The index of the point nearest to `q` in the ground plane; the first of
// equals wins. `pts` is not empty.
size_t nearest_index(const std::vector<Vec3>& pts, Vec3 q) {
    size_t best = 0;
    float best_d2 = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < pts.size(); ++i) {
        const Vec2 d = num::xz(pts[i]) - num::xz(q);
        const float d2 = d.x * d.x + d.z * d.z;
        if (num::nearer(d2, best_d2)) {
            best_d2 = d2;
            best = i;
        }
    }
    return best;
}

// Points strictly between a and b, one per metre or so, eased in and out.
void connect(std::vector<AiPoint>& out, Vec3 a, Vec3 b, float half_width, Vec3 normal) {
    const int64_t c = num::ceil_to<int64_t>(num::distance(a, b));
    for (int64_t i = 1; i < c; ++i) {
        const float s = num::ss(float(i) / float(c));
        AiPoint p;
        p.pos = a * (1 - s) + b * s;
        p.left = p.right = half_width;
        p.speed = kFree;
        p.normal = normal;
        out.push_back(p);
    }
}

}  // namespace

std::vector<AiPoint> fast_lane(std::span<const road::Sample> samples, const racing::Line& line, bool closed) {
    (void)closed;  // the line already wraps; every sample maps to one point
    assert(line.points.size() == samples.size() && line.offsets.size() == samples.size() &&
           line.speeds.size() == samples.size() && line.radii.size() == samples.size());
    std::vector<AiPoint> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        out[i] = lap_point(samples[i], line, i);
        out[i].speed = line.speeds[i];
        out[i].radius = line.radii[i];
    }
    return out;
}

Result<std::vector<uint8_t>> pit_lane(std::span<const road::Sample> lap, bool closed,
                                      std::span<const road::Sample> pit_in) {
    const size_t n = lap.size();
    if (n <= 2 || pit_in.size() < 2) return encode({}, false);
    const racing::Line line = racing::line(lap, closed);

    // A pit road drawn against the lap is turned round.
    std::vector<road::Sample> pit(pit_in.begin(), pit_in.end());
    const road::Sample& mid = pit[pit.size() / 2];
    if (num::dot(mid.tangent, lap[nearest_index(line.points, mid.pos)].tangent) < 0) {
        const float total = pit.back().s;
        std::reverse(pit.begin(), pit.end());
        for (road::Sample& s : pit) {
            s.tangent = -s.tangent;
            s.side = -s.side;
            s.s = total - s.s;
        }
    }

    // note: the connectors below lie between points already present, so
    // checking these bounds first keeps a stray pit road from making millions
    // of connector points.
    Bounds b;
    for (Vec3 p : line.points) b.add(p);
    for (const road::Sample& s : pit) b.add(s.pos);
    if (const auto shape = shape_of(b); !shape) return err(shape.error());

    const int64_t k = num::nint<int64_t>(kJoinM / std::fmax(lap[1].s - lap[0].s, 0.1f));
    const uint64_t entry = nearest_index(line.points, pit.front().pos);
    const uint64_t exit = nearest_index(line.points, pit.back().pos);
    const uint64_t start = exit + uint64_t(k);
    const uint64_t wrap = closed && entry < exit ? n : 0;
    const uint64_t ahead = entry + wrap;
    const uint64_t end = std::max(ahead > uint64_t(k) ? ahead - uint64_t(k) : 0, start);
    auto lap_index = [&](uint64_t i) { return size_t(closed ? i % n : std::min<uint64_t>(i, n - 1)); };

    std::vector<AiPoint> pts;
    for (uint64_t i = start; i <= end; ++i) pts.push_back(lap_point(lap[lap_index(i)], line, lap_index(i)));
    const size_t j = lap_index(start);
    // note: the grid bounds only the ground plane; a pit road end far above
    // or below the lap would make a connector of millions of points.
    if (!(num::distance(pts.back().pos, pit.front().pos) <= kMaxConnectorM &&
          num::distance(pit.back().pos, line.points[j]) <= kMaxConnectorM)) {
        return err(kTooLarge);
    }
    connect(pts, pts.back().pos, pit.front().pos, pit.front().width / 2, pit.front().up);
    const auto [first, last] = road::full_width_span(pit);
    for (const road::Sample& s : pit) {
        AiPoint p;
        p.left = p.right = s.width / 2;
        p.pos = s.pos;
        p.speed = first <= s.s && s.s <= last ? kPitSpeed : kFree;
        p.normal = s.up;
        p.camber = camber_of(s);
        pts.push_back(p);
    }
    connect(pts, pit.back().pos, line.points[j], lap[j].width / 2, lap[j].up);
    pts.push_back(lap_point(lap[j], line, j));

    std::vector<Vec3> pos(pts.size());
    std::vector<float> caps(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        pos[i] = pts[i].pos;
        caps[i] = pts[i].speed;
    }
    const std::vector<float> r = racing::radii(pos, false);
    const std::vector<float> v = racing::speed_profile(pos, r, false, caps);
    for (size_t i = 0; i < pts.size(); ++i) {
        pts[i].speed = v[i];
        pts[i].radius = r[i];
    }
    return encode(pts, false);
}

Result<std::vector<uint8_t>> encode(std::span<const AiPoint> points, bool closed) {
    const size_t n = points.size();
    Bounds b;
    for (const AiPoint& p : points) b.add(p.pos);
    const auto shape = shape_of(b);
    if (!shape) return err(shape.error());
    const Shape& g = *shape;
    assert(n <= size_t(std::numeric_limits<int32_t>::max()));
    const size_t k = std::min(n, kNearest);

    bytes::Writer w;
    w.out.reserve(60 + n * (20 + 72) + size_t(g.nx) * (4 + size_t(g.nz) * (4 + 4 * k)));
    w.i32(7);
    w.i32(int32_t(n));
    w.i32(0);
    w.i32(0);
    float length = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) length += num::distance(points[i - 1].pos, points[i].pos);
        w.f32(points[i].pos.x);
        w.f32(points[i].pos.y);
        w.f32(points[i].pos.z);
        w.f32(length);
        w.i32(int32_t(i));
    }

    w.i32(int32_t(n));
    for (size_t i = 0; i < n; ++i) {
        const size_t next = closed ? (i + 1) % n : std::min(i + 1, n - 1);
        const size_t after = closed ? (next + 1 == n ? 0 : next + 1) : std::min(next + 1, n - 1);
        const AiPoint& p = points[i];
        const Vec3 step = points[next].pos - p.pos;
        Vec3 f = num::normalize_or_zero(step);
        if (f == Vec3{}) f = {0, 0, 1};
        const float d = num::length(step);
        Vec3 g3 = num::normalize_or_zero(points[after].pos - points[next].pos);
        if (g3 == Vec3{}) g3 = f;
        const float turn = g3.x * f.z - g3.z * f.x >= 0 ? 1.0f : -1.0f;

        const float v = p.speed, u = points[next].speed;
        float gas = 0.35f, brake = 0;
        if (u > v + 0.001f) {
            gas = 1;
        } else if (u < v - 0.001f) {
            gas = 0;
            brake = num::clamp((v * v - u * u) / (2 * std::fmax(d, 0.001f)) / 10, 0.0f, 1.0f);
        }
        const float lateral = p.radius > 0 ? v * v / p.radius / 9.81f : 0.0f;
        const float extra[18] = {v,       gas,      brake, lateral,    p.radius,   p.left,
                                 p.right, p.camber, turn,  p.normal.x, p.normal.y, p.normal.z,
                                 d,       f.x,      f.y,   f.z,        0.0f,       f.y};
        for (float x : extra) w.f32(x);
    }

    w.i32(1);
    w.f32(g.hi_x);
    w.f32(0);
    w.f32(g.hi_z);
    w.f32(g.lo_x);
    w.f32(0);
    w.f32(g.lo_z);
    w.i32(int32_t(kCell));
    w.f32(kCell);
    w.i32(int32_t(g.nx));
    if (g.nx == 0) return std::move(w.out);

    std::vector<Vec2> ground(n);
    for (size_t i = 0; i < n; ++i) ground[i] = num::xz(points[i].pos);
    const Tree tree(std::move(ground));
    // note: each cell starts from the list of the cell before it (the first
    // cell of a column from the first of the previous column), 10 m away.
    Candidates c, column_start;
    c.k = column_start.k = k;
    for (uint32_t i = 0; i < g.nx; ++i) {
        w.i32(int32_t(g.nz));
        const float cx = g.lo_x + (float(i) + 0.5f) * kCell;
        for (uint32_t j = 0; j < g.nz; ++j) {
            const float cz = g.lo_z + (float(j) + 0.5f) * kCell;
            const Candidates& from = j == 0 ? column_start : c;
            uint32_t seed[kNearest];
            std::copy(from.id, from.id + from.count, seed);
            tree.nearest({cx, cz}, std::span<const uint32_t>(seed, from.count), c);
            if (j == 0) column_start = c;
            w.i32(int32_t(c.count));
            for (size_t t = 0; t < c.count; ++t) w.i32(int32_t(c.id[t]));
        }
    }
    return std::move(w.out);
}

}  // namespace export_::ai
