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

// Longest road that is sampled, metres: far beyond any real track, so only a
// stray control point makes a road longer. Such a road gives no samples and
// so builds nothing; the track checks name it.
inline constexpr float kMaxLengthM = 1.0e5f;

// Samples the road's centreline at equal steps of at most `spacing` metres
// (positive). Points closer than 0.5 m to the last kept one are skipped; an
// open road needs two remaining points and a closed one three, else the result
// is empty. Otherwise it has at least two samples, from s = 0 to the length L;
// on a closed road the last sample repeats the first point at s = L.
// Widths and banks ease between control points (one that is not finite
// counts as 0); the profile's lifts raise it (a lift whose rise is not
// finite does nothing). A road whose length is above kMaxLengthM or not a
// number gives none.
std::vector<Sample> sample(const doc::Road& road, float spacing);

// The samples of `road` at 1 m, freshly made: the plain doc::Sampler.
std::shared_ptr<const std::vector<Sample>> fresh_samples(const doc::Road& road);

// The centreline length L that `sample` measures, metres (the bound above not
// applied, so it may be infinite or NaN); 0 for a road too short to sample.
float length(const doc::Road& road);

// Whether the road is too long to sample: its length is above kMaxLengthM or
// not a number.
bool too_long(const doc::Road& road);

// Where one sample lies: its position (lifts included) and station, exactly
// as `sample` gives them.
struct Station {
    Vec3 pos{};   // metres
    float s = 0;  // arc length from the road's start, metres
    bool operator==(const Station&) const = default;
};

// The positions and stations of `sample(road, spacing)` alone, without
// frames, widths or banks; empty exactly when that is.
std::vector<Station> stations(const doc::Road& road, float spacing);

// Most steps one sampled road gets; a road is sampled more coarsely than
// asked rather than exhausting memory (spacings below 0.1 m near the bound).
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
    // The occupied cells sorted by (z, x), each with its samples' indices in
    // ascending order as the range [begin, end) of `order_`.
    struct Cell {
        Key key;
        uint32_t begin = 0, end = 0;
    };
    std::shared_ptr<const std::vector<Sample>> samples_;
    std::vector<Cell> cells_;
    std::vector<uint64_t> order_;
};

// ---------------------------------------------------------------- pit-lane joins and shortcut snaps

// A copy of the roads in which every pit lane with `join_track` on and at
// least two points leaves and rejoins the main road (the first Main road with
// two or more points) through eight merge points per end, where that end lies
// within reach of the main road. Without a main road every road is copied
// unchanged.
std::vector<doc::Road> join_pit_lanes(const std::vector<doc::Road>& roads);
// The same, with the roads' samples taken from `samples`.
std::vector<doc::Road> join_pit_lanes(const std::vector<doc::Road>& roads, const doc::Sampler& samples);

// The eight merge points of one pit-lane end, from 70 m along the main road
// (ahead for j = +1, behind for j = -1) to the nearest main sample `e`:
// widths grow from 8 percent of `end_width` to all of it beyond the main
// road's edge on side `side` (+1 left), and the first six reach 0.1 m over
// that edge besides (so that no sliver of ground shows between the two);
// the last two touch it. `main` holds at
// least two samples, `length` is the last one's station; `dir` is -1 when the
// pit lane runs against the main road. No point has a style.
std::array<doc::CtrlPt, 8> join(const std::vector<Sample>& main, float length, bool closed, const Sample& e,
                                float j, float end_width, float side, float dir);

// Moves the first and last points of each shortcut with two or more points
// onto the nearest main-road sample when it lies within half that sample's
// width plus 15 m (3D), and lays each end so moved on the main road's banked
// surface: up to 1 m past where the two asphalt edges part, the shortcut's
// points (its own and ones added every 5 m of its line) take the height of
// that surface under them, less 2 cm, and the bank that lays the shortcut
// in it; over the next 40 m they ease back to their own heights and banks.
// Without a main road nothing moves.
void snap_shortcuts(std::vector<doc::Road>& roads);
// The same, with the main road's samples taken from `samples`.
void snap_shortcuts(std::vector<doc::Road>& roads, const doc::Sampler& samples);

// The stations (first, last) of the first and last samples at least 95
// percent as wide as the widest; (0, 0) without samples or widths.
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
