#pragma once
// The road cross-section: profiles swept along a road's samples into meshes,
// the corners that place kerbs and run-off, the per-sample plan of what each
// side builds and how far it may reach.
#include "doc.hpp"
#include "material.hpp"
#include "mesh.hpp"
#include "num.hpp"
#include "road.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace section {

// ---------------------------------------------------------------- shared helpers

// The angle between two directions, radians: the polynomial arc cosine of
// their normalised dot product, dot(a, b) / sqrt(|a|^2 * |b|^2).
float angle_between(Vec3 a, Vec3 b);

// ---------------------------------------------------------------- extrusion

// The profile of one sample: points across the road, x along the sample's
// `side` (positive to the left) and the second coordinate (`z` of Vec2) along
// its `up`, metres.
using ProfileFn = std::function<std::vector<Vec2>(size_t index, const road::Sample& sample)>;

// Sweeps per-sample profiles along the samples. `mask[k]` builds the quads
// between samples k and k + 1 (at least samples.size() - 1 entries). The
// profile function is called once per sample, in order, before any geometry;
// every profile has at least as many points as the first one's, and only that
// many are used. Quads are emitted edge by edge along the road, four vertices
// each, with uv = (distance along the profile / u_repeat, s / v_repeat).
// Fewer than two samples or profile points give an empty mesh.
mesh::Mesh extrude(const std::vector<road::Sample>& samples, const std::vector<bool>& mask,
                   const ProfileFn& profile, float u_repeat, float v_repeat);

// A profile written into `out`, which comes in empty; the builders below
// reuse one buffer for every sample.
using ProfileInto = std::function<void(size_t index, const road::Sample& sample, std::vector<Vec2>& out)>;

// As extrude, the quads appended to `out` (indices offset by the vertices it
// already holds, as Mesh::append would).
void extrude_into(mesh::Mesh& out, const std::vector<road::Sample>& samples, const std::vector<bool>& mask,
                  const ProfileInto& profile, float u_repeat, float v_repeat);

// ---------------------------------------------------------------- corners

// A stretch where the road turns one way with a radius below 300 m.
// On a closed road the indices may run past the last distinct sample: take
// them modulo samples.size() - 1.
struct Corner {
    uint64_t start = 0;    // first sample
    uint64_t end = 0;      // last sample
    uint64_t apex = 0;     // start <= apex <= end
    float min_radius = 0;  // metres
    bool left = false;     // turns towards the samples' side vector
    bool operator==(const Corner&) const = default;
};

// The corners of a sampled road in scan order: turning samples merged by
// direction across gaps of up to 10 m, kept when they turn at least 0.35 rad.
// Two or fewer samples give none.
std::vector<Corner> corners(const std::vector<road::Sample>& samples, bool closed);

// ---------------------------------------------------------------- plan
// Every plan below has one entry per sample. On a closed road the last
// sample repeats the first; where the plan works on the distinct samples it
// copies the first entry onto the last.

inline constexpr float kUnlimited = std::numeric_limits<float>::infinity();

// The two sides of a sample: left is where the sample's side vector points.
struct Sides {
    doc::Side left{};
    doc::Side right{};
    const doc::Side& at(int side) const { return side == 0 ? left : right; }
    bool operator==(const Sides&) const = default;
};

// How far side geometry may reach from the centreline on each side, metres;
// kUnlimited for no limit.
struct Limits {
    float left = kUnlimited;
    float right = kUnlimited;
    float at(int side) const { return side == 0 ? left : right; }
    bool operator==(const Limits&) const = default;
};

// How far each side's verge rises at its outer end to meet the road beside
// it, metres along the sample's up vector (negative: it falls); 0 where it
// meets none.
// Where a side falls just short of joining (see verge_end) over a short
// run between samples that join, it joins as they do: `bridged`.
struct Rises {
    float left = 0;
    float right = 0;
    bool bridged_left = false;
    bool bridged_right = false;
    float at(int side) const { return side == 0 ? left : right; }
    bool bridged(int side) const { return side == 0 ? bridged_left : bridged_right; }
    bool operator==(const Rises&) const = default;
};

// A verge whose edge comes within this far of the line where it meets the
// road beside it reaches out to that line, so that no strip of ground too
// narrow for the terrain's nodes to follow is left between two roads.
inline constexpr float kJoinM = 8.0f;

// How much higher a pit road's pieces lie than its surface, metres.
inline constexpr float kPitLiftM = 0.01f;

// The style in force at every sample: the profile's style (or the one made
// from its verge, wall and kerb switches), replaced from each control point
// that has its own style on. A sample whose `ctrl` is no valid point index
// takes the road's style.
std::vector<doc::Style> styles_along(const doc::Road& road, const std::vector<road::Sample>& samples);

// The sides to build at every sample: the styles' sides, widened on the
// outside of corners by the road's run-off (Main roads with three or more
// samples only), and a 1 m concrete-walled asphalt strip on bridge tops.
std::vector<Sides> sides_along(const doc::Road& road, const std::vector<road::Sample>& samples);
// The same from the styles along the road and its corners (as the caller
// already has them; one style per sample).
std::vector<Sides> sides_along(const doc::Road& road, const std::vector<road::Sample>& samples,
                               const std::vector<doc::Style>& styles, const std::vector<Corner>& corners);

// True where the road turns faster than 1/150 rad per metre over a window of
// ten sample steps. Two or fewer samples give all false.
std::vector<bool> kerb_mask(const std::vector<road::Sample>& samples, bool closed);

// The mask with runs shorter than 10 m removed and the rest widened by 5 m
// at each end (counts in samples of `step` metres). On a closed road runs
// wrap over the seam and the result's last entry repeats its first.
std::vector<bool> smooth_mask(const std::vector<bool>& mask, bool closed, float step);

// Per sample a weight 0..1 that eases in over `length` metres from each end
// of the mask's run holding it (0 where the mask is off). A closed road's
// mask that is all on weighs 1 everywhere.
std::vector<float> taper_runs(const std::vector<bool>& mask, bool closed, float step, float length);

// Three quarters of the turn radius over a window of six steps and 0.1 m, on
// the inside of each bend (the pieces either side of a fold overlap rather
// than leave a crack); the outside and straights are unlimited. Two or fewer
// samples give all unlimited.
std::vector<Limits> reach_limits(const std::vector<road::Sample>& samples, bool closed);
// The same for samples first .. last - 1, into those entries of `out` (which
// holds one per sample).
void reach_limits(const std::vector<road::Sample>& samples, bool closed, size_t first, size_t last,
                  std::vector<Limits>& out);

// How a road's per-sample work is split: ranges of samples beginning at each
// entry of `starts` (ascending; entries of 0, past the road or out of order
// are left out), worked on by up to `threads` threads. Every split gives the
// same bytes; the default is one range on the calling thread.
struct Ranges {
    std::vector<size_t> starts;
    size_t threads = 1;
};

// Ranges of about `size` samples (at least one) over n samples, on the
// threads worth using for that many.
Ranges even_ranges(size_t n, size_t size);

// Per sample, how far out each side ray reaches before it comes as near the
// edge of another road (or of this road where it comes back near itself) as
// its own edge: half way between the edges where the other road runs
// alongside, a little farther where it parts at an angle, so that two roads'
// pieces meet on one line. Other roads' samples count within 120 m, within
// 45 degrees of square to the road and within 3 m in height.
std::vector<Limits> clearance_limits(const std::vector<road::Sample>& samples,
                                     std::span<const std::span<const road::Sample>> others, bool closed,
                                     const Ranges& ranges = {});
// The same, with each side's rise at its limit into `rises` (resized to one
// per sample): from this road's banked plane up to the height where verges
// meet there, which depends on the place alone, so that every verge meeting
// on that line meets at one height: half way between the two roads' planes,
// blended with the plane of a third road whose edge comes about as near
// (where the seams of three roads meet); beyond 40 m from the edge, half way
// to the plane of the road that set the limit.
// The sides bridged (see Rises) are read from the road's sides (one per
// sample) and whether it has kerbs.
std::vector<Limits> clearance_limits(const std::vector<road::Sample>& samples,
                                     std::span<const std::span<const road::Sample>> others, bool closed,
                                     const Ranges& ranges, std::vector<Rises>& rises,
                                     const std::vector<Sides>& sides, bool kerbs);

// The clearance limits of one road, stretch by stretch: every road's points
// sorted into cells once, then any stretch of samples filled on any thread,
// each sample's limits the same however the road is split. The samples must
// outlive it; `others` are read only while it is made.
class Clearance {
public:
    Clearance(const std::vector<road::Sample>& samples, std::span<const std::span<const road::Sample>> others,
              bool closed);
    ~Clearance();
    Clearance(const Clearance&) = delete;
    Clearance& operator=(const Clearance&) = delete;

    // clearance_limits' entries of samples first .. last - 1, written to the
    // same entries of `out` (which holds one per sample).
    void fill(size_t first, size_t last, std::vector<Limits>& out) const;
    // The same with the rises at the limits (see clearance_limits) into the
    // same entries of `rises` (which holds one per sample, as `sides` does).
    void fill(size_t first, size_t last, std::vector<Limits>& out, std::vector<Rises>& rises,
              const std::vector<Sides>& sides, bool kerbs) const;

    // The samples it was made for, and whether as a closed road.
    const std::vector<road::Sample>& samples() const;
    bool closed() const;

    // The points in their cells and the runs of samples that share cells
    // (the source's own).
    struct Index;

private:
    void fill_into(size_t first, size_t last, std::vector<Limits>& out, std::vector<Rises>* rises) const;
    std::unique_ptr<Index> index_;
};

// Distance from the centreline to the outermost built edge per sample,
// metres: half the width plus the wider side's verge and barrier footprint.
std::vector<float> outer_edges(const doc::Road& road, const std::vector<road::Sample>& samples);
// The same from the sides the caller already has (one entry per sample).
std::vector<float> outer_edges(const doc::Road& road, const std::vector<road::Sample>& samples,
                               const std::vector<Sides>& sides);

// Every sample list but the one at `index`, in order (empty ones included).
std::vector<std::span<const road::Sample>> others(std::span<const std::vector<road::Sample>> all,
                                                  size_t index);

// The profile with each x clamped to -right .. left; y kept. Crossed limits
// (possible only with negative widths) never fail: the left limit wins.
std::vector<Vec2> limited(std::vector<Vec2> profile, Limits limits);

// A count of samples from a float: rounded half away from zero, NaN as 0,
// bounded to +-2^40 so that index arithmetic on it cannot overflow (only
// absurd spacings reach the bound).
int64_t sample_count(float samples);

// ---------------------------------------------------------------- cross-section

// One generated piece of geometry, in world coordinates.
struct Part {
    mesh::Mesh mesh;
    material::Mat mat;
    std::string name;  // "road", "kerb", "sausage", "verge", "barrier", "posts", "paint", ...
    std::optional<std::string> surface;  // physics surface key; none for posts and paint
    bool operator==(const Part&) const = default;
};

// The per-sample plan of one road's cross-section, worked out before any
// piece is built. Every list has one entry per sample.
struct Plan {
    bool closed = false;
    bool kerbs = false;  // the profile's kerbs switch
    float spacing = 0;   // s of sample 1 minus s of sample 0
    std::vector<doc::Style> styles;
    std::vector<Sides> sides;
    std::vector<bool> kerb_mask;
    std::vector<float> kerb_taper;  // 4 m ramps
    std::vector<Limits> reach;
    std::vector<Limits> clearance;
    std::vector<Limits> limits;  // side_limits of reach and clearance
    std::vector<Rises> rises;    // the clearance's rises at its limits
    // Where the walks that space objects along the road stop (bits kStops*).
    std::vector<uint8_t> stops;
    std::vector<Corner> corners;  // with three or more samples
    // Weights of the sausage and baguette kerbs (sausage left, right, then
    // baguette left, right); empty where a road has none on that side.
    std::array<std::vector<float>, 4> bars;

    // Whether every list has an entry for each of n samples. The stages
    // below assert it and build nothing from a plan that does not.
    bool covers(size_t n) const {
        return styles.size() >= n && sides.size() >= n && kerb_mask.size() >= n && kerb_taper.size() >= n &&
               reach.size() >= n && clearance.size() >= n && limits.size() >= n && rises.size() >= n &&
               stops.size() >= n;
    }
};

// The walks of Plan::stops: one object every 0.62 m (tyre stacks), 3 m
// (fence posts) and 4 m (rail posts), as dressing::along spaces them.
inline constexpr uint8_t kStopsTyres = 1, kStopsFence = 2, kStopsRail = 4;
std::vector<uint8_t> stops(const std::vector<road::Sample>& samples);

// The plan of a road with two or more samples: two samples get no kerbs and
// unlimited reach.
Plan plan(const doc::Road& road, const std::vector<road::Sample>& samples,
          std::span<const std::span<const road::Sample>> others, const Ranges& ranges = {});

// The plan but for its reach, clearance and side limits, left empty: what
// every stretch of the road reads of the road as a whole, and nothing of
// the other roads. A long road's is made in parts side by side.
Plan plan_along(const doc::Road& road, const std::vector<road::Sample>& samples);

// How far the verge of side `s` (of a road with or without kerbs, half
// width `hw` at the sample) reaches out towards the road beside it, given
// the side's clearance and reach there (metres from the centreline): not
// at all (0; no verge, a barrier, or a clearance inside its edge or beyond
// its reach or twice kJoinM beyond its own width), part way (1) or the whole
// way, joined (2: at most kJoinM beyond its own width).
int join_state(const doc::Side& s, bool kerbs, float hw, float clearance, float reach);

// The outer end of a verge: its width beyond the asphalt edge, before the
// side limits clamp it, and its rise along the sample's up vector there.
struct VergeEnd {
    float outer = 0;      // metres
    float rise = 0;       // metres
    bool joined = false;  // it reaches out towards the road beside it
};

// The outer end of the verge on `side` (0 left, 1 right) at sample i of a
// plan that covers it. A side with a verge and without a barrier whose
// clearance lies at most kJoinM beyond its verge's own width (and is not cut
// short by the bend first) is joined: its verge reaches the clearance and
// rises there by the plan's rise, to meet the verge of the road beside it;
// so is one that the plan's rises mark as bridged.
// One that stays less than twice kJoinM short reaches out part way, the
// less the farther short it stays, and rises on the line to the seam, in
// its last half less and less; it counts as joined too. Other sides end at
// their verge width (at least 1 m with kerbs on), flat.
VergeEnd verge_end(const Plan& p, size_t i, const road::Sample& smp, int side);

// The height of a verge's surface above its road's banked plane at profile
// offset x (from the centreline, on its side) for a verge that rises
// linearly from 0 at `inner` to `rise` at `outer` (both offsets from the
// centreline, outer already clamped to the side limit).
float verge_rise_at(float x, float inner, float outer, float rise);

// Per side min(reach, max(clearance, half the width)): side pieces reach out
// to the clearance before another road, at least to the road's own edge, and
// never past the inside of a bend.
std::vector<Limits> side_limits(const std::vector<road::Sample>& samples, const std::vector<Limits>& reach,
                                const std::vector<Limits>& clearance);

// Sweeps a left-side profile along the samples on one side (0 left, 1 right;
// the right mirrors it), each point's x clamped into that sample's limits.
// `limits` must hold an entry per sample.
mesh::Mesh sweep_side(const std::vector<road::Sample>& samples, const std::vector<bool>& mask,
                      const ProfileFn& profile, int side, const std::vector<Limits>& limits, float u_repeat,
                      float v_repeat);

// As sweep_side, the quads appended to `out`.
void sweep_side_into(mesh::Mesh& out, const std::vector<road::Sample>& samples, const std::vector<bool>& mask,
                     const ProfileInto& profile, int side, const std::vector<Limits>& limits, float u_repeat,
                     float v_repeat);

// The pieces of one road's cross-section, in this order: asphalt, kerbs
// (colour by colour, flat before raised), sausage and baguette kerbs, verges
// (one per verge kind), barriers (one per kind, then the walls under fences),
// posts, edge lines. Pieces without triangles are left out; a pit road's
// pieces lie 1 cm higher. Fewer than two samples give none. A long road is
// built in ranges of samples on several threads.
std::vector<Part> cross_section(const doc::Road& road, const std::vector<road::Sample>& samples,
                                std::span<const std::span<const road::Sample>> others);
// The same, split as `ranges` says: the same bytes for every split.
std::vector<Part> cross_section(const doc::Road& road, const std::vector<road::Sample>& samples,
                                std::span<const std::span<const road::Sample>> others, const Ranges& ranges);

// What a caller may hand a cross-section beyond the road: the road's plan
// along it as plan_along(road, samples) gives it, a height to raise every
// vertex by, metres, and the clearance of these very samples among the
// others, made as Clearance(samples, others, road.closed) makes it (or none).
struct Given {
    const Plan& along;
    float lift_m = 0;
    const Clearance* clearance = nullptr;
};
// The same from what the caller hands in: the same bytes as the pieces of
// cross_section with lift_m then added to every vertex's height.
std::vector<Part> cross_section(const doc::Road& road, const std::vector<road::Sample>& samples,
                                std::span<const std::span<const road::Sample>> others, const Given& given);
// The same, split as `ranges` says.
std::vector<Part> cross_section(const doc::Road& road, const std::vector<road::Sample>& samples,
                                std::span<const std::span<const road::Sample>> others, const Given& given,
                                const Ranges& ranges);

// ---------------------------------------------------------------- stages
// A cross-section is built stretch by stretch, and the stretches joined.

// Segments first .. last - 1 of a road, so samples first .. last. The
// objects placed at samples (posts, tyre stacks) belong to the stretch of
// samples first .. last - 1, the road's last stretch also to sample last.
struct Stretch {
    size_t first = 0, last = 0;
    bool final = true;  // the road's last stretch
};

// A piece as one stretch builds it: its mesh, the asset key of its material
// (made only for the pieces that keep triangles), and the vertex and index
// counts at the end of each block. Every stretch of a road makes the same
// pieces with the same number of blocks (one per profile edge of each sweep,
// one per group of placed objects), so that the road's pieces are the blocks
// joined in order, each block stretch after stretch.
// Where the vertices of a draft whose piece is joined in place go: block b
// (of `blocks`, at most two) from base + at[b] on, at most room[b] of them,
// raised by `lift` metres (none for 0). The draft's mesh then keeps only the
// indices, which refer to the vertices there.
struct InPlace {
    mesh::Vertex* base = nullptr;
    uint32_t blocks = 0;
    std::array<uint32_t, 2> at{}, room{};
    float lift = 0;
    uint32_t written = 0;  // vertices written so far, block after block
};

struct Draft {
    mesh::Mesh mesh;
    std::string key;
    std::string name;
    std::optional<std::string> surface;
    std::vector<std::array<uint32_t, 2>> ends;
    InPlace* in_place = nullptr;
    uint32_t vertex_count() const { return in_place ? in_place->written : uint32_t(mesh.vertices.size()); }
    void end_block() { ends.push_back({vertex_count(), uint32_t(mesh.indices.size())}); }
};

// Scratch lists of the sweeps, reused from one to the next, and the places
// of the current stretch's pieces that are joined in place (by piece index;
// those without a base are not).
struct SweepScratch {
    std::vector<Vec2> points, profile;
    std::vector<uint32_t> used;
    std::vector<size_t> slot;
    std::vector<uint8_t> mask, need;
    std::vector<float> run;
    std::vector<InPlace>* in_place = nullptr;
};

// Points `d`, the draft that goes in at index `piece` of its stretch's
// pieces, at its place when its piece is joined in place.
void place(Draft& d, size_t piece, const SweepScratch& scratch);

// The verge kinds in the order of their pieces, and whether a side of verge
// `here` builds piece `kind` (an asphalt-then-gravel side builds both its
// bands: the run-off and the gravel).
inline constexpr std::array<doc::Verge, 9> kVergeKinds = {
    doc::Verge::Grass,        doc::Verge::Gravel,        doc::Verge::Sand,
    doc::Verge::Runoff,       doc::Verge::Dirt,          doc::Verge::PaintedRed,
    doc::Verge::PaintedGreen, doc::Verge::AsphaltGravel, doc::Verge::Astroturf};
inline bool verge_builds(doc::Verge here, doc::Verge kind) {
    return here == kind || (kind == doc::Verge::Runoff && here == doc::Verge::AsphaltGravel);
}

// The part of an extrusion along one stretch: extrude_into's quads of its
// segments, appended to `out` in one block per profile edge. Every profile
// has `points` points (as sample 0's); `mask[k]` (0 or 1) is the entry of
// segment first + k (a short mask leaves the rest off). Profiles are made
// only for the samples that a quad needs, in no fixed order.
void extrude_stretch(Draft& out, const std::vector<road::Sample>& samples, Stretch at,
                     std::span<const uint8_t> mask, const ProfileInto& profile, size_t points, float u_repeat,
                     float v_repeat, SweepScratch& scratch);
// As extrude_stretch for sweep_side_into.
void sweep_side_stretch(Draft& out, const std::vector<road::Sample>& samples, Stretch at,
                        std::span<const uint8_t> mask, const ProfileInto& profile, size_t points, int side,
                        const std::vector<Limits>& limits, float u_repeat, float v_repeat,
                        SweepScratch& scratch);

// Stages of cross_section on one stretch, each appending its pieces (empty
// ones included) to `out`.
void verges(const doc::Road& road, const std::vector<road::Sample>& samples, const Plan& plan, Stretch at,
            SweepScratch& scratch, std::vector<Draft>& out);
void barriers(const doc::Road& road, const std::vector<road::Sample>& samples, const Plan& plan, Stretch at,
              SweepScratch& scratch, std::vector<Draft>& out);
void edge_lines(const doc::Road& road, const std::vector<road::Sample>& samples, const Plan& plan, Stretch at,
                SweepScratch& scratch, std::vector<Draft>& out);

// Lateral offset of a barrier's road-facing line at sample j on one side: the
// built verge's outer edge, pulled in to the side limit less the footprint
// where a run-off widened the verge, but never inside the style's own verge.
// A sample past the plan's end gives NaN (nothing fits there).
float barrier_offset(const Plan& plan, size_t j, int side, float width, doc::Barrier kind);

// Whether a barrier of `kind` may stand at sample j: its side mask is on at
// segment min(j, n - 2) and it fits within the side limit.
bool barrier_fits(const Plan& plan, size_t j, int side, float width, const std::vector<bool>& side_mask,
                  doc::Barrier kind);

}  // namespace section
