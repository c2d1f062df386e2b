// A road's lengthwise profile and the smoothing of control-point heights.
#include "profile.hpp"

#include "num.hpp"

#include <algorithm>
#include <cmath>

namespace profile {
namespace {

constexpr float kSpacing_m = 1.0f;
constexpr int kGradeReach = 5;  // samples either side of the gradient's window
constexpr float kDegPerRad = 57.29578f;

}  // namespace

Trace trace(const doc::Road& road, const terrain::Heightfield& ground) {
    Trace t;
    t.samples = road::sample(road, kSpacing_m);
    const size_t n = t.samples.size();
    if (n == 0) return t;
    t.heights.resize(n);
    t.ground.resize(n);
    t.grades.resize(n);
    t.banks.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const road::Sample& s = t.samples[i];
        t.heights[i] = s.pos.y;
        t.ground[i] = ground.height_at(s.pos.x, s.pos.z);
        // The clamp matters because rounding can push a unit vector's component just past 1, where
        // asin gives NaN.
        t.banks[i] = std::asin(num::clamp(s.side.y, -1.0f, 1.0f)) * kDegPerRad;
    }
    for (size_t i = 0; i < n; ++i) {
        // The window shrinks at the ends: sample 2 looks from 0 to 7. Heights come from an earlier
        // loop because this one reads ahead. A rise of 0.5 over a run of 10 gives a grade of 5
        // percent.
        const size_t lo = i >= size_t(kGradeReach) ? i - kGradeReach : 0;
        const size_t hi = std::min(i + kGradeReach, n - 1);
        if (hi > lo) {
            const float run = std::max(t.samples[hi].s - t.samples[lo].s, 0.001f);
            t.grades[i] = (t.heights[hi] - t.heights[lo]) / run * 100.0f;
        }
    }
    // One handle per run of samples with the same ctrl, placed at the run's first sample.
    for (const road::Sample& s : t.samples)
        if (t.handles.empty() || t.handles.back().point != s.ctrl) t.handles.push_back({size_t(s.ctrl), s.s});
    t.length = t.samples.back().s;
    const size_t points = road.points.size();
    // An open road's last point may start no samples of its own, so its handle goes at the road's
    // end.
    if (!road.closed && t.handles.back().point + 1 < points) t.handles.push_back({points - 1, t.length});
    return t;
}

void smooth_heights(std::vector<doc::CtrlPt>& points, size_t first, size_t last, bool closed) {
    const size_t n = points.size();
    if (n < 3 || first > last) return;
    last = std::min(last, n - 1);
    std::vector<float> copy(n);
    for (int pass = 0; pass < 3; ++pass) {
        // A snapshot per pass, so no point sees a neighbour already smoothed in that pass. Open
        // heights 0, 4, 0 give the middle 2, then 1, then 0.5, while the ends stay fixed.
        for (size_t i = 0; i < n; ++i) copy[i] = points[i].pos.y;
        for (size_t i = first; i <= last; ++i) {
            size_t prev = 0, next = 0;
            if (closed) {
                prev = i == 0 ? n - 1 : i - 1;
                next = (i + 1) % n;
            } else {
                if (i == 0 || i == n - 1) continue;
                prev = i - 1;
                next = i + 1;
            }
            points[i].pos.y = 0.25f * copy[prev] + 0.5f * copy[i] + 0.25f * copy[next];
        }
    }
}

size_t sample_at(const Trace& t, float s) {
    if (t.samples.empty()) return 0;
    // Finds the first sample at or beyond s, which needs ascending distances; past the end, the
    // last sample is used.
    const auto it = std::lower_bound(t.samples.begin(), t.samples.end(), s,
                                     [](const road::Sample& a, float v) { return a.s < v; });
    return std::min(size_t(it - t.samples.begin()), t.samples.size() - 1);
}

}  // namespace profile
