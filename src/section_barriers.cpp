// Barriers at the verges' outer edges (walls, rails, tyre walls, fences),
// the posts of rails and fences, and the painted edge lines.
#include "section.hpp"

#include "assets.hpp"
#include "dressing.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace section {

namespace {

struct Posts {
    float every_m;   // spacing along the road
    float room_m;    // needed beyond the barrier line
    float at_m;      // post centre beyond the barrier line
    float raise_m;   // base height over the road plane
    Vec3 size;       // across, across, tall
};

const Posts* posts_of(doc::Barrier b) {
    static constexpr Posts kArmco{4.0f, 0.32f, 0.27f, -0.3f, {0.1f, 0.1f, 1.05f}};
    static constexpr Posts kFence{3.0f, 0.16f, 0.12f, 0.0f, {0.08f, 0.08f, 3.6f}};
    static constexpr Posts kWallFence{3.0f, 0.2f, 0.15f, 1.0f, {0.1f, 0.1f, 4.15f}};
    switch (b) {
        case doc::Barrier::Armco: return &kArmco;
        case doc::Barrier::Fence: return &kFence;
        case doc::Barrier::WallAndFence: return &kWallFence;
        default: return nullptr;
    }
}

const char* material_of(doc::Barrier b) {
    switch (b) {
        case doc::Barrier::Concrete: return "concrete";
        case doc::Barrier::Armco: return "metal";
        case doc::Barrier::Tyres: return "rubber";
        case doc::Barrier::Fence:
        case doc::Barrier::WallAndFence: return "fence";
        case doc::Barrier::None: break;
    }
    return "";
}

// Left-side profiles from the barrier line d outwards, written into q.
void wall(float d, std::vector<Vec2>& q) { q.assign({{d + 0.3f, -0.5f}, {d + 0.3f, 1.0f}, {d, 1.0f}, {d, -0.5f}}); }
void rail(float d, std::vector<Vec2>& q) {
    q.assign({{d + 0.15f, 0.75f}, {d + 0.05f, 0.69f}, {d + 0.12f, 0.60f}, {d + 0.05f, 0.51f},
              {d + 0.15f, 0.45f}, {d + 0.20f, 0.45f}, {d + 0.20f, 0.75f}, {d + 0.15f, 0.75f}});
}
void fence(float d, std::vector<Vec2>& q) {
    q.assign({{d + 0.08f, 0}, {d + 0.08f, 3.5f}, {d + 0.05f, 3.5f}, {d + 0.05f, 0}});
}
void fence_on_wall(float d, std::vector<Vec2>& q) {
    q.assign({{d + 0.13f, 1.0f}, {d + 0.13f, 5.0f}, {d + 0.10f, 5.0f}, {d + 0.10f, 1.0f}});
}

}  // namespace

float barrier_offset(const Plan& p, size_t j, int side, float width, doc::Barrier kind) {
    assert(j < p.sides.size() && j < p.styles.size() && j < p.limits.size());
    if (j >= p.sides.size() || j >= p.styles.size() || j >= p.limits.size()) return std::nanf("");
    const float hw = width / 2.0f, least = p.kerbs ? 1.0f : 0.0f;
    const float d1 = hw + std::fmax(p.sides[j].at(side).verge_m, least);
    const float d0 = hw + std::fmax((side == 0 ? p.styles[j].left : p.styles[j].right).verge_m, least);
    if (!(d1 > d0)) return d1;
    const float limit = p.limits[j].at(side);
    return std::max(std::min(d1, limit - doc::footprint_m(kind)), d0);
}

bool barrier_fits(const Plan& p, size_t j, int side, float width, const std::vector<bool>& side_mask,
                  doc::Barrier kind) {
    if (side_mask.empty() || j >= p.limits.size()) return false;
    const size_t seg = std::min(j, side_mask.size() - 1);
    if (!side_mask[seg]) return false;
    const float d = barrier_offset(p, j, side, width, kind);
    return p.limits[j].at(side) >= d + doc::footprint_m(kind);
}

void barriers(const doc::Road& road, const std::vector<road::Sample>& samples, const Plan& p,
              std::vector<Part>& out) {
    (void)road;
    using doc::Barrier;
    const size_t n = samples.size();
    assert(n >= 2 && p.covers(n));
    if (n < 2 || !p.covers(n)) return;
    mesh::Mesh walls, posts;
    for (Barrier kind : {Barrier::Concrete, Barrier::Armco, Barrier::Tyres, Barrier::Fence, Barrier::WallAndFence}) {
        mesh::Mesh m;
        for (int side : {0, 1}) {
            std::vector<bool> side_mask(n - 1, false);
            bool on = false;
            for (size_t i = 0; i + 1 < n; ++i) {
                side_mask[i] = p.sides[i].at(side).barrier == kind;
                on = on || side_mask[i];
            }
            if (!on) continue;
            const float sign = side == 0 ? 1.0f : -1.0f;
            std::vector<bool> fit(n - 1, false);
            std::vector<bool> fits(n);
            for (size_t i = 0; i < n; ++i) fits[i] = barrier_fits(p, i, side, samples[i].width, side_mask, kind);
            for (size_t i = 0; i + 1 < n; ++i) fit[i] = fits[i] && fits[i + 1];
            auto offset = [&](size_t i) { return barrier_offset(p, i, side, samples[i].width, kind); };
            auto sweep = [&](mesh::Mesh& into, void (*shape)(float, std::vector<Vec2>&), const char* key) {
                const float tile = assets::tile_m(key);
                sweep_side_into(
                    into, samples, fit,
                    [&](size_t i, const road::Sample&, std::vector<Vec2>& q) { shape(offset(i), q); }, side,
                    p.limits, tile, tile);
            };
            const std::span<const road::Sample> all(samples);
            auto on_side = [&](size_t j) { return bool(side_mask[std::min(j, n - 2)]); };
            switch (kind) {
                case Barrier::Concrete: sweep(m, wall, "concrete"); break;
                case Barrier::Armco: sweep(m, rail, "metal"); break;
                case Barrier::Tyres: break;
                case Barrier::Fence: sweep(m, fence, "fence"); break;
                case Barrier::WallAndFence:
                    sweep(walls, wall, "concrete");
                    sweep(m, fence_on_wall, "fence");
                    break;
                case Barrier::None: break;
            }
            if (kind == Barrier::Tyres) {
                for (float row : {0.3f, 0.9f}) {
                    const auto stacks = dressing::along<road::Sample>(
                        all, 0.62f,
                        [&](size_t j) { return on_side(j) && p.limits[j].at(side) >= offset(j) + row + 0.3f; },
                        [&](size_t j) { return sign * (offset(j) + row); });
                    for (const dressing::Placement& s : stacks) dressing::tyre_stack(m, s.pos);
                }
            }
            if (const Posts* post = posts_of(kind)) {
                const auto at = dressing::along<road::Sample>(
                    all, post->every_m,
                    [&](size_t j) { return on_side(j) && !(p.limits[j].at(side) < offset(j) + post->room_m); },
                    [&](size_t j) { return sign * (offset(j) + post->at_m); });
                for (const dressing::Placement& pl : at) {
                    Vec3 base = pl.pos;
                    base.y += post->raise_m;
                    dressing::post(posts, base, pl.forward, pl.left, post->size);
                }
            }
        }
        out.push_back({std::move(m), material::Mat::asset(material_of(kind)), "barrier", "WALL"});
    }
    out.push_back({std::move(walls), material::Mat::asset("concrete"), "barrier", "WALL"});
    out.push_back({std::move(posts), material::Mat::asset("metal"), "posts", std::nullopt});
}

void edge_lines(const doc::Road& road, const std::vector<road::Sample>& samples, const Plan& p,
                std::vector<Part>& out) {
    const size_t n = samples.size();
    assert(n >= 2 && p.covers(n));
    if (n < 2 || !p.covers(n)) return;
    const bool pit = road.kind == doc::RoadKind::Pit;
    const ProfileInto line = [](size_t, const road::Sample& smp, std::vector<Vec2>& q) {
        const float hw = smp.width / 2.0f;
        q.push_back({hw - 0.25f, 0.006f});
        q.push_back({hw - 0.37f, 0.006f});
    };
    mesh::Mesh m;
    for (int side : {0, 1}) {
        std::vector<bool> seg(n - 1, true);
        if (pit) {
            auto room = [&](size_t i) {
                return samples[i].width >= 3.0f && p.clearance[i].at(side) > samples[i].width / 2.0f + 1.0f;
            };
            for (size_t i = 0; i + 1 < n; ++i) seg[i] = room(i) && room(i + 1);
        }
        sweep_side_into(m, samples, seg, line, side, p.reach, 1.0f, 4.0f);
    }
    out.push_back({std::move(m), material::Mat::asset("paint_white"), "paint", std::nullopt});
}

}  // namespace section
