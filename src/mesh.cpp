#include "mesh.hpp"

#include <algorithm>
#include <iterator>

namespace mesh {

namespace {

// Makes room for `more` elements, at least doubling the capacity when it
// grows. note: reserving the exact size on every call would copy the whole
// list on each append, and gathering n small pieces would cost O(n²).
template <class T>
void grow(std::vector<T>& v, size_t more) {
    const size_t need = v.size() + more;
    if (need > v.capacity()) v.reserve(std::max(need, 2 * v.capacity()));
}

}  // namespace

void Mesh::append(Mesh other) {
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    if (vertices.empty() && indices.empty()) {
        // note: taking the lists over keeps their storage; nothing to offset.
        vertices = std::move(other.vertices);
        indices = std::move(other.indices);
        return;
    }
    grow(vertices, other.vertices.size());
    vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
    grow(indices, other.indices.size());
    const size_t at = indices.size();
    indices.resize(at + other.indices.size());
    std::transform(other.indices.begin(), other.indices.end(), indices.begin() + ptrdiff_t(at),
                   [base](uint32_t i) { return i + base; });
}

}  // namespace mesh
