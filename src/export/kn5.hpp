#pragma once
// KN5 models, the game's track geometry files: the in-memory model (textures,
// materials, mesh nodes, dummies) and the writer of its bytes, which cuts
// meshes into pieces that fit 16-bit indices.
#include "big_bytes.hpp"
#include "mesh.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace export_::kn5 {

// A named transform, four rows of four: X axis and 0, Y axis and 0, Z axis
// and 0, position and 1. The default is the identity at the origin.
struct Dummy {
    std::string name;
    std::array<std::array<float, 4>, 4> matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    bool operator==(const Dummy&) const = default;
};

// An embedded texture: the file name samplers use ("{}.dds" with the
// texture name) and the bytes of one complete DDS file.
struct Texture {
    std::string name;
    std::vector<uint8_t> data;
    bool operator==(const Texture&) const = default;
};

struct Prop {
    std::string name;
    float value = 0;
    bool operator==(const Prop&) const = default;
};

struct Sampler {
    std::string name;  // "txDiffuse", "txNormal", ...
    uint32_t slot = 0;
    std::string texture;  // a `Texture::name` of the model
    bool operator==(const Sampler&) const = default;
};

struct Material {
    std::string name;
    std::string shader;  // "ksPerPixel", "ksPerPixelNM", "ksPerPixelAT", "ksMultilayer"
    std::vector<Prop> props;
    std::vector<Sampler> samplers;
    bool alpha_tested = false;
    bool operator==(const Material&) const = default;
};

struct MeshNode {
    std::string name;
    mesh::Mesh mesh;                 // world space, three indices per triangle
    uint32_t material = 0;           // position in `Kn5::materials`
    std::array<float, 2> lod{0, 0};  // view distances in metres: in, out
    bool visible = true;             // false only for a collision-only mesh
    bool operator==(const MeshNode&) const = default;
};

struct Kn5 {
    std::vector<Texture> textures;
    std::vector<Material> materials;
    std::vector<MeshNode> meshes;
    std::vector<Dummy> dummies;
    bool operator==(const Kn5&) const = default;
};

// Part of a mesh that 16-bit indices can address: at most 65535 vertices.
struct Piece {
    std::vector<mesh::Vertex> vertices;
    std::vector<uint16_t> indices;  // three per triangle
    bool operator==(const Piece&) const = default;
};

struct Split {
    std::vector<Piece> pieces;
    // Triangles left out because an index was not below the vertex count.
    uint64_t dropped = 0;
};

inline constexpr uint32_t kMaxPieceVertices = 65535;

// Cuts `m` into pieces in one pass over its triangles, keeping triangle
// order and the first-use order of vertices; a piece is closed when the
// triangle's new vertices (those not yet in the piece, consecutive repeats
// counted once) would take it past 65535. Trailing indices short of a
// triangle are ignored; vertices no triangle uses are dropped; a triangle
// with an index out of range is dropped and counted. No triangles, no pieces.
Split split(const mesh::Mesh& m);

// Why `model` cannot be written for the game, or none: the first dummy whose
// matrix holds a number that is not finite, else the first mesh piece (named
// as `write` names it) with a vertex position or normal, or a bounding
// sphere, that is not finite: "node \"{}\" has a {} that is not a finite
// number" with "position", "vertex position", "vertex normal" or "bounding
// sphere". Every reader refuses such a file.
std::optional<std::string> non_finite(const Kn5& model);

// The bytes of the KN5 file of `model` under a root node named `root`:
// header, textures, materials, then the root with every dummy followed by
// every mesh piece ("{}_SUB{}" names when a node splits into several).
// Never fails.
std::vector<uint8_t> write(const Kn5& model, std::string_view root);
// The same bytes in a buffer for large files, to be shared.
SharedBytes write_shared(const Kn5& model, std::string_view root);

// The file that `write` writes, laid out once (every mesh cut, every offset
// known) so that any run of its bytes can be written on its own, on several
// threads at once. Keeps references to `model` and `root`, which must
// outlive it and stay unchanged.
class Layout {
public:
    Layout(const Kn5& model, std::string_view root);
    ~Layout();
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    // The bytes of the file.
    size_t size() const;
    // Writes the bytes [from, to) of the file to `out`; from <= to <= size().
    void write(size_t from, size_t to, uint8_t* out) const;
    // Writes the whole file to `out` (size() bytes), the nodes side by side.
    void write_all(uint8_t* out) const;

    struct Laid;

private:
    std::unique_ptr<Laid> laid_;
};

// A 64-bit hash of everything that `write` reads of `model` and `root`, under
// the process's random key (`hash::process_hasher`): models that write the
// same bytes hash alike, and any other model hashes differently but for a
// chance of about 2^-64. Cheaper than writing: nothing is split or copied.
uint64_t digest(const Kn5& model, std::string_view root);

}  // namespace export_::kn5
