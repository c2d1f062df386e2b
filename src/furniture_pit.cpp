// The pit wall: a concrete wall with a wire fence between the pit lane and
// the main road where they run alongside, its fence posts and team stands.
#include "furniture.hpp"

#include "dressing.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace furniture {

namespace {

constexpr float kEndClear = 25.0f;    // no wall this near either end of the pit lane, metres
constexpr float kReach = 30.0f;       // the main road counts within this distance, metres
constexpr float kMinGap = 2.4f;       // edge to edge, metres; closer roads merge
constexpr float kStrip = 1.4f;        // the concrete strip from the pit lane's edge to the wall
constexpr float kWall = 0.4f;         // wall thickness
constexpr float kFenceIn = 0.2f;      // fence and posts from the wall's pit-lane face
constexpr float kFenceThick = 0.03f;  // fence panel thickness
constexpr float kStandIn = 0.55f;     // team stands' centre before the wall's pit-lane face

enum class Shape { Strip, Wall, Fence };

// The left-side (+1) profile of a shape at half width hw; the right side (-1)
// is its mirror image, reversed so that the faces keep their sense.
void profile_into(Shape shape, float hw, int sigma, std::vector<Vec2>& q) {
    const float a = hw + kStrip;
    switch (shape) {
        case Shape::Strip:
            q.assign({{a, 0.012f}, {hw, 0.012f}});
            break;
        case Shape::Wall:
            q.assign({{a + kWall, -0.3f}, {a + kWall, 1.1f}, {a, 1.1f}, {a, -0.3f}});
            break;
        case Shape::Fence: {
            const float x0 = a + kFenceIn, x1 = x0 + kFenceThick;
            q.assign({{x1, 1.1f}, {x1, 3.5f}, {x0, 3.5f}, {x0, 1.1f}});
            break;
        }
    }
    if (sigma > 0) return;
    std::reverse(q.begin(), q.end());
    for (Vec2& v : q) v.x = -v.x;
}

}  // namespace

std::vector<int> pit_alongside(const std::vector<road::Sample>& pit, const road::SampleIndex& lap) {
    std::vector<int> out(pit.size(), 0);
    if (pit.empty()) return out;
    const float length = pit.back().s;
    for (size_t i = 0; i < pit.size(); ++i) {
        const road::Sample& p = pit[i];
        if (p.s <= kEndClear || p.s >= length - kEndClear) continue;
        const road::Sample* q = lap.nearest(p.pos, kReach);
        if (!q) continue;
        const float gap = num::distance(q->pos, p.pos) - q->width / 2.0f - p.width / 2.0f;
        // note: written as "not at least" so that a NaN gap builds no wall.
        if (!(gap >= kMinGap)) continue;
        out[i] = num::dot(q->pos - p.pos, p.side) > 0 ? 1 : -1;
    }
    return out;
}

void pit_wall(Kit& kit, const std::vector<road::Sample>& pit, const road::SampleIndex& lap) {
    if (pit.size() < 2) return;
    const std::vector<int> along = pit_alongside(pit, lap);
    const size_t segments = pit.size() - 1;
    const std::span<const road::Sample> samples(pit);
    for (const int sigma : {1, -1}) {
        const float sg = float(sigma);
        std::vector<bool> mask(segments, false);
        bool any = false;
        for (size_t i = 0; i < segments; ++i) {
            mask[i] = along[i] == sigma && along[i + 1] == sigma;
            any = any || mask[i];
        }
        if (!any) continue;

        auto sweep = [&](Shape shape, float repeat) {
            mesh::Mesh m;
            section::extrude_into(
                m, pit, mask,
                [&](size_t, const road::Sample& s, std::vector<Vec2>& q) {
                    profile_into(shape, s.width / 2.0f, sigma, q);
                },
                repeat, repeat);
            return m;
        };
        kit.add("ROAD", "pitwall", material::Mat::asset("concrete"), sweep(Shape::Strip, 2.5f));
        kit.add("WALL", "pitwall", material::Mat::asset("concrete"), sweep(Shape::Wall, 2.5f));
        kit.add("WALL", "pitwall", material::Mat::asset("fence"), sweep(Shape::Fence, 2.0f));

        // Fence posts every 3 m and team stands every 16 m along the walled
        // segments; a stand needs wall three segments before and after it.
        auto walled = [&](size_t i) { return i < segments && mask[i]; };
        auto offset = [&](float in) {
            return [&, in](size_t i) { return sg * (pit[i].width / 2.0f + kStrip + in); };
        };
        mesh::Mesh posts;
        for (const dressing::Placement& at : dressing::along(samples, 3.0f, walled, offset(kFenceIn)))
            dressing::post(posts, at.pos + Vec3{0, 1.1f, 0}, at.forward, at.left, {0.08f, 0.08f, 2.5f});
        kit.add(std::nullopt, "pitwall", material::Mat::asset("metal"), std::move(posts));

        auto stand_here = [&](size_t i) {
            return i > 2 && i + 3 < segments && mask[i] && mask[i - 3] && mask[i + 3];
        };
        mesh::Mesh counters, tops, roof_posts, roofs;
        for (const dressing::Placement& at : dressing::along(samples, 16.0f, stand_here, offset(-kStandIn))) {
            const Vec3 a1 = at.forward, a2 = at.left, P = at.pos;
            dressing::post(counters, P, a1, a2, {2.6f, 0.9f, 1.05f});
            dressing::post(tops, P + Vec3{0, 1.05f, 0}, a1, a2, {2.6f, 0.95f, 0.05f});
            dressing::post(roof_posts, P - a1 * 1.2f + a2 * (0.4f * sg), a1, a2, {0.06f, 0.06f, 2.6f});
            dressing::post(roof_posts, P + a1 * 1.2f + a2 * (0.4f * sg), a1, a2, {0.06f, 0.06f, 2.6f});
            dressing::post(roofs, P + Vec3{0, 2.6f, 0}, a1, a2, {3.0f, 1.5f, 0.08f});
        }
        kit.add(std::nullopt, "pitstand", material::Mat::asset("paint_white"), std::move(counters));
        kit.add(std::nullopt, "pitstand", material::Mat::asset("rubber"), std::move(tops));
        kit.add(std::nullopt, "pitstand", material::Mat::asset("metal"), std::move(roof_posts));
        kit.add(std::nullopt, "pitstand", material::Mat::asset("steel_corrugated"), std::move(roofs));
    }
}

}  // namespace furniture
