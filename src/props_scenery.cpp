// Placed props: model parts moved to their poses and merged into scenery
// meshes, keep-out circles, and the built-in kinds.
#include "props.hpp"

#include "images.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace props {

const std::array<Kind, 18> CATALOGUE = {{
    {"gen/grandstand", "Grandstand (40 m)", true},
    {"gen/grandstand_small", "Grandstand (20 m)", true},
    {"gen/pit_building", "Pit building (8 garages)", true},
    {"gen/tyre_stack", "Tyre stack", true},
    {"gen/marshal_post", "Marshal post", true},
    {"gen/crowd", "Standing crowd (12 m)", false},
    {"gen/billboard", "Billboard (6 × 3 m)", true},
    {"gen/floodlight", "Floodlight tower (22 m)", true},
    {"gen/lamp", "Trackside lamp (9 m)", true},
    {"gen/banner_bridge", "Banner bridge (over the road)", true},
    {"gen/banner_tyres", "Tyre-wall banner", false},
    {"gen/banner_fence", "Fence banner", false},
    {"zindle/barrierWall", "Barrier wall", true},
    {"zindle/barrierRed", "Barrier (red)", true},
    {"zindle/billboard", "Billboard", true},
    {"zindle/grandStand", "Grandstand", true},
    {"zindle/pylon", "Cone", false},
    {"zindle/tent", "Tent", false},
}};

bool builtin_solid(std::string_view key) {
    for (const Kind& k : CATALOGUE)
        if (k.key == key) return k.solid;
    return false;
}

namespace {

// A pose as a rotation matrix (columns) with the scale and translation.
struct Pose {
    Vec3 r0, r1, r2;  // rotation columns
    Vec3 s, t;
    bool mirrored;
};

Pose pose_of(const doc::Prop& p) {
    const Quat q = p.rot;
    const float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
    const float xx = q.x * x2, xy = q.x * y2, xz = q.x * z2, yy = q.y * y2, yz = q.y * z2, zz = q.z * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    return {{1 - (yy + zz), xy + wz, xz - wy},
            {xy - wz, 1 - (xx + zz), yz + wx},
            {xz + wy, yz - wx, 1 - (xx + yy)},
            p.scale,
            p.pos,
            // note: an odd number of mirrored axes turns triangles inside out.
            p.scale.x * p.scale.y * p.scale.z < 0};
}

Vec3 rotate(const Pose& m, Vec3 v) {
    return m.r0 * v.x + m.r1 * v.y + m.r2 * v.z;
}

Vec3 place_point(const Pose& pose, Vec3 p) {
    return rotate(pose, {p.x * pose.s.x, p.y * pose.s.y, p.z * pose.s.z}) + pose.t;
}

// Appends `src` moved to `pose` onto `dst`, indices offset by dst's vertices.
void place_into(mesh::Mesh& dst, const mesh::Mesh& src, const Pose& pose) {
    const uint32_t base = uint32_t(dst.vertices.size());
    dst.vertices.reserve(dst.vertices.size() + src.vertices.size());
    for (const mesh::Vertex& v : src.vertices) {
        mesh::Vertex o;
        o.pos = place_point(pose, v.pos);
        const Vec3 n = num::normalize_or_zero(
            rotate(pose, {v.normal.x / pose.s.x, v.normal.y / pose.s.y, v.normal.z / pose.s.z}));
        o.normal = n == Vec3{} ? Vec3{0, 1, 0} : n;
        o.uv[0] = v.uv[0], o.uv[1] = v.uv[1];
        o.tangent = rotate(pose, v.tangent);
        dst.vertices.push_back(o);
    }
    const size_t first = dst.indices.size();
    dst.indices.reserve(first + src.indices.size());
    for (const uint32_t i : src.indices) dst.indices.push_back(base + i);
    if (pose.mirrored)
        for (size_t i = first; i + 3 <= dst.indices.size(); i += 3)
            std::swap(dst.indices[i + 1], dst.indices[i + 2]);
}

struct MergeKey {
    std::string_view model;
    uint32_t part;
    bool solid;
    std::optional<std::string_view> image;
    bool operator==(const MergeKey&) const = default;
};

struct MergeKeyHash {
    size_t operator()(const MergeKey& k) const {
        size_t h = std::hash<std::string_view>()(k.model);
        h = h * 31 + k.part * 2 + k.solid;
        if (k.image) h ^= std::hash<std::string_view>()(*k.image) * 0x9e3779b97f4a7c15ull;
        return h;
    }
};

uint64_t vertex_count(const Model& m) {
    uint64_t n = 0;
    for (const Part& part : m.parts) n += part.mesh.vertices.size();
    return n;
}

}  // namespace

std::optional<std::string> too_many(Library& library, std::span<const doc::Prop> props,
                                    uint64_t max_vertices) {
    uint64_t total = 0;
    for (const doc::Prop& prop : props)
        if (const auto model = library.get(prop.model)) total += vertex_count(**model);
    if (total <= max_vertices) return std::nullopt;
    return "The " + std::to_string(props.size()) + " props make " + std::to_string(total) +
           " vertices, more than " + std::to_string(max_vertices) +
           " can be built: place fewer or simpler props.";
}

mesh::Mesh placed(const mesh::Mesh& mesh, const doc::Prop& pose) {
    mesh::Mesh out;
    place_into(out, mesh, pose_of(pose));
    return out;
}

namespace {

// What the placed props merge into before anything is placed: the scenery
// meshes without vertices, and where each placement's parts go.
struct Merged {
    struct Placement {
        const doc::Prop* prop;
        ModelPtr model;
        std::vector<uint32_t> slots;  // per part: index into `meshes`
    };
    std::vector<SceneryMesh> meshes;
    std::vector<std::pair<size_t, size_t>> sizes;  // per scenery mesh: vertices, indices
    std::vector<Placement> placements;
};

// `materials` off gives face parts their model's material, not the image's.
Merged merge(Library& library, std::span<const doc::Prop> props, std::span<const doc::PackedImage> images,
             uint64_t max_vertices, bool materials) {
    Merged out;
    out.placements.reserve(props.size());
    // note: keys refer to the props' own texts, which outlive the map.
    std::unordered_map<MergeKey, uint32_t, MergeKeyHash> where;
    uint64_t total = 0;
    for (const doc::Prop& prop : props) {
        auto model = library.get(prop.model);
        if (!model) continue;
        const Model& m = **model;
        // note: bounded before anything is placed, so that no document can
        // make the editor, the drive or the export run out of memory.
        total += vertex_count(m);
        if (total > max_vertices) break;
        std::vector<uint32_t> slot(m.parts.size());
        for (uint32_t i = 0; i < m.parts.size(); ++i) {
            const Part& part = m.parts[i];
            const bool face = part.name == "face";
            std::optional<std::string_view> image;
            if (face && prop.image) image = *prop.image;
            const MergeKey key{prop.model, i, prop.solid, image};
            auto [it, fresh] = where.try_emplace(key, uint32_t(out.meshes.size()));
            if (fresh) {
                out.meshes.push_back({prop.model,
                                      i,
                                      prop.solid,
                                      face && materials ? images::face_mat(images, image) : part.mat,
                                      {}});
                out.sizes.push_back({0, 0});
            }
            slot[i] = it->second;
            out.sizes[it->second].first += part.mesh.vertices.size();
            out.sizes[it->second].second += part.mesh.indices.size();
        }
        out.placements.push_back({&prop, std::move(*model), std::move(slot)});
    }
    return out;
}

}  // namespace

std::vector<SceneryMesh> scenery_meshes(Library& library, std::span<const doc::Prop> props,
                                        std::span<const doc::PackedImage> images, uint64_t max_vertices) {
    if (props.empty()) return {};
    // First the merge keys and the size of each merged mesh, then the
    // vertices straight into meshes of that size.
    Merged merged = merge(library, props, images, max_vertices, true);
    std::vector<SceneryMesh>& out = merged.meshes;
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].mesh.vertices.reserve(merged.sizes[i].first);
        out[i].mesh.indices.reserve(merged.sizes[i].second);
    }
    for (const Merged::Placement& p : merged.placements) {
        const Pose pose = pose_of(*p.prop);
        const Model& m = *p.model;
        for (size_t i = 0; i < m.parts.size(); ++i) place_into(out[p.slots[i]].mesh, m.parts[i].mesh, pose);
    }
    return std::move(out);
}

std::vector<std::vector<Vec3>> scenery_samples(Library& library, std::span<const doc::Prop> props,
                                               size_t per) {
    if (props.empty()) return {};
    const Merged merged = merge(library, props, {}, kMaxPlacedVertices, false);
    std::vector<std::vector<Vec3>> out(merged.meshes.size());
    std::vector<size_t> step(out.size()), at(out.size());  // at: vertices placed so far
    for (size_t i = 0; i < out.size(); ++i)
        step[i] = std::max<size_t>(per ? merged.sizes[i].first / per : 0, 1);
    for (const Merged::Placement& p : merged.placements) {
        const Pose pose = pose_of(*p.prop);
        const Model& m = *p.model;
        for (size_t i = 0; i < m.parts.size(); ++i) {
            const size_t g = p.slots[i], n = m.parts[i].mesh.vertices.size();
            // The first vertex of this part that falls on the mesh's stride.
            for (size_t j = (step[g] - at[g] % step[g]) % step[g]; j < n; j += step[g])
                out[g].push_back(place_point(pose, m.parts[i].mesh.vertices[j].pos));
            at[g] += n;
        }
    }
    return out;
}

std::vector<KeepOut> footprints(Library& library, std::span<const doc::Prop> props) {
    std::vector<KeepOut> out;
    for (const doc::Prop& prop : props) {
        const auto model = library.get(prop.model);
        if (!model) continue;
        float r = 0;
        for (const Part& part : (*model)->parts)
            for (const mesh::Vertex& v : part.mesh.vertices) {
                const float d = std::sqrt(v.pos.x * v.pos.x + v.pos.z * v.pos.z);
                if (d > r) r = d;  // note: NaN never compares greater, so it is ignored
            }
        const float s = std::max(std::fabs(prop.scale.x), std::fabs(prop.scale.z));
        out.push_back({{prop.pos.x, prop.pos.z}, r * s});
    }
    return out;
}

bool takes_image(Library& library, std::string_view key) {
    const auto model = library.get(key);
    if (!model) return false;
    for (const Part& part : (*model)->parts)
        if (part.name == "face") return true;
    return false;
}

}  // namespace props
