#pragma once
// Dressing primitives: small solid pieces appended to a mesh (textured quads,
// painted rectangles on the road, tyre stacks, posts), mirrored side profiles
// a walker that spaces objects along a road, and the road markings of the
// gameplay markers.
#include "export/kn5.hpp"
#include "mesh.hpp"

#include <cmath>
#include <functional>
#include <span>
#include <vector>

namespace dressing {

// One object placed along a road.
struct Placement {
    Vec3 pos{};
    Vec3 forward{};  // horizontal unit vector
    Vec3 left{};     // forward turned a quarter turn to the left
    bool operator==(const Placement&) const = default;
};

// Appends one quad: 4 vertices (corner i with uv i) and indices
// base + (0, 1, 2, 0, 2, 3). The front is the counter-clockwise side.
void quad(mesh::Mesh& m, const Vec3 (&corners)[4], Vec3 normal, const float (&uv)[4][2], Vec3 tangent);

// Appends a la × lb rectangle centred 6 mm above `centre` along normal n,
// axes a and b unit vectors; uvs in metres, tangent b. Faces along a × b.
void paint_rect(mesh::Mesh& m, Vec3 centre, Vec3 a, Vec3 b, Vec3 n, float la, float lb);

// Appends a ten-sided stack of tyres (radius 0.3 m, 0.75 m high, with a top
// disc of radius 0.165 m) standing on `base`: 52 vertices, 90 indices.
void tyre_stack(mesh::Mesh& m, Vec3 base);

// Appends a box post without a bottom standing on `base`: `size` is the
// width along a, the width along b and the height; a, b horizontal unit
// vectors. 20 vertices, 30 indices. The sides face outwards whatever a and
// b are; the top faces up when b is a turned a quarter turn to the left
// (a × b pointing up), as with a placement's forward and left.
void post(mesh::Mesh& m, Vec3 base, Vec3 a, Vec3 b, Vec3 size);

// A profile (lateral offset, height) for the other road side when
// `mirrored`: reversed with offsets negated; else a copy.
std::vector<Vec2> side_profile(std::span<const Vec2> profile, bool mirrored);

// One step of the walk of `along` below, at arc length s: whether it stops
// there, with `next` (0 before the first sample) moved on when it does.
inline bool walk_stops(float& next, float s, float spacing) {
    if (next > s + 0.0001f) return false;
    next = s + spacing;
    return true;
}

// The placement of `along` at a sample, `offset` metres along its side vector.
template <class Sample>
Placement placement(const Sample& smp, float offset) {
    Vec3 fwd = num::normalize_or_zero(Vec3{smp.tangent.x, 0, smp.tangent.z});
    if (fwd == Vec3{}) fwd = {0, 0, 1};
    return {smp.pos + smp.side * offset, fwd, {fwd.z, 0, -fwd.x}};
}

// Walks a road's samples (anything with `pos`, `tangent`, `side` and `s`)
// and places objects at samples at least `spacing` apart along the road:
// `select(i)` thins the candidates without shifting them, `offset(i)` moves
// a placement along the sample's side vector (metres). Empty samples give
// no placements.
template <class Sample>
std::vector<Placement> along(std::span<const Sample> samples, float spacing,
                             const std::function<bool(size_t)>& select,
                             const std::function<float(size_t)>& offset) {
    std::vector<Placement> out;
    float next = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (!walk_stops(next, samples[i].s, spacing) || !select(i)) continue;
        out.push_back(placement(samples[i], offset(i)));
    }
    return out;
}

// The painted markings of gameplay markers, in marker order: a grid box
// (2.6 m wide, open at the back) at every "AC_START_…" slot, and a 0.6 m line
// across the road between the two markers of the "AC_TIME_0" and "AC_AB_…"
// gates (their left marker's first right partner). Other markers, and a left
// gate marker without a partner, paint nothing. No markers give an empty mesh.
mesh::Mesh markings(const std::vector<export_::kn5::Dummy>& markers);

}  // namespace dressing
