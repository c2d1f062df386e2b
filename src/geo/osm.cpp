// Roads from real-world map data.
// Based on: Douglas and Peucker (1973), line simplification.
#include "geo/osm.hpp"

#include <utility>

namespace geo::osm {

namespace {

constexpr float kTolerance = 1.5f;  // metres

// 3D distance from p to the segment a-b, the projection clamped onto it.
float segment_distance(Vec3 p, Vec3 a, Vec3 b) {
    const Vec3 ab = b - a;
    const float len2 = num::dot(ab, ab);
    if (len2 == 0.0f) return num::distance(p, a);
    const float t = num::clamp(num::dot(p - a, ab) / len2, 0.0f, 1.0f);
    return num::distance(p, a + ab * t);
}

}  // namespace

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
            if (d > far_d) {
                far = k;
                far_d = d;
            }
        }
        if (far != i && far_d > kTolerance) {
            keep[far] = true;
            stack.push_back({far, j});
            stack.push_back({i, far});
        }
    }
    std::vector<Vec3> out;
    for (size_t k = 0; k < points.size(); ++k)
        if (keep[k]) out.push_back(points[k]);
    return out;
}

}  // namespace geo::osm
