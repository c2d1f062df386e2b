// The furniture kit: merging meshes into pieces, faces and signs.
#include "dressing.hpp"
#include "furniture.hpp"

#include <cassert>
#include <string>

namespace furniture {

// Merges by linear search: a mesh joins the first piece with the same surface, name and material
// key, else it starts a new piece at the end. Pieces therefore keep the order of first use, which
// parts() relies on when it merges its kits kind by kind.
void Kit::add(std::optional<std::string_view> surface, std::string_view name, material::Mat mat,
              mesh::Mesh mesh) {
    if (mesh.indices.empty()) return;
    const std::string key = mat.key();
    for (section::Part& p : pieces) {
        // An absent surface matches only another absent one, so surfaced and plain geometry stay
        // apart even under one name and material.
        const bool same_surface =
            p.surface.has_value() == surface.has_value() && (!surface || *p.surface == *surface);
        if (same_surface && p.name == name && p.mat.key() == key) {
            p.mesh.append(std::move(mesh));
            return;
        }
    }
    pieces.push_back({std::move(mesh), std::move(mat), std::string(name),
                      surface ? std::optional<std::string>(std::string(*surface)) : std::nullopt});
}

void Kit::face(std::string_view name, const material::TexRef& tex, Vec3 centre, Vec3 normal, float width,
               float height) {
    // right = up × normal, horizontal.
    Vec3 right = num::normalize_or_zero(Vec3{normal.z, 0, -normal.x});
    // note: a vertical normal has no horizontal right; keep the face finite.
    if (right == Vec3{}) right = {1, 0, 0};
    const Vec3 a = right * width / 2.0f;
    const Vec3 b{0, height / 2.0f, 0};
    // Bottom left, bottom right, top right, top left, in step with uv, whose v is 0 at the top
    // edge.
    const Vec3 corners[4] = {centre - a - b, centre + a - b, centre + a + b, centre - a + b};
    const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    mesh::Mesh m;
    dressing::quad(m, corners, normal, uv, right);
    add(std::nullopt, name, material::Mat{material::Mat::Simple{tex, std::nullopt, false}}, std::move(m));
}

void Kit::sign(std::string_view name, const material::TexRef& tex, Vec3 base, uint32_t posts, float dx,
               float dz, float width, float height, float lift) {
    assert(posts >= 1);
    Vec3 f = num::normalize_or_zero(Vec3{dx, 0, dz});
    if (f == Vec3{}) f = {0, 0, 1};
    const Vec3 s{f.z, 0, -f.x};  // up × f: the board's width direction

    for (uint32_t i = 0; i < posts; ++i) {
        // One post stands centred; two stand at -0.35 and +0.35 of the width, so ±0.56 m for a 1.6
        // m sign.
        const float m = posts == 1 ? 0.0f : (float(i) - 0.5f) * width * 0.7f;
        const Vec3 foot = base + s * m - f * 0.08f;
        mesh::Mesh post;
        // Stops below the plate's top: height 0.75 and lift 0.25 give a 0.925 m post under a 1.04
        // m top.
        dressing::post(post, foot, f, s, {0.07f, 0.07f, 0.9f * height + lift});
        add(std::nullopt, name, material::Mat::asset("metal"), std::move(post));
    }

    mesh::Mesh plate;
    dressing::post(plate, base + Vec3{0, lift, 0}, f, s, {0.04f, width + 0.04f, height + 0.04f});
    add(std::nullopt, name, material::Mat::asset("metal"), std::move(plate));

    // The picture sits 2.5 cm forward, more than half the plate's 4 cm depth.
    face(name, tex, base + Vec3{0, lift + height / 2.0f, 0} + f * 0.025f, f, width, height);
}

}  // namespace furniture
