#pragma once
// What one viewport frame decides before and while it draws, apart from the
// GPU: the test drive's per-frame additions, which meshes can be uploaded,
// which held lists to upload, keep or drop, which textures stay cached,
// which meshes are in view and the far-to-near order of blended ones.
#include "render/matrix.hpp"
#include "render/quad_ring.hpp"
#include "render/scene.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace render {

// What the test drive adds to one frame (made anew every frame).
struct DriveFrame {
    MeshList meshes = std::make_shared<const std::vector<SceneMesh>>();  // the car, in car space
    std::vector<Mat4> transforms;  // one model matrix per entry of `meshes`
    uint64_t generation = 0;       // identity of the car visual
    // The drive's skid-mark ring (none: no marks); the renderer copies what
    // was written since the last frame to the GPU.
    std::shared_ptr<SharedQuadRing> marks;
};

// Whether the mesh can be drawn: it has indices and every index names one of
// its vertices (the GPU checks no bounds, so any other mesh is skipped like
// an index-less one).
bool drawable(const mesh::Mesh& m);

// Middle of the bounding box of the vertex positions; (0, 0, 0) without
// vertices.
Vec3 centre(const mesh::Mesh& m);

using Lod = std::optional<std::pair<float, float>>;

// In view: no range, or near <= distance from the eye to the centre < far.
bool visible(const Lod& lod, Vec3 centre, Vec3 eye);

// What to do with a held list against the frame's value.
enum class Step : uint8_t { Nothing, Upload, Keep, Drop };

// The generations the renderer holds uploads for.
struct Held {
    uint64_t meshes_gen = 0;
    std::optional<uint64_t> terrain, trees, car;
};

struct Plan {
    bool upload_static = false;  // the static list's generation changed
    Step terrain = Step::Nothing;
    Step trees = Step::Nothing;
    Step car = Step::Nothing;
    bool prune = false;  // after any upload, or when car meshes were dropped
};

// Upload a layer that is new or whose generation changed, keep an equal
// one, drop a held one the scene no longer has.
Step layer_step(std::optional<uint64_t> held, const std::optional<Layer>& layer);

// The frame's steps: the static list by generation, each layer by
// layer_step, the car uploaded when none is held or its generation differs
// and dropped on a frame without a drive frame. Dropping a layer alone does
// not prune.
Plan plan(const Held& held, const Scene& scene, const DriveFrame* drive);

// Texture names the frame's meshes use (every mesh, drawable or not): the
// simple material's diffuse and normal map, all six of a multilayer one;
// and "__white", which fills every empty slot.
std::unordered_set<std::string> keep_names(const Scene& scene, const DriveFrame* drive);

// Calls fn(k, transform) for the k-th uploaded car mesh and its pose: the
// drawable meshes in order, paired with their own transforms, up to the
// shorter of the two lists.
template <class Fn>
void for_each_car_pose(const DriveFrame& frame, Fn&& fn) {
    if (!frame.meshes) return;
    const size_t n = std::min(frame.meshes->size(), frame.transforms.size());
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (drawable((*frame.meshes)[i].mesh)) fn(k++, frame.transforms[i]);
    }
}

// A visible blended mesh of the walk: its distance from the eye and where
// it is held.
struct BlendedDraw {
    float distance = 0;
    uint32_t list = 0;   // walk position of its list: terrain, trees, car, static
    uint32_t index = 0;  // within that list
};

// Sorts far to near in the total order of floats; equal distances keep
// their walk order.
void sort_far_to_near(std::vector<BlendedDraw>& draws);

}  // namespace render
