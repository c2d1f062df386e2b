#pragma once
// The two 128-byte uniform blocks the viewport shader reads (std140: one
// matrix and four 4-vectors each): per frame `Globals`, per mesh
// `MeshUniform`, and the values the renderer fills them with.
#include "material.hpp"
#include "render/matrix.hpp"
#include "render/scene.hpp"

#include <array>
#include <cstddef>

namespace render {

using Float4 = std::array<float, 4>;

struct Globals {
    Mat4 view_proj;      // world to clip space, depth 0..1
    Float4 light_dir{};  // unit direction towards the sun; w = 0
    Float4 eye{};        // camera position; w = 1
    Float4 fog{};        // rgb horizon colour, a = fog density per metre
    Float4 sky{};        // rgb sky colour, a = ground-grid switch (1 on, 0 off)
};

// Shader modes in params.x.
enum class Mode : int { Colour = 0, Texture = 1, Multilayer = 2, TyreMark = 3 };

struct MeshUniform {
    Mat4 model;       // mesh to world
    Float4 color{};   // base colour multiplier rgb and alpha
    Float4 params{};  // mode, alpha test, grid allowed, normal map present
    Float4 mult{};    // texture-coordinate multipliers of the four detail layers
    Float4 finish{};  // gloss, metalness, opacity, blended
};

static_assert(sizeof(Globals) == 128 && offsetof(Globals, light_dir) == 64 && offsetof(Globals, sky) == 112);
static_assert(sizeof(MeshUniform) == 128 && offsetof(MeshUniform, color) == 64 &&
              offsetof(MeshUniform, finish) == 112);

// Light, fog and sky of every frame.
constexpr Float4 kLightDir{0.28221628f, 0.94072086f, 0.18814418f, 0};  // (0.3, 1, 0.2) normalised
constexpr Float4 kFog{0.74f, 0.82f, 0.9f, 0.00018f};
constexpr Float4 kSky{0.42f, 0.6f, 0.85f, 0};

// The frame's globals: the camera's matrix and eye, the fixed light, fog and
// sky, and the grid switch in sky.a.
Globals globals(const Mat4& view_proj, Vec3 eye, bool grid);

// A scene mesh's uniform: identity model, white colour; mode 1 with alpha
// test and normal-map flags for a simple material, mode 2 with the layer
// tilings for a multilayer one; the finish from gloss, metalness and opacity
// (blended below 1).
MeshUniform mesh_uniform(const SceneMesh& m);

// The six texture slots t0..t5 of a material; null slots take the white
// texture. Simple: diffuse, normal map or null, then four nulls. Multilayer:
// base, mask, the four details.
std::array<const material::TexRef*, 6> texture_slots(const material::Mat& mat);

}  // namespace render
