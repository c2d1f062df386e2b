#pragma once
// What the track export shares with its neighbours: the track id, the road
// samples at 1 m, PNG file bytes, the gameplay markers of a layout (timing
// gates, hotlap start, grid slots and pit boxes as KN5 dummies), a layout's
// side files with its description "ui_track.json", the assembly of KN5
// models, and the export of the whole track folder or a zip of it.
#include "doc.hpp"
#include "export/csp.hpp"
#include "export/extras.hpp"
#include "export/kn5.hpp"
#include "image_codec.hpp"
#include "lap.hpp"
#include "material_kn5.hpp"
#include "result.hpp"
#include "road.hpp"
#include "terrain.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
// The same from the roads' samples at 1 m as road::sample gives them (one
// list per road, in order), which the pit boxes are placed along.
Result<std::vector<kn5::Dummy>> markers_on(const std::vector<doc::Road>& roads,
                                           const std::vector<std::vector<road::Sample>>& samples,
                                           const lap::Lap& lap, const doc::Layout& layout);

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

// ---------------------------------------------------------------- model assembly

namespace export_::track {

// One mesh waiting to go into a model, as `Builder::mesh` takes it.
struct Piece {
    std::optional<std::string> surface;  // physics surface key ("ROAD", "WALL", ...)
    std::string kind;                    // node kind ("road", "tree", ...) when there is no surface
    mesh::Mesh mesh;
    std::array<float, 2> lod{0, 0};  // view distances in metres: in, out
    material::Mat mat;
    bool hidden = false;  // collision only: the node is not drawn
};

// Assembles one KN5 model: one KN5 material per material key, named by the
// key's track id, nodes named "1{surface}_{n}" or "{kind}_{n}", the mean
// colour of each material, and how each material is used.
struct Builder {
    kn5::Kn5 kn5;
    material::TexturePool pool;
    std::vector<material::Rgba> colors;  // one per KN5 material, same order
    std::unordered_map<std::string, uint32_t> keys;
    csp::MatUse uses;

    // A model whose dummies are `dummies` (the layout's markers; none for
    // the shared ground model).
    explicit Builder(std::vector<kn5::Dummy> dummies = {});

    // Adds one mesh node for `m` (nothing for a mesh without indices), and a
    // KN5 material for its material key unless the model has one. Fails with
    // the KN5 material's error (a texture that cannot be encoded); the
    // builder is then to be discarded.
    Status mesh(std::optional<std::string_view> surface, std::string_view kind, mesh::Mesh m, float lod_in,
                float lod_out, const material::Mat& mat);

    // `mesh` for every piece in order, after encoding the textures of all
    // their new materials at once (on several threads; the model is the same
    // as when added one by one). A hidden piece's node is marked not visible.
    Status add(std::vector<Piece> pieces);

    // Adds the ground of the as-built `doc` standing on `terrain` (the
    // heightfield conformed to the roads): the four ground layers, the trunk
    // collision mesh, the forest tiles and the placed props. Fails with the
    // first KN5 material error or the first prop model that does not load.
    Status add_ground(const doc::Doc& doc, const terrain::Heightfield& terrain);

    // The finished model (textures in the order the pool received them) and
    // its colours; the builder's uses are merged into `uses_out`.
    std::pair<kn5::Kn5, std::vector<material::Rgba>> finish(csp::MatUse& uses_out) &&;
};

// The ground of the as-built `doc` on `terrain` as pieces in the order
// `Builder::add_ground` adds them. Fails with the first prop model that does
// not load ("Could not load model {}: {}").
Result<std::vector<Piece>> ground_pieces(const doc::Doc& doc, const terrain::Heightfield& terrain);

// ---------------------------------------------------------------- track folder

// The empty file at the root of every exported track folder: a folder
// without it is never written into or cleaned.
inline constexpr std::string_view kMarkerFile = ".vorbell-export";

// The models INI text of these KN5 file names: one "[MODEL_{n}]" block each
// (FILE, POSITION=0,0,0, ROTATION=0,0,0), blocks joined by an empty line,
// every line ending with "\r\n".
std::string model_ini(const std::vector<std::string>& kn5_names);

// The id of every layout, in order: the track id of its name ("layout_{n}"
// when the name is blank), "_layout" appended to the names the track folder
// uses itself (ai, ui, data, skins, texture, extension), "_2", "_3", ... on
// a repeat of an earlier id.
std::vector<std::string> layout_ids(const std::vector<doc::Layout>& layouts);

// Removes what an earlier export put directly inside `folder`: the ai, ui
// and data folders, every other folder that holds "ai/fast_lane.ai", every
// ".kn5" file, "models*.ini" and "map.png", and the temporary entries that
// a killed export left there and in the "extension" folder. The "ui" folder
// goes first, so that a stopped cleaning never leaves a layout listed (by
// its "ui_track.json") without its files. A symbolic link is removed as the
// link, never followed; a folder is renamed away before it is emptied, so
// that an interrupted cleaning never leaves a part of one.
// Keeps everything else; an entry that cannot be looked at is kept. An
// unlistable folder is left alone; fails with the first removal that fails
// ("removing {}: {system error}").
Status clear_generated(const std::filesystem::path& folder);

// Writes the track folder of document `doc` (as edited; the export builds
// the as-built copy) on `base` (the terrain before sculpting) inside
// `folder`: "{folder}/{track id}". Every file is made first, each written
// as soon as it is made into a staging folder of the export's own in
// `folder` (so that the export never holds all of them in memory), and
// moved into the track folder once all are made; a failure before that
// leaves the disk as it was (the staging folder and any folder made for it
// removed). An existing entry of the
// track id's name without the marker file is refused (named for what it
// is: a folder, a file, a link), as is a layout whose folder would be an
// existing entry not made by an earlier export; an entry that cannot be
// looked at fails with "reading {}: {system error}" before anything is
// written. Every file and folder appears whole (written under a temporary
// name, then renamed), the marker file is never missing from the track
// folder, and each layout's "ui_track.json" is written after every other
// file, so after an export killed at any moment the game lists no layout
// whose files are not all of one export, and the next export repairs the
// folder. Returns the track folder; file-system errors name the path that
// failed and why ("creating {}: {reason}", "reading {}: ...", "writing {}:
// ...", "cannot write in {folder} (the export's files wait there until all
// are made): ...").
Result<std::filesystem::path> export_track(const doc::Doc& doc, const terrain::Heightfield& base,
                                           const std::filesystem::path& folder);

// Empties the export's process-wide caches, the encoded textures, the files
// of the models that recent exports wrote (an export keeps the models it
// wrote, up to 512 MiB, until the next export ends, which keeps those it
// used) and their packed forms: the next export makes everything again, as
// the first of a process.
void forget_cached();

// The most models that the latest export held in memory at once (a
// layout's from the start of its building until its files are made, the
// ground model of two or more layouts until the end), for tests: it grows
// with the threads, never with the layouts.
size_t models_held_at_most();

// The zip file `target` of the track folder that `export_track` would write
// into an empty folder, under the track id: the same entries with the same
// bytes, each packed as soon as it is made into a spool beside `target`
// (see `zip::Spool`), then written as `zip::write` writes it (a file
// without a name linked into place); the large models are packed while the
// side files are made, and those a recent zip export packed are packed
// once. A folder at `target` is refused before anything is made ("writing
// {target}: a folder of that name is in the way"). Returns `target`.
Result<std::filesystem::path> export_zip(const doc::Doc& doc, const terrain::Heightfield& base,
                                         const std::filesystem::path& target);

}  // namespace export_::track
