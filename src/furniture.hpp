#pragma once
// Track furniture: the kit that merges the furniture's many small meshes into
// a few pieces, the textures the furniture draws at run time (sign text in a
// built-in 5 × 7 pixel font, bordered boards, the start-light panel), the
// furniture of a layout (start gantry, braking boards, corner signs, marshal
// posts, pit wall and team stands, pit signs), the automatic billboards and
// lamps of the as-built document, and the assembly of every road-derived
// piece of a layout.
#include "doc.hpp"
#include "export/kn5.hpp"
#include "lap.hpp"
#include "material.hpp"
#include "mesh.hpp"
#include "num.hpp"
#include "road.hpp"
#include "section.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace furniture {

using Rgb = std::array<uint8_t, 3>;

// The furniture's pieces, in the order they were first created: one per
// surface key, piece name and material key.
struct Kit {
    std::vector<section::Part> pieces;

    // Merges `mesh` into the first piece with the same surface key (both none
    // or equal), name and material key, offsetting its indices; the piece
    // keeps its own material. Otherwise starts a new piece at the end. A mesh
    // without indices is dropped with its material.
    void add(std::optional<std::string_view> surface, std::string_view name, material::Mat mat,
             mesh::Mesh mesh);

    // Adds an upright width × height rectangle centred on `centre`, facing
    // the horizontal `normal` and showing `tex` once, its top row at the top;
    // no surface key. A vertical normal leaves the width along +x.
    void face(std::string_view name, const material::TexRef& tex, Vec3 centre, Vec3 normal, float width,
              float height);

    // Adds a sign standing on `base` (the ground below its centre): `posts`
    // metal posts (1 under the centre, 2 at ±0.35 of the width), a metal back
    // plate and a face width × height whose lower edge is `lift` above base,
    // looking along (dx, dz) (+z when that has no direction). Requires posts >= 1.
    void sign(std::string_view name, const material::TexRef& tex, Vec3 base, uint32_t posts, float dx,
              float dz, float width, float height, float lift);
};

// A 256 × 128 blue sign with a near-white frame showing `text` (UTF-8) in
// near-white, as large as fits up to ten pixels per font pixel; named
// "sign_" + the text in lower case with spaces as "_". Fixed.
material::TexRef text_tex(std::string_view text);

// Draws `text` (UTF-8) centred on pixel (cx, cy), each font pixel a
// scale × scale block (scale >= 1) of `colour` with alpha 255. Only "0"-"9"
// and "I", "N", "O", "P", "T", "U" have glyphs; every other character is
// blank but keeps its place. Pixels outside the image are skipped.
void draw_text(material::Image& img, std::string_view text, int32_t cx, int32_t cy, int32_t scale,
               Rgb colour);

// A width × height opaque image of `fill` inside a frame `border` pixels
// wide of `edge`.
material::Image bordered(uint32_t width, uint32_t height, uint32_t border, Rgb edge, Rgb fill);

// The start-light panel: red lamps 64 pixels apart on a near-black housing,
// centred 32 pixels into each 64-pixel cell and 40 pixels from the top
// (the gantry uses 320 × 80: five lamps). Opaque.
material::Image lights_tex(uint32_t width, uint32_t height);

// ---------------------------------------------------------------- road tables

// Per road, per sample: the distance from the centreline to the outermost
// built edge (`section::outer_edges`), for roads 0 .. min(roads, lists) - 1.
std::vector<std::vector<float>> clear_of_roads(const std::vector<doc::Road>& roads,
                                               const std::vector<std::vector<road::Sample>>& samples);

// What the furniture, the bridges and the closures read of every road of the
// as-built document, worked out once per rebuild; one entry per road.
struct Roads {
    std::vector<std::vector<road::Sample>> samples;  // at 1 m
    std::vector<std::vector<section::Sides>> sides;  // per sample, as section::sides_along
    std::vector<std::vector<float>> edges;           // per sample, as clear_of_roads
    // As section::corners gives them of the samples, with the road's closed
    // flag; a road without an entry in both has its corners worked out by
    // whoever needs them.
    std::vector<std::vector<section::Corner>> corners;
    std::vector<bool> closed;
};

// The tables of the document's roads from their 1 m samples (one list per road).
Roads roads_of(const doc::Doc& doc, std::vector<std::vector<road::Sample>> samples);

// What the furniture and the closures read of a layout's lap, worked out once
// from the road tables.
struct LapTables {
    std::vector<section::Sides> sides;     // per lap sample: those of its source sample
    std::vector<float> edges;              // per lap sample: the outer edge of its source sample
    std::vector<uint64_t> roads;           // the roads the lap drives, ascending
    std::vector<section::Corner> corners;  // of the lap samples, as section::corners
    // Where each road sample occurs on the lap: first[r][j] is the first lap
    // sample from sample j of road r (or kNone), then[i] the next lap sample
    // from the same road sample as lap sample i (or kNone).
    static constexpr uint64_t kNone = ~uint64_t(0);
    std::vector<std::vector<uint64_t>> first;
    std::vector<uint64_t> then;
    road::SampleIndex index{std::vector<road::Sample>{}};  // over the lap samples

    // Whether sample j of road r is driven on the lap.
    bool driven(uint64_t r, uint64_t j) const {
        return r < first.size() && j < first[r].size() && first[r][j] != kNone;
    }
};

LapTables lap_tables(const Roads& roads, const lap::Lap& lap);

// ---------------------------------------------------------------- track furniture

// The gate of markers `name`_L and `name`_R (the first of each): their mean
// position lowered 0.5 m onto the road, and the left marker's direction of
// travel in the ground plane (+z when it has none). None without both.
std::optional<std::pair<Vec3, Vec3>> gate(const std::vector<export_::kn5::Dummy>& markers,
                                          std::string_view name);

// Whether corner i of `corners` (sorted by start along the lap) follows a hard
// braking zone: more than 160 m from the previous corner's end (across the
// start on a closed lap; from the start for an open lap's first corner) and
// an entry speed over 1.33 times its own corner speed. Requires i < corners.size().
bool hard_braking(const std::vector<road::Sample>& lap, bool closed,
                  const std::vector<section::Corner>& corners, size_t i);

// The furniture of one layout on its lap, as pieces named "gantry", "boards",
// "signs", "marshal", "pitwall" and "pitstand", in the order first made. Each
// kind only when its document switch is on; the pit signs also need
// `pit_lane`. A lap of two samples or fewer gets none.
std::vector<section::Part> parts(const doc::Doc& doc, const std::vector<std::vector<road::Sample>>& samples,
                                 const lap::Lap& lap, bool pit_lane,
                                 const std::vector<export_::kn5::Dummy>& markers);
// The same from tables the caller already has.
std::vector<section::Part> parts(const doc::Doc& doc, const Roads& roads, const lap::Lap& lap,
                                 const LapTables& tables, bool pit_lane,
                                 const std::vector<export_::kn5::Dummy>& markers);

// Per pit sample where the main road runs alongside: +1 on the pit lane's
// left (along its side vector), -1 on its right, 0 where it does not: within
// 25 m of either end, with no lap sample within 30 m, or with the two roads'
// edges less than 2.4 m apart.
std::vector<int> pit_alongside(const std::vector<road::Sample>& pit, const road::SampleIndex& lap);

// Adds the pit wall with its fence and fence posts ("pitwall") and the team
// stands ("pitstand") wherever the main road runs alongside the pit lane, on
// that side. Fewer than two pit samples add nothing.
void pit_wall(Kit& kit, const std::vector<road::Sample>& pit, const road::SampleIndex& lap);

// The tyre-stack rows that close off the lap's skipped stretches (roads and
// road stretches the layout does not drive): one across the road at the first
// sample clear of the lap from each end that meets the lap or ends the road,
// leaving out stacks that would stand on the lap's road.
mesh::Mesh closures(const doc::Doc& doc, const Roads& roads, const lap::Lap& lap, const LapTables& tables);

// ---------------------------------------------------------------- automatic props

// The automatic props of an as-built document along its main road (the first
// Main road of three control points or more): billboards ("gen/billboard") on
// the longest straight and before the hard braking zones when
// `auto_billboards` is on, then night lamps ("gen/lamp") when `night` is set,
// each left out where it would stand on a road. None without a main road.
std::vector<doc::Prop> auto_props(const doc::Doc& doc);
// The same, with the roads' samples taken from `samples`.
std::vector<doc::Prop> auto_props(const doc::Doc& doc, const doc::Sampler& samples);

// ---------------------------------------------------------------- track parts

// Every road-derived piece of layout `layout` of the as-built document: the
// cross-sections of the roads of two control points or more in road order,
// one "bridge" piece, the furniture of `parts`, and one "closure" piece of
// tyre stacks across the roads the layout does not drive. When the layout's
// lap cannot be built the list ends after the bridge (the track checks
// report that error). Pieces without triangles are left out.
std::vector<section::Part> track_parts(const doc::Doc& doc, uint64_t layout,
                                       const std::vector<export_::kn5::Dummy>& markers);

// The stages of track_parts in its order, for a caller that keeps what they
// give between calls; together they give exactly its list.
// The cross-section pieces of road `r` from the 1 m samples of every road
// (one list per road); none for a road of fewer than two control points.
std::vector<section::Part> road_parts(const doc::Doc& doc, size_t r,
                                      const std::vector<std::vector<road::Sample>>& samples);
// The "bridge" piece, when some road carries lifts and it has triangles.
std::optional<section::Part> bridge_part(const doc::Doc& doc, const Roads& roads);
// The furniture of `parts` and then the "closure" piece, when it has
// triangles, for a layout whose lap was built.
std::vector<section::Part> lap_parts(const doc::Doc& doc, const Roads& roads, const lap::Lap& lap,
                                     const LapTables& tables, bool pit_lane,
                                     const std::vector<export_::kn5::Dummy>& markers);

}  // namespace furniture
