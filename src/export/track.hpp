#pragma once
// What the track export shares with its neighbours: the track id, the road
// samples at 1 m, PNG file bytes, the gameplay markers of a layout (timing
// gates, hotlap start, grid slots and pit boxes as KN5 dummies), and a
// layout's side files with its description "ui_track.json".
#include "doc.hpp"
#include "export/extras.hpp"
#include "export/kn5.hpp"
#include "image_codec.hpp"
#include "lap.hpp"
#include "result.hpp"
#include "road.hpp"
#include "terrain.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace export_::track {

// ---------------------------------------------------------------- ids, samples, images

// The id of a track name: lower case (full Unicode, locale independent), ASCII
// letters and digits kept, every run of other characters one "_", no "_" at
// either end; "vorbell_track" when nothing is left. Names the track folder,
// KN5 files, layouts, materials and prop nodes. Invalid UTF-8 counts as
// other characters.
std::string track_id(std::string_view name);

// Every road sampled at 1 m, one list per road in road order; a road that
// cannot be sampled gives an empty list.
std::vector<std::vector<road::Sample>> sample_roads(const std::vector<doc::Road>& roads);

// PNG file bytes of an RGBA image (8 bits per channel), or the encoder's error.
Result<std::vector<uint8_t>> png(const codec::Image& img);
// PNG file bytes of an RGB image (8 bits per channel, no alpha), or the
// encoder's error.
Result<std::vector<uint8_t>> png(const codec::RgbImage& img);

// ---------------------------------------------------------------- gameplay markers

// Most grid slots and pit boxes a layout gets.
inline constexpr uint32_t kMaxSlots = 32;

// The timing gate `name` across the road at `at`: "{name}_L" 2 m beyond the
// left edge, then "{name}_R" 2 m beyond the right edge.
std::vector<kn5::Dummy> gate(std::string_view name, const road::Sample& at);

// The markers of `layout` along a built lap, in order: two gates
// ("AC_TIME_0", "AC_TIME_1" on a loop; "AC_AB_START", "AC_AB_FINISH" point
// to point), "AC_HOTLAP_START_0", the grid slots "AC_START_{}" and the pit
// boxes "AC_PIT_{}" (on the document's first pit lane when the layout uses
// it, else on the grid slots). Fails when the lap is shorter than 200 m, a
// point-to-point road is too short for its grid, or the pit lane for its boxes.
Result<std::vector<kn5::Dummy>> markers_on(const std::vector<doc::Road>& roads, const lap::Lap& lap,
                                           const doc::Layout& layout);

// The markers of layout `layout_index` of the as-built document `doc`
// (the fallback layout past the end): its lap, then `markers_on`. A lap that
// cannot be built fails with the lap's own message.
Result<std::vector<kn5::Dummy>> gameplay_markers(const doc::Doc& doc, uint64_t layout_index);

// Copies of the markers that get painted road markings, in order: grid slots
// when `paint.grid_boxes` is on, every other marker when `paint.start_line` is.
std::vector<kn5::Dummy> visible_markings(const std::vector<kn5::Dummy>& markers, const doc::Paint& paint);

// ---------------------------------------------------------------- side files of a layout

// One file of an export: its path relative to the track folder ("/" between
// components) and its bytes.
struct File {
    std::string path;
    std::vector<uint8_t> bytes;
    bool operator==(const File&) const = default;
};

// The side files of one layout, in this order: "ai/fast_lane.ai",
// "ai/pit_lane.ai" (only when the layout uses the pit lane and the document's
// first pit road with 2 or more points samples to 2 or more samples),
// "map.png", "data/map.ini" and "data/cameras.ini" under `layout_folder`, then
// "ui_track.json", "outline.png" and "preview.png" under `ui_folder` (an
// empty folder is the track folder itself). `doc` is the as-built document,
// `lap` the layout's lap, `terrain` the ground conformed to the roads,
// `preview` the meshes of the preview picture with their colours, `several`
// whether the document has two or more layouts. Fails with the message of
// the image or AI encoder that fails; writes nothing.
Result<std::vector<File>> layout_files(const doc::Doc& doc, const doc::Layout& layout, const lap::Lap& lap,
                                       const terrain::Heightfield& terrain,
                                       const std::vector<extras::PreviewMesh>& preview,
                                       std::string_view layout_folder, std::string_view ui_folder,
                                       bool several);

// "ui_track.json" of a layout: the twelve keys in byte order, pretty-printed
// with two blanks per level and a final "\n". The name joins the layout's
// when `several` layouts exist; the description ends with the credits line;
// the tags begin with "circuit" or "A2B" and skip repeats (ASCII case
// ignored). `lap` is the layout's lap, `doc` the as-built document.
std::string ui_track_json(const doc::Doc& doc, const doc::Layout& layout, const lap::Lap& lap, bool several);

}  // namespace export_::track
