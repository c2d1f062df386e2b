#pragma once
// The track document: every record the user edits, the new document, copies
// that share the large data, equality, the project file and undo history.
#include "bridge.hpp"
#include "grid.hpp"
#include "notation.hpp"
#include "num.hpp"
#include "result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doc {

// Equality of every record here: floats are equal when == holds or their bits
// match, so a NaN equals itself and an unchanged document holding one still
// equals its snapshot. Everything else compares by value.

// ---------------------------------------------------------------- road style

// Surface of a verge or a run-off.
enum class Verge : uint8_t {
    Grass,
    Gravel,
    Sand,
    Runoff,
    Dirt,
    PaintedRed,
    PaintedGreen,
    AsphaltGravel,
    Astroturf
};
// What stands at the outer edge of a verge.
enum class Barrier : uint8_t { None, Concrete, Armco, Tyres, Fence, WallAndFence };
// Colour scheme of the kerbs.
enum class KerbStyle : uint8_t { RedWhite, BlueWhite, YellowBlack, GreenWhite };
// Form of the kerbs.
enum class KerbShape : uint8_t { Flat, Raised, Sausage, Baguette };

// Written names of the variants, as in the project file.
std::string_view name(Verge v);
std::string_view name(Barrier b);
std::string_view name(KerbStyle k);
std::string_view name(KerbShape k);

// Editor labels.
std::string_view label(Verge v);
std::string_view label(Barrier b);
std::string_view label(KerbStyle k);
std::string_view label(KerbShape k);

// Asset key of a verge's material; `Runoff` takes the road's own asphalt key.
// For `AsphaltGravel` this is the gravel beyond the band; the band itself is
// built like a `Runoff` verge (asphalt, "ROAD").
std::string_view material(Verge v, std::string_view road_asphalt);
// Physics surface key of a verge ("GRASS", "SAND", "ROAD"); for
// `AsphaltGravel` the gravel beyond the band.
std::string_view surface(Verge v);
// Room a barrier takes beyond the verge's outer edge, metres.
float footprint_m(Barrier b);
// Asset key of the kerb texture ("kerb_red", ...).
std::string_view texture(KerbStyle k);

// One side of a road.
struct Side {
    Verge verge = Verge::Grass;
    float verge_m = 8.0f;  // verge width outward from the road's edge
    Barrier barrier = Barrier::None;
    float asphalt_m = 3.0f;  // asphalt band of an AsphaltGravel verge
    bool operator==(const Side& o) const;
};

// The dressing of a stretch of road.
struct Style {
    Side left{};
    Side right{};
    KerbStyle kerb = KerbStyle::RedWhite;
    bool kerb_raised = false;  // makes a Flat kerb a raised one
    KerbShape kerb_shape = KerbShape::Flat;
    bool operator==(const Style&) const = default;
};

// Run-off on the outside of corners (Main roads only).
struct Runoff {
    Verge surface = Verge::Gravel;
    float scale = 1.0f;      // factor on the corner-sized run-off width
    float asphalt_m = 3.0f;  // asphalt band where surface is AsphaltGravel
    bool operator==(const Runoff& o) const;
};

// ---------------------------------------------------------------- roads

enum class RoadKind : uint8_t { Main, Pit, Shortcut };
std::string_view name(RoadKind k);

// Road-marking switches.
struct Paint {
    bool edge_lines = true;
    bool start_line = true;
    bool grid_boxes = true;
    bool operator==(const Paint&) const = default;
};

// Road-wide settings. A value-initialised Profile is the default profile.
struct Profile {
    bool kerbs = true;
    float verge_m = 8.0f;  // verge on each side when style is absent
    bool wall = false;     // concrete walls on both sides when style is absent
    std::optional<Style> style;
    std::string asphalt = "asphalt_dark";  // asset key of the road surface
    Paint paint{};
    std::optional<Runoff> runoff;
    bool join_track = true;  // pit lanes: join the ends into the main road
    // Filled only in the as-built document; never written or read.
    std::vector<bridge::Lift> lifts;
    bool operator==(const Profile& o) const;
};

// One control point of a road.
struct CtrlPt {
    Vec3 pos{};
    float width = 0;             // full road width, metres
    float bank_deg = 0;          // positive raises the left edge
    std::optional<Style> style;  // dressing from this point on
    bool operator==(const CtrlPt& o) const;
};

struct Road {
    RoadKind kind = RoadKind::Main;
    bool closed = false;
    std::vector<CtrlPt> points;  // in driving order
    Profile profile{};
    bool operator==(const Road&) const = default;
};

// ---------------------------------------------------------------- scenery, layouts, bridges

struct Trees {
    float per_ha = 0.0f;  // trees per hectare around the roads
    uint64_t seed = 1;
    std::array<float, 3> mix{0.5f, 0.35f, 0.15f};  // pine, broadleaf, bush
    bool operator==(const Trees& o) const;
};

struct Night {
    float every_m = 60.0f;  // lamp-post spacing along the main road
    bool operator==(const Night& o) const;
};

struct Prop {
    std::string model;  // "gen/...", "zindle/..." or a glTF path
    Vec3 pos{};
    Quat rot{};
    Vec3 scale{1, 1, 1};
    bool solid = false;
    std::optional<std::string> image;  // id of a document image
    bool operator==(const Prop& o) const;
};

// Whether a prop has somewhere to stand: its position, rotation and scale
// are all finite. The as-built document leaves out those that have not.
bool placeable(const Prop& p);

// A picture carried in the project: `data` is the image file in base64,
// shared between copies of the document and never changed.
struct PackedImage {
    std::string id;
    std::string name;
    std::shared_ptr<const std::string> data;  // null reads as the empty text
    bool operator==(const PackedImage& o) const;
};

struct Layout {
    std::string name;
    std::vector<uint64_t> shortcuts;  // indices into Doc::roads
    float start_m = 0.0f;
    uint32_t pits = 8;
    bool pit_lane = true;
    bool operator==(const Layout& o) const;
};

struct Bridge {
    Vec2 at{};    // the crossing point
    Vec2 over{};  // line of the road carried over
    float clearance_m = 5.0f;
    bool operator==(const Bridge& o) const;
};

struct Furniture {
    bool start_gantry = true;
    bool braking_boards = true;
    bool corner_signs = true;
    bool marshal_posts = true;
    bool pit_wall = true;
    bool pit_signs = true;
    bool operator==(const Furniture&) const = default;
};

// ---------------------------------------------------------------- document

// Where the as-built derivation takes road samples from: the samples of a
// road at 1 m, exactly as road::sample(road, 1.0f) gives them. A caller may
// keep them between derivations; road::fresh_samples samples afresh.
using Sampler = std::function<std::shared_ptr<const std::vector<road::Sample>>(const Road&)>;

// "1.0": the version of a new document and of a file that gives none.
std::string default_version();

struct Meta {
    std::string name = "My Track";
    std::string author;
    std::string country;
    std::string city;
    std::string description;
    std::vector<std::string> tags;
    std::string version = default_version();
    bool operator==(const Meta&) const = default;
};

struct LatLon {
    double lat = 0;  // degrees
    double lon = 0;  // degrees
    bool operator==(const LatLon& o) const;
};

// Where the terrain comes from: Flat (real absent) or a real place.
struct TerrainSrc {
    struct Real {
        LatLon center{};
        float size_m = 0;  // side of the square area
        bool operator==(const Real& o) const;
    };
    std::optional<Real> real;
    bool operator==(const TerrainSrc&) const = default;
};

// The whole track project. Copies share the three grids and the image data;
// a shared grid is never changed in place (editors copy it first unless they
// hold the only reference).
struct Doc {
    Meta meta{};
    std::vector<Road> roads;
    TerrainSrc terrain{};
    uint32_t pits = 8;
    std::vector<Prop> props;
    Trees trees{};
    std::shared_ptr<const grid::Sculpt> sculpt;
    std::array<std::string, 4> ground{"grass", "gravel", "dirt", "rock"};
    std::shared_ptr<const grid::GroundPaint> paint;
    std::shared_ptr<const grid::TreeDensity> tree_density;
    Furniture furniture{};
    std::vector<Bridge> bridges;
    std::vector<Layout> layouts;
    std::vector<PackedImage> images;
    bool auto_billboards = false;
    std::optional<Night> night;

    // The layout at `index`, or the fallback layout (no name, no shortcuts,
    // start 0, the document's pits, pit lane on) past the end.
    Layout layout(uint64_t index) const;

    // The as-built copy that everything derived works from: pit lanes joined
    // onto the main road, shortcut ends snapped onto it, bridge lifts in the
    // roads' profiles, and the automatic billboards and lamps after the
    // user's props (without those whose position, rotation or scale is not
    // finite). Grids and image data stay shared; never fails.
    // note: defined beside the furniture (doc_built.cpp), whose automatic
    // props it adds; this header does not depend on it.
    Doc built() const;
    // The same, with every road sample taken from `samples`.
    Doc built(const Sampler& samples) const;

    // Every field, grids by content (never by handle), floats as above.
    bool operator==(const Doc& o) const;
};

// The label of road `index` in lists and messages: "Pit lane", "Shortcut {}"
// (numbered 1, 2, ... among the shortcuts in list order) or "Main road" (also
// for an index past the end).
std::string road_label(const std::vector<Road>& roads, size_t index);

// `s` without the Unicode white space at either end (ill-formed UTF-8 stays).
std::string_view trim(std::string_view s);

// The next version text: "1.9" -> "1.10", "beta" -> "beta.1", "" -> "1.0".
std::string bump_version(std::string_view version);

// ---------------------------------------------------------------- project file

// The file text of a document (pretty form), or the nesting-limit error.
Result<std::string> serialize(const Doc& d);
// A document from file text, or the notation reader's error with its position.
// Grids are not checked here (load does that).
Result<Doc> deserialize(std::string_view text);

// Largest project file that load reads: 1 GiB, room for dozens of packed
// pictures; the text and the document read from it must both fit in memory.
inline constexpr uint64_t kMaxFileBytes = uint64_t(1) << 30;

// Reads a project file; refuses anything but a regular file ("not a regular
// file", without blocking on a FIFO), a file larger than `kMaxFileBytes`
// ("larger than 1073741824 bytes"), and one whose sculpt, paint or
// tree-density grid is damaged ("the {} data in this file is damaged").
Result<Doc> load(const std::filesystem::path& path);
// Writes a project file through a temporary file next to it and a rename, so
// the target is always the old or the new complete file.
Status save(const std::filesystem::path& path, const Doc& d);
// The temporary path that save writes first: the extension replaced by
// "vorbell.tmp" (track.txt -> track.vorbell.tmp).
std::filesystem::path temp_path(const std::filesystem::path& target);

// Record file forms, found by argument-dependent lookup.
void put(notation::Writer& w, Verge v);
void put(notation::Writer& w, Barrier v);
void put(notation::Writer& w, KerbStyle v);
void put(notation::Writer& w, KerbShape v);
void put(notation::Writer& w, RoadKind v);
void put(notation::Writer& w, const Side& v);
void put(notation::Writer& w, const Style& v);
void put(notation::Writer& w, const Runoff& v);
void put(notation::Writer& w, const Paint& v);
void put(notation::Writer& w, const Profile& v);
void put(notation::Writer& w, const CtrlPt& v);
void put(notation::Writer& w, const Road& v);
void put(notation::Writer& w, const Trees& v);
void put(notation::Writer& w, const Night& v);
void put(notation::Writer& w, const Prop& v);
void put(notation::Writer& w, const PackedImage& v);
void put(notation::Writer& w, const Layout& v);
void put(notation::Writer& w, const Bridge& v);
void put(notation::Writer& w, const Furniture& v);
void put(notation::Writer& w, const Meta& v);
void put(notation::Writer& w, const LatLon& v);
void put(notation::Writer& w, const TerrainSrc& v);
void put(notation::Writer& w, const Doc& v);

void get(notation::Reader& r, Verge& v);
void get(notation::Reader& r, Barrier& v);
void get(notation::Reader& r, KerbStyle& v);
void get(notation::Reader& r, KerbShape& v);
void get(notation::Reader& r, RoadKind& v);
void get(notation::Reader& r, Side& v);
void get(notation::Reader& r, Style& v);
void get(notation::Reader& r, Runoff& v);
void get(notation::Reader& r, Paint& v);
void get(notation::Reader& r, Profile& v);
void get(notation::Reader& r, CtrlPt& v);
void get(notation::Reader& r, Road& v);
void get(notation::Reader& r, Trees& v);
void get(notation::Reader& r, Night& v);
void get(notation::Reader& r, Prop& v);
void get(notation::Reader& r, PackedImage& v);
void get(notation::Reader& r, Layout& v);
void get(notation::Reader& r, Bridge& v);
void get(notation::Reader& r, Furniture& v);
void get(notation::Reader& r, Meta& v);
void get(notation::Reader& r, LatLon& v);
void get(notation::Reader& r, TerrainSrc& v);
void get(notation::Reader& r, Doc& v);

// ---------------------------------------------------------------- undo

// Whole-document undo and redo: snapshots taken before edits. The undo stack
// keeps the newest 200.
struct History {
    static constexpr size_t kLimit = 200;
    std::vector<Doc> undo_stack;  // oldest first
    std::vector<Doc> redo_stack;  // oldest first

    // Records a snapshot: empties redo, drops the oldest beyond the limit.
    void push(Doc snapshot);
    // Records `before` only when it differs from `current`; an unchanged
    // gesture leaves both stacks alone.
    void push_if_changed(Doc before, const Doc& current);
    // The document to install, or none when there is nothing to undo/redo.
    std::optional<Doc> undo(Doc current);
    std::optional<Doc> redo(Doc current);
};

}  // namespace doc
