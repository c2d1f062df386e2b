// Car visual: the car model's draw parts as render meshes with their roles.
#include "drive/car_visual.hpp"

#include "drive/car_model.hpp"

#include <algorithm>
#include <limits>
#include <memory>

namespace drive {

// Turns a read car model into render data. The load measures the body's vertices before it moves
// each part's mesh and material into the shared list, since the moves take those vertices away.
// Each push into the mesh list is paired with one into the roles, so an index stays valid for
// both. The identity is drawn once the read has succeeded.
std::atomic<uint64_t> NEXT{1};

namespace {

render::SceneMesh scene_mesh(car_model::DrawPart&& p) {
    return {std::move(p.mesh), std::move(p.mat), std::nullopt, p.gloss, p.metalness, p.opacity, false};
}

}  // namespace

Result<CarVisual> CarVisual::load(const std::optional<std::filesystem::path>& path) {
    auto read = car_model::load(path);
    if (!read) return err(read.error());
    car_model::Model& model = *read;

    constexpr float inf = std::numeric_limits<float>::infinity();
    Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    auto grow = [&](Vec3 p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    };
    for (const car_model::DrawPart& p : model.body)
        for (const mesh::Vertex& v : p.mesh.vertices) grow(v.pos);
    // With no vertex taken, lo.x is still +infinity and hi.x -infinity, so the comparison fails; a
    // flat body with equal ends passes.
    if (!(lo.x <= hi.x)) {
        // note: no body vertex at all: the box of the wheel centres grown by
        // the radius stands in, so the half extents stay finite.
        const float r = model.wheel_radius;
        for (const car_model::Wheel& w : model.wheels) {
            grow(w.centre - Vec3{r, r, r});
            grow(w.centre + Vec3{r, r, r});
        }
    }

    CarVisual v;
    auto meshes = std::make_shared<std::vector<render::SceneMesh>>();
    for (car_model::DrawPart& p : model.body) {
        meshes->push_back(scene_mesh(std::move(p)));
        v.roles.push_back(Role::body());
    }
    for (uint32_t slot = 0; slot < 4; ++slot) {
        car_model::Wheel& w = model.wheels[slot];
        for (car_model::DrawPart& p : w.spin) {
            meshes->push_back(scene_mesh(std::move(p)));
            v.roles.push_back(Role::wheel(slot, true));
        }
        for (car_model::DrawPart& p : w.fixed) {
            meshes->push_back(scene_mesh(std::move(p)));
            v.roles.push_back(Role::wheel(slot, false));
        }
        v.wheels[slot] = w.centre;
    }
    v.meshes = std::move(meshes);
    // fetch_add returns the value before the addition: the first car gets 1, and loads running at
    // once still get different numbers.
    v.id = NEXT.fetch_add(1, std::memory_order_seq_cst);
    v.wheel_radius = model.wheel_radius;
    // Just the size is kept: a body from z -2.1 to 2.3 gives 2.2, and its middle at 0.1 is
    // dropped.
    v.half_extents = (hi - lo) * 0.5f;
    v.eye = model.eye ? *model.eye + Vec3{0, 0.33f, -0.6f} : Vec3{0.36f, 0.95f, -0.2f};
    if (!path) v.credit = std::string(kBuiltinCredit);
    return v;
}

}  // namespace drive
