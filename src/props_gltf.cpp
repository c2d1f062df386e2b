// glTF primitives and documents turned into prop models, and the names of
// the textures they carry.
#include "props.hpp"

#include "export/track.hpp"
#include "gltf.hpp"
#include "hash.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

namespace props {

namespace {

using Doc = gltf::Document;

// A glTF number as a 32-bit float; out-of-range values become infinite
// rather than undefined.
float f32(double v) {
    // A NaN fails both comparisons and passes through the cast as NaN.
    if (v > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (v < -double(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return float(v);
}

Vec3 col(const Mat4& m, int c) {
    return {m[c * 4 + 0], m[c * 4 + 1], m[c * 4 + 2]};
}

}  // namespace

// Column c of the result is `a` applied to column c of `b`, so a parent's transform goes on the
// left of its child's.
Mat4 mul(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    return r;
}

Mat4 node_transform(const tinygltf::Node& n) {
    Mat4 m = kIdentity;
    if (n.matrix.size() == 16) {
        for (int i = 0; i < 16; ++i) m[i] = f32(n.matrix[size_t(i)]);
        return m;
    }
    float t[3] = {0, 0, 0}, s[3] = {1, 1, 1}, q[4] = {0, 0, 0, 1};
    if (n.translation.size() == 3)
        for (int i = 0; i < 3; ++i) t[i] = f32(n.translation[size_t(i)]);
    if (n.scale.size() == 3)
        for (int i = 0; i < 3; ++i) s[i] = f32(n.scale[size_t(i)]);
    if (n.rotation.size() == 4)
        for (int i = 0; i < 4; ++i) q[i] = f32(n.rotation[size_t(i)]);
    // The formula expects a unit quaternion and does not normalise it. `r` holds the rotation
    // column by column: for a quarter turn about y, q = (0, 0.707, 0, 0.707), yy and wy are both
    // about 1, so the first column comes out as (0, 0, -1) and x turns to -z.
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float x2 = x + x, y2 = y + y, z2 = z + z;
    const float xx = x * x2, xy = x * y2, xz = x * z2, yy = y * y2, yz = y * z2, zz = z * z2;
    const float wx = w * x2, wy = w * y2, wz = w * z2;
    const float r[9] = {1 - (yy + zz), xy + wz, xz - wy, xy - wz,      1 - (xx + zz),
                        yz + wx,       xz + wy, yz - wx, 1 - (xx + yy)};
    // Scaling whole columns applies the scale before the rotation; the bottom row stays that of
    // the identity.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * s[c];
    m[12] = t[0], m[13] = t[1], m[14] = t[2];
    return m;
}

namespace {

// For normals and UVs, unreadable counts as absent and a fallback takes over, while malformed
// drops the whole primitive; positions and indices must be ok.
enum class Status { ok, unreadable, malformed };

// The elements of one accessor, checked against its buffer view and buffer.
struct Elements {
    Status status = Status::unreadable;
    // Points into the document's buffer without owning it, so the document must outlive this.
    const uint8_t* base = nullptr;
    size_t stride = 0;
    size_t count = 0;
    int component = 0;  // glTF component type
    bool normalized = false;
};

// Accessor `index` when it holds `type` elements of one of `components`:
// unreadable for another kind of element or no buffer view, malformed for an
// index that does not exist, a sparse accessor, or a range outside its view
// or buffer.
Elements elements(const Doc& doc, int index, int type, std::initializer_list<int> components) {
    Elements e;
    if (index < 0 || size_t(index) >= doc.accessors.size()) return e.status = Status::malformed, e;
    const tinygltf::Accessor& a = doc.accessors[size_t(index)];
    if (a.sparse.isSparse) return e.status = Status::malformed, e;
    if (a.type != type) return e;
    bool known = false;
    for (int c : components) known |= a.componentType == c;
    if (!known || a.bufferView < 0) return e;
    if (size_t(a.bufferView) >= doc.bufferViews.size()) return e.status = Status::malformed, e;
    const tinygltf::BufferView& v = doc.bufferViews[size_t(a.bufferView)];
    if (v.buffer < 0 || size_t(v.buffer) >= doc.buffers.size()) return e.status = Status::malformed, e;
    const std::vector<unsigned char>& buf = doc.buffers[size_t(v.buffer)].data;
    const size_t elem = size_t(tinygltf::GetNumComponentsInType(uint32_t(type))) *
                        size_t(tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType)));
    const size_t stride = v.byteStride ? v.byteStride : elem;
    e.status = Status::malformed;
    if (stride < elem) return e;
    // Comparing against what is left, instead of adding offset and length, keeps huge values from
    // wrapping round.
    if (v.byteOffset > buf.size() || v.byteLength > buf.size() - v.byteOffset) return e;
    if (a.count > 0) {
        if (a.byteOffset > v.byteLength || elem > v.byteLength - a.byteOffset) return e;
        // The last element needs its own bytes but no full stride. With 12-byte elements 16 apart
        // in a view of 44 bytes, (44 - 12) / 16 = 2, so three fit; with 43 bytes the quotient is 1
        // and three are refused.
        if (a.count - 1 > (v.byteLength - a.byteOffset - elem) / stride) return e;
    }
    e.status = Status::ok;
    // An empty accessor's offset was not checked, so it stays out of the pointer.
    e.base = buf.data() + v.byteOffset + (a.count > 0 ? a.byteOffset : 0);
    e.stride = stride;
    e.count = a.count;
    e.component = a.componentType;
    e.normalized = a.normalized;
    return e;
}

// Callers must test for -1 first, since `elements` would call it malformed and a missing normal or
// UV list would then drop the primitive.
int attribute(const tinygltf::Primitive& p, const char* name) {
    const auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
}

// Copies bytes because a buffer gives no promise of float alignment; the 12 bytes are three
// floats, which the caller has already asked `elements` for.
std::vector<Vec3> vec3s(const Elements& e) {
    std::vector<Vec3> out(e.count);
    for (size_t i = 0; i < e.count; ++i) std::memcpy(&out[i], e.base + i * e.stride, 12);
    return out;
}

std::vector<std::array<float, 2>> uvs(const Elements& e) {
    std::vector<std::array<float, 2>> out(e.count);
    for (size_t i = 0; i < e.count; ++i) {
        const uint8_t* p = e.base + i * e.stride;
        if (e.component == TINYGLTF_COMPONENT_TYPE_FLOAT) {
            std::memcpy(out[i].data(), p, 8);
        } else if (e.component == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) {
            // Full scale maps to 1: byte 51 becomes 0.2 and 255 becomes 1.
            out[i] = {float(p[0]) / 255.0f, float(p[1]) / 255.0f};
        } else {
            uint16_t u[2];
            std::memcpy(u, p, 4);
            out[i] = {float(u[0]) / 65535.0f, float(u[1]) / 65535.0f};
        }
    }
    return out;
}

std::vector<uint32_t> indices(const Elements& e) {
    std::vector<uint32_t> out(e.count);
    for (size_t i = 0; i < e.count; ++i) {
        const uint8_t* p = e.base + i * e.stride;
        if (e.component == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) {
            out[i] = p[0];
        } else if (e.component == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
            uint16_t u;
            std::memcpy(&u, p, 2);
            out[i] = u;
        } else {
            std::memcpy(&out[i], p, 4);
        }
    }
    return out;
}

// The picture of texture `index`: none for a missing texture or image, or
// an image without a picture (see gltf::Document::pictures).
gltf::Picture picture_of(const Doc& doc, int index) {
    if (index < 0 || size_t(index) >= doc.textures.size()) return nullptr;
    const int source = doc.textures[size_t(index)].source;
    if (source < 0 || size_t(source) >= doc.pictures.size()) return nullptr;
    return doc.pictures[size_t(source)];
}

material::TexRef texture(std::string_view key, uint32_t index, std::string_view suffix,
                         const codec::Image& img) {
    return {texture_name(key, index, suffix), std::make_shared<const codec::Image>(material::fit4(img)),
            false};
}

// note: a picture that fit4 keeps as it is is shared, not copied: a model
// whose parts all show one picture holds it once.
material::TexRef texture(std::string_view key, uint32_t index, std::string_view suffix,
                         const gltf::Picture& img) {
    if (img->width >= 4 && img->height >= 4 && img->width % 4 == 0 && img->height % 4 == 0)
        return {texture_name(key, index, suffix), img, false};
    return texture(key, index, suffix, *img);
}

material::Mat material_of(std::string_view key, uint32_t index, const Doc& doc, const tinygltf::Material* m) {
    std::array<float, 4> f{1, 1, 1, 1};
    if (m && m->pbrMetallicRoughness.baseColorFactor.size() == 4)
        for (size_t i = 0; i < 4; ++i) f[i] = f32(m->pbrMetallicRoughness.baseColorFactor[i]);
    material::Mat::Simple s;
    // Both MASK and BLEND turn the alpha test on; a primitive without a material has it off.
    s.alpha_test = m && m->alphaMode != "OPAQUE";

    const gltf::Picture base = m ? picture_of(doc, m->pbrMetallicRoughness.baseColorTexture.index) : nullptr;
    if (!base) {
        // The factor is linear, so the power 1/2.2 encodes it for display: 0.5 becomes about 0.73.
        // Alpha is fixed at 1.
        const float e = 1.0f / 2.2f;
        s.diffuse = material::TexRef::solid({std::pow(f[0], e), std::pow(f[1], e), std::pow(f[2], e), 1.0f});
    } else if (f != std::array<float, 4>{1, 1, 1, 1}) {
        // Works on a copy because other parts may share the document's picture. Pixels are four
        // bytes each, so i % 4 pairs a byte with its factor: a red of 200 at 0.5 becomes 100.
        codec::Image tinted = *base;
        for (size_t i = 0; i < tinted.px.size(); ++i)
            tinted.px[i] = num::nint<uint8_t>(float(tinted.px[i]) * f[i % 4]);
        s.diffuse = texture(key, index, "", tinted);
    } else {
        s.diffuse = texture(key, index, "", base);
    }

    if (const gltf::Picture nm = m ? picture_of(doc, m->normalTexture.index) : nullptr) {
        // Copied for the same reason. Green is the second byte of each pixel, hence the start at 1
        // and the steps of 4; a value of 200 becomes 55.
        codec::Image flipped = *nm;
        for (size_t i = 1; i < flipped.px.size(); i += 4) flipped.px[i] = uint8_t(255 - flipped.px[i]);
        s.normal = texture(key, index, "_nm", flipped);
    }
    return {s};
}

// The file stem of a key read as a path: its last component without the
// final extension (a leading dot starts no extension); none when the path
// has no last component ("", "/", "a/..").
std::optional<std::string_view> file_stem(std::string_view key) {
    std::string_view last;
    bool parent = false;
    size_t at = 0;
    while (at <= key.size()) {
        const size_t end = std::min(key.find('/', at), key.size());
        const std::string_view c = key.substr(at, end - at);
        // Skipping empty and "." components makes "cars/van.glb/" and "cars/van.glb/." both end in
        // "van.glb"; a last ".." is remembered because it names no file.
        if (!c.empty() && c != ".") last = c, parent = c == "..";
        at = end + 1;
    }
    if (last.empty() || parent) return std::nullopt;
    // "a.tar.gz" gives "a.tar", and ".hidden" stays whole.
    const size_t dot = last.rfind('.');
    if (dot == last.npos || dot == 0) return last;
    return last.substr(0, dot);
}

}  // namespace

// A key without a stem is used whole. The hash covers the entire key, to tell "a/car.glb" and
// "b/car.glb" apart although both have the stem "car".
std::string texture_name(std::string_view key, uint32_t index, std::string_view suffix) {
    const std::string stem = export_::track::track_id(file_stem(key).value_or(key));
    hash::SipHasher h(1, 3, 0, 0);
    h.update({reinterpret_cast<const uint8_t*>(key.data()), key.size()});
    const uint8_t end = 0xff;
    h.update({&end, 1});
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", unsigned(h.finish() & 0xffffffffu));
    return stem + "_" + hex + "_" + std::to_string(index) + std::string(suffix);
}

std::optional<Part> read_primitive(std::string_view key, uint32_t index, const tinygltf::Primitive& primitive,
                                   const Mat4& world, const gltf::Document& doc) {
    if (primitive.mode != TINYGLTF_MODE_TRIANGLES) return std::nullopt;
    const tinygltf::Material* mat = nullptr;
    if (primitive.material >= 0) {
        if (size_t(primitive.material) >= doc.materials.size()) return std::nullopt;
        mat = &doc.materials[size_t(primitive.material)];
    }

    const int pos_at = attribute(primitive, "POSITION");
    if (pos_at < 0) return std::nullopt;
    const Elements pe = elements(doc, pos_at, TINYGLTF_TYPE_VEC3, {TINYGLTF_COMPONENT_TYPE_FLOAT});
    if (pe.status != Status::ok) return std::nullopt;
    std::vector<Vec3> pos = vec3s(pe);
    // Later lists are held to this count: normals and UVs must reach it and each index must lie
    // below it, so the loops further down need no bounds checks.
    const size_t n = pos.size();

    std::vector<Vec3> normals;
    if (const int at = attribute(primitive, "NORMAL"); at >= 0) {
        const Elements e = elements(doc, at, TINYGLTF_TYPE_VEC3, {TINYGLTF_COMPONENT_TYPE_FLOAT});
        // A normal list of another element kind is ignored and leaves `normals` empty, which
        // selects flat shading below.
        if (e.status == Status::malformed || (e.status == Status::ok && e.count < n)) return std::nullopt;
        if (e.status == Status::ok) normals = vec3s(e);
    }
    std::vector<std::array<float, 2>> uv;
    if (const int at = attribute(primitive, "TEXCOORD_0"); at >= 0) {
        const Elements e = elements(doc, at, TINYGLTF_TYPE_VEC2,
                                    {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                     TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT});
        if (e.status == Status::malformed || (e.status == Status::ok && e.count < n)) return std::nullopt;
        if (e.status == Status::ok) uv = uvs(e);
    }
    std::vector<uint32_t> idx;
    if (primitive.indices >= 0) {
        const Elements e =
            elements(doc, primitive.indices, TINYGLTF_TYPE_SCALAR,
                     {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                      TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT});
        if (e.status != Status::ok) return std::nullopt;
        idx = indices(e);
        // Runs before trailing indices are cut, so a bad one among them still rejects the
        // primitive.
        for (uint32_t i : idx)
            if (i >= n) return std::nullopt;
    } else {
        idx.resize(n);
        for (size_t i = 0; i < n; ++i) idx[i] = uint32_t(i);
    }
    idx.resize(idx.size() / 3 * 3);  // whole triangles only

    // Positions into the model frame, normals through the inverse transpose.
    const Vec3 a = col(world, 0), b = col(world, 1), c = col(world, 2), t = col(world, 3);
    for (Vec3& p : pos) p = a * p.x + b * p.y + c * p.z + t;
    const float det = num::dot(a, num::cross(b, c));
    // These are the columns of the inverse transpose, which keeps normals perpendicular under
    // uneven scale. With x scaled by 2, det is 2 and n0 is (1, 0, 0) / 2 = (0.5, 0, 0).
    const Vec3 n0 = num::cross(b, c) / det, n1 = num::cross(c, a) / det, n2 = num::cross(a, b) / det;
    // A mirroring transform turns triangles inside out; swapping two corners restores the facing.
    // It must come before the flat normals below, which follow the corner order.
    if (det < 0)
        for (size_t i = 0; i < idx.size(); i += 3) std::swap(idx[i + 1], idx[i + 2]);

    auto uv_of = [&](size_t i) -> std::array<float, 2> {
        return uv.empty() ? std::array<float, 2>{pos[i].x, pos[i].z} : uv[i];
    };
    const Vec3 up{0, 1, 0};
    mesh::Mesh m;
    if (!normals.empty()) {
        m.vertices.resize(n);
        for (size_t i = 0; i < n; ++i) {
            mesh::Vertex& v = m.vertices[i];
            v.pos = pos[i];
            const Vec3 nn = num::normalize_or_zero(n0 * normals[i].x + n1 * normals[i].y + n2 * normals[i].z);
            v.normal = nn == Vec3{} ? up : nn;
            const auto u = uv_of(i);
            v.uv[0] = u[0], v.uv[1] = u[1];
            v.tangent = {1, 0, 0};
        }
        m.indices = std::move(idx);
    } else {
        // Each corner gets its own vertex because neighbouring triangles need different normals: a
        // quad of 4 positions and 6 indices makes 6 vertices.
        m.vertices.reserve(idx.size());
        m.indices.reserve(idx.size());
        for (size_t i = 0; i < idx.size(); i += 3) {
            const Vec3 p0 = pos[idx[i]], p1 = pos[idx[i + 1]], p2 = pos[idx[i + 2]];
            // Uses transformed positions and corrected winding, so it needs no inverse transpose;
            // a triangle without area gets the upward normal.
            const Vec3 fn = num::normalize_or_zero(num::cross(p1 - p0, p2 - p0));
            for (int k = 0; k < 3; ++k) {
                const size_t j = idx[i + size_t(k)];
                mesh::Vertex v;
                v.pos = pos[j];
                v.normal = fn == Vec3{} ? up : fn;
                const auto u = uv_of(j);
                v.uv[0] = u[0], v.uv[1] = u[1];
                v.tangent = {1, 0, 0};
                m.indices.push_back(uint32_t(m.vertices.size()));
                m.vertices.push_back(v);
            }
        }
    }

    // The number in the fallback name is the material's index in the document, not the part's:
    // unnamed material 3 gives "mat3".
    std::string name =
        mat && !mat->name.empty() ? mat->name : "mat" + std::to_string(mat ? primitive.material : 0);
    return Part{std::move(name), std::move(m), material_of(key, index, doc, mat)};
}

Result<Model> build_model(std::string_view key, const gltf::Document& doc) {
    const std::string k(key);
    if (doc.scenes.empty()) return err("Could not load model " + k + ": no scene");
    const bool has_default = doc.defaultScene >= 0 && size_t(doc.defaultScene) < doc.scenes.size();
    const tinygltf::Scene& scene = doc.scenes[has_default ? size_t(doc.defaultScene) : 0];

    Model model;
    // note: parts share the document's pictures where they can; the
    // textures made anew for each part are bounded together.
    std::set<const codec::Image*> held;
    uint64_t texels = 0;
    // Counts an image the first time its address is seen, so a shared picture weighs once;
    // references without an image add nothing. Widening before the product keeps large sizes from
    // overflowing.
    auto hold = [&](const material::TexRef& t) {
        if (t.image && held.insert(t.image.get()).second)
            texels += uint64_t(t.image->width) * t.image->height;
    };
    // An explicit stack lets deeply nested nodes cost heap memory instead of call depth. Each
    // entry carries its parent's transform to the model frame.
    std::vector<std::pair<size_t, Mat4>> stack;
    // note: glTF nodes form trees; a file whose nodes loop or share children
    // visits each node once.
    std::vector<bool> seen(doc.nodes.size());
    for (int root : scene.nodes)
        if (root >= 0 && size_t(root) < doc.nodes.size()) stack.push_back({size_t(root), kIdentity});
    while (!stack.empty()) {
        const auto [at, parent] = stack.back();
        stack.pop_back();
        // A node can be waiting more than once, so the check sits at the pop; the first visit
        // decides which parent's transform applies.
        if (seen[at]) continue;
        seen[at] = true;
        const tinygltf::Node& node = doc.nodes[at];
        const Mat4 world = mul(parent, node_transform(node));
        // Children go on the stack before this node's primitives are read, but come off later, so
        // the node's own parts come first.
        for (int child : node.children)
            if (child >= 0 && size_t(child) < doc.nodes.size()) stack.push_back({size_t(child), world});
        // Nodes without a mesh still pass their transform on, since their children are already on
        // the stack.
        if (node.mesh < 0 || size_t(node.mesh) >= doc.meshes.size()) continue;
        // The index is the number of parts kept so far, so a primitive left out makes no gap in
        // the numbering.
        for (const tinygltf::Primitive& p : doc.meshes[size_t(node.mesh)].primitives)
            if (auto part = read_primitive(key, uint32_t(model.parts.size()), p, world, doc)) {
                // `material_of` builds the Simple form in each case, so this get cannot throw.
                const auto& simple = std::get<material::Mat::Simple>(part->mat.form);
                hold(simple.diffuse);
                if (simple.normal) hold(*simple.normal);
                // Checked after each part to stop before more textures are made; a total equal to
                // the limit passes.
                if (texels > gltf::kMaxModelPixels)
                    return err("Could not load model " + k + ": its textures pass " +
                               std::to_string(gltf::kMaxModelPixels) + " pixels");
                model.parts.push_back(std::move(*part));
            }
    }
    if (model.parts.empty()) return err("Could not load model " + k + ": it has no triangle meshes");
    model.notes = doc.notes;
    return model;
}

}  // namespace props
