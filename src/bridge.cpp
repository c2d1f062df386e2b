// Bridges: road crossings in plan through a 10 m cell index, lifts of the
// upper road at marked crossings, markers following their crossings, and the
// deck and pier pieces.
#include "bridge.hpp"

#include "doc.hpp"
#include "road.hpp"
#include "section.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <array>
#include <tuple>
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

// One road as the crossing search sees it: its sample positions and
// stations. Without given edge offsets, the road's own are worked out on its
// first hit.
struct RoadView {
    std::vector<road::Station> points;
    const std::vector<float>* edges = nullptr;
    bool closed = false;
    const doc::Road* road = nullptr;  // for the edges when none are given
    const std::vector<road::Sample>* samples = nullptr;  // the road's, when the caller has them
    std::vector<float> own_edges;

    // note: most roads cross nothing, and their full samples and edge offsets
    // cost more than the whole search, so they are made only for roads that
    // cross.
    float edge(size_t k) {
        if (!edges) {
            own_edges = samples ? section::outer_edges(*road, *samples)
                                : section::outer_edges(*road, road::sample(*road, 1.0f));
            edges = &own_edges;
        }
        assert(k < edges->size());
        return (*edges)[k];
    }
};

struct Key {
    int32_t x = 0, z = 0;
    bool operator==(const Key&) const = default;
};

// The cell of a segment: its midpoint's 10 m cell.
Key key_of(const road::Station& a, const road::Station& b) {
    const float mx = (a.pos.x + b.pos.x) * 0.5f;
    const float mz = (a.pos.z + b.pos.z) * 0.5f;
    return {num::floor_to<int32_t>(mx / kCell), num::floor_to<int32_t>(mz / kCell)};
}

// Consecutive segments of one road in one cell.
struct Run {
    Key key;
    uint32_t road = 0;
    uint32_t k = 0;  // first segment
    uint32_t count = 0;
};

bool before(const Run& a, int64_t z, int64_t x) { return a.key.z < z || (a.key.z == z && a.key.x < x); }

// The cells of segments as runs sorted by cell (z, then x), each cell's runs
// in filing order: roads in order, segments in order.
// note: samples are ~1 m apart and cells 10 m wide, so runs are few and this
// stays small however much ground the roads span.
std::vector<Run> runs_of(const std::vector<RoadView>& roads) {
    std::vector<Run> runs;
    for (size_t ri = 0; ri < roads.size(); ++ri) {
        const std::vector<road::Station>& p = roads[ri].points;
        for (size_t k = 0; k + 1 < p.size(); ++k) {
            const Key key = key_of(p[k], p[k + 1]);
            if (k > 0 && runs.back().key == key) ++runs.back().count;
            else runs.push_back({key, uint32_t(ri), uint32_t(k), 1});
        }
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return std::tie(a.key.z, a.key.x, a.road, a.k) < std::tie(b.key.z, b.key.x, b.road, b.k);
    });
    return runs;
}

// A crossing found before the merge, and the segments it lies on.
struct Hit {
    Crossing c;
    uint32_t ka = 0, kb = 0;
};

// Segments of one road searched as one job.
constexpr size_t kSearchBlock = 1024;

// The hits of segments [from, to) of road `ri` against every segment filed
// in `runs`, in the order of a search segment by segment: cell rows, then
// runs, then segments.
void hits_of(const std::vector<RoadView>& roads, const std::vector<Run>& runs, size_t ri, size_t from,
             size_t to, std::vector<Hit>& out) {
    // The runs of the three cells x-1..x+1 in each of the rows z-1..z+1 of
    // the last key, kept while consecutive segments share a cell.
    std::array<std::pair<size_t, size_t>, 3> rows{};
    Key last{};
    bool have = false;
    const RoadView& ra = roads[ri];
    const std::vector<road::Station>& sa = ra.points;
    const float la = sa.empty() ? 0.0f : sa.back().s;
    for (size_t ka = from; ka < to; ++ka) {
        const road::Station& p1 = sa[ka];
        const road::Station& p2 = sa[ka + 1];
        const Key key = key_of(p1, p2);
        if (!have || !(key == last)) {
            for (int64_t dz = -1; dz <= 1; ++dz) {
                const int64_t z = int64_t(key.z) + dz, x = int64_t(key.x);
                const auto lo = std::partition_point(runs.begin(), runs.end(),
                                                     [&](const Run& r) { return before(r, z, x - 1); });
                const auto hi =
                    std::partition_point(lo, runs.end(), [&](const Run& r) { return before(r, z, x + 2); });
                rows[size_t(dz + 1)] = {size_t(lo - runs.begin()), size_t(hi - runs.begin())};
            }
            last = key;
            have = true;
        }
        const Vec2 d1 = num::xz(p2.pos) - num::xz(p1.pos);
        for (const auto& [first_run, last_run] : rows) {
            for (size_t r = first_run; r < last_run; ++r) {
                const Run& run = runs[r];
                if (run.road < ri) continue;
                size_t k = run.k;
                const size_t end = size_t(run.k) + run.count;
                const RoadView& rb = roads[run.road];
                const std::vector<road::Station>& sb = rb.points;
                if (run.road == ri) {
                    k = std::max(k, ka + 2);
                    // note: stations only grow along a road, so a run whose
                    // first and last segments start within the gap lies in it
                    // whole, and each of its segments would be skipped below.
                    if (std::fabs(sb[run.k].s - p1.s) < kSameRoadGap &&
                        std::fabs(sb[end - 1].s - p1.s) < kSameRoadGap)
                        continue;
                }
                for (; k < end; ++k) {
                    const road::Station& q1 = sb[k];
                    const road::Station& q2 = sb[k + 1];
                    if (run.road == ri) {
                        float ds = std::fabs(q1.s - p1.s);
                        // note: the shorter way round, as fmin would give it
                        // (a NaN way is never the shorter), without its call.
                        if (ra.closed) {
                            const float back = la - ds;
                            if (back < ds) ds = back;
                        }
                        if (ds < kSameRoadGap) continue;
                    }
                    const Vec2 d2 = num::xz(q2.pos) - num::xz(q1.pos);
                    const Vec2 e = num::xz(q1.pos) - num::xz(p1.pos);
                    const float den = d1.x * d2.z - d1.z * d2.x;
                    if (!(std::fabs(den) >= 1e-9f)) continue;  // parallel (or not a number)
                    const float ta = (e.x * d2.z - e.z * d2.x) / den;
                    const float tb = (e.x * d1.z - e.z * d1.x) / den;
                    if (!(ta >= 0 && ta <= 1 && tb >= 0 && tb <= 1)) continue;

                    const float lb = sb.back().s;
                    Crossing c;
                    c.road_a = ri;
                    c.dir_a = num::normalize_or_zero(d1);
                    if (c.dir_a == Vec2{}) c.dir_a = {1, 0};
                    c.s_a = p1.s + (p2.s - p1.s) * ta;
                    c.y_a = p1.pos.y + (p2.pos.y - p1.pos.y) * ta;
                    c.road_b = run.road;
                    c.dir_b = num::normalize_or_zero(d2);
                    if (c.dir_b == Vec2{}) c.dir_b = {1, 0};
                    c.s_b = q1.s + (q2.s - q1.s) * tb;
                    c.y_b = q1.pos.y + (q2.pos.y - q1.pos.y) * tb;
                    if (!ra.closed && !(c.s_a >= kEndGap && c.s_a <= la - kEndGap)) continue;
                    if (!rb.closed && !(c.s_b >= kEndGap && c.s_b <= lb - kEndGap)) continue;
                    c.pos = num::xz(p1.pos) * (1.0f - ta) + num::xz(p2.pos) * ta;
                    out.push_back({c, uint32_t(ka), uint32_t(k)});
                }
            }
        }
    }
}

// note: the search runs in blocks of segments side by side; the hits are
// then merged in the order of one search, so the crossings are those of a
// search segment after segment.
std::vector<Crossing> find(std::vector<RoadView>& roads) {
    std::vector<Crossing> out;
    size_t total = 0;
    for (const RoadView& r : roads)
        if (r.points.size() >= 2) total += r.points.size() - 1;
    if (total == 0) return out;
    assert(total < (size_t(1) << 32));
    const std::vector<Run> runs = runs_of(roads);

    struct Block {
        size_t road, from, to;
    };
    std::vector<Block> blocks;
    for (size_t ri = 0; ri < roads.size(); ++ri) {
        const size_t segments = roads[ri].points.size() < 2 ? 0 : roads[ri].points.size() - 1;
        for (size_t from = 0; from < segments; from += kSearchBlock)
            blocks.push_back({ri, from, std::min(segments, from + kSearchBlock)});
    }
    std::vector<std::vector<Hit>> hits(blocks.size());
    workers::for_each(blocks.size(), workers::count(blocks.size()), [&](size_t b, size_t) {
        hits_of(roads, runs, blocks[b].road, blocks[b].from, blocks[b].to, hits[b]);
    });

    for (const std::vector<Hit>& block : hits)
        for (const Hit& h : block) {
            bool near = false;
            for (const Crossing& o : out)
                if (num::distance(h.c.pos, o.pos) <= kMergeRadius) {
                    near = true;
                    break;
                }
            if (near) continue;
            Crossing c = h.c;
            c.width_a = roads[c.road_a].edge(h.ka);
            c.width_b = roads[c.road_b].edge(h.kb);
            out.push_back(c);
        }
    return out;
}

// Every road's positions and stations at 1 m, as views for the search.
std::vector<RoadView> views_of(const std::vector<doc::Road>& roads) {
    std::vector<RoadView> out;
    out.reserve(roads.size());
    for (const doc::Road& r : roads)
        out.push_back({road::stations(r, 1.0f), nullptr, r.closed, &r, nullptr, {}});
    return out;
}

// The same from the roads' samples.
std::vector<RoadView> views_of(const std::vector<doc::Road>& roads,
                               const std::vector<std::vector<road::Sample>>& samples) {
    assert(samples.size() == roads.size());
    std::vector<RoadView> out;
    out.reserve(roads.size());
    for (size_t i = 0; i < roads.size(); ++i) {
        std::vector<road::Station> points;
        points.reserve(samples[i].size());
        for (const road::Sample& x : samples[i]) points.push_back({x.pos, x.s});
        out.push_back({std::move(points), nullptr, roads[i].closed, &roads[i], &samples[i], {}});
    }
    return out;
}

}  // namespace

std::vector<Crossing> crossings(const std::vector<doc::Road>& roads) {
    std::vector<RoadView> views = views_of(roads);
    return find(views);
}

std::vector<Crossing> crossings(const std::vector<std::vector<road::Sample>>& samples,
                                const std::vector<std::vector<float>>& edges,
                                const std::vector<bool>& closed) {
    assert(edges.size() == samples.size() && closed.size() == samples.size());
    std::vector<RoadView> views;
    views.reserve(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        assert(edges[i].size() == samples[i].size());
        std::vector<road::Station> points;
        points.reserve(samples[i].size());
        for (const road::Sample& x : samples[i]) points.push_back({x.pos, x.s});
        views.push_back({std::move(points), &edges[i], bool(closed[i]), nullptr, nullptr, {}});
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

namespace {

void lift_crossings(std::vector<doc::Road>& roads, const std::vector<doc::Bridge>& markers,
                    std::vector<RoadView>& views) {
    const std::vector<Crossing> found = find(views);
    for (const Crossing& c : found) {
        const size_t m = nearest_marker(markers, c.pos);
        if (m == markers.size()) continue;
        const size_t upper = raises_a(c, markers[m].over) ? c.road_a : c.road_b;
        const std::vector<road::Station>& s = views[upper].points;
        const float length = s.empty() ? 0.0f : s.back().s;
        roads[upper].profile.lifts.push_back(lift_at(c, markers[m], roads[upper].closed, length));
    }
}

void follow_crossings(doc::Doc& d, const std::vector<Crossing>& found) {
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

}  // namespace

void apply_lifts(std::vector<doc::Road>& roads, const std::vector<doc::Bridge>& markers) {
    if (markers.empty()) return;
    std::vector<RoadView> views = views_of(roads);
    lift_crossings(roads, markers, views);
}

void apply_lifts(std::vector<doc::Road>& roads, const std::vector<doc::Bridge>& markers,
                 const std::vector<std::vector<road::Sample>>& samples) {
    if (markers.empty()) return;
    // note: the views keep pointers into `roads` for their edges, made only
    // while searching, before any lift is added.
    std::vector<RoadView> views = views_of(roads, samples);
    lift_crossings(roads, markers, views);
}

void follow(doc::Doc& d) {
    if (d.bridges.empty()) return;
    follow_crossings(d, crossings(road::join_pit_lanes(d.roads)));
}

void follow(doc::Doc& d, const std::vector<doc::Road>& joined,
            const std::vector<std::vector<road::Sample>>& samples) {
    if (d.bridges.empty()) return;
    std::vector<RoadView> views = views_of(joined, samples);
    follow_crossings(d, find(views));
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
