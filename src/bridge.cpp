// Bridges: road crossings in plan through a 10 m cell index, lifts of the
// upper road at marked crossings, markers following their crossings, and the
// deck and pier pieces.
#include "bridge.hpp"

#include "doc.hpp"
#include "road.hpp"
#include "section.hpp"

#include <cassert>
#include <cmath>
#include <unordered_map>

namespace bridge {

namespace {

constexpr float kCell = 10.0f;          // metres; samples are ~1 m apart, so crossing segments share or neighbour cells
constexpr float kSameRoadGap = 30.0f;   // metres along one road before it may cross itself
constexpr float kEndGap = 30.0f;        // metres from an open end where hits are joins, not crossings
constexpr float kMergeRadius = 20.0f;   // metres within which hits are one crossing
constexpr float kDeckDepth = 1.2f;      // metres from the road surface to the deck's underside
constexpr float kMinRamp = 80.0f;       // metres
constexpr float kMaxGrade = 0.12f;      // steepest ramp grade
constexpr float kLowerMargin = 13.0f;   // metres of top beyond the lower road's outer edge
constexpr float kMaxHalfLen = 60.0f;    // metres

// One road as the crossing search sees it.
struct RoadView {
    const std::vector<road::Sample>* samples = nullptr;
    const std::vector<float>* edges = nullptr;
    bool closed = false;
};

uint64_t pack(int64_t x, int64_t z) { return (uint64_t(uint32_t(int32_t(z))) << 32) | uint32_t(int32_t(x)); }

struct Segment {
    uint32_t road = 0;
    uint32_t k = 0;  // first sample
    int32_t cx = 0, cz = 0;
};

std::vector<Crossing> find(const std::vector<RoadView>& roads) {
    std::vector<Crossing> out;
    // Segments in filing order (roads in order, segments in order), and each
    // cell's slice of them through counts and offsets.
    std::vector<Segment> segs;
    size_t total = 0;
    for (const RoadView& r : roads)
        if (r.samples->size() >= 2) total += r.samples->size() - 1;
    if (total == 0) return out;
    segs.reserve(total);
    std::unordered_map<uint64_t, uint32_t> cell_of;
    cell_of.reserve(total / 4 + 16);
    std::vector<uint32_t> cell_id;  // per segment
    cell_id.reserve(total);
    std::vector<uint32_t> count;
    for (size_t ri = 0; ri < roads.size(); ++ri) {
        const std::vector<road::Sample>& s = *roads[ri].samples;
        for (size_t k = 0; k + 1 < s.size(); ++k) {
            const float mx = (s[k].pos.x + s[k + 1].pos.x) * 0.5f;
            const float mz = (s[k].pos.z + s[k + 1].pos.z) * 0.5f;
            const Segment g{uint32_t(ri), uint32_t(k), num::floor_to<int32_t>(mx / kCell),
                            num::floor_to<int32_t>(mz / kCell)};
            auto [it, added] = cell_of.try_emplace(pack(g.cx, g.cz), uint32_t(count.size()));
            if (added) count.push_back(0);
            ++count[it->second];
            cell_id.push_back(it->second);
            segs.push_back(g);
        }
    }
    std::vector<uint32_t> start(count.size() + 1, 0);
    for (size_t c = 0; c < count.size(); ++c) start[c + 1] = start[c] + count[c];
    std::vector<uint32_t> filed(total);
    {
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (size_t i = 0; i < total; ++i) filed[next[cell_id[i]]++] = uint32_t(i);
    }

    for (size_t i = 0; i < total; ++i) {
        const Segment& ga = segs[i];
        const RoadView& ra = roads[ga.road];
        const std::vector<road::Sample>& sa = *ra.samples;
        const road::Sample& p1 = sa[ga.k];
        const road::Sample& p2 = sa[ga.k + 1];
        const float la = sa.back().s;
        for (int64_t dz = -1; dz <= 1; ++dz) {
            for (int64_t dx = -1; dx <= 1; ++dx) {
                const int64_t x = int64_t(ga.cx) + dx, z = int64_t(ga.cz) + dz;
                // note: saturated keys have no neighbour beyond the 32-bit range.
                if (x != int32_t(x) || z != int32_t(z)) continue;
                const auto it = cell_of.find(pack(x, z));
                if (it == cell_of.end()) continue;
                for (uint32_t f = start[it->second]; f < start[it->second + 1]; ++f) {
                    const Segment& gb = segs[filed[f]];
                    if (!(gb.road > ga.road || (gb.road == ga.road && gb.k > ga.k + 1))) continue;
                    const RoadView& rb = roads[gb.road];
                    const std::vector<road::Sample>& sb = *rb.samples;
                    const road::Sample& q1 = sb[gb.k];
                    const road::Sample& q2 = sb[gb.k + 1];
                    const float lb = sb.back().s;
                    if (gb.road == ga.road) {
                        float ds = std::fabs(q1.s - p1.s);
                        if (ra.closed) ds = std::fmin(ds, la - ds);
                        if (ds < kSameRoadGap) continue;
                    }
                    const Vec2 d1 = num::xz(p2.pos) - num::xz(p1.pos);
                    const Vec2 d2 = num::xz(q2.pos) - num::xz(q1.pos);
                    const Vec2 e = num::xz(q1.pos) - num::xz(p1.pos);
                    const float den = d1.x * d2.z - d1.z * d2.x;
                    if (!(std::fabs(den) >= 1e-9f)) continue;  // parallel (or not a number)
                    const float ta = (e.x * d2.z - e.z * d2.x) / den;
                    const float tb = (e.x * d1.z - e.z * d1.x) / den;
                    if (!(ta >= 0 && ta <= 1 && tb >= 0 && tb <= 1)) continue;

                    Crossing c;
                    c.road_a = ga.road;
                    c.dir_a = num::normalize_or_zero(d1);
                    if (c.dir_a == Vec2{}) c.dir_a = {1, 0};
                    c.s_a = p1.s + (p2.s - p1.s) * ta;
                    c.y_a = p1.pos.y + (p2.pos.y - p1.pos.y) * ta;
                    c.width_a = (*ra.edges)[ga.k];
                    c.road_b = gb.road;
                    c.dir_b = num::normalize_or_zero(d2);
                    if (c.dir_b == Vec2{}) c.dir_b = {1, 0};
                    c.s_b = q1.s + (q2.s - q1.s) * tb;
                    c.y_b = q1.pos.y + (q2.pos.y - q1.pos.y) * tb;
                    c.width_b = (*rb.edges)[gb.k];
                    if (!ra.closed && !(c.s_a >= kEndGap && c.s_a <= la - kEndGap)) continue;
                    if (!rb.closed && !(c.s_b >= kEndGap && c.s_b <= lb - kEndGap)) continue;
                    c.pos = num::xz(p1.pos) * (1.0f - ta) + num::xz(p2.pos) * ta;

                    bool near = false;
                    for (const Crossing& o : out)
                        if (num::distance(c.pos, o.pos) <= kMergeRadius) {
                            near = true;
                            break;
                        }
                    if (!near) out.push_back(c);
                }
            }
        }
    }
    return out;
}

// Every road sampled at 1 m with its outer edge offsets.
struct Sampled {
    std::vector<std::vector<road::Sample>> samples;
    std::vector<std::vector<float>> edges;
    std::vector<RoadView> views;
};

Sampled sample_all(const std::vector<doc::Road>& roads) {
    Sampled out;
    out.samples.reserve(roads.size());
    out.edges.reserve(roads.size());
    for (const doc::Road& r : roads) {
        out.samples.push_back(road::sample(r, 1.0f));
        out.edges.push_back(section::outer_edges(r, out.samples.back()));
    }
    for (size_t i = 0; i < roads.size(); ++i) out.views.push_back({&out.samples[i], &out.edges[i], roads[i].closed});
    return out;
}

}  // namespace

std::vector<Crossing> crossings(const std::vector<doc::Road>& roads) { return find(sample_all(roads).views); }

std::vector<Crossing> crossings(const std::vector<std::vector<road::Sample>>& samples,
                                const std::vector<std::vector<float>>& edges, const std::vector<bool>& closed) {
    assert(edges.size() == samples.size() && closed.size() == samples.size());
    std::vector<RoadView> views;
    views.reserve(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        assert(edges[i].size() == samples[i].size());
        views.push_back({&samples[i], &edges[i], bool(closed[i])});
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
    const Sampled all = sample_all(roads);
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
