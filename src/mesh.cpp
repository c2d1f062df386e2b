#include "mesh.hpp"

#include <iterator>

namespace mesh {

void Mesh::append(Mesh other) {
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    vertices.insert(vertices.end(), std::make_move_iterator(other.vertices.begin()),
                    std::make_move_iterator(other.vertices.end()));
    indices.reserve(indices.size() + other.indices.size());
    for (uint32_t i : other.indices) indices.push_back(i + base);
}

}  // namespace mesh
