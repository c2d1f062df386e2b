// Road centrelines: pit lanes joined into the main road and shortcut ends
// snapped onto it.
#include "road.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace road {

namespace {

constexpr float kMergeLength = 70.0f;  // metres of main road a merge lane runs beside
constexpr float kReach = 25.0f;        // metres beyond the two widths a pit end may lie
constexpr float kSnap = 15.0f;         // metres beyond half the main width a shortcut end snaps
constexpr float kRadToDeg = 57.29578f;

// note: the merge lane's inner edge reaches this far over the main road's
// edge; edge to edge, the lane's eased width and its curving centreline
// leave slivers of ground between the two.
constexpr float kMergeOverlap = 0.1f;

// A snapped shortcut end lies on the main road's surface while its asphalt
// can meet the main road's (up to this far beyond the two half widths),
// then eases back to its own heights and bank over kDrapeBlend metres.
constexpr float kDrapeMargin = 1.0f;
constexpr float kDrapeBlend = 60.0f;
constexpr uint64_t kDrapeStep = 5;  // samples between the points added along the stretch
// note: the draped surface matches the main road's to a centimetre or so
// (the main road bends and changes bank under the shortcut's straight
// cross-section); lying this much lower, it never shows through the main
// road's pieces and never stands above them.
constexpr float kDrapeSink = 0.02f;
constexpr float kMaxDrapeBankDeg = 45.0f;

// The main road: the first Main road with at least two points.
const doc::Road* main_road(const std::vector<doc::Road>& roads) {
    for (const doc::Road& r : roads)
        if (r.kind == doc::RoadKind::Main && r.points.size() >= 2) return &r;
    return nullptr;
}

// The main sample nearest (3D) to q; the first of equally near ones. `main`
// is not empty.
const Sample& nearest(const std::vector<Sample>& main, Vec3 q) {
    size_t best = 0;
    float best_d = num::distance(main[0].pos, q);
    for (size_t i = 1; i < main.size(); ++i) {
        const float d = num::distance(main[i].pos, q);
        if (num::nearer(d, best_d)) {
            best = i;
            best_d = d;
        }
    }
    return main[best];
}

float horizontal_distance(Vec3 a, Vec3 b) {
    const float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

// The bank, degrees, that lays a road heading along the horizontal
// direction `h` in the plane of normal `up`: its sideways vector, turned
// about its direction of travel as `road::sample` turns it, lies in that
// plane. None for a plane too steep to drive or a direction without length.
std::optional<float> bank_in_plane(Vec3 h, Vec3 up) {
    if (!(up.y > 0.5f)) return std::nullopt;
    const Vec3 t = num::normalize_or_zero({h.x, -(up.x * h.x + up.z * h.z) / up.y, h.z});
    const Vec3 flat = num::normalize_or_zero({t.z, 0.0f, -t.x});
    if (flat == Vec3{}) return std::nullopt;
    const float across = num::dot(num::cross(t, flat), up);
    const float bank = std::atan(-num::dot(flat, up) / across) * kRadToDeg;
    if (!(std::fabs(bank) <= kMaxDrapeBankDeg)) return std::nullopt;
    return bank;
}

// The bank, degrees, of a sample's frame: the angle its sideways vector is
// turned about its tangent from the level.
float bank_of(const Sample& q) {
    const Vec3 flat = num::normalize_or_zero({q.tangent.z, 0.0f, -q.tangent.x});
    const float b =
        std::atan2(num::dot(q.side, num::cross(q.tangent, flat)), num::dot(q.side, flat)) * kRadToDeg;
    return std::isfinite(b) ? b : 0.0f;
}

// Where a shortcut sample should lie: its weight towards the main road's
// surface (0 keeps its own), the height of that surface under it, less the
// sink, and the bank that lays it in that surface.
struct Drape {
    float weight = 0;
    float y = 0;
    float bank = 0;
};

// The drape of the shortcut samples `s` (lifts left out) along the stretch
// from one snapped end (the first sample when `from_start`, else the last)
// towards the middle, into `out` where it weighs more than what is there.
void drape_end(const std::vector<Sample>& s, const SampleIndex& main, bool from_start,
               std::vector<Drape>& out) {
    const size_t n = s.size();
    const float length = s.back().s;
    float full_until = -1.0f;  // where the stretch on the main road's surface ends, metres from the end
    Drape last{};
    for (size_t k = 0; k < n; ++k) {
        const size_t i = from_start ? k : n - 1 - k;
        const float from_end = from_start ? s[i].s : length - s[i].s;
        if (!(from_end <= length / 2.0f)) break;
        const Sample* m = main.nearest(s[i].pos, 2.0f * kDrapeBlend);
        // note: where the main road is out of reach or too steep, the
        // surface found last goes on.
        Drape d = last;
        const std::optional<float> bank =
            m ? bank_in_plane(num::normalize_or_zero(Vec3{s[i].tangent.x, 0.0f, s[i].tangent.z}), m->up)
              : std::nullopt;
        if (bank) {
            const Vec3 u = m->up;
            d.y =
                m->pos.y - (u.x * (s[i].pos.x - m->pos.x) + u.z * (s[i].pos.z - m->pos.z)) / u.y - kDrapeSink;
            d.bank = *bank;
        } else if (k == 0) {
            return;
        }
        const float apart =
            m ? horizontal_distance(m->pos, s[i].pos) : std::numeric_limits<float>::infinity();
        if (full_until < 0 && !(apart <= (m ? m->width : 0.0f) / 2.0f + s[i].width / 2.0f + kDrapeMargin))
            full_until = from_end;
        d.weight = full_until < 0
                       ? 1.0f
                       : 1.0f - num::ss(num::clamp((from_end - full_until) / kDrapeBlend, 0.0f, 1.0f));
        if (!(d.weight > 0)) break;
        if (!std::isfinite(d.y)) break;
        last = d;
        if (d.weight > out[i].weight) out[i] = d;
    }
}

// Lays the snapped ends of one shortcut on the main road's surface: points
// every kDrapeStep samples along each stretch, on the shortcut's own line in
// plan, their heights and banks (and those of its own points there) moved
// towards the main road's surface by the stretch's weight.
void drape(doc::Road& r, const SampleIndex& main, bool start, bool end, const doc::Sampler& samples) {
    doc::Road plain = r;
    plain.profile.lifts.clear();
    const std::shared_ptr<const std::vector<Sample>> own = samples(plain);
    const std::vector<Sample>& s = *own;
    if (s.size() < 2) return;
    const std::shared_ptr<const std::vector<Sample>> lifted = r.profile.lifts.empty() ? own : samples(r);
    if (lifted->size() != s.size()) return;
    const size_t n = s.size();
    std::vector<Drape> d(n);
    if (start) drape_end(s, main, true, d);
    if (end) drape_end(s, main, false, d);

    // The stations of the road's own points: where their segments begin.
    std::vector<float> at(r.points.size(), s.back().s);
    for (size_t i = n; i-- > 0;)
        if (s[i].ctrl < at.size()) at[s[i].ctrl] = s[i].s;
    for (size_t j = at.size() - 1; j-- > 0;) at[j] = std::fmin(at[j], at[j + 1]);
    at.front() = 0.0f;
    at.back() = s.back().s;

    // The sample at a station (samples lie at equal steps).
    const float length = s.back().s;
    const auto index_at = [&](float station) {
        if (!(length > 0)) return size_t(0);
        return std::min(num::nint<size_t>(station / length * float(n - 1)), n - 1);
    };
    const auto moved = [&](doc::CtrlPt p, size_t i) {
        const Drape& x = d[i];
        if (x.weight > 0) {
            // note: a lift adds to the height of the road between its points.
            const float y = x.y - ((*lifted)[i].pos.y - s[i].pos.y);
            p.pos.y = num::lerp(p.pos.y, y, x.weight);
            p.bank_deg = num::lerp(p.bank_deg, x.bank, x.weight);
        }
        return p;
    };
    std::vector<doc::CtrlPt> out;
    out.reserve(r.points.size() + n / kDrapeStep + 2);
    size_t next = 1;  // the next sample that may add a point
    for (size_t j = 0; j < r.points.size(); ++j) {
        const size_t here = index_at(at[j]);
        // note: added points keep 2 m from the road's own, so that none is thinned away.
        for (; next + 1 < n && s[next].s < at[j] - 2.0f; ++next) {
            const size_t k = std::min(next, n - 1 - next);
            if (d[next].weight > 0 && k % kDrapeStep == 0 && s[next].s > (j > 0 ? at[j - 1] : 0.0f) + 2.0f)
                out.push_back(moved({s[next].pos, s[next].width, bank_of(s[next]), std::nullopt}, next));
        }
        while (next + 1 < n && s[next].s <= at[j] + 2.0f) ++next;
        out.push_back(moved(r.points[j], here));
    }
    r.points = std::move(out);
}

}  // namespace

std::array<doc::CtrlPt, 8> join(const std::vector<Sample>& main, float length, bool closed, const Sample& e,
                                float j, float end_width, float side, float dir) {
    std::array<doc::CtrlPt, 8> out{};
    if (main.empty()) return out;
    const size_t c = main.size();
    const float lm = std::fmax(length, 0.001f);
    for (size_t i = 0; i < 8; ++i) {
        const float f = float(i) / 7.0f;
        const float g = e.s + (1.0f - f) * kMergeLength * j;
        const float h = closed ? num::rem_euclid(g, lm) : num::clamp(g, 0.0f, length);
        // note: the remainder may round up to lm itself; the index stays in range.
        const size_t k = std::min(num::nint<size_t>(h / lm * float(c - 1)), c - 1);
        const Sample& r = main[k];
        const float v = (f * 0.92f + 0.08f) * end_width;
        // note: the last two points, where the lane turns to its own line,
        // stay edge to edge, so that the lane beyond keeps its shape.
        const float overlap = i < 6 ? kMergeOverlap : 0.0f;
        const float w = r.width / 2.0f + v / 2.0f - overlap / 2.0f;
        doc::CtrlPt& p = out[i];
        p.pos = r.pos + r.side * (side * w);
        p.bank_deg = std::asin(num::clamp(r.side.y, -1.0f, 1.0f)) * kRadToDeg * dir;
        p.width = v + overlap;
    }
    return out;
}

std::vector<doc::Road> join_pit_lanes(const std::vector<doc::Road>& roads) {
    return join_pit_lanes(roads, fresh_samples);
}

std::vector<doc::Road> join_pit_lanes(const std::vector<doc::Road>& roads, const doc::Sampler& samples) {
    std::vector<doc::Road> out = roads;
    const doc::Road* main_r = main_road(roads);
    if (!main_r) return out;
    const std::shared_ptr<const std::vector<Sample>> main_samples = samples(*main_r);
    const std::vector<Sample>& main = *main_samples;
    if (main.size() <= 1) return out;
    const float length = main.back().s;

    for (doc::Road& r : out) {
        if (r.kind != doc::RoadKind::Pit || !r.profile.join_track || r.points.size() < 2) continue;
        const std::shared_ptr<const std::vector<Sample>> pit_samples = samples(r);
        const std::vector<Sample>& pit = *pit_samples;
        if (pit.size() < 2) continue;
        const Sample& mid = pit[pit.size() / 2];
        const Sample& m = nearest(main, mid.pos);
        const float side = num::dot(mid.pos - m.pos, m.side) >= 0 ? 1.0f : -1.0f;
        const float dir = num::dot(mid.tangent, m.tangent) >= 0 ? 1.0f : -1.0f;

        std::vector<doc::CtrlPt> pts = r.points;
        for (const bool start : {true, false}) {
            const doc::CtrlPt e = start ? pts.front() : pts.back();
            const Sample& near = nearest(main, e.pos);
            if (!(horizontal_distance(e.pos, near.pos) <= near.width / 2.0f + e.width + kReach)) continue;
            std::array<doc::CtrlPt, 8> k =
                join(main, length, main_r->closed, near, start ? -dir : dir, e.width, side, dir);
            k[7].style = e.style;
            const bool drop = num::distance(e.pos, k[7].pos) < std::fmax(1.5f * e.width, near.width);
            std::vector<doc::CtrlPt> next;
            next.reserve(pts.size() + 8);
            if (start) {
                next.assign(k.begin(), k.end());
                next.insert(next.end(), pts.begin() + (drop ? 1 : 0), pts.end());
            } else {
                next.assign(pts.begin(), pts.end() - (drop ? 1 : 0));
                next.insert(next.end(), k.rbegin(), k.rend());
            }
            pts = std::move(next);
        }
        r.points = std::move(pts);
    }
    return out;
}

void snap_shortcuts(std::vector<doc::Road>& roads) {
    snap_shortcuts(roads, fresh_samples);
}

void snap_shortcuts(std::vector<doc::Road>& roads, const doc::Sampler& samples) {
    const doc::Road* main_r = main_road(roads);
    if (!main_r) return;
    const std::shared_ptr<const std::vector<Sample>> main_samples = samples(*main_r);
    const std::vector<Sample>& main = *main_samples;
    if (main.empty()) return;
    const SampleIndex index(main_samples);
    for (doc::Road& r : roads) {
        if (r.kind != doc::RoadKind::Shortcut || r.points.size() < 2) continue;
        bool snapped[2] = {false, false};
        for (const size_t end : {0, 1}) {
            doc::CtrlPt& p = end == 0 ? r.points.front() : r.points.back();
            const Sample& e = nearest(main, p.pos);
            if (e.width / 2.0f + kSnap >= num::distance(p.pos, e.pos)) {
                p.pos = e.pos;
                snapped[end] = true;
            }
        }
        if (snapped[0] || snapped[1]) drape(r, index, snapped[0], snapped[1], samples);
    }
}

std::pair<float, float> full_width_span(const std::vector<Sample>& samples) {
    if (samples.empty()) return {0.0f, 0.0f};
    float widest = 0.0f;
    for (const Sample& s : samples)
        if (s.width > widest) widest = s.width;  // note: a NaN width never compares greater
    const float m = 0.95f * widest;
    float first = 0.0f, last = 0.0f;
    bool found = false;
    for (const Sample& s : samples) {
        if (!(s.width >= m)) continue;
        if (!found) first = s.s;
        last = s.s;
        found = true;
    }
    if (!found) last = first;
    return {first, last};
}

}  // namespace road
