#pragma once
// The racing line of a lap: one sideways offset per sample, bounded by the
// road edges and smoothed towards least bending, with the line's turn radii
// and a target speed profile.
// Based on: multilevel Gauss-Seidel relaxation of the fourth-difference
// (1, -4, 6, -4, 1) stencil, whose zero is the line of least summed squared
// second differences.
#include "num.hpp"
#include "road.hpp"

#include <span>
#include <vector>

namespace racing {

// One entry per input sample in each list, in lap order.
struct Line {
    std::vector<Vec3> points;    // sample pos + sample side * offset, metres
    std::vector<float> offsets;  // metres from the centreline, positive to the left (along `side`)
    std::vector<float> radii;    // turn radius of the line, metres, at most 10000
    std::vector<float> speeds;   // target speed, m/s, at most 80
    bool operator==(const Line&) const = default;
};

// Largest radius (a straight) and top speed.
inline constexpr float kStraightRadius = 10000.0f;
inline constexpr float kTopSpeed = 80.0f;

// The racing line of a lap's samples without the closing repeat: all of
// `lap::Lap::samples` of an open lap, all but the last of a closed one, and
// `closed` its flag (indices wrap on a closed line and clamp to the ends on
// an open one). Each offset stays within half the width less 1 m (0 on roads
// 2 m wide or narrower); an open line keeps its ends on the centreline. With
// 4 samples or fewer the line is the centreline; radii and speeds (caps of
// 80 m/s) are computed either way. No samples give an empty line.
Line line(std::span<const road::Sample> samples, bool closed);

// The turn radius at every point of a polyline, metres: the ground-plane
// circle through the points 4 before, at and 4 after it (wrapped on a closed
// line, clamped on an open one), at most 10000; three points in a line (or
// repeated end points) give 10000.
std::vector<float> radii(std::span<const Vec3> points, bool closed);

// Target speeds along a polyline, m/s: the speed of 1.2 g sideways on each
// radius, at most 80 and at most the point's cap (a NaN cap is ignored),
// then limited by 6 m/s² of acceleration forwards and 10 m/s² of braking
// backwards over 3-D distances; a closed line carries the limits across its
// start in both directions. `points`, `radii` and `caps` have equal lengths.
std::vector<float> speed_profile(std::span<const Vec3> points, std::span<const float> radii, bool closed,
                                 std::span<const float> caps);

}  // namespace racing
