// Polyline clipping to a square and Douglas-Peucker thinning.
// Based on: Liang and Barsky (1984), line clipping; Douglas and Peucker
// (1973), line simplification.
#include "geo/osm.hpp"

#include <algorithm>
#include <utility>

namespace geo::osm {

namespace {

constexpr float kTolerance = 1.5f;

// 3D distance from p to the segment a-b, the projection clamped onto it.
float segment_distance(Vec3 p, Vec3 a, Vec3 b) {
    const Vec3 ab = b - a;
    const float len2 = num::dot(ab, ab);
    if (!(len2 > 0.0f)) return num::distance(p, a);
    const float t = num::clamp(num::dot(p - a, ab) / len2, 0.0f, 1.0f);
    return num::distance(p, a + ab * t);
}

// Narrows [t0, t1] to where a + t d lies within [-h, h] on one axis; false
// when the segment misses that slab.
bool clip_axis(float a, float d, float h, float& t0, float& t1) {
    if (d == 0.0f) return !(a < -h || a > h);
    const float r1 = (-h - a) / d, r2 = (h - a) / d;
    if (d > 0.0f) {
        t0 = std::max(t0, r1);
        t1 = std::min(t1, r2);
    } else {
        t0 = std::max(t0, r2);
        t1 = std::min(t1, r1);
    }
    return true;
}

// The point at t along a + t d: an end point unchanged, a border crossing
// kept on the square.
Vec2 at(Vec2 a, Vec2 b, Vec2 d, float t, float h) {
    if (t == 0.0f) return a;
    if (t == 1.0f) return b;
    // note: with far-away end points the rounding of a + t d can land the
    // crossing a little outside; callers rely on every point being inside.
    const Vec2 p = a + d * t;
    return {num::clamp(p.x, -h, h), num::clamp(p.z, -h, h)};
}

}  // namespace

std::vector<std::vector<Vec2>> clip_to_square(const std::vector<Vec2>& points, float h) {
    std::vector<std::vector<Vec2>> pieces;
    if (points.size() < 2) return pieces;
    std::vector<Vec2> current;
    auto close = [&] {
        if (!current.empty()) pieces.push_back(std::move(current));
        current.clear();
    };
    for (size_t k = 1; k < points.size(); ++k) {
        const Vec2 a = points[k - 1], b = points[k], d = b - a;
        float t0 = 0.0f, t1 = 1.0f;
        const bool inside = clip_axis(a.x, d.x, h, t0, t1) && clip_axis(a.z, d.z, h, t0, t1) && t1 > t0;
        if (!inside) {
            close();
            continue;
        }
        const Vec2 s = at(a, b, d, t0, h), e = at(a, b, d, t1, h);
        if (!current.empty() && current.back() == s) {
            current.push_back(e);
        } else {
            close();
            current = {s, e};
        }
    }
    close();
    return pieces;
}

std::vector<Vec3> simplify(const std::vector<Vec3>& points) {
    if (points.size() <= 2) return points;
    std::vector<bool> keep(points.size(), false);
    keep.front() = keep.back() = true;
    std::vector<std::pair<size_t, size_t>> stack{{0, points.size() - 1}};
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        if (j <= i + 1) continue;
        size_t far = i;
        float far_d = -1.0f;
        for (size_t k = i + 1; k < j; ++k) {
            const float d = segment_distance(points[k], points[i], points[j]);
            if (d >= far_d) {  // on equal distances the later point wins
                far = k;
                far_d = d;
            }
        }
        if (far != i && far_d > kTolerance) {
            keep[far] = true;
            stack.push_back({i, far});
            stack.push_back({far, j});
        }
    }
    std::vector<Vec3> out;
    for (size_t k = 0; k < points.size(); ++k)
        if (keep[k]) out.push_back(points[k]);
    return out;
}

}  // namespace geo::osm
