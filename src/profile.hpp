#pragma once
// A road's lengthwise profile: its centreline height over the terrain,
// gradient and banking against distance, and evening out the heights of a
// run of control points. Pure functions; the chart and panel draw on them.
#include "doc.hpp"
#include "road.hpp"
#include "terrain.hpp"

#include <cstddef>
#include <vector>

namespace profile {

// Where a control point's stretch begins on the chart.
struct Handle {
    size_t point = 0;  // control point index
    float s = 0;       // distance along the road, metres
    bool operator==(const Handle&) const = default;
};

// The chart data of one road, built fresh for every frame. Every list but
// `handles` has one entry per sample, in sample order.
struct Trace {
    std::vector<road::Sample> samples;  // centreline samples 1 m apart
    std::vector<float> heights;         // centreline height (sample y), metres
    std::vector<float> ground;          // terrain height under the sample, metres
    std::vector<float> grades;          // percent, positive uphill in driving direction
    std::vector<float> banks;           // degrees, positive when the left edge is higher
    std::vector<Handle> handles;        // in sample order
    float length = 0;                   // distance of the last sample; 0 without samples
};

// The trace of `road` over `ground`. The gradient of a sample is the mean
// slope over up to 5 samples either side (shortened at the ends). An open
// road's last control point gets a handle at the road's end. A road without
// samples gives an empty trace. Never fails.
Trace trace(const doc::Road& road, const terrain::Heightfield& ground);

// Evens out the heights of control points first..last (inclusive; indices
// past the end are skipped) with three passes of the 1/4, 1/2, 1/4 kernel,
// each reading only the heights of the pass before. An open road's first and
// last points stay put; a closed road wraps for neighbours. Fewer than three
// points change nothing; only the heights (y) change.
void smooth_heights(std::vector<doc::CtrlPt>& points, size_t first, size_t last, bool closed);

// The first sample whose distance is not below `s`, at most the last one;
// 0 without samples.
size_t sample_at(const Trace& t, float s);

}  // namespace profile
