// Uniform values of frames and meshes.
#include "render/uniforms.hpp"

#include <variant>

namespace render {

// Packs frame and material settings into the shader's float vectors, with switches stored as 1 or
// 0. A mesh's uniform and its texture slots branch on the same material form, and must agree: the
// mode tells whether slot 1 is a normal map or a mask.
Globals globals(const Mat4& view_proj, Vec3 eye, bool grid) {
    Globals g;
    g.view_proj = view_proj;
    g.light_dir = kLightDir;
    g.eye = {eye.x, eye.y, eye.z, 1};
    g.fog = kFog;
    g.sky = kSky;
    // Must follow the copy of kSky, which would reset the switch to 0.
    g.sky[3] = grid ? 1.0f : 0.0f;
    return g;
}

MeshUniform mesh_uniform(const SceneMesh& m) {
    MeshUniform u;
    u.color = {1, 1, 1, 1};
    const float grid = m.grid ? 1.0f : 0.0f;
    if (const auto* s = std::get_if<material::Mat::Simple>(&m.mat.form)) {
        u.params = {float(Mode::Texture), s->alpha_test ? 1.0f : 0.0f, grid, s->normal ? 1.0f : 0.0f};
        u.mult = {1, 1, 1, 1};
    } else {
        // std::get throws if the form holds neither alternative.
        const auto& ml = std::get<material::Mat::Multilayer>(m.mat.form);
        u.params = {float(Mode::Multilayer), 0, grid, 0};
        u.mult = {ml.mult[0], ml.mult[1], ml.mult[2], ml.mult[3]};
    }
    u.finish = {m.gloss, m.metalness, m.opacity, m.opacity < 1 ? 1.0f : 0.0f};
    return u;
}

// The pointers refer into `mat`, so they are valid only while it lives unchanged.
std::array<const material::TexRef*, 6> texture_slots(const material::Mat& mat) {
    if (const auto* s = std::get_if<material::Mat::Simple>(&mat.form)) {
        return {&s->diffuse, s->normal ? &*s->normal : nullptr, nullptr, nullptr, nullptr, nullptr};
    }
    const auto& ml = std::get<material::Mat::Multilayer>(mat.form);
    return {&ml.base, &ml.mask, &ml.details[0], &ml.details[1], &ml.details[2], &ml.details[3]};
}

}  // namespace render
