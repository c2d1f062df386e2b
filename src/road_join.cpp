// Road centrelines: pit lanes joined into the main road and shortcut ends
// snapped onto it.
#include "road.hpp"

#include <algorithm>
#include <cmath>

namespace road {

namespace {

constexpr float kMergeLength = 70.0f;  // metres of main road a merge lane runs beside
constexpr float kReach = 25.0f;        // metres beyond the two widths a pit end may lie
constexpr float kSnap = 15.0f;         // metres beyond half the main width a shortcut end snaps
constexpr float kRadToDeg = 57.29578f;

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
        const float w = r.width / 2.0f + v / 2.0f;
        doc::CtrlPt& p = out[i];
        p.pos = r.pos + r.side * (side * w);
        p.bank_deg = std::asin(num::clamp(r.side.y, -1.0f, 1.0f)) * kRadToDeg * dir;
        p.width = v;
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
    for (doc::Road& r : roads) {
        if (r.kind != doc::RoadKind::Shortcut || r.points.size() < 2) continue;
        for (doc::CtrlPt* p : {&r.points.front(), &r.points.back()}) {
            const Sample& e = nearest(main, p->pos);
            if (e.width / 2.0f + kSnap >= num::distance(p->pos, e.pos)) p->pos = e.pos;
        }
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
