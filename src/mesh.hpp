#pragma once
// Indexed triangle meshes: the one geometry type that every builder produces,
// the viewport draws and the exporter writes.
#include "num.hpp"
#include <cstdint>
#include <type_traits>
#include <vector>

namespace mesh {

// One vertex: 11 packed 32-bit floats. The viewport's vertex buffer (stride 44,
// inputs 0..3 in field order) and the exported model files use these bytes.
struct Vertex {
    Vec3 pos{};      // metres
    Vec3 normal{};   // unit surface normal
    float uv[2]{};   // as a rule a length in metres over the texture's repeat
    Vec3 tangent{};  // for normal mapping; road builders store the travel direction
    bool operator==(const Vertex&) const = default;
};
static_assert(sizeof(Vertex) == 44, "the GPU and the model writer rely on 44-byte vertices");
static_assert(std::is_standard_layout_v<Vertex> && std::is_trivially_copyable_v<Vertex>);

// Three indices per triangle, each below vertices.size().
struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;

    // Moves `other`'s vertices onto the end and appends its indices offset by
    // the vertex count this mesh had before the call.
    void append(Mesh other);

    bool empty() const { return indices.empty(); }
    bool operator==(const Mesh&) const = default;
};

}  // namespace mesh
