#pragma once
// Prop models: the parts a prop kind key stands for (generated structures,
// the embedded low-poly models, glTF files), the library that loads each key
// once, placed props merged into world-space scenery meshes with their
// keep-out circles, and the lights that some kinds give at night.
#include "doc.hpp"
#include "material.hpp"
#include "mesh.hpp"
#include "num.hpp"
#include "result.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tinygltf {
class Model;
class Node;
struct Primitive;
}  // namespace tinygltf
namespace gltf {
struct Document;
}  // namespace gltf

namespace props {

// One part of a model: a mesh in the model frame (metres, y up, front +z)
// with one material. A part named "face" shows a placed prop's billboard image.
struct Part {
    std::string name;
    mesh::Mesh mesh;
    material::Mat mat;
    bool operator==(const Part&) const = default;
};

// A model: its parts in reading order (a part's index is its identity).
struct Model {
    std::vector<Part> parts;
    // What was left out of a glTF model while reading it, one line each
    // (the import's notes, such as "image 0 (a.png) is left out: not a
    // regular file"); the model is drawn without it.
    std::vector<std::string> notes;
    bool operator==(const Model&) const = default;
};
using ModelPtr = std::shared_ptr<const Model>;

// A keep-out circle on the ground plane around a placed prop: trees stay
// outside it.
struct KeepOut {
    Vec2 centre{};     // (x, z), metres
    float radius = 0;  // metres
    bool operator==(const KeepOut&) const = default;
};

// ---------------------------------------------------------------- library

// The outcome of loading each prop kind key, kept for the owner's lifetime:
// a model file is read once however often the scene is rebuilt. A key is
// tried as a generated structure ("gen/..."), then as one of the embedded
// models (exact "zindle/..." keys), else as a glTF or GLB file path
// (relative to the working folder). Entries are never replaced: a key that
// failed keeps its error text. Safe to use from several threads; a key that
// two threads load at once keeps the outcome stored first.
class Library {
public:
    // The key's shared model or its error text: "Could not load model {key}:
    // {reader's message}", "Could not load model {key}: no scene", "Could not
    // load model {key}: it has no triangle meshes", or for an embedded model
    // whose data cannot be read the reader's message alone.
    Result<ModelPtr> get(std::string_view key);

private:
    std::mutex mutex_;
    std::map<std::string, Result<ModelPtr>, std::less<>> entries_;
};

// The stored GLB bytes of an embedded model (exact key, letter case
// included), or none.
std::optional<std::span<const uint8_t>> embedded_glb(std::string_view key);

// The keys of the eight embedded models.
extern const std::array<std::string_view, 8> EMBEDDED_KEYS;

// A 4 × 4 transform in column-major order, as glTF stores matrices:
// element (row r, column c) is m[c * 4 + r].
using Mat4 = std::array<float, 16>;
inline constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The product a × b (b applied first).
Mat4 mul(const Mat4& a, const Mat4& b);

// A glTF node's local transform: its matrix, or translation × rotation ×
// scale with the glTF defaults for absent (or wrongly sized) parts; numbers
// beyond the float range become infinite.
Mat4 node_transform(const tinygltf::Node& node);

// Reads one primitive of an imported glTF document into a part in the model
// frame:
// - `key` names the source and only enters texture names (a prop kind key,
//   a car file's path or a built-in car's name);
// - `index` is the index the part will take among the parts read from that
//   source so far, also only for texture names;
// - `primitive` is one mesh primitive of `doc`;
// - `world` takes the primitive's node to the model frame; positions get it
//   without a division by w, normals its inverse transpose (normalised), and
//   a negative determinant swaps every triangle's winding;
// - `doc` supplies the accessors, buffers, materials, textures and decoded
//   pictures the primitive refers to.
// The part is named after the primitive's material ("mat{index}" for an
// unnamed one, "mat0" without a material); its simple material has the base
// colour texture (times a base-colour factor other than 1; the document's
// picture itself when that leaves it as it is) or a solid colour of the factor, a normal map with green
// inverted, alpha test unless OPAQUE. Textures are named "{stem}_{hash:08x}_{index}" and that plus "_nm" (see
// `texture_name`). Without normals every triangle gets its own flat-shaded
// vertices; without UVs each vertex takes its x and z. Gives none for a
// primitive that is not a triangle list, whose positions cannot be read, or
// that is malformed: an accessor or buffer view reaching outside its buffer,
// a sparse accessor, a normal or UV list shorter than the positions, an
// index past the positions, or a material that does not exist. Never fails
// otherwise; trailing indices short of a triangle are dropped.
std::optional<Part> read_primitive(std::string_view key, uint32_t index, const tinygltf::Primitive& primitive,
                                   const Mat4& world, const gltf::Document& doc);

// The model of an imported document: the default scene (else the first),
// its nodes depth first with each node's own primitives before its
// children's, the last root and the last child first (each node at most
// once), every primitive through `read_primitive`, with the document's notes.
// Fails with "Could not load model {key}: no scene", "...: it has no
// triangle meshes" or "...: its textures pass {gltf::kMaxModelPixels}
// pixels" (distinct textures of all parts together).
Result<Model> build_model(std::string_view key, const gltf::Document& doc);

// The name of a texture read from the glTF source `key` for part `index`:
// track id of the key's file stem, "_", the low 32 bits of SipHash-1-3 (zero
// key) over the key's bytes and one 0xFF byte in eight hex digits, "_",
// the index, then `suffix` ("" or "_nm").
std::string texture_name(std::string_view key, uint32_t index, std::string_view suffix);

// ---------------------------------------------------------------- placed props

// All placements of one model part that share kind, solid flag and (for a
// "face" part) image, merged in world space with one material.
struct SceneryMesh {
    std::string key;    // prop kind key
    uint32_t part = 0;  // index into the model's parts
    bool solid = false;
    material::Mat mat;  // the part's material; a face's billboard image material
    mesh::Mesh mesh;
    bool operator==(const SceneryMesh&) const = default;
};

// Most vertices that the placed props of a document make together (16 Mi,
// about 800 MB of merged meshes, some 24 000 grandstands): a document
// beyond it is refused by the checks and the export (`too_many`), and its
// scenery is built only from the props before the one that passes it.
inline constexpr uint64_t kMaxPlacedVertices = uint64_t(1) << 24;

// The placed props as merged scenery meshes, in the order in which their
// merge keys (kind, part index, solid, image id for a "face" part) first
// occur: by prop, then by part. Props whose model does not load are left
// out, and so is every prop from the first one whose vertices would take
// the total past `max_vertices`.
std::vector<SceneryMesh> scenery_meshes(Library& library, std::span<const doc::Prop> props,
                                        std::span<const doc::PackedImage> images,
                                        uint64_t max_vertices = kMaxPlacedVertices);

// The positions of every k-th vertex (from the first, k = max(vertex count
// / `per`, 1)) of each mesh that `scenery_meshes` would give for `props`, in
// the same order and bit for bit, without placing the others.
std::vector<std::vector<Vec3>> scenery_samples(Library& library, std::span<const doc::Prop> props,
                                               size_t per);

// When the props' models (those that load) make more than `max_vertices`
// vertices together: "The {n} props make {v} vertices, more than
// {max_vertices} can be built: place fewer or simpler props."; none otherwise.
std::optional<std::string> too_many(Library& library, std::span<const doc::Prop> props,
                                    uint64_t max_vertices = kMaxPlacedVertices);

// `mesh` (model frame) moved to the prop's pose: scaled, then rotated, then
// translated. Normals are divided by the scale, rotated and normalised
// ((0, 1, 0) when that fails), tangents only rotated, UVs kept; an odd number
// of negative scale components swaps every triangle's winding so that
// mirrored props are not inside out.
mesh::Mesh placed(const mesh::Mesh& mesh, const doc::Prop& pose);

// One keep-out circle per prop whose model loads, in prop order: centred on
// the prop's (x, z), radius the model's largest horizontal vertex distance
// from its origin times the larger of |scale.x| and |scale.z|.
std::vector<KeepOut> footprints(Library& library, std::span<const doc::Prop> props);

// Whether the key's model loads and has a part named exactly "face".
bool takes_image(Library& library, std::string_view key);

// The solid flag a newly placed prop of this kind gets: true for the solid
// built-in kinds, false for every other key and for files.
bool builtin_solid(std::string_view key);

// One built-in kind that the interface offers for placing.
struct Kind {
    std::string_view key;
    std::string_view label;
    bool solid = false;
};

// The built-in kinds in the order the interface lists them.
extern const std::array<Kind, 18> CATALOGUE;

// One light of a prop kind, in the model frame: twelve floats.
struct LightDef {
    Vec3 pos{};                     // metres
    Vec3 dir{};                     // unit direction
    std::array<float, 3> colour{};  // r, g, b, 0..1
    float intensity = 0;
    float range_m = 0;
    float spot_deg = 0;  // spot angle
    bool operator==(const LightDef&) const = default;
};
static_assert(sizeof(LightDef) == 12 * sizeof(float));

// The street lamp's light, just under its glass.
extern const std::array<LightDef, 1> LAMP_LIGHTS;
// The floodlight's two lights, aimed forward and down.
extern const std::array<LightDef, 2> FLOODLIGHT_LIGHTS;

// The lights of a prop kind: those of "gen/lamp" and "gen/floodlight"
// (whole key, byte for byte); empty for any other key.
std::span<const LightDef> lights(std::string_view key);

}  // namespace props
