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

// Null for the kinds that have no posts; callers skip the post step on it. Rail posts start 0.3 m
// below the plane and are 1.05 m tall, so they end at 0.75 m, level with the rail's top edge.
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
// The eighth point repeats the first, which closes the loop: a folded face towards the road and a
// flat back. Point counts here must match those passed to the sweeps in barriers().
void rail(float d, std::vector<Vec2>& q) {
    q.assign({{d + 0.15f, 0.75f}, {d + 0.05f, 0.69f}, {d + 0.12f, 0.60f}, {d + 0.05f, 0.51f},
              {d + 0.15f, 0.45f}, {d + 0.20f, 0.45f}, {d + 0.20f, 0.75f}, {d + 0.15f, 0.75f}});
}
void fence(float d, std::vector<Vec2>& q) {
    q.assign({{d + 0.08f, 0}, {d + 0.08f, 3.5f}, {d + 0.05f, 3.5f}, {d + 0.05f, 0}});
}
// Starts at 1.0 m, the top of wall(), and stands within that wall's 0.3 m thickness.
void fence_on_wall(float d, std::vector<Vec2>& q) {
    q.assign({{d + 0.13f, 1.0f}, {d + 0.13f, 5.0f}, {d + 0.10f, 5.0f}, {d + 0.10f, 1.0f}});
}

}  // namespace

// d1 is the edge of the verge as built, d0 that of the style's own verge. With half width 5, a
// style verge of 2 widened to 8, a limit of 10 and a 0.3 footprint, the result is min(13, 9.7) =
// 9.7. With a limit of 6 it is held at d0 = 7, and fits_at then refuses the barrier.
float barrier_offset(const Plan& p, size_t j, int side, float width, doc::Barrier kind) {
    assert(j < p.sides.size() && j < p.styles.size() && j < p.limits.size());
    if (j >= p.sides.size() || j >= p.styles.size() || j >= p.limits.size()) return std::nanf("");
    const float hw = width / 2.0f, least = p.kerbs ? 1.0f : 0.0f;
    const float d1 = hw + std::fmax(p.sides[j].at(side).verge_m, least);
    const float d0 = hw + std::fmax((side == 0 ? p.styles[j].left : p.styles[j].right).verge_m, least);
    // No widening: the offset is returned without regard to the limit, so callers must still test
    // the fit. The negated comparison also sends NaN this way.
    if (!(d1 > d0)) return d1;
    const float limit = p.limits[j].at(side);
    return std::max(std::min(d1, limit - doc::footprint_m(kind)), d0);
}

namespace {

// barrier_fits with the side mask's entry for sample j.
bool fits_at(const Plan& p, size_t j, int side, float width, bool on, doc::Barrier kind) {
    // Tested before barrier_offset, which asserts on an index past the plan. A NaN offset makes
    // the comparison below false, so nothing fits.
    if (!on || j >= p.limits.size()) return false;
    const float d = barrier_offset(p, j, side, width, kind);
    return p.limits[j].at(side) >= d + doc::footprint_m(kind);
}

}  // namespace

bool barrier_fits(const Plan& p, size_t j, int side, float width, const std::vector<bool>& side_mask,
                  doc::Barrier kind) {
    if (side_mask.empty()) return false;
    // The mask has an entry per segment, one fewer than the samples, so the last sample reads the
    // last segment's entry.
    return fits_at(p, j, side, width, side_mask[std::min(j, side_mask.size() - 1)], kind);
}

void barriers(const doc::Road& road, const std::vector<road::Sample>& samples, const Plan& p, Stretch at,
              SweepScratch& scratch, std::vector<Draft>& out) {
    (void)road;
    using doc::Barrier;
    const size_t n = samples.size();
    assert(n >= 2 && p.covers(n) && at.last < n);
    if (n < 2 || !p.covers(n) || at.last >= n) return;
    // The samples whose placed objects this stretch holds.
    const size_t owned = at.final ? at.last + 1 : at.last;
    // Walls and posts gather pieces from several kinds, so they live outside the loop and are
    // pushed after the kinds' own drafts, which gives the piece order.
    Draft walls{{}, "concrete", "barrier", "WALL", {}};
    Draft posts{{}, "metal", "posts", std::nullopt, {}};
    std::vector<uint8_t> fit, fits(at.last - at.first + 1);
    for (Barrier kind : {Barrier::Concrete, Barrier::Armco, Barrier::Tyres, Barrier::Fence, Barrier::WallAndFence}) {
        Draft d{{}, material_of(kind), "barrier", "WALL", {}};
        for (int side : {0, 1}) {
            // The side mask: segment min(j, n - 2) asks for this kind.
            auto on_side = [&](size_t j) { return p.sides[std::min(j, n - 2)].at(side).barrier == kind; };
            const float sign = side == 0 ? 1.0f : -1.0f;
            // note: a stretch none of whose segments (nor that of its last
            // sample's objects) asks for the kind on this side has nothing of
            // it there, but still all of its blocks.
            bool on = false;
            // A final stretch may hold no segments (first = last = n - 1) yet still own the last
            // sample's objects; starting at n - 2 at the latest checks the segment that sample
            // reads.
            for (size_t i = std::min(at.first, n - 2); i < (at.final ? n - 1 : at.last) && !on; ++i)
                on = on_side(i);
            // Left empty when the kind is absent: the sweep takes missing mask entries as off but
            // still ends its blocks.
            fit.assign(on ? at.last - at.first : 0, 0);
            if (on) {
                for (size_t i = at.first; i <= at.last; ++i)
                    fits[i - at.first] = fits_at(p, i, side, samples[i].width, on_side(i), kind);
                // A quad needs the barrier to fit at both of its ends: fits of 1 1 0 1 1 give
                // segments 1 0 0 1.
                for (size_t i = at.first; i < at.last; ++i)
                    fit[i - at.first] = fits[i - at.first] && fits[i + 1 - at.first];
            }
            auto offset = [&](size_t i) { return barrier_offset(p, i, side, samples[i].width, kind); };
            auto sweep = [&](Draft& into, void (*shape)(float, std::vector<Vec2>&), size_t points,
                             const char* key) {
                const float tile = assets::tile_m(key);
                sweep_side_stretch(
                    into, samples, at, fit,
                    [&](size_t i, const road::Sample&, std::vector<Vec2>& q) { shape(offset(i), q); }, points,
                    side, p.limits, tile, tile, scratch);
            };
            switch (kind) {
                case Barrier::Concrete:
                    sweep(d, wall, 4, "concrete");
                    break;
                case Barrier::Armco:
                    sweep(d, rail, 8, "metal");
                    break;
                case Barrier::Tyres: break;
                case Barrier::Fence:
                    sweep(d, fence, 4, "fence");
                    break;
                case Barrier::WallAndFence:
                    sweep(walls, wall, 4, "concrete");
                    sweep(d, fence_on_wall, 4, "fence");
                    break;
                case Barrier::None: break;
            }
            if (kind == Barrier::Tyres) {
                // Each row needs 0.3 m beyond its centre, so 0.6 m of room holds the first row and
                // 1.2 m both; with 1 m only the inner row is built.
                for (float row : {0.3f, 0.9f}) {
                    for (size_t j = at.first; j < owned && on; ++j)
                        if ((p.stops[j] & kStopsTyres) && on_side(j) &&
                            p.limits[j].at(side) >= offset(j) + row + 0.3f)
                            dressing::tyre_stack(
                                d.mesh, dressing::placement(samples[j], sign * (offset(j) + row)).pos);
                    // Ended even when no stack was placed, since stretches are joined block by
                    // block.
                    d.end_block();
                }
            }
            if (const Posts* post = posts_of(kind)) {
                // The spacing selects which precomputed walk to follow, so a changed every_m needs
                // a matching bit in Plan::stops.
                const uint8_t stop = post->every_m == 4.0f ? kStopsRail : kStopsFence;
                for (size_t j = at.first; j < owned && on; ++j) {
                    // Posts are tested against their own room_m, not through fits_at. Stopping at
                    // `owned` keeps the sample shared by two stretches from getting its post
                    // twice.
                    if (!(p.stops[j] & stop) || !on_side(j) ||
                        p.limits[j].at(side) < offset(j) + post->room_m)
                        continue;
                    const dressing::Placement pl =
                        dressing::placement(samples[j], sign * (offset(j) + post->at_m));
                    Vec3 base = pl.pos;
                    // Raised along world height, not along the sample's up vector.
                    base.y += post->raise_m;
                    dressing::post(posts.mesh, base, pl.forward, pl.left, post->size);
                }
                posts.end_block();
            }
        }
        // Pushed even when empty, so that piece indices agree between stretches.
        out.push_back(std::move(d));
    }
    out.push_back(std::move(walls));
    out.push_back(std::move(posts));
}

void edge_lines(const doc::Road& road, const std::vector<road::Sample>& samples, const Plan& p, Stretch at,
                SweepScratch& scratch, std::vector<Draft>& out) {
    const size_t n = samples.size();
    assert(n >= 2 && p.covers(n) && at.last < n);
    if (n < 2 || !p.covers(n) || at.last >= n) return;
    const bool pit = road.kind == doc::RoadKind::Pit;
    // A 12 cm strip, 6 mm above the plane: on a 10 m road from 4.75 to 4.63 m off the centreline.
    const ProfileInto line = [](size_t, const road::Sample& smp, std::vector<Vec2>& q) {
        const float hw = smp.width / 2.0f;
        q.push_back({hw - 0.25f, 0.006f});
        q.push_back({hw - 0.37f, 0.006f});
    };
    Draft d{{}, "paint_white", "paint", std::nullopt, {}};
    // Must come before the sweeps write vertices, and while out.size() is still the index this
    // draft will take.
    place(d, out.size(), scratch);
    std::vector<uint8_t> seg(at.last - at.first, 1);
    for (int side : {0, 1}) {
        if (pit) {
            // A pit road is painted only where another road leaves over 1 m beyond its edge: at 4
            // m wide, the clearance must exceed 3 m.
            auto room = [&](size_t i) {
                return samples[i].width >= 3.0f && p.clearance[i].at(side) > samples[i].width / 2.0f + 1.0f;
            };
            // Rewrites every entry, so nothing of the left side's mask carries over to the right.
            for (size_t i = at.first; i < at.last; ++i) seg[i - at.first] = room(i) && room(i + 1);
        }
        // The bend reach alone is enough here: the line lies inside the asphalt edge, and
        // clearance never pulls the side limits in past that edge.
        sweep_side_stretch(d, samples, at, seg, line, 2, side, p.reach, 1.0f, 4.0f, scratch);
    }
    out.push_back(std::move(d));
}

}  // namespace section
