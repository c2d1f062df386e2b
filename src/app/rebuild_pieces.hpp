#pragma once
// The pieces of the scene rebuild. Each piece has one input struct that holds
// everything its builder reads; its key hashes that struct whole, and its
// builder is handed that struct and nothing else, so what a piece reads and
// what its key holds cannot drift apart ("key what you pass"). A builder that
// takes a document gets one that holds only its struct's fields.
#include "app/rebuild_cache.hpp"

#include "doc.hpp"
#include "export/kn5.hpp"
#include "furniture.hpp"
#include "lap.hpp"
#include "props.hpp"
#include "render/scene.hpp"
#include "result.hpp"
#include "road.hpp"
#include "section.hpp"
#include "workers.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

using SampleLists = std::vector<std::vector<road::Sample>>;
using Markers = std::vector<export_::kn5::Dummy>;

// A value the rebuild made, or a record whose key it has worked out, handed
// on under that key: the same key stands for the same content, so a key
// that holds it holds the key.
template <class T>
struct Made {
    const T& value;
    uint64_t key;
};

template <class T>
void add(Key& k, const Made<T>& m) {
    add(k, m.key);
}

// The key of a piece's input: the piece's kind, then the struct whole.
template <class In>
uint64_t key_of(const In& in) {
    Key k(In::kKind);
    add(k, in);
    return k.done();
}

// The value of a piece from the memory, or built now from its input (with
// `context`, which the value does not depend on beyond the input), and the
// key it is kept under.
template <class V, class In, class... Context>
Made<V> piece(Memo<V>& memo, const In& in, Context&&... context) {
    const uint64_t key = key_of(in);
    return {memo.get(key, [&] { return build(in, context...); }), key};
}

// The values of the pieces of `ins` in order, as `piece` gives them, those
// the memory lacks built at once on the helper threads (each input that
// shares its key with an earlier one is found, not built).
template <class V, class In>
std::vector<Made<V>> pieces(Memo<V>& memo, const std::vector<In>& ins) {
    const size_t n = ins.size();
    std::vector<uint64_t> keys(n);
    std::vector<const V*> found(n);
    std::vector<size_t> missing;
    for (size_t i = 0; i < n; ++i) {
        keys[i] = key_of(ins[i]);
        found[i] = memo.find(keys[i]);
        if (!found[i]) missing.push_back(i);
    }
    std::vector<std::optional<V>> made(missing.size());
    workers::for_each(missing.size(), workers::count(missing.size()),
                      [&](size_t k, size_t) { made[k].emplace(build(ins[missing[k]])); });
    for (size_t k = 0; k < missing.size(); ++k) {
        const size_t i = missing[k];
        found[i] = memo.find(keys[i]);
        if (!found[i]) found[i] = &memo.put(keys[i], std::move(*made[k]));
    }
    std::vector<Made<V>> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back({*found[i], keys[i]});
    return out;
}

// The images a piece's key names by address, which its value pins (none for
// most pieces).
template <class In>
std::vector<doc::PackedImage> pins(const In&) {
    return {};
}

// ---------------------------------------------------------------- the roads

// The bridge markers moved onto the crossings they mark.
struct FollowIn {
    static constexpr std::string_view kKind = "follow";
    const std::vector<doc::Road>& roads;  // as edited
    const std::vector<doc::Bridge>& bridges;
};
void add(Key& k, const FollowIn& in);
std::vector<doc::Bridge> build(const FollowIn& in, const doc::Sampler& sampler);

// The as-built roads and the automatic props: what doc::Doc::built makes of
// the roads, markers, switches and image ids (the automatic billboards name
// the document's images by id); the document's own props are not read.
struct BuiltIn {
    static constexpr std::string_view kKind = "built";
    const std::vector<doc::Road>& roads;  // as edited
    const std::vector<doc::Bridge>& bridges;
    bool auto_billboards;
    const std::optional<doc::Night>& night;
    std::vector<std::string_view> image_ids;
};
void add(Key& k, const BuiltIn& in);
BuiltRoads build(const BuiltIn& in, const doc::Sampler& sampler);

// What road sampling reads of a road: whether it is closed, its points'
// positions, widths and banks, and its lifts (not its kind, styles or
// surfaces). Its builder samples a road of those alone.
struct ShapeIn {
    static constexpr std::string_view kKind = "samples";
    const doc::Road& road;  // of which only the fields above
};
void add(Key& k, const ShapeIn& in);
std::shared_ptr<const std::vector<road::Sample>> build(const ShapeIn& in);

// What the road parts, the furniture and the crossings read of one road.
struct TableIn {
    static constexpr std::string_view kKind = "table";
    Made<doc::Road> road;  // by road_key
    Made<std::vector<road::Sample>> samples;
};
void add(Key& k, const TableIn& in);
RoadTable build(const TableIn& in);

// ---------------------------------------------------------------- a layout

// What the lap reads of a road: its kind, whether it is closed and how many
// points it has; its samples come apart.
struct Route {
    doc::RoadKind kind;
    bool closed;
    uint64_t points;
};
void add(Key& k, const Route& r);

// The lap of one layout. Its builder's roads have default points.
struct LapIn {
    static constexpr std::string_view kKind = "lap";
    doc::Layout layout;
    const std::vector<Route>& roads;
    Made<SampleLists> samples;
};
void add(Key& k, const LapIn& in);
Result<lap::Lap> build(const LapIn& in);

// The gameplay markers on a layout's lap, or the lap's error.
struct MarkersIn {
    static constexpr std::string_view kKind = "markers";
    Made<Result<lap::Lap>> lap;
    const doc::Layout& layout;
    Made<std::vector<doc::Road>> roads;  // the as-built roads, by all their road keys
    Made<SampleLists> samples;           // of those roads
};
void add(Key& k, const MarkersIn& in);
Result<Markers> build(const MarkersIn& in);

// ---------------------------------------------------------------- groups of static meshes

// Each builder of a group appends its meshes to the list being made.
using MeshOut = std::vector<render::SceneMesh>;

// The cross-section of one road of two points or more.
// note: a road's cross-section reads the other roads' samples only within
// 120 m of its own, so it is handed those of the roads that may come that
// near (in road order) and no others.
struct RoadPartsIn {
    static constexpr std::string_view kKind = "road parts";
    Made<doc::Road> road;
    Made<std::vector<road::Sample>> samples;
    Made<RoadTable> table;  // of the road and its samples
    std::vector<Made<std::vector<road::Sample>>> near;
};
void add(Key& k, const RoadPartsIn& in);
// With the clearance of the road's samples among the near ones, if made
// already (section::Given::clearance).
void build(const RoadPartsIn& in, MeshOut& out, const section::Clearance* clearance);

// The bridge decks of the roads that carry lifts.
struct BridgeIn {
    static constexpr std::string_view kKind = "bridge";
    Made<std::vector<doc::Road>> roads;
    Made<furniture::Roads> tables;  // of those roads, by the same key
};
void add(Key& k, const BridgeIn& in);
void build(const BridgeIn& in, MeshOut& out);

// The furniture and closures of the shown layout's lap, once it was built.
struct LapPartsIn {
    static constexpr std::string_view kKind = "lap parts";
    Made<lap::Lap> lap;
    Made<Markers> markers;
    doc::Furniture furniture;
    bool pit_lane;
    Made<std::vector<doc::Road>> roads;
    Made<furniture::Roads> tables;
};
void add(Key& k, const LapPartsIn& in);
void build(const LapPartsIn& in, MeshOut& out);

// The painted markings of the edited document's first main road.
struct MarkingsIn {
    static constexpr std::string_view kKind = "markings";
    Made<Markers> markers;
    doc::Paint paint;
};
void add(Key& k, const MarkingsIn& in);
void build(const MarkingsIn& in, MeshOut& out);

// The props' meshes. The library keeps the first outcome of every model, so
// the props and images decide.
struct PropsIn {
    static constexpr std::string_view kKind = "props";
    const std::vector<doc::Prop>& props;
    const std::vector<doc::PackedImage>& images;
};
void add(Key& k, const PropsIn& in);
void build(const PropsIn& in, MeshOut& out, props::Library& library);
std::vector<doc::PackedImage> pins(const PropsIn& in);

// The overlay over what the shown layout's lap skips.
struct OverlayIn {
    static constexpr std::string_view kKind = "overlay";
    Made<lap::Lap> lap;
    Made<SampleLists> samples;
};
void add(Key& k, const OverlayIn& in);
void build(const OverlayIn& in, MeshOut& out);

// ---------------------------------------------------------------- the rest

// Where roads cross.
struct CrossingsIn {
    static constexpr std::string_view kKind = "crossings";
    Made<std::vector<doc::Road>> roads;
    Made<furniture::Roads> tables;  // of those roads, by the same key
};
void add(Key& k, const CrossingsIn& in);
std::vector<bridge::Crossing> build(const CrossingsIn& in);

// The track checks.
struct ChecksIn {
    static constexpr std::string_view kKind = "checks";
    std::vector<std::optional<std::string>> errors;  // per layout (one without layouts): the markers' error
    const std::vector<doc::Layout>& layouts;
    std::string_view name;  // the track's
    Made<std::vector<doc::Road>> roads;
    Made<SampleLists> samples;
    const std::vector<doc::Bridge>& bridges;
    const std::vector<doc::Prop>& props;
    const std::vector<doc::PackedImage>& images;
    Made<std::vector<bridge::Crossing>> crossings;
    Made<furniture::Roads> tables;  // of the roads, by the same key
};
void add(Key& k, const ChecksIn& in);
Pinned<std::vector<checks::Issue>> build(const ChecksIn& in, props::Library& library);

// The racing line of the shown layout's lap.
struct LineIn {
    static constexpr std::string_view kKind = "racing line";
    Made<lap::Lap> lap;
};
void add(Key& k, const LineIn& in);
std::vector<LinePoint> build(const LineIn& in);

}  // namespace app
