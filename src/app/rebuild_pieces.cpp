// The pieces of the scene rebuild: each input's key and its builder.
#include "app/rebuild_pieces.hpp"

#include "app/app.hpp"
#include "bridge.hpp"
#include "checks.hpp"
#include "dressing.hpp"
#include "export/track.hpp"
#include "material.hpp"
#include "racing.hpp"
#include "section.hpp"

#include <algorithm>
#include <utility>

namespace app {
namespace {

// Static meshes lie this far above what they are built on, so they never
// fight with the terrain fitted 0.05 m below the road.
constexpr float kLift = 0.02f;

// Moves positions only, which is enough for a straight shift upwards: the shape and the way its
// faces point stay as they were.
void raise(mesh::Mesh& m, float dy) {
    for (mesh::Vertex& v : m.vertices) v.pos.y += dy;
}

// Takes the mesh by value, so a caller that moves its mesh in gives up the vertex buffer without a
// copy, while one that passes a named mesh keeps its own.
render::SceneMesh static_mesh(mesh::Mesh m, material::Mat mat, float opacity = 1.0f) {
    return render::SceneMesh{std::move(m), std::move(mat), std::nullopt, 0.0f, 0.0f, opacity, false};
}

// note: a long road's pieces run to millions of vertices, so they are
// raised in blocks side by side; a cross-section comes raised already.
void add_parts(MeshOut& out, std::vector<section::Part> parts, bool raised = false) {
    // A block is 65536 vertices. A mesh of 150000 is cut into blocks of 65536, 65536 and 18928,
    // and an empty mesh adds none.
    constexpr size_t kBlock = size_t(1) << 16;
    struct Block {
        mesh::Vertex* first;
        size_t count;
    };
    std::vector<Block> blocks;
    // With `raised` set the loop runs over an empty span, so no block is made and no vertex is
    // touched.
    for (section::Part& part : raised ? std::span<section::Part>{} : std::span<section::Part>(parts))
        for (size_t at = 0; at < part.mesh.vertices.size(); at += kBlock)
            blocks.push_back(
                {part.mesh.vertices.data() + at, std::min(kBlock, part.mesh.vertices.size() - at)});
    // Blocks never overlap, so the threads need no lock. They hold pointers into the parts' vertex
    // buffers, so this has to finish before the loop below moves the meshes away.
    workers::for_each(blocks.size(), workers::count(blocks.size()), [&](size_t b, size_t) {
        for (size_t i = 0; i < blocks[b].count; ++i) blocks[b].first[i].pos.y += kLift;
    });
    for (section::Part& part : parts) out.push_back(static_mesh(std::move(part.mesh), std::move(part.mat)));
}

// A road of `shape`'s sampled fields alone.
doc::Road shape_of(const doc::Road& shape) {
    // Fields not copied here keep their defaults, so sampling can't depend on something the key of
    // ShapeIn leaves out. The two lists of fields have to change together.
    doc::Road r;
    r.closed = shape.closed;
    r.points.reserve(shape.points.size());
    for (const doc::CtrlPt& p : shape.points) r.points.push_back({p.pos, p.width, p.bank_deg, std::nullopt});
    r.profile.lifts = shape.profile.lifts;
    return r;
}

}  // namespace

// note: each input is taken apart with a structured binding, as the records
// are, so a field added to an input stops this file compiling until it joins
// the key.

// ---------------------------------------------------------------- the roads

void add(Key& k, const FollowIn& in) {
    const auto& [roads, bridges] = in;
    add(k, roads);
    add(k, bridges);
}

std::vector<doc::Bridge> build(const FollowIn& in, const doc::Sampler& sampler) {
    // Pit lanes are joined before sampling, so the samples follow the joined shape. samples[i]
    // belongs to joined[i], and `follow` is given both lists.
    const std::vector<doc::Road> joined = road::join_pit_lanes(in.roads, sampler);
    SampleLists samples;
    samples.reserve(joined.size());
    for (const doc::Road& r : joined) samples.push_back(*sampler(r));
    doc::Doc d;
    d.bridges = in.bridges;
    bridge::follow(d, joined, samples);
    // `bridges` is a member of a local, which a plain return would copy, hence the explicit move.
    return std::move(d.bridges);
}

void add(Key& k, const BuiltIn& in) {
    const auto& [roads, bridges, auto_billboards, night, image_ids] = in;
    add(k, roads);
    add(k, bridges);
    add(k, auto_billboards);
    add(k, night);
    // The count keeps lists of different lengths apart in the key.
    add(k, uint64_t(image_ids.size()));
    for (std::string_view id : image_ids) add(k, id);
}

BuiltRoads build(const BuiltIn& in, const doc::Sampler& sampler) {
    doc::Doc d;
    d.roads = in.roads;
    d.bridges = in.bridges;
    d.auto_billboards = in.auto_billboards;
    d.night = in.night;
    // Only the id is filled in, as the key holds nothing else of an image. New content under an
    // old id therefore leaves this piece as it is.
    for (std::string_view id : in.image_ids) d.images.push_back({std::string(id), {}, nullptr});
    // note: a document without props of its own: every as-built prop is automatic.
    doc::Doc built = d.built(sampler);
    return {std::move(built.roads), std::move(built.props)};
}

void add(Key& k, const ShapeIn& in) {
    // Hashes the fields that `shape_of` copies and no others: changing just a road's kind gives
    // the same key, and the samples are reused. No structured binding guards this one, so a newly
    // sampled field must be added by hand both here and there.
    const doc::Road& r = in.road;
    add(k, r.closed);
    add(k, uint64_t(r.points.size()));
    for (const doc::CtrlPt& p : r.points) {
        add(k, p.pos);
        add(k, p.width);
        add(k, p.bank_deg);
    }
    add(k, r.profile.lifts);
}

std::shared_ptr<const std::vector<road::Sample>> build(const ShapeIn& in) {
    return road::fresh_samples(shape_of(in.road));
}

// Both fields are Made, so just their two 64-bit keys are hashed and the road and its samples are
// not walked again.
void add(Key& k, const TableIn& in) {
    const auto& [road, samples] = in;
    add(k, road);
    add(k, samples);
}

RoadTable build(const TableIn& in) {
    return road_table(in.road.value, in.samples.value);
}

// ---------------------------------------------------------------- a layout

void add(Key& k, const Route& r) {
    // Holds the number of points but not their positions. Dragging a point reaches the lap's key
    // through the key of the samples.
    const auto& [kind, closed, points] = r;
    add(k, kind);
    add(k, closed);
    add(k, points);
}

void add(Key& k, const LapIn& in) {
    const auto& [layout, roads, samples] = in;
    add(k, layout);
    add(k, roads);
    add(k, samples);
}

Result<lap::Lap> build(const LapIn& in) {
    doc::Doc d;
    d.roads.reserve(in.roads.size());
    for (const Route& r : in.roads) {
        doc::Road road;
        road.kind = r.kind;
        road.closed = r.closed;
        // Makes the right number of default points. Their positions mean nothing here; the
        // geometry comes from the samples passed beside the document.
        road.points.resize(r.points);
        d.roads.push_back(std::move(road));
    }
    return lap::lap(d, in.samples.value, in.layout);
}

void add(Key& k, const MarkersIn& in) {
    const auto& [lap, layout, roads, samples] = in;
    add(k, lap);
    add(k, layout);
    add(k, roads);
    add(k, samples);
}

Result<Markers> build(const MarkersIn& in) {
    const Result<lap::Lap>& lap = in.lap.value;
    // A failed lap hands its error on as this piece's result, and `*lap` below is reached only
    // when there is a lap.
    if (!lap) return err(lap.error());
    return export_::track::markers_on(in.roads.value, in.samples.value, *lap, in.layout);
}

// ---------------------------------------------------------------- groups of static meshes

void add(Key& k, const RoadPartsIn& in) {
    const auto& [road, samples, table, near] = in;
    add(k, road);
    add(k, samples);
    add(k, table);
    add(k, uint64_t(near.size()));
    for (const Made<std::vector<road::Sample>>& n : near) add(k, n);
}

// `clearance` is not part of the key, so it may save work but must not change the meshes;
// otherwise one key would stand for two results.
void build(const RoadPartsIn& in, MeshOut& out, const section::Clearance* clearance) {
    // Spans over the neighbours' samples, not copies, so those samples must stay alive until the
    // cross-section is made.
    std::vector<std::span<const road::Sample>> others;
    others.reserve(in.near.size());
    for (const Made<std::vector<road::Sample>>& n : in.near) others.emplace_back(n.value);
    const RoadTable& table = in.table.value;
    // The cross-section is given kLift and applies it itself. Without the final `true`, add_parts
    // would lift it again, to 0.04 m.
    add_parts(out,
              section::cross_section(in.road.value, in.samples.value, others,
                                     section::Given{table.along, kLift, clearance}),
              true);
}

void add(Key& k, const BridgeIn& in) {
    const auto& [roads, tables] = in;
    add(k, roads);
    add(k, tables);
}

void build(const BridgeIn& in, MeshOut& out) {
    doc::Doc d;
    d.roads = in.roads.value;
    // When no deck comes back, nothing is appended to `out`.
    if (std::optional<section::Part> deck = furniture::bridge_part(d, in.tables.value)) {
        // Filled by push_back because a braced list would copy the part instead of moving it.
        std::vector<section::Part> one;
        one.push_back(std::move(*deck));
        add_parts(out, std::move(one));
    }
}

void add(Key& k, const LapPartsIn& in) {
    const auto& [lap, markers, furniture, pit_lane, roads, tables] = in;
    add(k, lap);
    add(k, markers);
    add(k, furniture);
    add(k, pit_lane);
    add(k, roads);
    add(k, tables);
}

void build(const LapPartsIn& in, MeshOut& out) {
    doc::Doc d;
    d.roads = in.roads.value;
    d.furniture = in.furniture;
    const furniture::Roads& roads = in.tables.value;
    // This is a plain lap, not a Result, so the caller must have dealt with a failed lap before
    // making this input.
    const lap::Lap& lap = in.lap.value;
    add_parts(out, furniture::lap_parts(d, roads, lap, furniture::lap_tables(roads, lap), in.pit_lane,
                                        in.markers.value));
}

void add(Key& k, const MarkingsIn& in) {
    const auto& [markers, paint] = in;
    add(k, markers);
    add(k, paint);
}

void build(const MarkingsIn& in, MeshOut& out) {
    mesh::Mesh paint = dressing::markings(export_::track::visible_markings(in.markers.value, in.paint));
    // This mesh goes straight to `out` and not through add_parts, so it needs its own lift.
    raise(paint, kLift);
    out.push_back(static_mesh(std::move(paint), material::Mat::asset("paint_white")));
}

void add(Key& k, const PropsIn& in) {
    const auto& [props, images] = in;
    add(k, props);
    add(k, images);
}

void build(const PropsIn& in, MeshOut& out, props::Library& library) {
    // note: moved, not copied through scene_meshes: the prop meshes of a
    // dressed circuit run to hundreds of thousands of vertices.
    for (props::SceneryMesh& m : props::scenery_meshes(library, in.props, in.images))
        out.push_back(static_mesh(std::move(m.mesh), std::move(m.mat)));
}

// The key names images by address. If an image were freed while its meshes were still kept,
// another could land at that address and match the old key; holding these records beside the value
// prevents that.
std::vector<doc::PackedImage> pins(const PropsIn& in) {
    return in.images;
}

void add(Key& k, const OverlayIn& in) {
    const auto& [lap, samples] = in;
    add(k, lap);
    add(k, samples);
}

void build(const OverlayIn& in, MeshOut& out) {
    mesh::Mesh overlay = unused_overlay(in.samples.value, in.lap.value.skipped);
    // A lap that skips nothing adds no mesh at all.
    if (overlay.empty()) return;
    material::Mat mat{
        material::Mat::Simple{material::TexRef::solid({0.06f, 0.06f, 0.08f, 1.0f}), std::nullopt, false}};
    // Not raised by kLift, since the overlay's profile already sets its height of 0.08. The
    // opacity of 0.6 lets the road show through.
    out.push_back(static_mesh(std::move(overlay), std::move(mat), 0.6f));
}

// ---------------------------------------------------------------- the rest

void add(Key& k, const CrossingsIn& in) {
    const auto& [roads, tables] = in;
    add(k, roads);
    add(k, tables);
}

std::vector<bridge::Crossing> build(const CrossingsIn& in) {
    // One flag per road, in road order, to line up with the samples and edges of the tables.
    std::vector<bool> closed;
    closed.reserve(in.roads.value.size());
    for (const doc::Road& r : in.roads.value) closed.push_back(r.closed);
    return bridge::crossings(in.tables.value.samples, in.tables.value.edges, closed);
}

// The error texts are part of the key, so the checks run again when a layout's error changes, even
// if the roads do not.
void add(Key& k, const ChecksIn& in) {
    const auto& [errors, layouts, name, roads, samples, bridges, props, images, crossings, tables] = in;
    add(k, errors);
    add(k, layouts);
    add(k, name);
    add(k, roads);
    add(k, samples);
    add(k, bridges);
    add(k, props);
    add(k, images);
    add(k, crossings);
    add(k, tables);
}

Pinned<std::vector<checks::Issue>> build(const ChecksIn& in, props::Library& library) {
    doc::Doc d;
    d.meta.name = std::string(in.name);
    d.roads = in.roads.value;
    d.bridges = in.bridges;
    d.props = in.props;
    d.layouts = in.layouts;
    d.images = in.images;
    const furniture::Roads& t = in.tables.value;
    // The images go out with the issues for the same reason as in `pins`: the result is kept under
    // a key that names them by address.
    return {checks::run(d, library, in.samples.value, in.errors, in.crossings.value, {t.corners, t.sides}),
            in.images};
}

void add(Key& k, const LineIn& in) {
    const auto& [lap] = in;
    add(k, lap);
}

std::vector<LinePoint> build(const LineIn& in) {
    std::vector<road::Sample> points = in.lap.value.samples;
    // A closed lap gives up its last sample, so 1001 become 1000, and the flag tells racing::line
    // that the end meets the start. An open lap keeps them all. The empty test is needed because
    // pop_back on an empty vector is undefined.
    if (in.lap.value.closed && !points.empty()) points.pop_back();
    const racing::Line line = racing::line(points, in.lap.value.closed);
    std::vector<LinePoint> out;
    out.reserve(line.points.size());
    // Speeds are read by the index of the points, so both lists must run in parallel.
    for (size_t i = 0; i < line.points.size(); ++i) out.push_back({line.points[i], line.speeds[i]});
    return out;
}

// ---------------------------------------------------------------- meshes the App shows

std::vector<render::SceneMesh> scene_meshes(const std::vector<props::SceneryMesh>& meshes) {
    std::vector<render::SceneMesh> out;
    out.reserve(meshes.size());
    // Copies each mesh and material, leaving the caller's list intact.
    for (const props::SceneryMesh& m : meshes) out.push_back(static_mesh(m.mesh, m.mat));
    return out;
}

mesh::Mesh unused_overlay(const std::vector<std::vector<road::Sample>>& samples,
                          const std::vector<lap::Skip>& skipped) {
    mesh::Mesh overlay;
    // A flat two-point profile across the full width: a sample 12 wide gives 6 and -6, both at
    // height 0.08.
    const section::ProfileInto band = [](size_t, const road::Sample& s, std::vector<Vec2>& out) {
        out.push_back({s.width * 0.5f, 0.08f});
        out.push_back({-s.width * 0.5f, 0.08f});
    };
    std::vector<bool> flags;
    for (const lap::Skip& span : skipped) {
        // A skip may name a road that has no samples list; it is passed over.
        if (span.road >= samples.size()) continue;
        const std::vector<road::Sample>& road = samples[span.road];
        // note: a road with fewer than two samples has no segment to flag.
        if (road.size() < 2) continue;
        // Flag k stands for the segment from sample k to k + 1, so five samples have four flags. A
        // skip with first 1 and last 3 sets flags 1 and 2, covering samples 1 to 3. A `last`
        // beyond the end just stops at the final segment.
        flags.assign(road.size() - 1, false);
        for (size_t k = 0; k < flags.size(); ++k) flags[k] = span.first <= k && k < span.last;
        section::extrude_into(overlay, road, flags, band, 4.0f, 4.0f);
    }
    return overlay;
}

}  // namespace app
