// KN5 file writer and the mesh split into 16-bit pieces.
#include "export/kn5.hpp"

#include "hash.hpp"
#include "workers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace export_::kn5 {

// note: vertices and indices are copied as their in-memory bytes.
static_assert(std::endian::native == std::endian::little, "the KN5 writer copies little-endian memory");

namespace {

// One piece of a split, as ranges of the split's lists.
struct Cut {
    size_t first_vertex = 0;  // into `Plan::order`
    uint32_t vertices = 0;
    size_t first_index = 0;  // into `Plan::indices`
    size_t indices = 0;
    Vec3 centre{};
    float radius = 0;
};

// A mesh's split without copies of its vertices: the pieces' vertices are
// the source vertices `order` names, pieces one after another.
struct Plan {
    std::vector<uint32_t> order;
    std::vector<uint16_t> indices;
    std::vector<Cut> cuts;
    uint64_t dropped = 0;
};

// The split's map from source index to piece index, kept from one mesh to
// the next: an entry is valid while its stamp is the current piece's.
struct Scratch {
    std::vector<uint32_t> mapped, stamp;
    uint32_t piece = 0;
};

// The midpoint of the positions' bounding box and the largest distance from
// it (NaN distances skipped); zeros for no vertices.
void sphere(const mesh::Mesh& m, const uint32_t* order, uint32_t n, Vec3& centre, float& radius) {
    centre = {};
    radius = 0;
    if (n == 0) return;
    constexpr float inf = std::numeric_limits<float>::infinity();
    Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (uint32_t k = 0; k < n; ++k) {
        const Vec3& p = m.vertices[order[k]].pos;
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
    centre = (lo + hi) / 2.0f;
    for (uint32_t k = 0; k < n; ++k) {
        const float d = num::distance(centre, m.vertices[order[k]].pos);
        if (d > radius) radius = d;  // note: false for NaN, so it is skipped
    }
}

void plan_split(const mesh::Mesh& m, Scratch& s, Plan& out) {
    out.order.clear();
    out.indices.clear();
    out.cuts.clear();
    out.dropped = 0;
    const size_t nv = m.vertices.size();
    if (s.stamp.size() < nv) {
        s.stamp.resize(nv, 0);
        s.mapped.resize(nv);
    }
    out.order.reserve(nv);
    out.indices.reserve(m.indices.size() - m.indices.size() % 3);
    auto open = [&] {
        if (++s.piece == 0) {
            std::fill(s.stamp.begin(), s.stamp.end(), 0);
            s.piece = 1;
        }
        out.cuts.push_back({out.order.size(), 0, out.indices.size(), 0, {}, 0});
    };
    open();
    const uint32_t* stamp = s.stamp.data();
    auto has = [&](uint32_t i) { return stamp[i] == s.piece; };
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
        if (out.cuts.back().vertices + count > kMaxPieceVertices) {
            out.cuts.back().indices = out.indices.size() - out.cuts.back().first_index;
            open();
            stamp = s.stamp.data();
        }
        Cut& cut = out.cuts.back();
        for (int k = 0; k < 3; ++k) {
            const uint32_t i = tri[k];
            if (!has(i)) {
                s.stamp[i] = s.piece;
                s.mapped[i] = cut.vertices++;
                out.order.push_back(i);
            }
            out.indices.push_back(uint16_t(s.mapped[i]));
        }
    }
    out.cuts.back().indices = out.indices.size() - out.cuts.back().first_index;
    if (out.cuts.back().indices == 0) out.cuts.pop_back();
    for (Cut& c : out.cuts) sphere(m, &out.order[c.first_vertex], c.vertices, c.centre, c.radius);
}

// The writes of numbers and texts on a cursor's `raw`.
template <class Self>
struct Puts {
    void u8(uint8_t v) { self().raw(&v, 1); }
    void u32(uint32_t v) { self().raw(&v, 4); }
    void f32(float v) { self().raw(&v, 4); }
    void str32(std::string_view s) {
        u32(uint32_t(s.size()));
        self().raw(s.data(), s.size());
    }
    void matrix(const std::array<std::array<float, 4>, 4>& m) {
        for (const auto& row : m)
            for (float f : row) f32(f);
    }
    Self& self() { return static_cast<Self&>(*this); }
};

// A cursor into a buffer sized beforehand.
struct Cursor : Puts<Cursor> {
    uint8_t* p;
    explicit Cursor(uint8_t* at) : p(at) {}
    void raw(const void* data, size_t n) {
        if (n > 0) std::memcpy(p, data, n);
        p += n;
    }
    // The `n` vertices `order` names of `src`.
    void vertices(const mesh::Vertex* src, const uint32_t* order, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) raw(&src[order[k]], sizeof(mesh::Vertex));
    }
};

// A cursor over the whole file that keeps only the bytes of [from, to),
// byte `from` at `out`.
struct Clip : Puts<Clip> {
    size_t at;  // the file offset of the next byte
    size_t from, to;
    uint8_t* out;
    Clip(size_t start, size_t first, size_t end, uint8_t* dst) : at(start), from(first), to(end), out(dst) {}
    void raw(const void* data, size_t n) {
        const size_t a = std::max(at, from), b = std::min(at + n, to);
        if (a < b) std::memcpy(out + (a - from), static_cast<const uint8_t*>(data) + (a - at), b - a);
        at += n;
    }
    // note: only the vertices that meet the run are looked at.
    void vertices(const mesh::Vertex* src, const uint32_t* order, uint32_t n) {
        constexpr size_t kSize = sizeof(mesh::Vertex);
        const size_t end = at + size_t(n) * kSize;
        const uint32_t first = at < from ? uint32_t(std::min<size_t>(n, (from - at) / kSize)) : 0;
        at += size_t(first) * kSize;
        for (uint32_t k = first; k < n && at < to; ++k) raw(&src[order[k]], kSize);
        at = end;
    }
};

size_t str_size(std::string_view s) {
    return 4 + s.size();
}

size_t digits(size_t v) {
    size_t n = 1;
    while (v >= 10) v /= 10, ++n;
    return n;
}

// Bytes of a node record without its name text.
constexpr size_t kNodeFixed = 4 + 4 + 4 + 1;
constexpr size_t kMatrix = 64;
// Bytes of a mesh piece record besides its kind, name, vertices and indices.
constexpr size_t kPieceFixed = 4 + 1 + 3 + 4 + 4 + 4 + 4 + 8 + 16 + 1;

size_t piece_size(const MeshNode& node, const Plan& plan, size_t p) {
    const Cut& c = plan.cuts[p];
    const size_t name = plan.cuts.size() == 1 ? node.name.size() : node.name.size() + 4 + digits(p);
    return 4 + 4 + name + kPieceFixed + size_t(c.vertices) * sizeof(mesh::Vertex) + c.indices * 2;
}

// The records of the pieces [first, last) of `node`.
template <class W>
void put_pieces(W& w, const MeshNode& node, const Plan& plan, size_t first, size_t last) {
    const uint8_t vis = node.visible ? 1 : 0;
    const mesh::Vertex* src = node.mesh.vertices.data();
    for (size_t p = first; p < last; ++p) {
        const Cut& c = plan.cuts[p];
        w.u32(2);
        if (plan.cuts.size() == 1)
            w.str32(node.name);
        else
            w.str32(node.name + "_SUB" + std::to_string(p));
        w.u32(0);
        w.u8(1);
        w.u8(vis);
        w.u8(vis);
        w.u8(0);
        w.u32(c.vertices);
        w.vertices(src, &plan.order[c.first_vertex], c.vertices);
        w.u32(uint32_t(c.indices));
        w.raw(&plan.indices[c.first_index], c.indices * 2);
        w.u32(node.material);
        w.u32(0);
        w.f32(node.lod[0]);
        w.f32(node.lod[1]);
        w.f32(c.centre.x);
        w.f32(c.centre.y);
        w.f32(c.centre.z);
        w.f32(c.radius);
        w.u8(vis);
    }
}

// Feeds the fields of a model to a hasher, each text and list after its
// length, so that no two different models feed the same bytes.
struct Feed {
    hash::SipHasher h = hash::process_hasher();
    void u64(uint64_t v) {
        uint8_t b[8];
        std::memcpy(b, &v, 8);
        h.update(b);
    }
    void f32(float v) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        u64(b);
    }
    void str(std::string_view s) {
        u64(s.size());
        h.update({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    }
    template <class T>
    void list(const std::vector<T>& v) {
        u64(v.size());
        h.update({reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(T)});
    }
};

}  // namespace

Split split(const mesh::Mesh& m) {
    Scratch scratch;
    Plan plan;
    plan_split(m, scratch, plan);
    Split out;
    out.dropped = plan.dropped;
    for (const Cut& c : plan.cuts) {
        Piece piece;
        piece.vertices.reserve(c.vertices);
        for (uint32_t k = 0; k < c.vertices; ++k)
            piece.vertices.push_back(m.vertices[plan.order[c.first_vertex + k]]);
        piece.indices.assign(plan.indices.begin() + ptrdiff_t(c.first_index),
                             plan.indices.begin() + ptrdiff_t(c.first_index + c.indices));
        out.pieces.push_back(std::move(piece));
    }
    return out;
}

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
        Scratch scratch;
        Plan plan;
        plan_split(node.mesh, scratch, plan);
        for (size_t p = 0; p < plan.cuts.size(); ++p) {
            const Cut& c = plan.cuts[p];
            const std::string name = plan.cuts.size() == 1 ? node.name : node.name + "_SUB" + std::to_string(p);
            for (uint32_t k = 0; k < c.vertices; ++k) {
                const mesh::Vertex& v = node.mesh.vertices[plan.order[c.first_vertex + k]];
                if (!finite(v.pos)) return fault(name, "vertex position");
                if (!finite(v.normal)) return fault(name, "vertex normal");
            }
            if (!finite(c.centre) || !std::isfinite(c.radius)) return fault(name, "bounding sphere");
        }
    }
    return std::nullopt;
}

namespace {

// Everything before the first mesh piece: header, textures, materials, the
// root node and the dummies.
template <class W>
void put_head(W& w, const Kn5& model, std::string_view root, size_t children) {
    w.raw("sc6969", 6);
    w.u32(6);
    w.u32(0);

    w.u32(uint32_t(model.textures.size()));
    for (const Texture& t : model.textures) {
        w.u32(1);
        w.str32(t.name);
        w.u32(uint32_t(t.data.size()));
        w.raw(t.data.data(), t.data.size());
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

    w.u32(1);
    w.str32(root);
    w.u32(uint32_t(children));
    w.u8(1);
    w.matrix(Dummy{}.matrix);

    for (const Dummy& d : model.dummies) {
        w.u32(1);
        w.str32(d.name);
        w.u32(0);
        w.u8(1);
        w.matrix(d.matrix);
    }
}

}  // namespace

struct Layout::Laid {
    Laid(const Kn5& m, std::string_view r) : model(m), root(r) {}
    const Kn5& model;
    std::string root;
    std::vector<Plan> plans;
    size_t head = 0;         // bytes before the first piece
    size_t children = 0;     // of the root node
    std::vector<size_t> at;  // where each node's pieces start
    // Every piece in file order: where it starts, its node and its index there.
    struct Placed {
        size_t at;
        uint32_t node, piece;
    };
    std::vector<Placed> pieces;
    size_t size = 0;
};

Layout::Layout(const Kn5& model, std::string_view root) : laid_(std::make_unique<Laid>(model, root)) {
    Laid& l = *laid_;
    // note: the nodes are split side by side.
    const size_t nodes = model.meshes.size();
    l.plans.resize(nodes);
    std::vector<Scratch> scratch(workers::count(nodes));
    workers::for_each(nodes, workers::count(nodes), [&](size_t k, size_t worker) {
        plan_split(model.meshes[k].mesh, scratch[worker], l.plans[k]);
    });
    scratch.clear();

    size_t size = 6 + 4 + 4;
    size += 4;
    for (const Texture& t : model.textures) size += 4 + str_size(t.name) + 4 + t.data.size();
    size += 4;
    for (const Material& m : model.materials) {
        size += str_size(m.name) + str_size(m.shader) + 1 + 1 + 4 + 4;
        for (const Prop& p : m.props) size += str_size(p.name) + 4 + 36;
        size += 4;
        for (const Sampler& s : m.samplers) size += str_size(s.name) + 4 + str_size(s.texture);
    }
    size += kNodeFixed + root.size() + kMatrix;
    for (const Dummy& d : model.dummies) size += kNodeFixed + d.name.size() + kMatrix;
    l.head = size;
    l.at.resize(nodes);
    l.children = model.dummies.size();
    for (size_t k = 0; k < nodes; ++k) {
        l.at[k] = size;
        for (size_t p = 0; p < l.plans[k].cuts.size(); ++p) {
            l.pieces.push_back({size, uint32_t(k), uint32_t(p)});
            size += piece_size(model.meshes[k], l.plans[k], p);
        }
        l.children += l.plans[k].cuts.size();
    }
    l.size = size;
}

Layout::~Layout() = default;

size_t Layout::size() const {
    return laid_->size;
}

void Layout::write(size_t from, size_t to, uint8_t* out) const {
    const Laid& l = *laid_;
    if (from < l.head) {
        Clip w(0, from, to, out);
        put_head(w, l.model, l.root, l.children);
    }
    auto p = std::upper_bound(l.pieces.begin(), l.pieces.end(), from,
                              [](size_t at, const Laid::Placed& e) { return at < e.at; });
    if (p != l.pieces.begin()) --p;
    for (; p != l.pieces.end() && p->at < to; ++p) {
        Clip w(p->at, from, to, out);
        put_pieces(w, l.model.meshes[p->node], l.plans[p->node], p->piece, p->piece + 1);
    }
}

void Layout::write_all(uint8_t* out) const {
    const Laid& l = *laid_;
    Cursor w(out);
    put_head(w, l.model, l.root, l.children);
    const size_t nodes = l.model.meshes.size();
    workers::for_each(nodes, workers::count(nodes), [&](size_t k, size_t) {
        Cursor c(out + l.at[k]);
        put_pieces(c, l.model.meshes[k], l.plans[k], 0, l.plans[k].cuts.size());
    });
}

namespace {

template <class Out>
Out write_as(const Kn5& model, std::string_view root) {
    // note: the file is sized exactly once, and every vertex is copied once,
    // from the node's mesh into the file.
    const Layout layout(model, root);
    Out out(layout.size());
    layout.write_all(out.data());
    return out;
}

}  // namespace

std::vector<uint8_t> write(const Kn5& model, std::string_view root) {
    return write_as<std::vector<uint8_t>>(model, root);
}

SharedBytes write_shared(const Kn5& model, std::string_view root) {
    // note: `Bytes` are not zero-filled; every byte is written below.
    return std::make_shared<const Bytes>(write_as<Bytes>(model, root));
}

uint64_t digest(const Kn5& model, std::string_view root) {
    // note: the textures and mesh nodes, nearly all of the bytes, are hashed
    // side by side, each on its own; the model's hash takes their hashes.
    const size_t textures = model.textures.size(), nodes = model.meshes.size();
    std::vector<uint64_t> parts(textures + nodes);
    workers::for_each(parts.size(), workers::count(parts.size()), [&](size_t i, size_t) {
        Feed f;
        if (i < textures) {
            const Texture& t = model.textures[i];
            f.str(t.name);
            f.list(t.data);
        } else {
            const MeshNode& n = model.meshes[i - textures];
            f.str(n.name);
            f.list(n.mesh.vertices);
            f.list(n.mesh.indices);
            f.u64(n.material);
            f.f32(n.lod[0]);
            f.f32(n.lod[1]);
            f.u64(n.visible ? 1 : 0);
        }
        parts[i] = f.h.finish();
    });
    Feed f;
    f.str(root);
    f.u64(textures);
    f.u64(nodes);
    for (uint64_t p : parts) f.u64(p);
    f.u64(model.materials.size());
    for (const Material& m : model.materials) {
        f.str(m.name);
        f.str(m.shader);
        f.u64(m.alpha_tested ? 1 : 0);
        f.u64(m.props.size());
        for (const Prop& p : m.props) {
            f.str(p.name);
            f.f32(p.value);
        }
        f.u64(m.samplers.size());
        for (const Sampler& s : m.samplers) {
            f.str(s.name);
            f.u64(s.slot);
            f.str(s.texture);
        }
    }
    f.u64(model.dummies.size());
    for (const Dummy& d : model.dummies) {
        f.str(d.name);
        for (const auto& row : d.matrix)
            for (float v : row) f.f32(v);
    }
    return f.h.finish();
}

}  // namespace export_::kn5
