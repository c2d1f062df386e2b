#pragma once
// The road cross-section: profiles swept along a road's samples into meshes,
// and the corners that place kerbs and run-off.
#include "mesh.hpp"
#include "num.hpp"
#include "road.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace section {

// ---------------------------------------------------------------- shared helpers

// The angle between two directions, radians: the polynomial arc cosine of
// their normalised dot product, dot(a, b) / sqrt(|a|^2 * |b|^2).
float angle_between(Vec3 a, Vec3 b);

// ---------------------------------------------------------------- extrusion

// The profile of one sample: points across the road, x along the sample's
// `side` (positive to the left) and the second coordinate (`z` of Vec2) along
// its `up`, metres.
using ProfileFn = std::function<std::vector<Vec2>(size_t index, const road::Sample& sample)>;

// Sweeps per-sample profiles along the samples. `mask[k]` builds the quads
// between samples k and k + 1 (at least samples.size() - 1 entries). The
// profile function is called once per sample, in order, before any geometry;
// every profile has at least as many points as the first one's, and only that
// many are used. Quads are emitted edge by edge along the road, four vertices
// each, with uv = (distance along the profile / u_repeat, s / v_repeat).
// Fewer than two samples or profile points give an empty mesh.
mesh::Mesh extrude(const std::vector<road::Sample>& samples, const std::vector<bool>& mask,
                   const ProfileFn& profile, float u_repeat, float v_repeat);

// ---------------------------------------------------------------- corners

// A stretch where the road turns one way with a radius below 300 m.
// On a closed road the indices may run past the last distinct sample: take
// them modulo samples.size() - 1.
struct Corner {
    uint64_t start = 0;      // first sample
    uint64_t end = 0;        // last sample
    uint64_t apex = 0;       // start <= apex <= end
    float min_radius = 0;    // metres
    bool left = false;       // turns towards the samples' side vector
    bool operator==(const Corner&) const = default;
};

// The corners of a sampled road in scan order: turning samples merged by
// direction across gaps of up to 10 m, kept when they turn at least 0.35 rad.
// Two or fewer samples give none.
std::vector<Corner> corners(const std::vector<road::Sample>& samples, bool closed);

}  // namespace section
