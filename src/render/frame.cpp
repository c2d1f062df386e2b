// Frame decisions of the viewport.
#include "render/frame.hpp"

#include "render/uniforms.hpp"

#include <algorithm>
#include <limits>

namespace render {

// Compares what the renderer holds with what the scene and the test drive offer, and returns the
// answers as plain values without touching the GPU. plan turns generation numbers into steps,
// keep_names lists the textures that must survive the eviction those steps may call for, and
// visible and sort_far_to_near serve the draw walk. No state is kept here, so the caller has to
// store the new generations once it has acted on a plan, or the same uploads come up again on the
// next frame.
bool drawable(const mesh::Mesh& m) {
    // all_of is true for an empty range, so a mesh without indices has to be turned away first.
    if (m.indices.empty()) return false;
    const uint64_t n = m.vertices.size();
    return std::all_of(m.indices.begin(), m.indices.end(), [n](uint32_t i) { return i < n; });
}

Vec3 centre(const mesh::Mesh& m) {
    if (m.vertices.empty()) return {};
    constexpr float kMax = std::numeric_limits<float>::max();
    Vec3 lo{kMax, kMax, kMax}, hi{-kMax, -kMax, -kMax};
    for (const mesh::Vertex& v : m.vertices) {
        lo = {std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y), std::min(lo.z, v.pos.z)};
        hi = {std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y), std::max(hi.z, v.pos.z)};
    }
    // The middle depends on the extremes alone: x values of -2, 5 and 6 give 2, however the
    // vertices are spread.
    return (lo + hi) / 2;
}

bool visible(const Lod& lod, Vec3 c, Vec3 eye) {
    if (!lod) return true;
    const float d = num::distance(eye, c);
    // The half-open range lets two levels share a limit: with 0 to 50 and 50 to 200, a mesh at
    // exactly 50 shows only in the second.
    return lod->first <= d && d < lod->second;
}

Step layer_step(std::optional<uint64_t> held, const std::optional<Layer>& layer) {
    // An empty `held` equals no generation, so a layer met for the first time is uploaded even if
    // its generation is 0.
    if (layer) return held == layer->gen ? Step::Keep : Step::Upload;
    return held ? Step::Drop : Step::Nothing;
}

Plan plan(const Held& held, const Scene& scene, const DriveFrame* drive) {
    Plan p;
    p.upload_static = held.meshes_gen != scene.meshes_gen;
    p.terrain = layer_step(held.terrain, scene.terrain);
    p.trees = layer_step(held.trees, scene.trees);
    if (drive) {
        p.car = held.car == drive->generation ? Step::Keep : Step::Upload;
    } else {
        p.car = held.car ? Step::Drop : Step::Nothing;
    }
    p.prune = p.upload_static || p.terrain == Step::Upload || p.trees == Step::Upload ||
              p.car == Step::Upload || p.car == Step::Drop;
    return p;
}

namespace {

void add_names(std::unordered_set<std::string>& names, const MeshList& list) {
    if (!list) return;
    for (const SceneMesh& m : *list) {
        for (const material::TexRef* t : texture_slots(m.mat)) {
            if (t) names.insert(t->name);
        }
    }
}

}  // namespace

std::unordered_set<std::string> keep_names(const Scene& scene, const DriveFrame* drive) {
    std::unordered_set<std::string> names{"__white"};
    add_names(names, scene.meshes);
    if (scene.terrain) add_names(names, scene.terrain->meshes);
    if (scene.trees) add_names(names, scene.trees->meshes);
    if (drive) add_names(names, drive->meshes);
    return names;
}

void sort_far_to_near(std::vector<BlendedDraw>& draws) {
    std::stable_sort(draws.begin(), draws.end(), [](const BlendedDraw& a, const BlendedDraw& b) {
        // The swapped arguments turn the ascending order into a descending one, so 30 comes before
        // 10.
        return num::total_less(b.distance, a.distance);
    });
}

}  // namespace render
