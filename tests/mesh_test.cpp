/*
 * Checks that Mesh::append joins vertices in order and shifts the added indices by the vertex
 * count before the call, including empty meshes and long chains of appends.
 */
#include "mesh.hpp"

#include <gtest/gtest.h>

namespace {

mesh::Mesh quad_mesh(size_t vertices, std::vector<uint32_t> indices) {
    mesh::Mesh m;
    // The x position equals the vertex number, so a vertex can be recognised after a move.
    for (size_t i = 0; i < vertices; ++i) m.vertices.push_back({{float(i), 0, 0}});
    m.indices = std::move(indices);
    return m;
}

TEST(Mesh, AppendOffsetsIndicesByThePreviousVertexCount) {
    mesh::Mesh m = quad_mesh(10, {0, 1, 2});
    m.append(quad_mesh(4, {0, 1, 2, 1, 3, 2}));
    ASSERT_EQ(m.vertices.size(), 14u);
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 10, 11, 12, 11, 13, 12}));
    // The fourth added vertex, with its position untouched.
    EXPECT_EQ(m.vertices[13].pos.x, 3.f);
}

TEST(Mesh, AppendEmptyOrToEmpty) {
    const mesh::Mesh other = quad_mesh(4, {0, 1, 2, 1, 3, 2});
    mesh::Mesh a = other;
    a.append({});
    EXPECT_EQ(a, other);
    mesh::Mesh b;
    b.append(other);
    EXPECT_EQ(b, other);
}

TEST(Mesh, ManyAppendsKeepEveryPieceInOrder) {
    mesh::Mesh m;
    for (uint32_t k = 0; k < 1000; ++k) {
        mesh::Mesh piece = quad_mesh(3, {0, 2, 1});
        for (mesh::Vertex& v : piece.vertices) v.pos.y = float(k);
        m.append(std::move(piece));
    }
    ASSERT_EQ(m.vertices.size(), 3000u);
    ASSERT_EQ(m.indices.size(), 3000u);
    for (uint32_t k = 0; k < 1000; ++k) {
        // Piece k starts at vertex 3k and its second index is 2.
        EXPECT_EQ(m.indices[3 * k + 1], 3 * k + 2);
        EXPECT_EQ(m.vertices[3 * k].pos.y, float(k));
    }
}

}  // namespace
