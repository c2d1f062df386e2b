#pragma once
// What the viewport shows: meshes with their material and finish, gathered in
// one immutable scene value that the application replaces whole after every
// edit and the renderer uploads from by generation.
#include "material.hpp"
#include "mesh.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace render {

// One mesh to draw, world space (the drive car's meshes are in car space).
struct SceneMesh {
    mesh::Mesh mesh;
    material::Mat mat;
    // Drawn only when near <= distance from the eye to the mesh centre < far.
    std::optional<std::pair<float, float>> lod;
    float gloss = 0;      // 0..1, 0 = no reflection or highlight
    float metalness = 0;  // 0..1
    float opacity = 1;    // below 1 the mesh is drawn in the blended pass
    bool grid = false;    // the ground grid may be drawn on this mesh
    bool operator==(const SceneMesh&) const = default;
};

using MeshList = std::shared_ptr<const std::vector<SceneMesh>>;

// A separately published list of meshes and its generation.
struct Layer {
    MeshList meshes;
    uint64_t gen = 0;
};

// Shared immutably and replaced whole: the static list and the two layers
// change independently, each with its own generation, so the renderer
// re-uploads only what changed.
struct Scene {
    MeshList meshes = std::make_shared<const std::vector<SceneMesh>>();
    uint64_t meshes_gen = 0;  // the first published scene has 1
    std::optional<Layer> terrain;
    std::optional<Layer> trees;  // one mesh per forest tile
};

}  // namespace render
