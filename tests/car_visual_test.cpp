// Car visual: meshes and roles in slot order, identities, the eye, the
// half extents and the credit line of the built-in car.
#include "drive/car_visual.hpp"

#include "car_fixture.hpp"
#include "drive/car_model.hpp"

#include <gtest/gtest.h>

namespace {

using drive::CarVisual;
using drive::Role;

TEST(CarVisual, MeshesAndRolesInSlotOrder) {
    carfix::Scratch dir;
    carfix::Spec s;
    s.body_parts = 10;
    s.spin_parts = 3;
    for (auto& w : s.wheels) w.extras = {w.name + "BrakePad"};
    const auto v = CarVisual::load(dir.car(s));
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->meshes->size(), 26u);
    std::vector<Role> want(10, Role::body());
    for (uint32_t slot = 0; slot < 4; ++slot) {
        for (int k = 0; k < 3; ++k) want.push_back(Role::wheel(slot, true));
        want.push_back(Role::wheel(slot, false));
    }
    EXPECT_EQ(v->roles, want);
    // Finish and mesh come from the part; no view range, no ground grid.
    for (const render::SceneMesh& m : *v->meshes) {
        EXPECT_FALSE(m.lod);
        EXPECT_FALSE(m.grid);
        EXPECT_FALSE(m.mesh.empty());
    }
    EXPECT_EQ(v->wheels[0], (Vec3{0.75f, 0.25f, 1.25f}));
    EXPECT_EQ(v->wheels[3], (Vec3{-0.75f, 0.25f, -1.25f}));
    EXPECT_FLOAT_EQ(v->wheel_radius, 0.25f);
    // The body box is 1.8 × 1 × 4.4 m.
    EXPECT_NEAR(v->half_extents.x, 0.9f, 1e-6f);
    EXPECT_NEAR(v->half_extents.y, 0.5f, 1e-6f);
    EXPECT_NEAR(v->half_extents.z, 2.2f, 1e-6f);
    EXPECT_FALSE(v->credit);
}

TEST(CarVisual, IdentitiesAreConsecutiveAndFailuresDrawNone) {
    carfix::Scratch dir;
    const auto good = dir.car({});
    carfix::Spec broken;
    broken.wheels.pop_back();
    const auto bad = dir.car(broken, "bad.glb");
    const auto a = CarVisual::load(good);
    const auto failed = CarVisual::load(bad);
    const auto b = CarVisual::load(good);
    ASSERT_TRUE(a && b);
    EXPECT_GE(a->id, 1u);
    EXPECT_EQ(b->id, a->id + 1);
    ASSERT_FALSE(failed);
    // The model's message, unchanged.
    EXPECT_EQ(failed.error(), drive::car_model::load(bad).error());
}

TEST(CarVisual, Eye) {
    carfix::Scratch dir;
    carfix::Spec s;
    auto v = CarVisual::load(dir.car(s));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->eye, (Vec3{0.36f, 0.95f, -0.2f}));
    s.steering = Vec3{0.35f, 0.75f, 0.4f};
    v = CarVisual::load(dir.car(s));
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->eye.x, 0.35f, 1e-6f);
    EXPECT_NEAR(v->eye.y, 1.08f, 1e-6f);
    EXPECT_NEAR(v->eye.z, -0.2f, 1e-6f);
}

TEST(CarVisual, HalfExtentsOfACarWithoutBody) {
    // Every part belongs to a wheel: the wheel centres' box grown by the radius.
    carfix::Scratch dir;
    carfix::Spec s;
    s.body_parts = 0;
    const auto v = CarVisual::load(dir.car(s));
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE(std::all_of(v->roles.begin(), v->roles.end(),
                            [](const Role& r) { return r.kind == Role::Kind::Wheel; }));
    EXPECT_NEAR(v->half_extents.x, 1.0f, 1e-6f);
    EXPECT_NEAR(v->half_extents.y, 0.25f, 1e-6f);
    EXPECT_NEAR(v->half_extents.z, 1.5f, 1e-6f);
}

TEST(CarVisual, BuiltinCarCarriesTheCredit) {
    const auto v = CarVisual::load(std::nullopt);
    ASSERT_TRUE(v) << v.error();
    ASSERT_TRUE(v->credit);
    EXPECT_EQ(*v->credit, drive::kBuiltinCredit);
    EXPECT_EQ(v->roles.size(), v->meshes->size());
    // A car about 4.6 m long, 1.9 m wide and 1.2 m tall.
    EXPECT_NEAR(v->half_extents.x, 0.95f, 0.1f);
    EXPECT_NEAR(v->half_extents.y, 0.6f, 0.1f);
    EXPECT_NEAR(v->half_extents.z, 2.3f, 0.15f);
    EXPECT_NEAR(v->eye.y, 1.1f, 0.1f);
    for (uint32_t slot = 0; slot < 4; ++slot)
        EXPECT_EQ(std::count(v->roles.begin(), v->roles.end(), Role::wheel(slot, false)), 1);
}

}  // namespace
