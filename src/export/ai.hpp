#pragma once
// The game's AI spline files "ai/fast_lane.ai" (the racing line round the
// lap) and "ai/pit_lane.ai" (off the lap, down the pit lane and back): their
// points and the binary encoding with its 10 m grid of nearest points.
#include "num.hpp"
#include "racing.hpp"
#include "result.hpp"
#include "road.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace export_::ai {

// One point of an AI line before encoding.
struct AiPoint {
    float left = 0;    // metres from the point to the left road edge
    float right = 0;   // metres from the point to the right road edge
    Vec3 pos{};        // metres, local map frame
    float speed = 0;   // target speed, m/s
    float radius = 0;  // turn radius of the line, metres; 0 where the line sets none
    Vec3 normal{};     // road surface normal: the sample's `up`
    float camber = 0;  // bank angle, radians: asin(side.y)
    bool operator==(const AiPoint&) const = default;
};

// Most cells the lookup grid may have (10 m cells: about 20 km by 20 km); a
// larger area is refused rather than filling memory.
inline constexpr uint64_t kMaxGridCells = uint64_t(1) << 22;

// The fast-lane points, one per sample: `samples` are the lap's samples
// without the closing repeat (as given to `racing::line`), `line` the racing
// line computed from them and `closed` the lap's flag. Edge distances follow
// the line's offset (positive to the left), speed and radius come from the
// line. `line` has one entry per sample.
std::vector<AiPoint> fast_lane(std::span<const road::Sample> samples, const racing::Line& line, bool closed);

// The bytes of "ai/pit_lane.ai": from 40 m after the pit exit round the lap's
// racing line to 40 m before the pit entry (free speed), a smooth connector
// onto the pit road, the pit road (60 km/h along its full-width stretch, free
// speed on the tapered joins; reversed first when drawn against the lap), a
// connector back and the rejoin point, with radii and speeds worked out
// afresh along the whole open line. `lap` are the lap's samples without the
// closing repeat, `closed` its flag, `pit` the pit road's samples at 1 m.
// A lap of 2 samples or fewer, or fewer than 2 pit samples, gives the empty
// file. Fails as `encode` does, checked before any connector is built, and
// also when a connector would be longer than 100 km (a pit road end far
// above or below the lap).
Result<std::vector<uint8_t>> pit_lane(std::span<const road::Sample> lap, bool closed,
                                      std::span<const road::Sample> pit);

// The AI spline file of `points`, little-endian: header (7, point count, 0,
// 0); per point x, y, z, length along the line and id; the extra block (count,
// then 18 values per point: speed, gas, brake, lateral g, radius, left,
// right, camber, turn direction, normal, distance and direction to the next
// point, 0, grade); the grid of 10 m cells over the points' ground rectangle
// grown by 350 m, each listing the ids of its min(count, 10) nearest points,
// nearest first (equal distances by lower id). On a closed line the last
// point's next point is the first. No points give the 60-byte empty file.
// Fails when a position is not finite or the grid would exceed
// `kMaxGridCells`.
Result<std::vector<uint8_t>> encode(std::span<const AiPoint> points, bool closed);

}  // namespace export_::ai
