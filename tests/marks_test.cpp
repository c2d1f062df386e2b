// Skid marks: strips per wheel, their quads and the ring's slots and clears.
#include "drive/marks.hpp"

#include "drive/physics.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using drive::marks::End;
using drive::marks::Marks;
using drive::physics::WheelState;
using Wheels = std::array<WheelState, 4>;
namespace phys = drive::physics;

// The wheels in these tests mostly move along z, so the strip's width lies along x.
constexpr Vec3 kAxis{1, 0, 0};

// Wheel 0 sliding with `slip` at (0, 0, z) on `surface`; the others rolling.
Wheels sliding(float z, float slip = 3, uint8_t surface = phys::kRoad) {
    Wheels w{};
    w[0].contact = Vec3{0, 0, z};
    w[0].slip = slip;
    w[0].surface = surface;
    // The other wheels touch the ground too, so contact alone must not be enough to leave a mark.
    for (size_t i = 1; i < 4; ++i) w[i].contact = Vec3{float(i), 0, 0};
    return w;
}

const render::QuadRing& ring(const Marks& m) {
    return m.ring->ring;
}

// The z of the two ends of each quad: the first and the last vertex.
std::vector<std::pair<float, float>> spans(const Marks& m) {
    // Vertices 0 and 1 are the older end of the quad and 2 and 3 the newer one. With a fixed axis
    // along x, both vertices of an end share the same z.
    std::vector<std::pair<float, float>> out;
    for (const render::Quad& q : ring(m).quads) out.push_back({q[0].pos.z, q[3].pos.z});
    return out;
}

TEST(Marks, StripsGrowByMinimumSegmentsAndRestart) {
    struct Case {
        const char* name;
        std::vector<float> zs;  // wheel 0's contact z per step; NaN: not sliding that step
        std::vector<std::pair<float, float>> quads;
    };
    const float kStop = std::numeric_limits<float>::quiet_NaN();
    // Each point is measured from the strip's end, not from the previous step. In the waiting case
    // the end stays at 0 while 0.2 and 0.29 are skipped, so 0.4 draws one quad from 0. A jump from
    // 0.5 to 2.6 is 2.1 m and starts a new strip.
    const Case kCases[] = {
        {"first point starts the strip", {0}, {}},
        {"0.5 m apart", {0, 0.5f, 1.0f}, {{0, 0.5f}, {0.5f, 1.0f}}},
        {"under 0.3 m waits at the strip end", {0, 0.2f, 0.29f, 0.4f}, {{0, 0.4f}}},
        {"stop and restart leaves no bridge", {0, 0.5f, kStop, 1.0f, 1.5f}, {{0, 0.5f}, {1.0f, 1.5f}}},
        {"a jump over 2 m restarts", {0, 0.5f, 2.6f, 3.0f}, {{0, 0.5f}, {2.6f, 3.0f}}},
        {"a jump of exactly 2 m draws", {0, 2.0f}, {{0, 2.0f}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // 64 slots are more than any case fills, so no quad is overwritten and written equals the
        // number held.
        Marks m(64);
        // NaN is only a signal and never becomes a position: the step is laid with slip 1, below
        // the 1.4 threshold, which ends the strip.
        for (const float z : c.zs) m.lay(std::isnan(z) ? sliding(0, 1) : sliding(z), kAxis);
        const auto got = spans(m);
        ASSERT_EQ(got.size(), c.quads.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].first, c.quads[i].first);
            EXPECT_FLOAT_EQ(got[i].second, c.quads[i].second);
        }
        EXPECT_EQ(ring(m).written, c.quads.size());
    }
}

TEST(Marks, QuadLayout) {
    Marks m(8);
    // Strength rises from 0 at slip 1.4 to 1 at slip 4, so this slip of 2.7 gives 0.5. The slip of
    // 9 in the next step is capped at 1.
    m.lay(sliding(0, 1.4f + 2.6f * 0.5f), kAxis);
    m.lay(sliding(1, 9), Vec3{0, 0, -1});
    ASSERT_EQ(ring(m).quads.size(), 1u);
    const render::Quad& q = ring(m).quads[0];
    const float lift = 0.012f;
    // Each end reaches 0.13 m to both sides along its own axis, in the order minus, plus, plus,
    // minus around the quad. The second axis points to -z, so vertex 2 is at 1 - 0.13.
    const Vec3 pos[4] = {{-0.13f, lift, 0}, {0.13f, lift, 0}, {0, lift, 1 - 0.13f}, {0, lift, 1 + 0.13f}};
    const float u[4] = {0, 1, 1, 0};
    const float strength[4] = {0.5f, 0.5f, 1, 1};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(q[k].pos.x, pos[k].x);
        EXPECT_FLOAT_EQ(q[k].pos.y, pos[k].y);
        EXPECT_FLOAT_EQ(q[k].pos.z, pos[k].z);
        EXPECT_EQ(q[k].normal, (Vec3{0, 1, 0}));
        EXPECT_EQ(q[k].tangent, (Vec3{1, 0, 0}));
        EXPECT_EQ(q[k].uv[0], u[k]);
        EXPECT_FLOAT_EQ(q[k].uv[1], strength[k]);
    }
    // Light sliding marks at the floor strength.
    EXPECT_FLOAT_EQ(drive::marks::quad(End{{}, kAxis, 0.2f}, End{{0, 0, 1}, kAxis, 0.2f})[0].uv[1], 0.2f);
    // Slip 1.41 would give only 0.01 / 2.6, about 0.004, so the strength is raised to 0.2 to stay
    // visible.
    Marks light(8);
    light.lay(sliding(0, 1.41f), kAxis);
    light.lay(sliding(1, 1.41f), kAxis);
    EXPECT_FLOAT_EQ(ring(light).quads.at(0)[0].uv[1], 0.2f);
}

TEST(Marks, OnlySlidingWheelsOnRoadAndKerbMark) {
    struct Case {
        const char* name;
        float slip;
        uint8_t surface;
        bool contact;
        bool marks;
    };
    const Case kCases[] = {
        {"road", 3, phys::kRoad, true, true},
        {"kerb", 3, phys::kKerb, true, true},
        {"grass", 3, phys::kGrass, true, false},
        {"sand", 3, phys::kSand, true, false},
        {"slip at 1.4", 1.4f, phys::kRoad, true, false},
        {"in the air", 3, phys::kRoad, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Marks m(8);
        // Two steps 1 m apart, because the first one only starts a strip and a quad needs both
        // ends.
        for (const float z : {0.0f, 1.0f}) {
            Wheels w = sliding(z, c.slip, c.surface);
            if (!c.contact) w[0].contact.reset();
            m.lay(w, kAxis);
        }
        EXPECT_EQ(ring(m).quads.size(), c.marks ? 1u : 0u);
        // A wheel that does not mark must not leave a strip end behind, or its next slide would be
        // joined to it.
        EXPECT_EQ(m.last[0].has_value(), c.marks);
        EXPECT_FALSE(m.last[1]);  // rolling wheels never mark
    }
}

TEST(Marks, RingWrapsAndClearRestartsAtSlotZero) {
    constexpr size_t kCap = 16384;
    Marks m(kCap);
    // Room for the whole ring is reserved at the start, so filling it does not reallocate during
    // driving.
    EXPECT_GE(ring(m).quads.capacity(), kCap);
    // kCap + 2 points make kCap + 1 quads, one more than fits. Each step of 0.5 m lies between the
    // 0.3 m minimum and the 2 m limit, so every point after the first adds a quad.
    for (size_t i = 0; i <= kCap + 1; ++i) m.lay(sliding(0.5f * float(i)), kAxis);
    EXPECT_EQ(ring(m).written, kCap + 1);
    ASSERT_EQ(ring(m).quads.size(), kCap);
    // Quad 16385 went to slot 0; slot 1 still holds the second.
    EXPECT_FLOAT_EQ(ring(m).quads[0][0].pos.z, 0.5f * float(kCap));
    EXPECT_FLOAT_EQ(ring(m).quads[1][0].pos.z, 0.5f);

    m.clear();
    EXPECT_TRUE(ring(m).quads.empty());
    EXPECT_EQ(ring(m).written, 0u);
    // written starts again from 0 and soon repeats earlier values, so this counter is what tells a
    // reader that the ring was cleared.
    EXPECT_EQ(ring(m).clears, 1u);
    EXPECT_FALSE(m.last[0]);
    m.lay(sliding(100), kAxis);
    m.lay(sliding(101), kAxis);  // no bridge from before the clear
    ASSERT_EQ(ring(m).quads.size(), 1u);
    EXPECT_FLOAT_EQ(ring(m).quads[0][0].pos.z, 100);
    EXPECT_EQ(ring(m).written, 1u);
}

TEST(Marks, UpdateLaysAcrossTheCarsSidewaysAxis) {
    phys::Car car({Vec3{0.8f, 0.33f, 1.3f}, Vec3{-0.8f, 0.33f, 1.3f}, Vec3{0.8f, 0.33f, -1.3f},
                   Vec3{-0.8f, 0.33f, -1.3f}},
                  {0.9f, 0.6f, 2.2f}, 0.33f);
    car.reset({0, 0, 0}, {1, 0, 0});  // heading +x: the car's left is -z
    Marks m(8);
    for (const float x : {0.0f, 1.0f}) {
        // sliding() replaces all four wheels with its own positions, so wheel 0's contact is moved
        // along x afterwards.
        car.wheels = sliding(0);
        car.wheels[0].contact = Vec3{x, 0, 0};
        m.update(car);
    }
    ASSERT_EQ(ring(m).quads.size(), 1u);
    const render::Quad& q = ring(m).quads[0];
    // The plus side of the axis is the car's left. Vertex 0 is on the minus side, so it lies to
    // the right at +0.13, and vertices 1 and 2 lie to the left at -0.13.
    EXPECT_NEAR(q[0].pos.z, 0.13f, 1e-6f);
    EXPECT_NEAR(q[1].pos.z, -0.13f, 1e-6f);
    EXPECT_NEAR(q[2].pos.x, 1, 1e-6f);
    EXPECT_NEAR(q[2].pos.z, -0.13f, 1e-6f);
}

}  // namespace
