// Bridge structures: the deck slab under a lifted road's flat top, the
// abutments at its ends and the piers between them.
#include "bridge.hpp"

#include "doc.hpp"
#include "dressing.hpp"
#include "road.hpp"
#include "section.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace bridge {

namespace {

constexpr float kBeyondEdge = 1.0f + 0.3f;  // deck reach beyond the road edge, metres
constexpr float kGroundDrop = 3.0f;         // footings below the road underneath, metres
constexpr size_t kPierEvery = 20;           // samples between piers, about

// The unit ground-plane direction of v, or +z when it has none.
Vec3 flat(Vec3 v) {
    const Vec3 f = num::normalize_or_zero(Vec3{v.x, 0, v.z});
    return f == Vec3{} ? Vec3{0, 0, 1} : f;
}

// Whether a pier at sample `at` would stand on a road below: some sample of
// any road lies more than 1 m under the pier's top and within its outer edge
// plus 2.1 m of one of the pier's footprint points.
bool over_a_road(const std::vector<std::vector<road::Sample>>& samples,
                 const std::vector<std::vector<float>>& edges, const std::array<Vec2, 9>& foot, float top) {
    for (size_t r = 0; r < samples.size() && r < edges.size(); ++r) {
        const auto& list = samples[r];
        const size_t m = std::min(list.size(), edges[r].size());
        for (size_t j = 0; j < m; ++j) {
            const road::Sample& s = list[j];
            if (!(s.pos.y < top - 1.0f)) continue;
            const float reach = edges[r][j] + 1.5f + 0.6f;
            for (const Vec2& p : foot)
                if (num::length(num::xz(s.pos) - p) <= reach) return true;
        }
    }
    return false;
}

// The runs of consecutive top samples, as lists of sample indices. A closed
// road's walk starts at its first sample off the top and goes once round
// the distinct samples, so a run may pass over the start.
std::vector<std::vector<size_t>> runs(const std::vector<bool>& top, bool closed) {
    std::vector<std::vector<size_t>> out;
    const size_t n = top.size();
    const size_t m = closed && n > 0 ? n - 1 : n;
    size_t first = 0;
    if (closed) {
        first = 0;
        for (size_t i = 0; i < m; ++i)
            if (!top[i]) {
                first = i;
                break;
            }
    }
    bool in_run = false;
    for (size_t q = 0; q < m; ++q) {
        const size_t i = (first + q) % m;
        if (!top[i]) {
            in_run = false;
            continue;
        }
        if (!in_run) out.emplace_back();
        in_run = true;
        out.back().push_back(i);
    }
    return out;
}

}  // namespace

mesh::Mesh parts(const std::vector<doc::Road>& roads, const std::vector<std::vector<road::Sample>>& samples,
                 const std::vector<std::vector<float>>& edges) {
    mesh::Mesh out;
    for (size_t r = 0; r < roads.size() && r < samples.size(); ++r) {
        const doc::Road& road = roads[r];
        const std::vector<road::Sample>& s = samples[r];
        if (road.profile.lifts.empty() || s.size() < 2) continue;
        for (const Lift& lift : road.profile.lifts) {
            const std::vector<bool> top = on_top(lift, s, road.closed);
            section::extrude_into(
                out, s, deck_mask(top),
                [](size_t i, const road::Sample& smp, std::vector<Vec2>& q) { q = deck_profile(i, smp); },
                2.5f, 2.5f);
            const float ground = lift.base - kGroundDrop;
            for (const std::vector<size_t>& run : runs(top, road.closed)) {
                auto abutment = [&](size_t i, float towards) {
                    const road::Sample& p = s[i];
                    const Vec3 t = flat(p.tangent), h = flat(p.side);
                    const Vec3 base = Vec3{p.pos.x, ground, p.pos.z} + t * (0.75f * towards);
                    const float across = 2.0f * (p.width / 2.0f + kBeyondEdge);
                    dressing::post(out, base, t, h, {1.5f, across, (p.pos.y - 0.05f) - ground});
                };
                abutment(run.front(), -1.0f);
                abutment(run.back(), 1.0f);
                const size_t len = run.size(), k = (len - 1) / kPierEvery;
                if (k <= 1) continue;
                for (size_t j = 1; j < k; ++j) {
                    const road::Sample& p = s[run[j * (len - 1) / k]];
                    const Vec3 t = flat(p.tangent), h = flat(p.side);
                    const float hw = p.width / 2.0f + kBeyondEdge - 1.0f, top_y = p.pos.y - 1.2f;
                    if (over_a_road(samples, edges, pier_points(p, {h.x, h.z}, hw), top_y)) continue;
                    dressing::post(out, {p.pos.x, ground, p.pos.z}, t, h, {1.2f, 2.0f * hw, top_y - ground});
                }
            }
        }
    }
    return out;
}

}  // namespace bridge
