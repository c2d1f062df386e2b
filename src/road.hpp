#pragma once
// Road centrelines: dense samples with frames, widths and arc length, the
// nearest-sample index over them, and fitting a freehand stroke to control
// points.
// Based on: centripetal Catmull-Rom splines in the Barry-Goldman pyramidal form.
#include "doc.hpp"
#include "num.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace road {

// One point of a sampled centreline.
struct Sample {
    uint64_t ctrl = 0;  // index in the road's `points` of the point that begins this sample's segment
    Vec3 pos{};         // metres, bridge lifts included
    Vec3 tangent{};     // unit direction of travel
    Vec3 side{};        // unit, to the left of travel, tilted by the bank
    Vec3 up{};          // unit normal of the banked surface
    float width = 0;    // full road width, metres
    float s = 0;        // arc length from the road's start, metres
    bool operator==(const Sample&) const = default;
};

// The point at t in [0, 1] of the centripetal Catmull-Rom segment from p[1]
// (t = 0) to p[2] (t = 1), with p[0] and p[3] as its outer neighbours.
Vec3 catmull_rom(const std::array<Vec3, 4>& p, float t);

// Samples the road's centreline at equal steps of at most `spacing` metres
// (positive). Points closer than 0.5 m to the last kept one are skipped; an
// open road needs two remaining points and a closed one three, else the result
// is empty. Otherwise it has at least two samples, from s = 0 to the length L;
// on a closed road the last sample repeats the first point at s = L.
// Widths and banks ease between control points; the profile's lifts raise it.
std::vector<Sample> sample(const doc::Road& road, float spacing);

// Most steps one sampled road gets; a longer road is sampled more coarsely
// than asked rather than exhausting memory (1 m steps up to ~1000 km).
inline constexpr uint64_t kMaxSteps = uint64_t(1) << 20;

// Finds the sample of one road nearest to a point within a radius, through
// 10 m cells of the ground plane. It holds its own shared reference to the
// samples, so references it returns stay valid while the index lives.
class SampleIndex {
public:
    explicit SampleIndex(std::shared_ptr<const std::vector<Sample>> samples);
    explicit SampleIndex(std::vector<Sample> samples)
        : SampleIndex(std::make_shared<const std::vector<Sample>>(std::move(samples))) {}

    // The sample nearest (3D) to `point` with distance <= radius_m, or null;
    // of equally near samples the one in the cell of smaller z key, then
    // smaller x key, then of smaller index wins.
    const Sample* nearest(Vec3 point, float radius_m) const;

    const std::vector<Sample>& samples() const { return *samples_; }

    struct Key {
        int32_t x = 0, z = 0;
        bool operator==(const Key&) const = default;
    };
    // The cell of a point: floor of x / 10 and z / 10, saturating; NaN gives 0.
    static Key key(Vec3 p);

private:
    struct KeyHash {
        size_t operator()(Key k) const {
            return std::hash<uint64_t>{}((uint64_t(uint32_t(k.z)) << 32) | uint32_t(k.x));
        }
    };
    std::shared_ptr<const std::vector<Sample>> samples_;
    std::unordered_map<Key, std::vector<uint64_t>, KeyHash> cells_;
};

// The stations (first, last) of the first and the last sample at least 0.95
// times as wide as the widest (NaN widths ignored): a pit lane without its
// tapered joins. (0, 0) for no samples.
std::pair<float, float> full_width_span(const std::vector<Sample>& samples);

// Control-point positions fitted to a freehand stroke, and whether its ends
// meet closely enough to make a loop.
struct StrokeFit {
    std::vector<Vec3> positions;
    bool closed = false;
    bool operator==(const StrokeFit&) const = default;
};

// Resamples the stroke every 2 m, smooths it over 7 points, thins it with
// geo::osm::simplify and spreads points at most 60 m apart. None for a stroke
// shorter than 20 m, or whose length is not finite or above kMaxStrokeM.
std::optional<StrokeFit> fit_stroke(const std::vector<Vec3>& stroke);

// Longest stroke fitted; bounds the resampling work for absurd input.
inline constexpr float kMaxStrokeM = 1.0e6f;

}  // namespace road
