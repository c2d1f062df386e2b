#pragma once
// Bridges: where roads cross in plan, how a marked crossing lifts the upper
// road over the lower one, markers kept on their crossings, and the pieces
// the deck and piers are built from.
// note: doc.hpp includes this header for `Lift`; functions added here that
// take document records forward-declare them instead of including doc.hpp.
#include "mesh.hpp"
#include "num.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace doc {
struct Road;
struct Bridge;
struct Doc;
}  // namespace doc
namespace road {
struct Sample;
}  // namespace road

namespace bridge {

// One lift of a road, held in its profile's hidden `lifts` list. Only the
// as-built document carries lifts; the project file never holds them.
struct Lift {
    float at = 0;        // arc length of the lift's centre, metres
    float height = 0;    // rise of the flat top, metres
    float half_len = 0;  // half the length of the flat top, metres
    float ramp = 0;      // length of each ramp, metres
    float base = 0;      // road height under the top before lifting, metres

    // Floats are equal when == holds or their bits match (a NaN equals itself).
    bool operator==(const Lift& o) const {
        return num::same(at, o.at) && num::same(height, o.height) && num::same(half_len, o.half_len) &&
               num::same(ramp, o.ramp) && num::same(base, o.base);
    }
};

// ---------------------------------------------------------------- crossings

// Where two roads, or two parts of one road at least 30 m apart along it,
// cross in the ground plane. road_a <= road_b; on one road, road_a's segment
// is the earlier one.
struct Crossing {
    uint64_t road_a = 0;
    Vec2 dir_a{};       // unit (x, z) of road_a's segment, in travel; (1, 0) when it has no length
    float s_a = 0;      // station on road_a, metres
    float y_a = 0;      // centreline height of road_a, metres
    float width_a = 0;  // road_a's outer edge offset at the segment's first sample, metres
    uint64_t road_b = 0;
    Vec2 dir_b{};
    float s_b = 0;
    float y_b = 0;
    float width_b = 0;
    Vec2 pos{};  // crossing point (x, z), on road_a's segment
    bool operator==(const Crossing&) const = default;
};

// Every crossing of the roads in plan view, heights ignored, from their 1 m
// samples. Hits within 30 m of an open road's end are dropped, and a hit
// within 20 m of one already found is dropped (the first of a cluster stays).
// Roads without samples cross nothing.
std::vector<Crossing> crossings(const std::vector<doc::Road>& roads);

// The same from samples and outer edge offsets the caller already has: one
// sample list, edge list (one entry per sample) and closed flag per road.
std::vector<Crossing> crossings(const std::vector<std::vector<road::Sample>>& samples,
                                const std::vector<std::vector<float>>& edges,
                                const std::vector<bool>& closed);

// ---------------------------------------------------------------- lifts and markers

// Markers govern crossings within this distance, metres.
inline constexpr float kMarkerReach = 40.0f;

// Index of the marker nearest to `pos` within kMarkerReach (inclusive); the
// earlier of equally near markers. Returns markers.size() when none is.
size_t nearest_marker(const std::vector<doc::Bridge>& markers, Vec2 pos);

// Whether a marker over direction `over` raises the crossing's road_a (ties
// included) rather than road_b.
bool raises_a(const Crossing& c, Vec2 over);

// The lift a marker gives the upper road at a crossing: a flat top that
// clears the lower road by the marker's clearance below a 1.2 m deck, ramps
// of at least 80 m, and a top long enough for the lower road at the crossing
// angle (at most 60 m each side). On an open upper road (`closed` false,
// `length_m` its length) a top and ramp that would pass its end are shortened.
Lift lift_at(const Crossing& c, const doc::Bridge& marker, bool closed, float length_m);

// Appends a lift to the upper road of every crossing that has a marker
// within 40 m. The crossings are found once, before any lift. Without
// markers nothing is computed.
void apply_lifts(std::vector<doc::Road>& roads, const std::vector<doc::Bridge>& markers);
// The same from the roads' 1 m samples the caller already has (one list per
// road, each as road::sample gives it).
void apply_lifts(std::vector<doc::Road>& roads, const std::vector<doc::Bridge>& markers,
                 const std::vector<std::vector<road::Sample>>& samples);

// Moves each marker onto the crossing it governs among the document's roads
// with pit lanes joined, and turns its `over` to the travel direction of the
// road it is more aligned with, sense kept. A marker already within 0.01 m
// and 0.001 keeps its stored values; `clearance_m` never changes.
void follow(doc::Doc& d);
// The same from the document's roads with pit lanes joined (as
// road::join_pit_lanes gives them) and their 1 m samples.
void follow(doc::Doc& d, const std::vector<doc::Road>& joined,
            const std::vector<std::vector<road::Sample>>& samples);

// ---------------------------------------------------------------- deck pieces

// Whether station s lies on the lift's flat top: |s - at| <= half_len, the
// distance taken around the loop on a closed road of length `length_m`.
bool on_top(const Lift& lift, float s, bool closed, float length_m);

// The on-top flag of every sample for one lift of its road.
std::vector<bool> on_top(const Lift& lift, const std::vector<road::Sample>& samples, bool closed);

// Segment k (samples k and k + 1) is on the deck when both samples are on
// top; one entry fewer than `on_top` (none for fewer than two).
std::vector<bool> deck_mask(const std::vector<bool>& on_top);

// The deck slab's profile at a sample, for section::extrude: from the top of
// the right side down, across the underside 1.2 m below the road and up the
// left side, 1.3 m beyond each road edge.
std::vector<Vec2> deck_profile(size_t index, const road::Sample& sample);

// Nine ground points evenly across a pier at a sample, from -half_width to
// +half_width along the unit horizontal side direction (x, z).
std::array<Vec2, 9> pier_points(const road::Sample& sample, Vec2 side, float half_width);

// The structure under every lift's flat top, in one mesh: the deck slab 1.3 m
// beyond the road edges, an abutment under each end of every run of top
// samples, and piers about every 20 m along longer runs except where one
// would stand on a road below. One sample list and one outer edge list per
// road (`edges` as section::outer_edges); roads without lifts or with fewer
// than two samples add nothing.
mesh::Mesh parts(const std::vector<doc::Road>& roads, const std::vector<std::vector<road::Sample>>& samples,
                 const std::vector<std::vector<float>>& edges);

}  // namespace bridge
