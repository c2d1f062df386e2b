// The loaded real-world ways as screen polylines, and the nearest of them.
#include "app/view.hpp"

namespace app {

// Projects the way's points, each lifted 0.5 above the terrain height, and starts a new run after
// any point that fails to project. For visible, visible, hidden, visible, `out` gets runs of 2 and
// 1 points, so no segment bridges the gap.
void way_runs(const render::Mat4& view_proj, Rect rect, const terrain::Heightfield& ground,
              std::span<const Vec2> piece, Runs& out) {
    out.clear();
    const render::camera::Rect r = camera_rect(rect);
    bool open = false;  // the last run takes the next visible point
    for (const Vec2& q : piece) {
        const Vec3 p{q.x, ground.height_at(q.x, q.z) + 0.5f, q.z};
        const auto s = render::camera::to_screen(view_proj, p, r);
        if (!s) {
            open = false;
            continue;
        }
        if (!open) out.emplace_back();
        out.back().push_back({s->x, s->y});
        open = true;
    }
}

float segment_distance(Pt p, Pt a, Pt b) {
    const Pt ab = b - a, ap = p - a;
    const float len2 = ab.x * ab.x + ab.y * ab.y;
    // Coincident ends give t = 0, the distance to `a`, instead of dividing by zero.
    const float t = len2 > 0 ? num::clamp((ap.x * ab.x + ap.y * ab.y) / len2, 0.0f, 1.0f) : 0.0f;
    return distance(p, a + ab * t);
}

std::optional<size_t> nearest_way(std::span<const Runs> ways, Pt p, float radius) {
    std::optional<size_t> best;
    float best_d = 0;
    for (size_t w = 0; w < ways.size(); ++w) {
        for (const std::vector<Pt>& run : ways[w]) {
            for (size_t i = 0; i < run.size(); ++i) {
                // A lone point is measured as a point. The last index of a longer run starts no
                // segment, so radius + 1 makes it fail the test below.
                const float d =
                    run.size() == 1
                        ? distance(p, run[0])
                        : (i + 1 < run.size() ? segment_distance(p, run[i], run[i + 1]) : radius + 1);
                // On a tie the earlier way stays.
                if (d <= radius && (!best || d < best_d)) {
                    best = w;
                    best_d = d;
                }
            }
        }
    }
    return best;
}

}  // namespace app
