// Bridges: road crossings in plan through a 10 m cell index, lifts of the
// upper road at marked crossings, markers following their crossings, and the
// deck and pier pieces.
#include "bridge.hpp"

#include "doc.hpp"
#include "road.hpp"
#include "section.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace bridge {

namespace {

constexpr float kCell =
    10.0f;  // metres; samples are ~1 m apart, so crossing segments share or neighbour cells
constexpr float kSameRoadGap = 30.0f;  // metres along one road before it may cross itself
constexpr float kEndGap = 30.0f;       // metres from an open end where hits are joins, not crossings
constexpr float kMergeRadius = 20.0f;  // metres within which hits are one crossing
constexpr float kDeckDepth = 1.2f;     // metres from the road surface to the deck's underside
constexpr float kMinRamp = 80.0f;      // metres
constexpr float kMaxGrade = 0.12f;     // steepest ramp grade
constexpr float kLowerMargin = 13.0f;  // metres of top beyond the lower road's outer edge
constexpr float kMaxHalfLen = 60.0f;   // metres

// One road as the crossing search sees it. Without given edge offsets, the
// road's own are worked out on its first hit.
struct RoadView {
    const std::vector<road::Sample>* samples = nullptr;
    const std::vector<float>* edges = nullptr;
    bool closed = false;
    const doc::Road* road = nullptr;  // for the edges when none are given
    std::vector<float> own_edges;

    // note: most roads cross nothing, and their edge offsets cost more than
    // the whole search, so they are made only for roads that cross.
    float edge(size_t k) {
        if (!edges) {
            own_edges = section::outer_edges(*road, *samples);
            edges = &own_edges;
        }
        assert(k < edges->size());
        return (*edges)[k];
    }
};

uint64_t pack(int64_t x, int64_t z) {
    return (uint64_t(uint32_t(int32_t(z))) << 32) | uint32_t(int32_t(x));
}

// One segment as filed in its cell: what the pair tests read, kept together
// so that scanning a cell walks contiguous memory.
struct Filed {
    float x1 = 0, z1 = 0, x2 = 0, z2 = 0;
    float s1 = 0;
    uint32_t road = 0;
    uint32_t k = 0;  // first sample
};

struct Key {
    int32_t x = 0, z = 0;
};

// The cell of a segment: its midpoint's 10 m cell.
Key key_of(const road::Sample& a, const road::Sample& b) {
    const float mx = (a.pos.x + b.pos.x) * 0.5f;
    const float mz = (a.pos.z + b.pos.z) * 0.5f;
    return {num::floor_to<int32_t>(mx / kCell), num::floor_to<int32_t>(mz / kCell)};
}

// Calls f(road, k, key) for every segment in filing order: roads in order,
// segments in order.
template <class F>
void each_segment(const std::vector<RoadView>& roads, F&& f) {
    for (size_t ri = 0; ri < roads.size(); ++ri) {
        const std::vector<road::Sample>& s = *roads[ri].samples;
        for (size_t k = 0; k + 1 < s.size(); ++k) f(ri, k, key_of(s[k], s[k + 1]));
    }
}

// The cells of segments: a dense table over the occupied key range when it is
// compact (any real track), else a hash map. Both give each cell's slice of
// `filed`, in filing order.
class Cells {
public:
    Cells(const std::vector<RoadView>& roads, size_t n, std::vector<Filed>& filed) {
        int64_t x0 = 0, x1 = 0, z0 = 0, z1 = 0;
        bool first = true;
        each_segment(roads, [&](size_t, size_t, Key k) {
            if (first) x0 = x1 = k.x, z0 = z1 = k.z;
            first = false;
            x0 = std::min<int64_t>(x0, k.x), x1 = std::max<int64_t>(x1, k.x);
            z0 = std::min<int64_t>(z0, k.z), z1 = std::max<int64_t>(z1, k.z);
        });
        const double area = double(x1 - x0 + 1) * double(z1 - z0 + 1);
        dense_ = area <= double(8 * n + 4096);
        cell_.reserve(n);
        if (dense_) {
            x0_ = x0, z0_ = z0, nx_ = x1 - x0 + 1, nz_ = z1 - z0 + 1;
            each_segment(roads, [&](size_t, size_t, Key k) {
                cell_.push_back(uint32_t((int64_t(k.z) - z0) * nx_ + (int64_t(k.x) - x0)));
            });
            start_.assign(size_t(nx_ * nz_) + 1, 0);
        } else {
            map_.reserve(n / 4 + 16);
            each_segment(roads, [&](size_t, size_t, Key k) {
                auto [it, added] = map_.try_emplace(pack(k.x, k.z), uint32_t(map_.size()));
                cell_.push_back(it->second);
            });
            start_.assign(map_.size() + 1, 0);
        }
        assert(cell_.size() == n);
        // Counts, then each cell's first slot; filing moves every start to
        // the next cell's, and the shift puts them back.
        for (size_t i = 0; i < n; ++i) ++start_[cell_[i] + 1];
        for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
        filed.resize(n);
        size_t i = 0;
        for (size_t ri = 0; ri < roads.size(); ++ri) {
            const std::vector<road::Sample>& s = *roads[ri].samples;
            for (size_t k = 0; k + 1 < s.size(); ++k, ++i)
                filed[start_[cell_[i]]++] = {s[k].pos.x, s[k].pos.z,   s[k + 1].pos.x, s[k + 1].pos.z,
                                             s[k].s,     uint32_t(ri), uint32_t(k)};
        }
        for (size_t c = start_.size() - 1; c > 0; --c) start_[c] = start_[c - 1];
        start_[0] = 0;
        cell_ = {};
    }

    // The slice [first, last) of the cell at key (x, z); empty when unoccupied.
    std::pair<uint32_t, uint32_t> slice(int64_t x, int64_t z) const {
        size_t c;
        if (dense_) {
            if (x < x0_ || z < z0_ || x >= x0_ + nx_ || z >= z0_ + nz_) return {0, 0};
            c = size_t((z - z0_) * nx_ + (x - x0_));
        } else {
            // note: saturated keys have no neighbour beyond the 32-bit range.
            if (x != int32_t(x) || z != int32_t(z)) return {0, 0};
            const auto it = map_.find(pack(x, z));
            if (it == map_.end()) return {0, 0};
            c = it->second;
        }
        return {start_[c], start_[c + 1]};
    }

private:
    bool dense_ = false;
    int64_t x0_ = 0, z0_ = 0, nx_ = 0, nz_ = 0;
    std::unordered_map<uint64_t, uint32_t> map_;
    std::vector<uint32_t> cell_;   // per segment, while filing
    std::vector<uint32_t> start_;  // per cell, plus the end
};

std::vector<Crossing> find(std::vector<RoadView>& roads) {
    std::vector<Crossing> out;
    size_t total = 0;
    for (const RoadView& r : roads)
        if (r.samples->size() >= 2) total += r.samples->size() - 1;
    if (total == 0) return out;
    assert(total < (size_t(1) << 32));
    std::vector<Filed> filed;
    const Cells cells(roads, total, filed);

    for (size_t ri = 0; ri < roads.size(); ++ri) {
        RoadView& ra = roads[ri];
        const std::vector<road::Sample>& sa = *ra.samples;
        const float la = sa.empty() ? 0.0f : sa.back().s;
        for (size_t ka = 0; ka + 1 < sa.size(); ++ka) {
            const road::Sample& p1 = sa[ka];
            const road::Sample& p2 = sa[ka + 1];
            const Key key = key_of(p1, p2);
            const Vec2 d1 = num::xz(p2.pos) - num::xz(p1.pos);
            for (int64_t dz = -1; dz <= 1; ++dz) {
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    const auto [first, last] = cells.slice(int64_t(key.x) + dx, int64_t(key.z) + dz);
                    for (uint32_t f = first; f < last; ++f) {
                        const Filed& gb = filed[f];
                        if (!(gb.road > ri || (gb.road == ri && gb.k > ka + 1))) continue;
                        if (gb.road == ri) {
                            float ds = std::fabs(gb.s1 - p1.s);
                            if (ra.closed) ds = std::fmin(ds, la - ds);
                            if (ds < kSameRoadGap) continue;
                        }
                        const Vec2 d2 = Vec2{gb.x2, gb.z2} - Vec2{gb.x1, gb.z1};
                        const Vec2 e = Vec2{gb.x1, gb.z1} - num::xz(p1.pos);
                        const float den = d1.x * d2.z - d1.z * d2.x;
                        if (!(std::fabs(den) >= 1e-9f)) continue;  // parallel (or not a number)
                        const float ta = (e.x * d2.z - e.z * d2.x) / den;
                        const float tb = (e.x * d1.z - e.z * d1.x) / den;
                        if (!(ta >= 0 && ta <= 1 && tb >= 0 && tb <= 1)) continue;

                        RoadView& rb = roads[gb.road];
                        const std::vector<road::Sample>& sb = *rb.samples;
                        const road::Sample& q1 = sb[gb.k];
                        const road::Sample& q2 = sb[gb.k + 1];
                        const float lb = sb.back().s;
                        Crossing c;
                        c.road_a = ri;
                        c.dir_a = num::normalize_or_zero(d1);
                        if (c.dir_a == Vec2{}) c.dir_a = {1, 0};
                        c.s_a = p1.s + (p2.s - p1.s) * ta;
                        c.y_a = p1.pos.y + (p2.pos.y - p1.pos.y) * ta;
                        c.road_b = gb.road;
                        c.dir_b = num::normalize_or_zero(d2);
                        if (c.dir_b == Vec2{}) c.dir_b = {1, 0};
                        c.s_b = q1.s + (q2.s - q1.s) * tb;
                        c.y_b = q1.pos.y + (q2.pos.y - q1.pos.y) * tb;
                        if (!ra.closed && !(c.s_a >= kEndGap && c.s_a <= la - kEndGap)) continue;
                        if (!rb.closed && !(c.s_b >= kEndGap && c.s_b <= lb - kEndGap)) continue;
                        c.pos = num::xz(p1.pos) * (1.0f - ta) + num::xz(p2.pos) * ta;

                        bool near = false;
                        for (const Crossing& o : out)
                            if (num::distance(c.pos, o.pos) <= kMergeRadius) {
                                near = true;
                                break;
                            }
                        if (near) continue;
                        c.width_a = ra.edge(ka);
                        c.width_b = rb.edge(gb.k);
                        out.push_back(c);
                    }
                }
            }
        }
    }
    return out;
}

// Every road sampled at 1 m, with views for the search.
struct Sampled {
    std::vector<std::vector<road::Sample>> samples;
    std::vector<RoadView> views;
};

Sampled sample_all(const std::vector<doc::Road>& roads) {
    Sampled out;
    out.samples.reserve(roads.size());
    for (const doc::Road& r : roads) out.samples.push_back(road::sample(r, 1.0f));
    for (size_t i = 0; i < roads.size(); ++i)
        out.views.push_back({&out.samples[i], nullptr, roads[i].closed, &roads[i], {}});
    return out;
}

}  // namespace

std::vector<Crossing> crossings(const std::vector<doc::Road>& roads) {
    Sampled all = sample_all(roads);
    return find(all.views);
}

std::vector<Crossing> crossings(const std::vector<std::vector<road::Sample>>& samples,
                                const std::vector<std::vector<float>>& edges,
                                const std::vector<bool>& closed) {
    assert(edges.size() == samples.size() && closed.size() == samples.size());
    std::vector<RoadView> views;
    views.reserve(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        assert(edges[i].size() == samples[i].size());
        views.push_back({&samples[i], &edges[i], bool(closed[i]), nullptr, {}});
    }
    return find(views);
}

// ---------------------------------------------------------------- lifts and markers

size_t nearest_marker(const std::vector<doc::Bridge>& markers, Vec2 pos) {
    size_t best = markers.size();
    float best_d = 0;
    for (size_t i = 0; i < markers.size(); ++i) {
        const float d = num::distance(markers[i].at, pos);
        if (!(d <= kMarkerReach)) continue;
        if (best == markers.size() || num::nearer(d, best_d)) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

bool raises_a(const Crossing& c, Vec2 over) {
    return std::fabs(num::dot(c.dir_a, over)) >= std::fabs(num::dot(c.dir_b, over));
}

Lift lift_at(const Crossing& c, const doc::Bridge& marker, bool closed, float length_m) {
    const bool a = raises_a(c, marker.over);
    const float at = a ? c.s_a : c.s_b;
    const float y_upper = a ? c.y_a : c.y_b;
    const float y_lower = a ? c.y_b : c.y_a;
    const float width_lower = a ? c.width_b : c.width_a;
    const Vec2 du = a ? c.dir_a : c.dir_b;
    const Vec2 dl = a ? c.dir_b : c.dir_a;

    // note: fmax/fmin turn a clearance or edge that is not a number into no
    // rise and the longest top.
    const float height = std::fmax(0.0f, y_lower + marker.clearance_m + kDeckDepth - y_upper);
    float ramp = std::fmax(height * 1.5f / kMaxGrade, kMinRamp);
    const float sin = std::fabs(dl.z * du.x - dl.x * du.z);
    float half_len = std::fmin((width_lower + kLowerMargin) / std::fmax(sin, 0.2f), kMaxHalfLen);
    if (!closed) {
        const float e = std::fmin(at, length_m - at);
        if (half_len + ramp > e) {
            half_len = std::fmax(std::fmin(half_len, e - 1.0f), 0.0f);
            ramp = std::fmax(e - half_len, 1.0f);
        }
    }
    return {at, height, half_len, ramp, y_lower};
}

void apply_lifts(std::vector<doc::Road>& roads, const std::vector<doc::Bridge>& markers) {
    if (markers.empty()) return;
    Sampled all = sample_all(roads);
    const std::vector<Crossing> found = find(all.views);
    for (const Crossing& c : found) {
        const size_t m = nearest_marker(markers, c.pos);
        if (m == markers.size()) continue;
        const size_t upper = raises_a(c, markers[m].over) ? c.road_a : c.road_b;
        const std::vector<road::Sample>& s = all.samples[upper];
        const float length = s.empty() ? 0.0f : s.back().s;
        roads[upper].profile.lifts.push_back(lift_at(c, markers[m], roads[upper].closed, length));
    }
}

void follow(doc::Doc& d) {
    if (d.bridges.empty()) return;
    const std::vector<Crossing> found = crossings(road::join_pit_lanes(d.roads));
    for (const Crossing& c : found) {
        const size_t m = nearest_marker(d.bridges, c.pos);
        if (m == d.bridges.size()) continue;
        doc::Bridge& b = d.bridges[m];
        Vec2 dir = raises_a(c, b.over) ? c.dir_a : c.dir_b;
        if (num::dot(b.over, dir) < 0) dir = -dir;
        // note: written as "not within" so a marker whose direction is not a
        // number is repaired rather than kept.
        if (!(num::length(b.at - c.pos) <= 0.01f) || !(num::length(b.over - dir) <= 0.001f)) {
            b.at = c.pos;
            b.over = dir;
        }
    }
}

// ---------------------------------------------------------------- deck pieces

bool on_top(const Lift& lift, float s, bool closed, float length_m) {
    float d = std::fabs(s - lift.at);
    if (closed) d = std::fmin(d, length_m - d);
    return lift.half_len >= d;
}

std::vector<bool> on_top(const Lift& lift, const std::vector<road::Sample>& samples, bool closed) {
    std::vector<bool> out;
    out.reserve(samples.size());
    const float length = samples.empty() ? 0.0f : samples.back().s;
    for (const road::Sample& s : samples) out.push_back(on_top(lift, s.s, closed, length));
    return out;
}

std::vector<bool> deck_mask(const std::vector<bool>& top) {
    std::vector<bool> out;
    if (top.size() < 2) return out;
    out.reserve(top.size() - 1);
    for (size_t k = 0; k + 1 < top.size(); ++k) out.push_back(top[k] && top[k + 1]);
    return out;
}

std::vector<Vec2> deck_profile(size_t, const road::Sample& sample) {
    const float a = sample.width * 0.5f + 1.0f + 0.3f;
    return {{-a, -0.05f}, {-a, -kDeckDepth}, {a, -kDeckDepth}, {a, -0.05f}};
}

std::array<Vec2, 9> pier_points(const road::Sample& sample, Vec2 side, float half_width) {
    std::array<Vec2, 9> out{};
    for (size_t i = 0; i < 9; ++i) {
        const float l = float(i) * 0.25f - 1.0f;
        out[i] = {sample.pos.x + side.x * half_width * l, sample.pos.z + side.z * half_width * l};
    }
    return out;
}

}  // namespace bridge
