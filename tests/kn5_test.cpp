/*
 * Checks the KN5 writer against files whose bytes are spelled out by hand, and against its own
 * output read back. A `Kn5` model holds textures, materials, dummies and meshes; `write` gives the
 * whole file, `Layout` any run of it, `split` cuts a mesh into pieces that 16-bit indices can
 * address, and `non_finite` names the first fault the tests plant among the numbers. `Bytes`
 * builds expected files, `nodes` walks the node records of a written one, and `strip` supplies
 * meshes large enough to be split.
 */
#include "export/kn5.hpp"

#include "export/bytes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

using namespace export_::kn5;
using export_::bytes::read_f32;
using export_::bytes::read_u16;
using export_::bytes::read_u32;

// Little-endian field appenders, independent of the writer under test.
struct Bytes {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u32(uint32_t v) {
        // Least significant byte first: 6 becomes 06 00 00 00.
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    void u16(uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    void f32(float f) {
        uint32_t v;
        // Copies the bit pattern instead of converting the value: 0.5f is 0x3F000000 and is stored
        // as 00 00 00 3F.
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    void str(const std::string& s) {
        // A string is its byte count followed by its bytes, without a terminator: "t.dds" takes 4
        // + 5 bytes.
        u32(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
};

mesh::Vertex vert(float x, float y, float z) {
    mesh::Vertex v;
    v.pos = {x, y, z};
    v.normal = {0, 1, 0};
    // Texture coordinates follow the position, so a vertex put in the wrong place shows in more
    // than one field.
    v.uv[0] = x;
    v.uv[1] = z;
    v.tangent = {1, 0, 0};
    return v;
}

TEST(Kn5, TinyModelMatchesTheFormatByteForByte) {
    Kn5 m;
    m.textures.push_back({"t.dds", {0xAA, 0xBB}});
    m.materials.push_back({"mat", "ksPerPixel", {{"ksAmbient", 0.5f}}, {{"txDiffuse", 0, "t.dds"}}, true});
    Dummy d;
    d.name = "AC_START_0";
    // The fourth row holds the translation; it comes out as the elements 12 to 14 of the sixteen
    // floats expected below.
    d.matrix[3] = {1, 2, 3, 1};
    m.dummies.push_back(d);
    MeshNode n;
    n.name = "road";
    n.mesh.vertices = {vert(0, 0, 0), vert(2, 0, 0), vert(0, 0, 4)};
    n.mesh.indices = {0, 1, 2};
    n.lod = {5, 6};
    m.meshes.push_back(n);

    Bytes e;
    // The signature goes out byte by byte because, unlike the other strings, it has no length in
    // front.
    for (char c : std::string("sc6969")) e.u8(uint8_t(c));
    e.u32(6), e.u32(0);
    // textures
    e.u32(1), e.u32(1), e.str("t.dds"), e.u32(2), e.u8(0xAA), e.u8(0xBB);
    // materials
    e.u32(1), e.str("mat"), e.str("ksPerPixel"), e.u8(0), e.u8(1), e.u32(0);
    e.u32(1), e.str("ksAmbient"), e.f32(0.5f);
    // Nine zero floats follow the value of each material property.
    for (int i = 0; i < 9; ++i) e.f32(0);
    e.u32(1), e.str("txDiffuse"), e.u32(0), e.str("t.dds");
    // root
    e.u32(1), e.str("FBX: x.fbx"), e.u32(2), e.u8(1);
    // Indices 0, 5, 10 and 15 are the diagonal, so the root gets the identity matrix.
    for (int i = 0; i < 16; ++i) e.f32(i % 5 == 0 ? 1.0f : 0.0f);
    // dummy
    e.u32(1), e.str("AC_START_0"), e.u32(0), e.u8(1);
    for (float f : {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}) e.f32(f);
    // mesh piece
    e.u32(2), e.str("road"), e.u32(0), e.u8(1), e.u8(1), e.u8(1), e.u8(0);
    e.u32(3);
    // Eleven floats, 44 bytes, per vertex: position, normal, texture coordinates and tangent.
    for (const auto& v : n.mesh.vertices)
        for (float f : {v.pos.x, v.pos.y, v.pos.z, 0.f, 1.f, 0.f, v.uv[0], v.uv[1], 1.f, 0.f, 0.f}) e.f32(f);
    // The count is 32 bits wide but each index only 16, which is why larger meshes have to be
    // split.
    e.u32(3), e.u16(0), e.u16(1), e.u16(2);
    e.u32(0), e.u32(0), e.f32(5), e.f32(6);
    // sphere: box centre (1, 0, 2), farthest vertex (0, 0, 4) or (2, 0, 0) at sqrt(5)
    e.f32(1), e.f32(0), e.f32(2), e.f32(std::sqrt(5.0f));
    e.u8(1);

    EXPECT_EQ(write(m, "FBX: x.fbx"), e.b);
}

TEST(Kn5, EmptyModelIsHeaderCountsAndBareRoot) {
    const auto b = write(Kn5{}, "r");
    // 14 bytes of signature and two numbers, the two counts, then the root: kind, a one-letter
    // name with its length, child count, one flag byte and a 64-byte matrix, 100 bytes in all. The
    // offsets below follow from this: the name ends at 31 and the matrix starts at 36.
    ASSERT_EQ(b.size(), 14u + 4 + 4 + (4 + 5 + 4 + 1 + 64));
    EXPECT_EQ(read_u32(b, 14), 0u);
    EXPECT_EQ(read_u32(b, 18), 0u);
    EXPECT_EQ(read_u32(b, 22), 1u);    // root kind
    EXPECT_EQ(read_u32(b, 31), 0u);    // child count
    EXPECT_EQ(read_f32(b, 36), 1.0f);  // identity
    EXPECT_EQ(read_f32(b, 36 + 4 * 15), 1.0f);
}

// A strip of `n` distinct vertices, triangles (i, i+1, i+2).
mesh::Mesh strip(uint32_t n) {
    mesh::Mesh m;
    for (uint32_t i = 0; i < n; ++i) m.vertices.push_back(vert(float(i), 0, float(i % 2)));
    // Written as i + 2 < n because n - 2 would wrap for n below 2; fewer than three vertices give
    // no triangle.
    for (uint32_t i = 0; i + 2 < n; ++i) m.indices.insert(m.indices.end(), {i, i + 1, i + 2});
    return m;
}

// The source triangles of the pieces, as vertex triples.
std::vector<mesh::Vertex> reassemble(const Split& s) {
    std::vector<mesh::Vertex> out;
    for (const Piece& p : s.pieces)
        for (uint16_t i : p.indices) out.push_back(p.vertices.at(i));
    return out;
}
std::vector<mesh::Vertex> triangles(const mesh::Mesh& m) {
    std::vector<mesh::Vertex> out;
    // Leaves out one or two leftover indices. The vertex lookup is unchecked, so the indices must
    // be in range.
    for (size_t i = 0; i + 2 < m.indices.size(); i += 3)
        for (int k = 0; k < 3; ++k) out.push_back(m.vertices[m.indices[i + k]]);
    return out;
}

TEST(Kn5, SplitCutsAt65535VerticesAndKeepsEveryTriangle) {
    // Vertices 0 to 65534 fill the first piece. The triangle (65533, 65534, 65535) would need a
    // 65536th, so it opens the second piece, which has its own copies of the two shared vertices.
    const mesh::Mesh big = strip(70000);
    const Split s = split(big);
    ASSERT_EQ(s.pieces.size(), 2u);
    EXPECT_EQ(s.pieces[0].vertices.size(), 65535u);
    EXPECT_EQ(reassemble(s), triangles(big));
    EXPECT_EQ(s.dropped, 0u);

    // Exactly at the limit the mesh must stay whole.
    const mesh::Mesh exact = strip(65535);
    const Split one = split(exact);
    ASSERT_EQ(one.pieces.size(), 1u);
    EXPECT_EQ(one.pieces[0].vertices.size(), 65535u);
    EXPECT_EQ(reassemble(one), triangles(exact));
}

TEST(Kn5, SplitCountsNewVerticesByTheConsecutiveRepeatRule) {
    // 65533 vertices in the piece, then a triangle with two new vertices:
    // (a, a, b) counts 2 and fits; (a, b, a) counts 3 and opens a new piece.
    for (bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "a, b, a" : "a, a, b");
        mesh::Mesh m = strip(65533);
        const uint32_t a = 65533, b = 65534;
        m.vertices.push_back(vert(0, 1, 0));
        m.vertices.push_back(vert(0, 2, 0));
        // 65533 + 2 = 65535 just fits and 65533 + 3 = 65536 does not, although a, b, a brings only
        // two distinct vertices. Counting distinct ones would keep both cases in one piece.
        if (apart)
            m.indices.insert(m.indices.end(), {a, b, a});
        else
            m.indices.insert(m.indices.end(), {a, a, b});
        const Split s = split(m);
        ASSERT_EQ(s.pieces.size(), apart ? 2u : 1u);
        EXPECT_EQ(reassemble(s), triangles(m));
    }
}

TEST(Kn5, SplitIgnoresLeftoverIndicesAndDropsBadTriangles) {
    struct Case {
        const char* name;
        std::vector<uint32_t> indices;
        size_t kept_indices;
        // Counts triangles, not indices.
        uint64_t dropped;
    };
    // Leftover indices are ignored without being counted as dropped: seven give two triangles and
    // one spare. One index out of range drops its whole triangle, while the sound ones around it
    // are kept.
    const Case cases[] = {
        {"seven indices", {0, 1, 2, 2, 1, 3, 0}, 6, 0},
        {"two indices", {0, 1}, 0, 0},
        {"index past the end", {0, 1, 4, 1, 2, 3}, 3, 1},
        {"huge index", {0xFFFFFFFF, 0, 1, 0, 1, 2, 3, 2, 0x7FFFFFFF}, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four vertices, so 3 is the last valid index and 4 the first invalid one.
        mesh::Mesh m = strip(4);
        m.indices = c.indices;
        const Split s = split(m);
        size_t kept = 0;
        for (const Piece& p : s.pieces) kept += p.indices.size();
        EXPECT_EQ(kept, c.kept_indices);
        EXPECT_EQ(s.dropped, c.dropped);
        // A mesh with nothing to keep gives no piece at all, not an empty one.
        EXPECT_EQ(s.pieces.empty(), c.kept_indices == 0);
    }
}

// Node records after the materials of a model without textures or
// materials: (kind, name, visibility bytes or -1 for a dummy).
struct Node {
    uint32_t kind;
    std::string name;
    int vis = -1;
    uint32_t verts = 0;
    float radius = 0;
};
std::vector<Node> nodes(const std::vector<uint8_t>& b, uint32_t& children) {
    // 14 header bytes and the texture and material counts, both zero; any texture or material
    // would move the nodes and make this offset wrong.
    size_t at = 22;
    auto str = [&] {
        const uint32_t n = read_u32(b, at);
        std::string s(b.begin() + at + 4, b.begin() + at + 4 + n);
        at += 4 + n;
        return s;
    };
    at += 4;
    str();
    children = read_u32(b, at);
    // Skips the child count, the flag byte and the matrix of the root.
    at += 4 + 1 + 64;
    std::vector<Node> out;
    for (uint32_t c = 0; c < children; ++c) {
        Node n;
        n.kind = read_u32(b, at);
        at += 4;
        n.name = str();
        // Children have no children of their own: the tree is one level deep.
        EXPECT_EQ(read_u32(b, at), 0u);
        at += 4 + 1;
        if (n.kind == 1) {
            at += 64;
        } else {
            const uint8_t v1 = b[at], v2 = b[at + 1];
            // The first two flag bytes and the last byte of the record agree; together they give
            // `vis`. The third flag byte is passed over.
            EXPECT_EQ(v1, v2);
            at += 3;
            n.verts = read_u32(b, at);
            at += 4 + 44 * n.verts;
            // The index count is read before `at` moves; each index takes 2 bytes.
            at += 4 + 2 * read_u32(b, at);
            // 16 bytes for two integers and the two LOD distances, then 12 for the centre of the
            // sphere, which leaves `at` on its radius.
            at += 16 + 12;
            n.radius = read_f32(b, at);
            at += 4;
            EXPECT_EQ(b[at], v1);
            n.vis = v1;
            at += 1;
        }
        out.push_back(n);
    }
    // A record of unexpected size would leave the walk short of the end or past it.
    EXPECT_EQ(at, b.size());
    return out;
}

TEST(Kn5, NodesComeDummiesFirstWithSubNamesAndVisibility) {
    Kn5 m;
    MeshNode big{"big", strip(70000), 0, {0, 0}, true};
    MeshNode trunks{"trunks", strip(3), 0, {0, 0}, false};
    MeshNode none{"none", strip(2), 0, {0, 0}, true};  // no complete triangle
    trunks.mesh.vertices.push_back(vert(0, std::nanf(""), 0));
    trunks.mesh.indices.insert(trunks.mesh.indices.end(), {0, 1, 3});
    // Of the three meshes the first gives two nodes, the second one and the last none; with the
    // two dummies that makes 5 children. Only a mesh that was really cut gets "_SUB" names.
    m.meshes = {big, trunks, none};
    m.dummies.push_back({"AC_PIT_0", {}});
    m.dummies.push_back({"ÄC_ß", {}});

    uint32_t children = 0;
    const auto got = nodes(write(m, "root"), children);
    EXPECT_EQ(children, 5u);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].name, "AC_PIT_0");
    EXPECT_EQ(got[1].name, "ÄC_ß");
    EXPECT_EQ(got[1].kind, 1u);
    EXPECT_EQ(got[2].name, "big_SUB0");
    EXPECT_EQ(got[2].verts, 65535u);
    EXPECT_EQ(got[3].name, "big_SUB1");
    EXPECT_EQ(got[2].vis, 1);
    EXPECT_EQ(got[4].name, "trunks");
    EXPECT_EQ(got[4].vis, 0);
    EXPECT_EQ(got[4].kind, 2u);
    // The NaN vertex is skipped by the radius: the strip's box is 2 x 1.
    EXPECT_FLOAT_EQ(got[4].radius, std::sqrt(1.25f));
}

TEST(Kn5, AnyRunOfTheFileIsWrittenAsTheWholeFileHasIt) {
    Kn5 m;
    m.textures.push_back({"a.dds", std::vector<uint8_t>(5000, 0x5A)});
    m.textures.push_back({"b.dds", {1, 2, 3}});
    m.materials.push_back({"mat", "ksPerPixel", {{"ksAmbient", 0.5f}}, {{"txDiffuse", 0, "a.dds"}}, false});
    m.dummies.push_back({"AC_PIT_0", {}});
    m.meshes = {{"big", strip(70000), 0, {0, 0}, true}, {"small", strip(5), 0, {1, 2}, false}};
    const std::vector<uint8_t> whole = write(m, "root");
    const Layout file(m, "root");
    // The size is known from the layout alone, before any byte is written, and must match what
    // `write` produces.
    ASSERT_EQ(file.size(), whole.size());
    const size_t n = whole.size(), head = 5000 + 200;  // about where the first piece begins
    struct Case {
        const char* name;
        size_t from, to;
    };
    const Case kCases[] = {{"the whole file", 0, n},
                           {"nothing", 7, 7},
                           {"one byte in a texture", 100, 101},
                           {"from the head into the first piece", 4000, head + 3000},
                           {"inside a vertex", head + 1001, head + 1030},
                           {"across the two pieces of a node", n / 2, n - 100},
                           {"the last byte", n - 1, n},
                           {"the tail", n - 300, n}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Filled with a marker value, so that a byte the call leaves out does not pass for a
        // written zero.
        std::vector<uint8_t> run(c.to - c.from, 0xEE);
        // The range excludes `to`, and the byte at `from` lands at the start of the buffer, not at
        // its offset in the file.
        file.write(c.from, c.to, run.data());
        EXPECT_EQ(run,
                  std::vector<uint8_t>(whole.begin() + ptrdiff_t(c.from), whole.begin() + ptrdiff_t(c.to)));
    }
    // Every run of 4 KiB, as a packer reads them.
    std::vector<uint8_t> runs(n);
    // The last run is cut to the end of the file, so that nothing is asked for or stored past it.
    for (size_t at = 0; at < n; at += 4096) file.write(at, std::min(n, at + 4096), runs.data() + at);
    EXPECT_EQ(runs, whole);
}

}  // namespace

namespace {

TEST(Kn5, NonFiniteNumbersThatWouldBeWrittenAreFound) {
    const float inf = std::numeric_limits<float>::infinity(), big = std::numeric_limits<float>::max();
    auto node = [](const char* name, std::vector<mesh::Vertex> vs, std::vector<uint32_t> is) {
        MeshNode n;
        n.name = name;
        n.mesh.vertices = std::move(vs);
        n.mesh.indices = std::move(is);
        return n;
    };
    mesh::Vertex bad_normal = vert(1, 0, 1);
    bad_normal.normal = {NAN, 1, 0};
    // Two pieces: 65535 sound vertices, then a triangle with a NaN one.
    MeshNode two = node("big", {}, {});
    // A grid 300 wide keeps the positions small and finite, so the first piece has nothing to
    // report.
    for (uint32_t i = 0; i < 65535; ++i) two.mesh.vertices.push_back(vert(float(i % 300), 0, float(i / 300)));
    // 65535 is 3 * 21845, so these triangles use each vertex once and fill a piece exactly. The
    // triangle added after them must open a second one, with the NaN vertex in it.
    for (uint32_t i = 0; i + 2 < 65535; i += 3)
        two.mesh.indices.insert(two.mesh.indices.end(), {i, i + 1, i + 2});
    two.mesh.vertices.push_back(vert(0, NAN, 0));
    two.mesh.indices.insert(two.mesh.indices.end(), {0, 1, 65535});
    Dummy stray{"AC_START_0", {}};
    stray.matrix[3] = {inf, 0, 0, 1};

    struct Case {
        const char* name;
        std::vector<MeshNode> nodes;
        std::vector<Dummy> dummies;
        // The expected message, or an empty string if nothing should be found.
        std::string want;
    };
    // Only numbers that reach the file count: a NaN vertex outside all triangles is in no piece
    // and is not reported. In the sphere case each position is finite, but the distance from -max
    // to max overflows to infinity.
    const Case kCases[] = {
        {"sound", {node("road", {vert(0, 0, 0), vert(2, 0, 0), vert(0, 0, 4)}, {0, 1, 2})}, {}, ""},
        {"a NaN vertex no triangle uses",
         {node("road", {vert(0, 0, 0), vert(2, 0, 0), vert(0, 0, 4), vert(NAN, 0, 0)}, {0, 1, 2})},
         {},
         ""},
        {"an infinite position",
         {node("road", {vert(0, 0, 0), vert(inf, 0, 0), vert(0, 0, 4)}, {0, 1, 2})},
         {},
         "node \"road\" has a vertex position that is not a finite number"},
        {"a NaN normal",
         {node("grass", {vert(0, 0, 0), bad_normal, vert(0, 0, 4)}, {0, 1, 2})},
         {},
         "node \"grass\" has a vertex normal that is not a finite number"},
        {"a sphere too large for floats",
         {node("wall", {vert(-big, 0, 0), vert(big, 0, 0), vert(0, big, 0)}, {0, 1, 2})},
         {},
         "node \"wall\" has a bounding sphere that is not a finite number"},
        {"the second piece",
         {std::move(two)},
         {},
         "node \"big_SUB1\" has a vertex position that is not a finite number"},
        {"a dummy", {}, {stray}, "node \"AC_START_0\" has a position that is not a finite number"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Kn5 m;
        m.materials.push_back({"mat", "ksPerPixel", {}, {}, false});
        m.meshes = c.nodes;
        m.dummies = c.dummies;
        EXPECT_EQ(non_finite(m).value_or(""), c.want);
    }
}

}  // namespace
