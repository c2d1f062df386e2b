// KN5 file writer and the mesh split into 16-bit pieces.
#include "export/kn5.hpp"

#include "export/bytes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace export_::kn5 {

// note: vertices and indices are copied as their in-memory bytes.
static_assert(std::endian::native == std::endian::little, "the KN5 writer copies little-endian memory");

Split split(const mesh::Mesh& m) {
    Split out;
    const size_t nv = m.vertices.size();
    // Source index -> piece index, valid when its stamp is the current piece's.
    std::vector<uint32_t> mapped(nv), stamp(nv, 0);
    uint32_t piece_id = 1;
    Piece cur;
    auto has = [&](uint32_t i) { return stamp[i] == piece_id; };
    const size_t tris = m.indices.size() / 3;
    for (size_t t = 0; t < tris; ++t) {
        const uint32_t* tri = &m.indices[t * 3];
        if (tri[0] >= nv || tri[1] >= nv || tri[2] >= nv) {
            ++out.dropped;
            continue;
        }
        // New vertices: the unmapped indices, a repeat of the one just before counted once.
        uint32_t fresh[3];
        uint32_t n = 0;
        for (int k = 0; k < 3; ++k)
            if (!has(tri[k])) fresh[n++] = tri[k];
        uint32_t count = n;
        for (uint32_t k = 1; k < n; ++k)
            if (fresh[k] == fresh[k - 1]) --count;
        if (cur.vertices.size() + count > kMaxPieceVertices) {
            out.pieces.push_back(std::move(cur));
            cur = Piece{};
            ++piece_id;
        }
        for (int k = 0; k < 3; ++k) {
            const uint32_t i = tri[k];
            if (!has(i)) {
                stamp[i] = piece_id;
                mapped[i] = uint32_t(cur.vertices.size());
                cur.vertices.push_back(m.vertices[i]);
            }
            cur.indices.push_back(uint16_t(mapped[i]));
        }
    }
    if (!cur.indices.empty()) out.pieces.push_back(std::move(cur));
    return out;
}

namespace {

// The midpoint of the positions' bounding box and the largest distance from
// it (NaN distances skipped); zeros for no vertices.
void sphere(const std::vector<mesh::Vertex>& vs, Vec3& centre, float& radius) {
    centre = {};
    radius = 0;
    if (vs.empty()) return;
    constexpr float inf = std::numeric_limits<float>::infinity();
    Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (const mesh::Vertex& v : vs) {
        lo = {std::fmin(lo.x, v.pos.x), std::fmin(lo.y, v.pos.y), std::fmin(lo.z, v.pos.z)};
        hi = {std::fmax(hi.x, v.pos.x), std::fmax(hi.y, v.pos.y), std::fmax(hi.z, v.pos.z)};
    }
    centre = (lo + hi) / 2.0f;
    for (const mesh::Vertex& v : vs) {
        const float d = num::distance(centre, v.pos);
        if (d > radius) radius = d;  // note: false for NaN, so it is skipped
    }
}

void matrix(bytes::Writer& w, const std::array<std::array<float, 4>, 4>& m) {
    for (const auto& row : m)
        for (float f : row) w.f32(f);
}

}  // namespace

namespace {

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// note: below this size no sum or squared distance of the sphere overflows.
constexpr float kSafeCoordinate = 1e18f;

bool safe(const mesh::Vertex& v) {
    return finite(v.pos) && finite(v.normal) && std::fabs(v.pos.x) <= kSafeCoordinate &&
           std::fabs(v.pos.y) <= kSafeCoordinate && std::fabs(v.pos.z) <= kSafeCoordinate;
}

std::string fault(std::string_view node, std::string_view what) {
    return "node \"" + std::string(node) + "\" has a " + std::string(what) + " that is not a finite number";
}

}  // namespace

std::optional<std::string> non_finite(const Kn5& model) {
    for (const Dummy& d : model.dummies)
        for (const auto& row : d.matrix)
            for (float f : row)
                if (!std::isfinite(f)) return fault(d.name, "position");
    for (const MeshNode& node : model.meshes) {
        // note: the fast path for every sound node; only a node with a vertex
        // out of bounds is cut as the writer cuts it, since unused vertices
        // are never written.
        if (std::all_of(node.mesh.vertices.begin(), node.mesh.vertices.end(), safe)) continue;
        const std::vector<Piece> pieces = split(node.mesh).pieces;
        for (size_t p = 0; p < pieces.size(); ++p) {
            const std::string name = pieces.size() == 1 ? node.name : node.name + "_SUB" + std::to_string(p);
            for (const mesh::Vertex& v : pieces[p].vertices) {
                if (!finite(v.pos)) return fault(name, "vertex position");
                if (!finite(v.normal)) return fault(name, "vertex normal");
            }
            Vec3 c;
            float r;
            sphere(pieces[p].vertices, c, r);
            if (!finite(c) || !std::isfinite(r)) return fault(name, "bounding sphere");
        }
    }
    return std::nullopt;
}

std::vector<uint8_t> write(const Kn5& model, std::string_view root) {
    bytes::Writer w;
    size_t guess = 64;
    for (const Texture& t : model.textures) guess += t.data.size() + t.name.size() + 12;
    for (const MeshNode& n : model.meshes)
        guess += n.mesh.vertices.size() * 44 + n.mesh.indices.size() * 2 + 128;
    w.out.reserve(guess);

    w.raw(std::string_view("sc6969"));
    w.u32(6);
    w.u32(0);

    w.u32(uint32_t(model.textures.size()));
    for (const Texture& t : model.textures) {
        w.u32(1);
        w.str32(t.name);
        w.u32(uint32_t(t.data.size()));
        w.raw(t.data);
    }

    w.u32(uint32_t(model.materials.size()));
    for (const Material& m : model.materials) {
        w.str32(m.name);
        w.str32(m.shader);
        w.u8(0);
        w.u8(m.alpha_tested ? 1 : 0);
        w.u32(0);
        w.u32(uint32_t(m.props.size()));
        for (const Prop& p : m.props) {
            w.str32(p.name);
            w.f32(p.value);
            for (int i = 0; i < 9; ++i) w.f32(0);
        }
        w.u32(uint32_t(m.samplers.size()));
        for (const Sampler& s : m.samplers) {
            w.str32(s.name);
            w.u32(s.slot);
            w.str32(s.texture);
        }
    }

    std::vector<Split> splits;
    splits.reserve(model.meshes.size());
    size_t children = model.dummies.size();
    for (const MeshNode& n : model.meshes) {
        splits.push_back(split(n.mesh));
        children += splits.back().pieces.size();
    }

    w.u32(1);
    w.str32(root);
    w.u32(uint32_t(children));
    w.u8(1);
    matrix(w, Dummy{}.matrix);

    for (const Dummy& d : model.dummies) {
        w.u32(1);
        w.str32(d.name);
        w.u32(0);
        w.u8(1);
        matrix(w, d.matrix);
    }

    for (size_t k = 0; k < model.meshes.size(); ++k) {
        const MeshNode& node = model.meshes[k];
        const std::vector<Piece>& pieces = splits[k].pieces;
        const uint8_t vis = node.visible ? 1 : 0;
        for (size_t p = 0; p < pieces.size(); ++p) {
            const Piece& piece = pieces[p];
            w.u32(2);
            w.str32(pieces.size() == 1 ? node.name : node.name + "_SUB" + std::to_string(p));
            w.u32(0);
            w.u8(1);
            w.u8(vis);
            w.u8(vis);
            w.u8(0);
            w.u32(uint32_t(piece.vertices.size()));
            w.raw({reinterpret_cast<const uint8_t*>(piece.vertices.data()), piece.vertices.size() * 44});
            w.u32(uint32_t(piece.indices.size()));
            w.raw({reinterpret_cast<const uint8_t*>(piece.indices.data()), piece.indices.size() * 2});
            w.u32(node.material);
            w.u32(0);
            w.f32(node.lod[0]);
            w.f32(node.lod[1]);
            Vec3 c;
            float r;
            sphere(piece.vertices, c, r);
            w.f32(c.x);
            w.f32(c.y);
            w.f32(c.z);
            w.f32(r);
            w.u8(vis);
        }
    }
    return std::move(w.out);
}

}  // namespace export_::kn5
