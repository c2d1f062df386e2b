// The test-drive car over small worlds: settling, free fall, acceleration
// and the gearbox, braking with ABS and the handbrake, a slope, walls, narrow
// solids, barrier ends and trunks, steps in the ground, the driving rules
// alone and bit-exact repetition.
#include "drive/physics.hpp"
#include "drive/marks.hpp"
#include "drive_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace drive_fixture;
using drive::physics::Drive;
using drive::physics::TyreIn;
using drive::physics::TyreOut;
using drive::physics::WheelState;
namespace phys = drive::physics;

constexpr Controls kThrottle{1, 0, 0, false};
constexpr Controls kBrake{0, 1, 0, false};

// Drives from rest at full throttle until 100 km/h (at most 15 s).
Car at_100(const DriveWorld& w) {
    Car car = settled(w);
    for (int i = 0; i < 15 * 240 && car.velocity.z < 100 / 3.6f; ++i) car.step(kThrottle, w, kDt);
    return car;
}

// Braking distance to a stop (below 0.1 m/s), at most 20 s, and the longest
// run of steps either front wheel's slip ratio stayed below -0.18.
struct Stop {
    float distance = 0;
    int locked_steps = 0;
    float drift_x = 0;
    float yaw_deg = 0;
};
Stop brake_to_stop(Car car, const DriveWorld& w) {
    const Vec3 start = car.com;
    const float yaw0 = yaw_deg(car);
    Stop s;
    int run[2] = {0, 0};
    for (int i = 0; i < 20 * 240 && speed(car) > 0.1f; ++i) {
        car.step(kBrake, w, kDt);
        for (int k = 0; k < 2; ++k) {
            run[k] = car.wheels[k].slip_ratio < -0.18f ? run[k] + 1 : 0;
            s.locked_steps = std::max(s.locked_steps, run[k]);
        }
    }
    s.distance = num::distance(car.com, start);
    s.drift_x = car.com.x - start.x;
    s.yaw_deg = yaw_deg(car) - yaw0;
    return s;
}

TEST(Physics, SettlesAtModelHeightWithStaticLoads) {
    const DriveWorld w = flat();
    Car car = test_car();
    car.reset({0, 0.05f, -180}, {0, 0, 1});
    run(car, w, {}, 2 * 240);
    for (const WheelState& wh : car.wheels) {
        EXPECT_NEAR(wh.length, 0.1f, 0.003f);
        EXPECT_TRUE(wh.contact);
    }
    EXPECT_LT(speed(car), 0.01f);
    EXPECT_LT(num::length(car.angular_velocity), 0.01f);
    EXPECT_NEAR(origin(car).y, 0.0f, 0.003f);
    for (int i : {0, 1}) EXPECT_NEAR(car.wheels[i].load, 2680.8f, 26.8f);
    for (int i : {2, 3}) EXPECT_NEAR(car.wheels[i].load, 4431.5f, 44.3f);
}

TEST(Physics, FallsFreelyWithFrozenSpins) {
    const DriveWorld w = flat();
    Car car = test_car();
    car.reset({0, 10, 0}, {0, 0, 1});
    for (size_t i = 0; i < 4; ++i) car.wheels[i].omega = float(i + 1), car.wheels[i].angle = 0.5f;
    const int n = 240;
    run(car, w, {}, n);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(car.wheels[i].contact);
        EXPECT_EQ(car.wheels[i].omega, float(i + 1));
        EXPECT_EQ(car.wheels[i].angle, 0.5f);
        EXPECT_EQ(car.wheels[i].load, 0);
        EXPECT_EQ(car.wheels[i].length, phys::kMaxLength);
    }
    EXPECT_NEAR(car.velocity.y, -phys::kG * float(n) * kDt, 0.02f * phys::kG);
}

TEST(Physics, FullThrottleClimbsTheGearsInAStraightLine) {
    const DriveWorld w = flat();
    Car car = settled(w);
    const Vec3 start = car.com;
    int gear = car.gear;
    float last_shift = -1;
    float t_100 = -1;
    for (int i = 1; i <= 10 * 240; ++i) {
        car.step(kThrottle, w, kDt);
        const float t = float(i) * kDt;
        if (car.gear != gear) {
            EXPECT_EQ(car.gear, gear + 1) << "at " << t << " s";
            if (last_shift >= 0) {
                EXPECT_GE(t - last_shift, 0.62f - 1.5f * kDt) << "gear " << car.gear;
            }
            last_shift = t;
            gear = car.gear;
        }
        if (t_100 < 0 && car.velocity.z >= 100 / 3.6f) t_100 = t;
    }
    EXPECT_GE(gear, 3);
    EXPECT_GE(t_100, 3.0f);
    EXPECT_LE(t_100, 9.0f);
    EXPECT_LT(std::fabs(yaw_deg(car)), 0.5f);
    // note: the right rear wheel takes the left's new spin, a slight pull.
    EXPECT_LT(std::fabs(car.com.x - start.x), 3.0f);
    for (const WheelState& wh : car.wheels) EXPECT_TRUE(wh.contact);
}

TEST(Physics, BrakesStraightWithAbsAndLongerOnGrass) {
    const DriveWorld road = flat();
    const Car fast = at_100(road);
    ASSERT_GE(fast.velocity.z, 100 / 3.6f);

    const Stop on_road = brake_to_stop(fast, road);
    EXPECT_GE(on_road.distance, 25.0f);
    EXPECT_LE(on_road.distance, 60.0f);
    EXPECT_LT(std::fabs(on_road.drift_x), 0.5f);
    EXPECT_LT(std::fabs(on_road.yaw_deg), 1.0f);
    EXPECT_LT(on_road.locked_steps, 12);  // ABS lets the fronts roll again within 50 ms

    const DriveWorld grass = flat("GRASS");
    const Stop on_grass = brake_to_stop(fast, grass);
    EXPECT_GE(on_grass.distance, 1.2f * on_road.distance);
}

TEST(Physics, HandbrakeLocksTheRearWheels) {
    const DriveWorld w = flat();
    Car car = settled(w);
    car.velocity = {0, 0, 15};
    for (WheelState& wh : car.wheels) wh.omega = 15 / wh.radius;
    run(car, w, {0, 0, 0, true}, 60);
    EXPECT_GT(speed(car), 5.0f);
    EXPECT_EQ(car.wheels[2].omega, 0);
    EXPECT_EQ(car.wheels[3].omega, 0);
    EXPECT_GT(car.wheels[0].omega, 10.0f);
}

TEST(Physics, StaysPutAcrossASlope) {
    const float slope = std::tan(10 * num::kPi / 180);
    const auto h = [&](float x) { return x * slope; };
    const DriveWorld w =
        world_of({quad("ROAD", {-20, h(-20), -200}, {-20, h(-20), 200}, {20, h(20), 200}, {20, h(20), -200})},
                 {}, field(h));
    Car car = test_car();
    car.reset({0, 0.02f, 0}, {0, 0, 1});
    run(car, w, {}, 240);
    const Vec3 start = origin(car);
    run(car, w, {}, 5 * 240);
    EXPECT_LT(num::distance(origin(car), start), 0.5f);
    const Vec3 up = num::rotate(car.orientation, {0, 1, 0});
    EXPECT_GT(up.y, 0.95f);
    for (const WheelState& wh : car.wheels) EXPECT_TRUE(wh.contact);
}

// The car rolls along +z at `v` m/s, its front edge 7.8 m before z = 0, on
// the ground at height y.
Car rolling(const DriveWorld& w, float v, float y = 0, float x = 0, float z = -10) {
    Car car = test_car();
    car.reset({x, y, z}, {0, 0, 1});
    run(car, w, {}, 120);
    car.velocity = {0, 0, v};
    for (WheelState& wh : car.wheels) wh.omega = v / wh.radius;
    return car;
}

float front_of(const Car& car) {
    float z = -1e30f;
    for (const Vec3& p : car.world_points()) z = std::max(z, p.z);
    return z;
}

TEST(Physics, WallStopsAHeadOnCarFromItsFrontSide) {
    const DriveWorld w = world_of({ground("ROAD"), wall_across(0)});
    ASSERT_EQ(w.walls.size(), 2u);
    Car car = rolling(w, 15);
    float rebound = 0;
    for (int i = 0; i < 2 * 240; ++i) {
        car.step({}, w, kDt);
        EXPECT_LT(front_of(car), 0.0f) << "step " << i;
        rebound = std::max(rebound, -car.velocity.z);
    }
    EXPECT_LE(rebound, 0.3f * 15);
    EXPECT_LT(car.com.z, 0.0f);
}

TEST(Physics, WallLetsThroughWhatComesFromBehindOrStartsBehind) {
    const DriveWorld w = world_of({ground("ROAD"), wall_across(0)});
    {
        SCOPED_TRACE("from behind");
        Car car = test_car();
        car.reset({0, 0, 20}, {0, 0, -1});
        run(car, w, {}, 120);
        car.velocity = {0, 0, -15};
        run(car, w, {}, 4 * 240);
        EXPECT_LT(front_of(car), -10.0f);
    }
    {
        SCOPED_TRACE("front edge through the wall after a reset");
        Car car = test_car();
        car.reset({0, 0, -2.08f}, {0, 0, 1});  // the front edge 0.12 m past the wall
        car.velocity = {0, 0, 5};
        const DriveWorld open = flat();
        Car free = car;
        for (int i = 0; i < 24; ++i) {
            car.step({}, w, kDt);
            free.step({}, open, kDt);
            ASSERT_EQ(car.com, free.com) << "step " << i;  // nothing collides, then the points are behind
            ASSERT_EQ(car.velocity, free.velocity) << "step " << i;
        }
    }
}

TEST(Physics, WallIgnoresPointsAboveOrWellBelowIt) {
    struct Case {
        const char* name;
        float bottom, top;
        bool blocks;
    };
    // The body points ride 0.45 m over the ground.
    const Case kCases[] = {
        {"low kerb wall under the points", -1, 0.3f, false},
        {"wall from 0.7 m, within 0.3 m below it", 0.7f, 3, true},
        {"wall from 0.8 m, more than 0.3 m below it", 0.8f, 3, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const DriveWorld w = world_of({ground("ROAD"), wall_across(0, c.bottom, c.top)});
        Car car = rolling(w, 10);
        run(car, w, {}, 2 * 240);
        EXPECT_EQ(front_of(car) < 0, c.blocks);
    }
}

TEST(Physics, TrunkStopsTheCarAtAnyHeight) {
    for (const float y : {0.0f, 100.0f}) {
        SCOPED_TRACE(y);
        // A trunk in line with the front edge's inner right point.
        const DriveWorld w = world_of({ground("ROAD", y)}, {{0.45f, 0, 0.3f}});
        Car car = rolling(w, 15, y);
        for (int i = 0; i < 2 * 240; ++i) {
            car.step({}, w, kDt);
            ASSERT_LT(car.world_points()[6].z, 0.0f) << "step " << i;
        }
        EXPECT_LT(car.velocity.z, 1.0f);
        EXPECT_LT(car.com.z, 0.0f);
    }
}

TEST(Physics, TrunkPushClearsTheOutlineTheShortestWay) {
    // A 2 × 4 m outline round the origin, wound both ways, and the outline of
    // a car on its side seen from above (a segment along x = 1).
    const std::vector<Vec2> box = {{1, 2}, {-1, 2}, {-1, -2}, {1, -2}};
    const std::vector<Vec2> reversed(box.rbegin(), box.rend());
    const std::vector<Vec2> side = {{1, 2}, {1, 2}, {1, -2}, {1, -2}};
    const std::vector<Vec2> point = {{1, 2}, {1, 2}, {1, 2}, {1, 2}};
    const float diag = std::sqrt(0.5f);
    struct Case {
        const char* name;
        const std::vector<Vec2>* outline;
        Vec2 centre;
        bool hit;
        Vec2 dir;  // the body's way out
        float depth;
    };
    // Trunks of radius 0.3.
    const Case kCases[] = {
        {"clear of the front edge", &box, {0, 2.35f}, false, {}, 0},
        {"overlapping the front edge", &box, {0.3f, 2.2f}, true, {0, -1}, 0.1f},
        {"centre just inside the front edge", &box, {0.3f, 1.9f}, true, {0, -1}, 0.4f},
        {"the same, outline wound the other way", &reversed, {0.3f, 1.9f}, true, {0, -1}, 0.4f},
        {"centre on the front edge", &box, {0, 2}, true, {0, -1}, 0.3f},
        {"deep inside, nearest the left side", &box, {0.8f, 0}, true, {-1, 0}, 0.5f},
        {"at a corner", &box, {1.2f, 2.2f}, true, {-diag, -diag}, 0.3f - std::sqrt(0.08f)},
        {"beside a car on its side", &side, {1.2f, 0}, true, {-1, 0}, 0.1f},
        {"an outline without an edge", &point, {1.2f, 2}, false, {}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::optional<phys::TrunkPush> p = phys::trunk_push(*c.outline, c.centre, 0.3f);
        ASSERT_EQ(p.has_value(), c.hit);
        if (!p) continue;
        EXPECT_NEAR(p->dir.x, c.dir.x, 1e-5f);
        EXPECT_NEAR(p->dir.z, c.dir.z, 1e-5f);
        EXPECT_NEAR(p->depth, c.depth, 1e-5f);
    }
}

// The body outline in plan: the four corner points, in order round it.
std::vector<Vec2> outline(const Car& car) {
    const std::vector<Vec3> p = car.world_points();
    return {num::xz(p[0]), num::xz(p[1]), num::xz(p[3]), num::xz(p[2])};
}

TEST(Physics, HeadOnAtATrunkTheCarNeverPassesThrough) {
    const std::optional<Car> builtin = builtin_car();
    ASSERT_TRUE(builtin);
    const float ex = builtin->body_points[0].x;
    // The thinnest and the thickest trunks of the forest (0.28 × 0.8 and
    // 0.3 × 1.25), at every offset across the car in 5 cm steps.
    for (const float radius : {0.224f, 0.375f})
        for (const float kmh : {30.0f, 100.0f})
            for (int k = 0; - ex + 0.05f * float(k) <= ex + 1e-4f; ++k) {
                const Vec2 trunk{-ex + 0.05f * float(k), 0};
                SCOPED_TRACE(testing::Message()
                             << "radius " << radius << ", " << kmh << " km/h, offset " << trunk.x);
                const DriveWorld w = world_of({ground("ROAD")}, {{trunk.x, trunk.z, radius}});
                Car car = *builtin;
                car.reset({0, 0, -10}, {0, 0, 1});
                run(car, w, {}, 120);
                car.velocity = {0, 0, kmh / 3.6f};
                for (WheelState& wh : car.wheels) wh.omega = kmh / 3.6f / wh.radius;
                for (int i = 0; i < 2 * 240; ++i) {
                    car.step({}, w, kDt);
                    const std::optional<phys::TrunkPush> in = phys::trunk_push(outline(car), trunk, radius);
                    ASSERT_FALSE(in && in->depth > 1e-3f) << "step " << i << ": " << in->depth << " m in";
                }
                EXPECT_LT(car.com.z, trunk.z);
            }
}

// Solids for the walls' tests -----------------------------------------------

// A solid of upright faces round a convex plan polygon (either winding),
// facing out, from the ground to 2 m.
Piece prism(std::vector<Vec2> poly, float bottom = 0, float top = 2) {
    float area = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
        area += a.x * b.z - b.x * a.z;
    }
    if (area > 0) std::reverse(poly.begin(), poly.end());
    Piece p;
    p.key = "WALL";
    for (size_t i = 0; i < poly.size(); ++i) {
        const Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
        const Piece face =
            quad("WALL", {a.x, bottom, a.z}, {b.x, bottom, b.z}, {b.x, top, b.z}, {a.x, top, a.z});
        for (const uint32_t k : face.mesh.indices)
            p.mesh.indices.push_back(uint32_t(p.mesh.vertices.size()) + k);
        p.mesh.vertices.insert(p.mesh.vertices.end(), face.mesh.vertices.begin(), face.mesh.vertices.end());
    }
    return p;
}

std::vector<Vec2> box_round(Vec2 c, Vec2 axis, float half_along, float half_across) {
    const Vec2 side{-axis.z, axis.x};
    return {c - axis * half_along - side * half_across, c + axis * half_along - side * half_across,
            c + axis * half_along + side * half_across, c - axis * half_along + side * half_across};
}

std::vector<Vec2> ngon(Vec2 c, float r, int n) {
    std::vector<Vec2> p;
    for (int k = 0; k < n; ++k) {
        const float a = 2 * num::kPi * float(k) / float(n);
        p.push_back({c.x + r * std::cos(a), c.z + r * std::sin(a)});
    }
    return p;
}

// How deep two convex polygons overlap: the least overlap of their
// projections over every edge normal; 0 when they are apart.
float overlap(const std::vector<Vec2>& a, const std::vector<Vec2>& b) {
    float least = 1e30f;
    for (const std::vector<Vec2>* poly : {&a, &b})
        for (size_t i = 0; i < poly->size(); ++i) {
            const Vec2 e = (*poly)[(i + 1) % poly->size()] - (*poly)[i];
            const Vec2 axis = num::normalize_or_zero(Vec2{-e.z, e.x});
            if (axis == Vec2{}) continue;
            float a0 = 1e30f, a1 = -1e30f, b0 = 1e30f, b1 = -1e30f;
            for (const Vec2 q : a) a0 = std::min(a0, num::dot(q, axis)), a1 = std::max(a1, num::dot(q, axis));
            for (const Vec2 q : b) b0 = std::min(b0, num::dot(q, axis)), b1 = std::max(b1, num::dot(q, axis));
            least = std::min(least, std::min(a1 - b0, b1 - a0));
            if (least <= 0) return 0;
        }
    return least;
}

// The built-in car rolling at `kmh` from `at` along `dir`, settled first.
Car rolling_builtin(const DriveWorld& w, Vec3 at, Vec3 dir, float kmh) {
    Car car = *builtin_car();
    car.reset(at, dir);
    run(car, w, {}, 120);
    car.velocity = num::rotate(car.orientation, {0, 0, 1}) * (kmh / 3.6f);
    for (WheelState& wh : car.wheels) wh.omega = kmh / 3.6f / wh.radius;
    return car;
}

TEST(Physics, WallPushClearsTheOutline) {
    // A 2 × 4 m outline round the origin; `before` is where it was a step
    // earlier. Walls face -z (blocking what comes from lower z) unless said.
    const std::vector<Vec2> box = {{1, 2}, {-1, 2}, {-1, -2}, {1, -2}};
    const auto moved = [&](Vec2 by) {
        std::vector<Vec2> out;
        for (const Vec2 c : box) out.push_back(c + by);
        return out;
    };
    const auto across_x = [](float x0, float x1, float z) {
        return drive::world::Wall{{x1, z}, {x0, z}, {0, -1}, 2, 0};
    };
    struct Case {
        const char* name;
        drive::world::Wall wall;
        std::vector<Vec2> before;
        phys::Approach approach;
        bool hit;
        Vec2 dir;
        float depth;
    };
    using phys::Approach;
    const Case kCases[] = {
        {"a wide wall, met head-on",
         across_x(-5, 5, 1.8f),
         moved({0, -0.3f}),
         Approach::Front,
         true,
         {0, -1},
         0.2f},
        {"a post narrower than the body",
         across_x(0.2f, 0.4f, 1.8f),
         moved({0, -0.3f}),
         Approach::Front,
         true,
         {0, -1},
         0.2f},
        {"a wall not reached", across_x(-5, 5, 2.1f), moved({0, -0.3f}), Approach::Front, false, {}, 0},
        {"a wall the body started behind",
         across_x(-5, 5, 1.8f),
         moved({0, 0.1f}),
         Approach::Behind,
         false,
         {},
         0},
        {"a wall the body came through from its back",
         across_x(-5, 5, -1.5f),
         moved({0, 0.1f}),
         Approach::Behind,
         false,
         {},
         0},
        {"a wall's end met by the front edge",
         {{0.5f, 1.8f}, {0.5f, 10}, {1, 0}, 2, 0},
         moved({0, -0.3f}),
         Approach::Side,
         true,
         {0, -1},
         0.2f},
        {"a wall's end met by the side",
         {{0.8f, -1}, {10, -1}, {0, -1}, 2, 0},
         moved({-0.3f, 0}),
         Approach::Side,
         true,
         {-1, 0},
         0.2f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const phys::Approach a = phys::wall_approach(c.before, c.wall);
        EXPECT_EQ(a, c.approach);
        const std::optional<phys::WallPush> p = phys::wall_push(box, c.wall, a);
        ASSERT_EQ(p.has_value(), c.hit);
        if (!p) continue;
        EXPECT_NEAR(p->dir.x, c.dir.x, 1e-5f);
        EXPECT_NEAR(p->dir.z, c.dir.z, 1e-5f);
        EXPECT_NEAR(p->depth, c.depth, 1e-5f);
    }
}

// A barrier along a line, its face through `from` and facing `front`, built
// as track barriers are: upright faces 1 m long, both sides 0.3 m apart
// (`thick`, with the two ends when `ends`), or the front face alone.
Piece barrier(Vec2 from, Vec2 dir, float length, Vec2 front, bool thick, bool ends = true) {
    Piece p;
    p.key = "WALL";
    const auto face = [&](Vec2 a, Vec2 b, Vec2 facing) {
        const Vec2 d = b - a;
        if (num::dot(Vec2{-d.z, d.x}, facing) < 0) std::swap(a, b);  // quad() faces (-dz, dx)
        const Piece q = quad("WALL", {a.x, -0.5f, a.z}, {b.x, -0.5f, b.z}, {b.x, 1, b.z}, {a.x, 1, a.z});
        for (const uint32_t k : q.mesh.indices)
            p.mesh.indices.push_back(uint32_t(p.mesh.vertices.size()) + k);
        p.mesh.vertices.insert(p.mesh.vertices.end(), q.mesh.vertices.begin(), q.mesh.vertices.end());
    };
    const Vec2 back = front * -0.3f;
    for (float s = 0; s < length; s += 1) {
        const Vec2 a = from + dir * s, b = from + dir * std::min(s + 1, length);
        face(a, b, front);
        if (thick) face(a + back, b + back, -front);
    }
    if (thick && ends) {
        face(from, from + back, -dir);
        face(from + dir * length, from + dir * length + back, dir);
    }
    return p;
}

TEST(Physics, NarrowSolidsHoldTheCarAtEveryOffset) {
    const std::optional<Car> builtin = builtin_car();
    ASSERT_TRUE(builtin);
    const float ex = builtin->body_points[0].x;
    struct Solid {
        const char* name;
        Piece piece;
        std::vector<Vec2> plan;
        float half_width;
    };
    // In the car's way from z = 0; a barrier 0.3 m thick runs on for 10 m,
    // its end open as the track's barriers are swept.
    const Solid kSolids[] = {
        {"a 0.5 m post", prism(box_round({0, 0}, {0, 1}, 0.25f, 0.25f)),
         box_round({0, 0}, {0, 1}, 0.25f, 0.25f), 0.25f},
        {"the open end of a 0.3 m barrier", barrier({-0.15f, 0}, {0, 1}, 10, {-1, 0}, true, false),
         box_round({0, 5}, {0, 1}, 5, 0.15f), 0.15f},
        {"a 0.2 m pole", prism(ngon({0, 0}, 0.1f, 16)), ngon({0, 0}, 0.1f, 16), 0.1f},
    };
    for (const Solid& s : kSolids)
        for (const float kmh : {30.0f, 150.0f})
            for (float offset = 0; offset < ex + s.half_width; offset += 0.1f) {
                SCOPED_TRACE(testing::Message() << s.name << ", " << kmh << " km/h, " << offset << " m off");
                const DriveWorld w = world_of({ground("ROAD"), s.piece});
                Car car = rolling_builtin(w, {offset, 0, -12}, {0, 0, 1}, kmh);
                for (int i = 0; i < 2 * 240; ++i) {
                    car.step({}, w, kDt);
                    const float in = overlap(outline(car), s.plan);
                    ASSERT_LE(in, 0.01f) << "step " << i;
                }
                // Met squarely, it stops the car before it.
                if (offset + 0.3f < ex) {
                    EXPECT_LT(speed(car), 0.3f * kmh / 3.6f);
                    EXPECT_LT(car.com.z, 0);
                }
            }
}

TEST(Physics, WallsMetAtAnAngleHoldTheOutline) {
    // The car drives along +z into a barrier 120 m long through the origin,
    // met at `angle` to its heading (90 head-on), coasting or steering into it
    // with some throttle once near; then scrapes along it.
    for (const bool thick : {true, false})
        for (const float angle : {5.0f, 15.0f, 30.0f, 45.0f, 90.0f})
            for (const float kmh : {50.0f, 150.0f})
                for (const bool steer : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << (thick ? "barrier" : "fence") << " at " << angle << " deg, " << kmh
                                 << " km/h" << (steer ? ", steering into it" : ""));
                    const float a = angle * num::kPi / 180;
                    const Vec2 dir{std::sin(a), std::cos(a)};
                    const Vec2 front = dir.x > 0 ? Vec2{dir.z, -dir.x} : Vec2{-dir.z, dir.x};
                    const Vec2 from = dir * -60.0f;
                    const DriveWorld w = world_of({ground("ROAD"), barrier(from, dir, 120, front, thick)});
                    const float run_up = std::max(15.0f, 4.0f / std::sin(a));
                    Car car = rolling_builtin(w, {0, 0, -run_up}, {0, 0, 1}, kmh);
                    const Controls into{steer ? 0.3f : 0.0f, 0, front.x > 0 ? -1.0f : 1.0f, false};
                    const int steps = int((run_up / (kmh / 3.6f) + 3) * 240);
                    for (int i = 0; i < steps; ++i) {
                        car.step(steer && car.com.z > -8 ? into : Controls{}, w, kDt);
                        // The deepest point of the outline's edges behind the
                        // face, along the barrier.
                        const std::vector<Vec2> o = outline(car);
                        float deepest = 0;
                        for (size_t k = 0; k < 4; ++k)
                            for (int j = 0; j <= 20; ++j) {
                                const Vec2 q = o[k] + (o[(k + 1) % 4] - o[k]) * (float(j) / 20);
                                const float along = num::dot(q - from, dir);
                                if (along >= 0 && along <= 120)
                                    deepest = std::max(deepest, -num::dot(q - from, front));
                            }
                        ASSERT_LE(deepest, 0.01f) << "step " << i;
                        ASSERT_GT(num::rotate(car.orientation, {0, 1, 0}).y, 0.9f) << "step " << i;
                    }
                }
}

TEST(Physics, OpenBarrierEndMetAtAnAngleHoldsTheOutline) {
    // The car aims at a point 0.5 m along the barrier from its open end,
    // coming from its front side at `angle` to it.
    const std::vector<Vec2> body = box_round({0, 5}, {0, 1}, 5, 0.15f);
    const DriveWorld w = world_of({ground("ROAD"), barrier({-0.15f, 0}, {0, 1}, 10, {-1, 0}, true, false)});
    for (const float angle : {20.0f, 45.0f, 70.0f})
        for (const float kmh : {30.0f, 100.0f}) {
            SCOPED_TRACE(testing::Message() << angle << " deg, " << kmh << " km/h");
            const float a = angle * num::kPi / 180;
            const Vec3 dir{std::sin(a), 0, std::cos(a)};
            Car car = rolling_builtin(w, Vec3{0, 0, 0.5f} - dir * 12.0f, dir, kmh);
            for (int i = 0; i < 3 * 240; ++i) {
                car.step({}, w, kDt);
                ASSERT_LE(overlap(outline(car), body), 0.01f) << "step " << i;
            }
        }
}

// A step in the ground: ROAD at 0 before a straight edge through the origin
// and ROAD `height` higher beyond it, the edge at `angle` to the +z heading
// (90 square to it); no face, as where a raised piece meets lower ground.
DriveWorld step_world(float height, float angle) {
    const float a = angle * num::kPi / 180;
    const Vec2 along{std::sin(a), -std::cos(a)};
    const Vec2 up_side = Vec2{-along.z, along.x} * (along.x >= 0 ? 1.0f : -1.0f);  // towards +z
    const auto at = [&](float s, float t, float y) {
        const Vec2 p = along * s + up_side * t;
        return Vec3{p.x, y, p.z};
    };
    std::vector<Piece> pieces;
    for (const bool high : {false, true}) {
        const float t0 = high ? 0 : -150, t1 = high ? 150 : 0, y = high ? height : 0;
        Piece q = quad("ROAD", at(-150, t0, y), at(-150, t1, y), at(150, t1, y), at(150, t0, y));
        if (num::cross(q.mesh.vertices[1].pos - q.mesh.vertices[0].pos,
                       q.mesh.vertices[2].pos - q.mesh.vertices[0].pos)
                .y < 0)
            q = quad("ROAD", at(-150, t0, y), at(150, t0, y), at(150, t1, y), at(-150, t1, y));
        pieces.push_back(std::move(q));
    }
    return world_of(std::move(pieces));
}

TEST(Physics, StepsAreClimbedOrStopTheCarWithoutThrowingIt) {
    struct Case {
        float height;
        bool climbed;
    };
    // Kerb-high steps are climbed; from half the wheel's radius up a step
    // stops the wheel as a kerb's face would.
    const Case kCases[] = {{0.1f, true}, {0.15f, true}, {0.3f, false}, {0.5f, false}, {0.9f, false}};
    for (const Case& c : kCases)
        for (const float angle : {90.0f, 45.0f, 20.0f})
            for (const float kmh : {30.0f, 100.0f}) {
                SCOPED_TRACE(testing::Message()
                             << c.height << " m step met at " << angle << " deg, " << kmh << " km/h");
                const DriveWorld w = step_world(c.height, angle);
                Car car = rolling_builtin(w, {0, 0, -12}, {0, 0, 1}, kmh);
                float load = 0;
                for (int i = 0; i < 4 * 240; ++i) {
                    car.step({}, w, kDt);
                    for (const WheelState& wh : car.wheels) load = std::max(load, wh.load);
                    const Vec3 o = origin(car);
                    const float ground = std::fmax(w.ground(o + Vec3{0, 1, 0}).height, 0.0f);
                    ASSERT_LT(o.y - ground, 0.2f) << "step " << i;  // never thrown up
                    ASSERT_LT(car.velocity.y, 1.5f) << "step " << i;
                    ASSERT_GT(num::rotate(car.orientation, {0, 1, 0}).y, 0.9f)
                        << "step " << i;  // on its wheels
                    for (const WheelState& wh : car.wheels) {
                        if (!c.climbed && wh.contact) {
                            ASSERT_LT(wh.contact->y, c.height / 2) << "step " << i;  // stopped at the face
                        }
                    }
                }
                EXPECT_LT(load, 40000.0f);
                const bool on_top = w.ground(origin(car) + Vec3{0, 2, 0}).height > c.height / 2;
                EXPECT_EQ(on_top, c.climbed);
            }
}

TEST(Physics, FarAwayOrLostCarHitsNothing) {
    const DriveWorld w = world_of({ground("ROAD"), wall_across(0)}, {{0.45f, 0, 0.3f}});
    Car car = test_car();
    car.reset({1e12f, 0, -1e12f}, {0, 0, 1});
    run(car, w, kThrottle, 240);
    EXPECT_TRUE(std::isfinite(car.com.x) && std::isfinite(car.com.y) && std::isfinite(car.com.z));
    EXPECT_TRUE(std::isfinite(car.velocity.y));

    // A point that is not a number looks in cell (0, 0), which lists the
    // wall and the trunk, and hits neither.
    Car lost = rolling(flat(), 5);
    lost.prev_points = lost.world_points();
    lost.com = {std::nanf(""), 0.45f, std::nanf("")};
    const Vec3 v = lost.velocity;
    ASSERT_FALSE(drive::world::at(w.wall_grid, std::nanf(""), 0).fine.empty());
    lost.collide(w);
    EXPECT_EQ(lost.velocity, v);
}

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool finite(const Car& car) {
    const Quat q = car.orientation;
    if (!std::isfinite(q.x + q.y + q.z + q.w)) return false;
    if (!finite(car.com) || !finite(car.velocity) || !finite(car.angular_velocity)) return false;
    for (const WheelState& w : car.wheels)
        if (!std::isfinite(w.length + w.omega + w.angle + w.slip + w.slip_ratio + w.load)) return false;
    return std::isfinite(car.rpm + car.steer_angle);
}

TEST(Physics, OnItsRoofOrSideTheCarStaysFiniteAndComesToRest) {
    const std::optional<Car> builtin = builtin_car();
    ASSERT_TRUE(builtin);
    struct Case {
        const char* name;
        Quat orientation;
    };
    // note: the body points lie in one plane, so a car on its side tips
    // over, onto its roof or back onto its wheels.
    const Case kCases[] = {
        {"on its roof", {0, 0, 1, 0}},
        {"on its right side", num::about_axis({0, 0, 1}, num::kPi / 2)},
        {"on its left side", num::about_axis({0, 0, 1}, -num::kPi / 2)},
    };
    const DriveWorld w = flat();
    for (const Case& c : kCases)
        for (const float y : {0.3f, 1.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << c.name << " from " << y << " m");
            Car car = *builtin;
            car.reset({0, 0, -100}, {0, 0, 1});
            car.orientation = c.orientation;
            car.com = {0, y, -100};
            float top = 0;
            for (int i = 0; i < 10000; ++i) {
                car.step({}, w, kDt);
                ASSERT_TRUE(finite(car)) << "step " << i;
                top = std::max(top, car.com.y);
            }
            EXPECT_LT(speed(car), 0.05f);
            EXPECT_LT(num::length(car.angular_velocity), 0.05f);
            EXPECT_LE(top, std::max(y, 1.1f));  // never thrown up
            const bool upright = num::rotate(car.orientation, {0, 1, 0}).y > 0.99f;
            // At rest on the roof the body points lie on the ground; on the
            // wheels the car origin does.
            EXPECT_NEAR(upright ? origin(car).y : car.com.y, 0, 0.05f);
            EXPECT_LT(num::length(Vec3{car.com.x, 0, car.com.z + 100}), 3.0f);  // it did not skid away
        }
}

TEST(Physics, StepThatEndsNotFiniteIsUndoneAndTheCarStops) {
    const DriveWorld w = flat();
    Car car = settled(w);
    car.velocity = {0, 0, 3e38f};  // the air drag of this speed overflows
    car.angular_velocity = {0, 1, 0};
    Car before = car;
    car.step(kThrottle, w, kDt);
    EXPECT_EQ(car.com, before.com);
    EXPECT_EQ(car.orientation, before.orientation);
    EXPECT_EQ(car.prev_points, before.prev_points);
    EXPECT_EQ(car.velocity, Vec3{});
    EXPECT_EQ(car.angular_velocity, Vec3{});
    for (const WheelState& wh : car.wheels) EXPECT_EQ(wh.omega, 0);
    run(car, w, {}, 240);
    EXPECT_TRUE(finite(car));
    EXPECT_LT(speed(car), 0.01f);
}

TEST(Physics, FrontShareStaysWithinTheAxles) {
    struct Case {
        const char* name;
        float zf, zr;
        float front_share;
    };
    const Case kCases[] = {
        {"test car", 1.3f, -1.3f, 0.98f / 2.6f},
        {"centre of mass behind the rear axle", 0.2f, -0.1f, 0},
        {"centre of mass ahead of the front axle", -0.4f, -2.0f, 1},
        {"both axles at one place", 0.5f, 0.5f, 0.5f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Car car({Vec3{0.8f, 0.33f, c.zf}, Vec3{-0.8f, 0.33f, c.zf}, Vec3{0.8f, 0.33f, c.zr},
                       Vec3{-0.8f, 0.33f, c.zr}},
                      {0.9f, 0.6f, 2.2f}, 0.33f);
        EXPECT_NEAR(car.wheels[0].rest, 0.1f + c.front_share * phys::kWeight / 2 / 52000, 1e-6f);
        EXPECT_NEAR(car.wheels[3].rest, 0.1f + (1 - c.front_share) * phys::kWeight / 2 / 68000, 1e-6f);
        for (const WheelState& wh : car.wheels) EXPECT_GE(wh.rest, 0.1f);
    }
}

TEST(Physics, NewAndResetState) {
    Car car = test_car();
    EXPECT_EQ(car.body_points.size(), 10u);
    EXPECT_EQ(car.body_points[0], (Vec3{0.9f, 0, 2.52f}));
    EXPECT_EQ(car.body_points[9], (Vec3{-0.45f, 0, 0.32f - 2.2f}));
    EXPECT_EQ(car.com, phys::kComOffset);
    EXPECT_TRUE(car.prev_points.empty());

    const DriveWorld w = flat();
    car.reset({0, 0, -100}, {1, 0, 0});
    run(car, w, kThrottle, 240);
    car.tc_on = false;
    ASSERT_FALSE(car.prev_points.empty());
    const float angle = car.wheels[2].angle;
    car.reset({3, 0, 4}, {0, 0, -2});
    EXPECT_TRUE(car.prev_points.empty());
    EXPECT_FALSE(car.tc_on);
    EXPECT_EQ(car.gear, 1);
    EXPECT_EQ(car.rpm, phys::kIdleRpm);
    EXPECT_EQ(car.velocity, Vec3{});
    EXPECT_EQ(car.wheels[2].angle, angle);
    EXPECT_EQ(car.wheels[2].omega, 0);
    EXPECT_FALSE(car.wheels[2].contact);
    const Vec3 o = origin(car);
    EXPECT_NEAR(o.x, 3, 1e-5f);
    EXPECT_NEAR(o.y, 0, 1e-5f);
    EXPECT_NEAR(o.z, 4, 1e-5f);
    const Vec3 f = num::rotate(car.orientation, {0, 0, 1});
    EXPECT_NEAR(f.z, -1, 1e-6f);
}

TEST(Physics, PosesAndInertia) {
    Car car = test_car();
    car.reset({0, 0, 0}, {1, 0, 0});  // facing +x: the car's left is -z
    car.steer_angle = 0.3f;
    car.wheels[0].length = 0.05f;
    car.wheels[0].angle = 1.0f;
    car.wheels[2].angle = 1.0f;

    const render::Mat4 body = car.matrix();
    const Vec3 fl = column(car.wheel_matrix(0, false), 3);
    const render::Vec4 expect = body * render::Vec4{0.8f, 0.33f + 0.05f, 1.3f, 1};
    const Vec3 expect_fl{expect.x, expect.y, expect.z};
    EXPECT_NEAR(num::distance(fl, expect_fl), 0, 1e-5f);

    // A rear wheel never steers; its non-spinning parts keep the body's axes.
    const render::Mat4 rear = car.wheel_matrix(2, false);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(num::distance(column(rear, c), column(body, c)), 0, 1e-6f);
    // A steered front wheel turns its forward axis left by the steer angle.
    const Vec3 fwd = column(car.wheel_matrix(0, false), 2);
    const Vec3 body_fwd = column(body, 2);
    EXPECT_NEAR(num::dot(fwd, body_fwd), std::cos(0.3f), 1e-5f);
    EXPECT_GT(num::dot(fwd, column(body, 0)), 0.25f);
    // Spinning parts roll about the axle.
    const Vec3 up_spun = column(car.wheel_matrix(2, true), 1);
    EXPECT_NEAR(num::dot(up_spun, body_fwd), std::sin(1.0f), 1e-5f);

    const Mat3 ii = car.inv_inertia_world();
    // Facing +x, the car's long axis (640 kg m²) lies along world x.
    EXPECT_NEAR(ii.m[0][0], 1.0f / 640, 1e-7f);
    EXPECT_NEAR(ii.m[1][1], 1.0f / 2780, 1e-7f);
    EXPECT_NEAR(ii.m[2][2], 1.0f / 2550, 1e-7f);
    EXPECT_NEAR(ii.m[0][2], 0, 1e-7f);
}

// Driving rules ---------------------------------------------------------------

TEST(PhysicsRules, TorqueCurve) {
    struct Case {
        float rpm, torque;
    };
    const Case kCases[] = {{0, 200},    {500, 230},   {1000, 260}, {8700, 360},
                           {9000, 300}, {12000, 300}, {-50, 200}};
    for (const Case& c : kCases) EXPECT_FLOAT_EQ(phys::torque_at(c.rpm), c.torque) << c.rpm;
}

TEST(PhysicsRules, LoadSensitivityAndSteeringLimit) {
    EXPECT_FLOAT_EQ(phys::load_sensitivity(4000), 1);
    EXPECT_FLOAT_EQ(phys::load_sensitivity(0), 1.1f);
    EXPECT_FLOAT_EQ(phys::load_sensitivity(8000), 0.9f);
    EXPECT_FLOAT_EQ(phys::load_sensitivity(40000), 0.7f);

    EXPECT_FLOAT_EQ(phys::steer_limit(2.6f, 0), 0.56f);
    EXPECT_NEAR(phys::steer_limit(2.6f, 30), std::atan(2.6f * 1.2f * 9.81f / 900) + 0.08f, 1e-6f);
    EXPECT_FLOAT_EQ(phys::steer_toward(0, 1, 0.56f, kDt), 2.6f * kDt);
    EXPECT_FLOAT_EQ(phys::steer_toward(0.5f, 3, 0.51f, kDt), 0.51f);
    EXPECT_FLOAT_EQ(phys::steer_toward(0.2f, -1, 0.3f, 1), -0.3f);
}

// The drivetrain alone with the wheels held still at standstill.
Car held_car() {
    Car car = test_car();
    for (WheelState& wh : car.wheels) wh.omega = 0;
    return car;
}

TEST(PhysicsRules, EngineIdlesAndRevsWithTheWheelsHeld) {
    Car idle = held_car(), revving = held_car();
    for (int i = 0; i < 240; ++i) {
        phys::drivetrain(idle, {}, 0, kDt);
        phys::drivetrain(revving, kThrottle, 0, kDt);
    }
    EXPECT_FLOAT_EQ(idle.rpm, 950);
    EXPECT_EQ(idle.drive_level, 0);
    EXPECT_NEAR(revving.rpm, 3200, 0.5f);
    EXPECT_EQ(revving.drive_level, 1);
    EXPECT_EQ(revving.gear, 1);
    // Full torque at 3200 rpm through first gear and the driveline.
    const Drive d = phys::drivetrain(revving, kThrottle, 0, kDt);
    EXPECT_FLOAT_EQ(d.axle_torque, phys::torque_at(3200) * 3.75f * 4 * 0.9f);
}

TEST(PhysicsRules, ReverseEngagesAfterThreeTenthsAndSwapsThePedals) {
    Car car = held_car();
    int steps = 0;
    while (car.gear == 1 && steps < 1000) phys::drivetrain(car, {0, 0.6f, 0, false}, 0, kDt), ++steps;
    EXPECT_NEAR(steps, 72, 1);
    EXPECT_EQ(car.gear, -1);
    // In reverse the brake key drives and the throttle key brakes.
    Drive d = phys::drivetrain(car, {0.4f, 1, 0, false}, -0.2f, kDt);
    EXPECT_FLOAT_EQ(d.brake, 0.4f);
    EXPECT_LT(d.axle_torque, 0);
    // Back to first: throttle over 0.5, brake under 0.1, for 0.3 s.
    steps = 0;
    while (car.gear == -1 && steps < 1000)
        phys::drivetrain(car, {0.6f, 0.05f, 0, false}, -0.3f, kDt), ++steps;
    EXPECT_NEAR(steps, 72, 1);
    // A failing condition starts the count again.
    car = held_car();
    for (int i = 0; i < 60; ++i) phys::drivetrain(car, kBrake, 0, kDt);
    phys::drivetrain(car, kBrake, 0.6f, kDt);  // rolling forward: no count
    EXPECT_EQ(car.reverse_timer, 0);
    for (int i = 0; i < 60; ++i) phys::drivetrain(car, kBrake, 0, kDt);
    EXPECT_EQ(car.gear, 1);
}

TEST(PhysicsRules, GearboxShiftsAndLocksOut) {
    Car car = held_car();
    car.shift_timer = -1;
    // 8200 rpm at the wheels in first: up to second with a 0.12 s cut.
    const float omega = 8200 * 2 * num::kPi / 60 / 15;
    car.wheels[2].omega = car.wheels[3].omega = omega;
    phys::drivetrain(car, kThrottle, omega * 0.33f, kDt);
    EXPECT_EQ(car.gear, 2);
    EXPECT_FLOAT_EQ(car.shift_timer, 0.12f - kDt);
    EXPECT_EQ(car.drive_level, 0);
    // Locked out until the timer reaches -0.5 s.
    car.wheels[2].omega = car.wheels[3].omega = 8200 * 2 * num::kPi / 60 / (2.38f * 4);
    int steps = 1;
    while (car.gear == 2 && steps < 1000) phys::drivetrain(car, kThrottle, 20, kDt), ++steps;
    EXPECT_EQ(car.gear, 3);
    EXPECT_GE(float(steps) * kDt, 0.62f - kDt);
    EXPECT_LE(float(steps) * kDt, 0.62f + 2 * kDt);
    // Slow in third: down to second with a 0.096 s cut.
    car.shift_timer = -1;
    car.wheels[2].omega = car.wheels[3].omega = 5;
    phys::drivetrain(car, {}, 5 * 0.33f, kDt);
    EXPECT_EQ(car.gear, 2);
    EXPECT_FLOAT_EQ(car.shift_timer, 0.096f - kDt);
}

TEST(PhysicsRules, EngineBrakingHoldsAgainstTheWheelsEitherWay) {
    struct Case {
        const char* name;
        int32_t gear;
        float omega;
    };
    const Case kCases[] = {
        {"rolling forward in first", 1, 40},
        {"rolling back in first", 1, -40},
        {"rolling back in reverse", -1, -20},
        {"rolling forward in reverse", -1, 20},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Car car = held_car();
        car.gear = c.gear;
        car.wheels[2].omega = car.wheels[3].omega = c.omega;
        const Drive d = phys::drivetrain(car, {}, 0, kDt);
        EXPECT_EQ(car.drive_level, 0);
        EXPECT_LT(d.axle_torque * c.omega, 0);
    }
    // Bounced back off a wall in first gear, the car only slows.
    const DriveWorld w = flat();
    Car car = rolling(w, -4);
    float v = 4;
    for (int i = 0; i < 240; ++i) {
        car.step({}, w, kDt);
        EXPECT_LE(-car.velocity.z, v + 1e-4f);
        v = -car.velocity.z;
    }
}

TEST(PhysicsRules, TractionControlOnSand) {
    const DriveWorld sand = flat("SAND");
    for (const bool tc : {true, false}) {
        SCOPED_TRACE(tc);
        Car car = settled(sand);
        car.tc_on = tc;
        float lowest = 1;
        for (int i = 0; i < 2 * 240; ++i) {
            car.step(kThrottle, sand, kDt);
            lowest = std::min(lowest, car.tc_factor);
        }
        if (tc)
            EXPECT_LT(lowest, 0.9f);
        else
            EXPECT_EQ(lowest, 1);
    }
}

TEST(PhysicsRules, Tyre) {
    TyreIn in;
    in.load = 4000;
    in.mu = 1.2f;
    in.radius = 0.33f;
    in.v_long = 20;
    in.omega = 20 / 0.33f;
    {
        SCOPED_TRACE("free rolling");
        const TyreOut out = phys::tyre(in, kDt);
        EXPECT_NEAR(out.omega, in.omega, 1e-3f);
        EXPECT_NEAR(out.fx, 0, 1);
        EXPECT_EQ(out.fy, 0);
    }
    {
        SCOPED_TRACE("brakes stop the wheel, never reverse it");
        TyreIn b = in;
        b.omega = 0.5f;
        b.brake_torque = 2300;
        const TyreOut out = phys::tyre(b, kDt);
        EXPECT_EQ(out.omega, 0);
        EXPECT_LT(out.fx, 0);
        EXPECT_FLOAT_EQ(out.slip_ratio, -1);
    }
    {
        SCOPED_TRACE("ABS");
        TyreIn b = in;
        b.brake_torque = 2300;
        TyreIn abs = b;
        abs.slip_ratio = -0.2f;
        const float full = in.omega - phys::tyre(b, kDt).omega;
        const float relieved = in.omega - phys::tyre(abs, kDt).omega;
        EXPECT_LT(relieved, 0.5f * full);
        abs.handbrake = true;  // no relief under the handbrake
        EXPECT_FLOAT_EQ(in.omega - phys::tyre(abs, kDt).omega, full);
    }
    {
        SCOPED_TRACE("lateral force opposes sliding and is capped");
        TyreIn s = in;
        s.v_lat = 0.01f;
        const TyreOut out = phys::tyre(s, kDt);
        EXPECT_LT(out.fy, 0);
        EXPECT_GT(out.fy, -362.5f * 0.01f / kDt);
        s.load = 40000;  // stiff enough to stop a quarter car within the step
        s.v_long = 0;
        s.omega = 0;
        EXPECT_FLOAT_EQ(phys::tyre(s, kDt).fy, -362.5f * 0.01f / kDt);
        s = in;
        s.v_lat = 5;
        const TyreOut big = phys::tyre(s, kDt);
        EXPECT_LT(big.fy, 0);
        EXPECT_GT(big.fy, -1.2f * 4000);
        EXPECT_GT(big.slip, 1);
    }
}

TEST(PhysicsRules, SurfaceDragAndResistance) {
    const Vec3 fw{0, 0, 1};
    EXPECT_EQ(phys::surface_drag(fw, 20, phys::kRoad), (Vec3{0, 0, -0.0f}));
    EXPECT_EQ(phys::surface_drag(fw, 20, phys::kKerb).z, 0);
    EXPECT_FLOAT_EQ(phys::surface_drag(fw, 20, phys::kGrass).z, -543.75f);
    EXPECT_FLOAT_EQ(phys::surface_drag(fw, -5, phys::kSand).z, 0.5f * 1812.5f);
    EXPECT_FLOAT_EQ(phys::surface_grip(phys::kKerb), 0.95f);
    EXPECT_FLOAT_EQ(phys::surface_grip(200), 0.6f);

    EXPECT_EQ(phys::resistance({0, 0.005f, 0}), Vec3{});
    EXPECT_FLOAT_EQ(phys::resistance({0, 0, 10}).z, -(0.396f * 100 + 170.694f));
    EXPECT_FLOAT_EQ(phys::resistance({1, 0, 0}).x, -(0.396f + 170.694f * 0.5f));
}

// Bit-exact repetition ----------------------------------------------------------

// A 10 s script: launch, steer both ways, brake into a wall, a handbrake
// spin, a stop, reverse into a trunk.
Controls script(int i) {
    Controls c;
    const float t = float(i) * kDt;
    c.throttle = t < 4 ? 1.0f : t < 5 ? 0.0f : t < 7 ? 0.7f : 0.0f;
    c.brake = (t >= 4 && t < 5) || t >= 8.5f ? 1.0f : 0.0f;
    c.steer = t < 2 ? 0.0f : t < 3 ? 0.6f : t < 4 ? -0.6f : t < 7 ? std::sin(t * 3) : 0.0f;
    c.handbrake = t >= 6 && t < 6.5f;
    return c;
}

// Every bit of the car's state, in order.
std::vector<uint32_t> bits(const Car& car) {
    std::vector<float> f = {car.orientation.x,
                            car.orientation.y,
                            car.orientation.z,
                            car.orientation.w,
                            car.com.x,
                            car.com.y,
                            car.com.z,
                            car.velocity.x,
                            car.velocity.y,
                            car.velocity.z,
                            car.angular_velocity.x,
                            car.angular_velocity.y,
                            car.angular_velocity.z,
                            car.steer_angle,
                            car.rpm,
                            car.drive_level,
                            car.tc_factor,
                            car.shift_timer,
                            car.reverse_timer,
                            float(car.gear)};
    for (const WheelState& w : car.wheels) {
        const Vec3 c = w.contact.value_or(Vec3{-1, -1, -1});
        f.insert(f.end(),
                 {c.x, c.y, c.z, w.length, w.omega, w.angle, w.slip, w.slip_ratio, w.load, float(w.surface)});
    }
    for (const Vec3& p : car.prev_points) f.insert(f.end(), {p.x, p.y, p.z});
    std::vector<uint32_t> out(f.size());
    std::memcpy(out.data(), f.data(), f.size() * 4);
    return out;
}

DriveWorld script_world() {
    return world_of({ground("ROAD"), wall_across(-70)}, {{10.3f, -80.8f, 0.4f}});
}

// The state bits every quarter second.
std::vector<std::vector<uint32_t>> drive_script(const DriveWorld& w) {
    Car car = test_car();
    car.reset({0, 0.05f, -150}, {0, 0, 1});
    std::vector<std::vector<uint32_t>> out;
    for (int i = 0; i < 2400; ++i) {
        car.step(script(i), w, kDt);
        if (i % 60 == 59) out.push_back(bits(car));
    }
    return out;
}

TEST(PhysicsDeterminism, ScriptRunTwiceGivesIdenticalBits) {
    const DriveWorld w = script_world();
    const auto a = drive_script(w);
    const auto b = drive_script(w);
    ASSERT_EQ(a.size(), 40u);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "at " << float(i + 1) * 0.25f << " s";
}

// FNV-1a over the state bits of every quarter second.
uint64_t fingerprint(const std::vector<std::vector<uint32_t>>& states) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const auto& state : states)
        for (const uint32_t b : state)
            for (int k = 0; k < 4; ++k) h = (h ^ ((b >> (8 * k)) & 0xff)) * 0x100000001b3ull;
    return h;
}

// A 1 m drop of the built-in car onto its wheels, 3 s, the state bits
// every quarter second: a car that lands on its wheels never has its body
// on the ground, so resting on the body points changes nothing for it.
TEST(PhysicsDeterminism, DropOnTheWheelsEndsOnTheSameBits) {
    const std::optional<Car> builtin = builtin_car();
    ASSERT_TRUE(builtin);
    Car car = *builtin;
    car.reset({0, 1, -100}, {0, 0, 1});
    const DriveWorld w = flat();
    std::vector<std::vector<uint32_t>> states;
    for (int i = 0; i < 3 * 240; ++i) {
        car.step({}, w, kDt);
        if (i % 60 == 59) states.push_back(bits(car));
    }
    EXPECT_EQ(fingerprint(states), 0x0595b49e275657cdull);
}

// note: the build turns off fused multiply-adds and keeps IEEE float
// semantics, so Debug and Release builds step the car to the same bits; CI
// runs this test in both. A deliberate change to the car's rules or their
// operation order changes the value: update it then.
TEST(PhysicsDeterminism, ScriptEndsOnTheSameBitsInEveryBuild) {
    const DriveWorld w = script_world();
    EXPECT_EQ(fingerprint(drive_script(w)), 0xbe6418454ed3b041ull);
}

// The grand prix, driven -------------------------------------------------------

// The plan outline of the solid round `centre`: the hull of the ends of the
// walls within 1 m of it.
std::vector<Vec2> solid_at(const DriveWorld& w, Vec2 centre) {
    std::vector<Vec2> ends;
    for (const drive::world::Wall& wall : w.walls)
        for (const Vec2 e : {wall.a, wall.b})
            if (num::distance(e, centre) < 1 &&
                std::none_of(ends.begin(), ends.end(), [&](Vec2 q) { return num::distance(q, e) < 1e-3f; }))
                ends.push_back(e);
    std::sort(ends.begin(), ends.end(), [&](Vec2 p, Vec2 q) {
        return std::atan2(p.z - centre.z, p.x - centre.x) < std::atan2(q.z - centre.z, q.x - centre.x);
    });
    return ends;
}

TEST(PhysicsTrack, StartGantryLegsHoldTheCar) {
    const Track t = grand_prix();
    const std::optional<Car> builtin = builtin_car();
    ASSERT_TRUE(builtin);
    // Driven east along the main straight into each leg, a little off its centre.
    for (const Vec2 leg : {Vec2{-582.17f, -539.25f}, Vec2{-577.83f, -520.75f}}) {
        const std::vector<Vec2> solid = solid_at(t.world, leg);
        ASSERT_EQ(solid.size(), 4u);
        for (const float kmh : {50.0f, 150.0f})
            for (const float offset : {-0.2f, 0.0f, 0.2f}) {
                SCOPED_TRACE(testing::Message() << "leg at " << leg.x << ", " << leg.z << ", " << kmh
                                                << " km/h, " << offset << " m off");
                const Vec3 start{leg.x - 15, 0, leg.z + offset};
                Car car =
                    rolling_builtin(t.world, {start.x, t.world.ground(start + Vec3{0, 5, 0}).height, start.z},
                                    {1, 0, 0}, kmh);
                for (int i = 0; i < 2 * 240; ++i) {
                    car.step({}, t.world, kDt);
                    ASSERT_LE(overlap(outline(car), solid), 0.01f) << "step " << i;
                }
                EXPECT_LT(car.com.x, leg.x);
            }
    }
}

TEST(PhysicsTrack, GroundBetweenPitLaneAndMainStraightHoldsTheCarOnItsWheels) {
    // Between the pit lane's hairpin and the main straight the two roads'
    // grass verges slope down to where they meet; the car coasts across
    // them from the pit lane's side at speeds a driver who runs wide has.
    // The pit wall is taken away: this is about the ground.
    const Track t = grand_prix();
    const DriveWorld w = without_solids(t.world);
    for (const float heading : {150.0f, 180.0f, 210.0f})
        for (const float kmh : {30.0f, 60.0f, 100.0f}) {
            SCOPED_TRACE(testing::Message() << "heading " << heading << " deg, " << kmh << " km/h");
            const float a = heading * num::kPi / 180;
            const Vec3 dir{std::sin(a), 0, std::cos(a)};
            const Vec3 at = Vec3{-646, 0, -526.5f} - dir * 10.0f;
            Car car = rolling_builtin(w, {at.x, w.ground(at + Vec3{0, 5, 0}).height, at.z}, dir, kmh);
            float load = 0;
            SpeedLoss loss;
            for (int i = 0; i < 4 * 240; ++i) {
                car.step({}, w, kDt);
                for (const WheelState& wh : car.wheels) load = std::max(load, wh.load);
                ASSERT_GT(num::rotate(car.orientation, {0, 1, 0}).y, 0.9f) << "step " << i;
                // Never thrown off the ground: the car's origin stays near it.
                const Vec3 o = origin(car);
                ASSERT_LT(o.y - w.ground(o + Vec3{0, 2, 0}).height, 0.4f) << "step " << i;
                loss.update(car);
            }
            EXPECT_LT(loss.worst, 10.0f) << "at " << loss.at.x << ", " << loss.at.z;
            // note: a step a wheel cannot climb stops the car; the dip where
            // the verges meet loads a wheel hard at 100 km/h, but far below
            // what an edge of 0.165 m gives.
            EXPECT_LT(load, 80000.0f);
        }
}

TEST(PhysicsTrack, GrandPrixLapStaysFiniteAndOnItsWheels) {
    const Track t = grand_prix();
    ASSERT_FALSE(t.world.tris.empty());
    Car car = at_start(t);
    drive::marks::Marks marks(16384);
    Driver driver = driver_from(road::sample(t.built.roads[0], 1.0f), origin(car));
    ASSERT_GT(driver.line.size(), 4000u);
    int steps = 0, airborne = 0;
    for (; steps < 400 * 240 && driver.passed < driver.line.size(); ++steps) {
        car.step(driver.controls(car), t.world, kDt);
        marks.update(car);
        airborne +=
            std::none_of(car.wheels.begin(), car.wheels.end(), [](const WheelState& w) { return w.contact; });
        ASSERT_TRUE(finite(car.com) && finite(car.velocity) && finite(car.angular_velocity))
            << "step " << steps;
        ASSERT_GT(num::rotate(car.orientation, {0, 1, 0}).y, 0.5f) << "step " << steps;
        for (const WheelState& w : car.wheels) ASSERT_TRUE(std::isfinite(w.omega) && std::isfinite(w.load));
    }
    EXPECT_GE(driver.passed, driver.line.size()) << "after " << float(steps) * kDt << " s";
    EXPECT_LT(driver.off_line, 8.0f);
    EXPECT_LT(airborne, steps / 100);
    const std::lock_guard lock(marks.ring->mutex);
    for (const render::Quad& q : marks.ring->ring.quads)
        for (const mesh::Vertex& v : q) ASSERT_TRUE(finite(v.pos));
}

TEST(PhysicsTrack, GrandPrixTwoLapsWithoutAnImpact) {
    // Round the main road at 0.6 g on lines beside its centreline, over the
    // ends of the shortcut and past the pit lane's merges: the car never
    // slows faster than its brakes can slow it, and never spins.
    const Track t = grand_prix();
    for (const float off : {0.0f, -1.5f, -4.0f}) {
        SCOPED_TRACE(testing::Message() << off << " m left of the centreline");
        Car car = at_start(t);
        std::vector<road::Sample> line = road::sample(t.built.roads[0], 1.0f);
        for (road::Sample& s : line) s.pos = s.pos + s.side * off;
        Driver driver = driver_from(std::move(line), origin(car));
        float worst_drop = 0, worst_spin = 0;
        Vec3 drop_at{};
        int steps = 0;
        for (; steps < 600 * 240 && driver.passed < 2 * driver.line.size(); ++steps) {
            const float before = speed(car);
            car.step(driver.controls(car), t.world, kDt);
            ASSERT_TRUE(finite(car.com) && finite(car.velocity)) << "step " << steps;
            // note: 0.06 m/s in a step of 1/240 s is about 1.5 g.
            if (before - speed(car) > worst_drop) worst_drop = before - speed(car), drop_at = origin(car);
            worst_spin = std::max(worst_spin, std::fabs(car.angular_velocity.y));
        }
        EXPECT_GE(driver.passed, 2 * driver.line.size()) << "after " << float(steps) * kDt << " s";
        EXPECT_LT(worst_drop, 0.06f) << "at " << drop_at.x << ", " << drop_at.z;
        EXPECT_LT(worst_spin, 2.0f);
    }
}

}  // namespace
