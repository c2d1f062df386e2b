#pragma once
// The test-drive car: one rigid body on four suspended wheels, stepped at
// 240 Hz over the collision world, with its driving rules (steering, the
// automatic gearbox, the engine, traction control, the rear-wheel drive,
// brakes with ABS and handbrake, the tyres, surface drag and air and
// rolling resistance) as free functions the step calls in a fixed order.
//
// Frames: world metres, y up. Car frame: origin on the ground below the
// middle of the wheel centres, +z forward, +y up, +x to the driver's left.
// Wheels 0 front left, 1 front right, 2 rear left, 3 rear right; the axle
// of wheel i is i / 2, its partner on that axle i ^ 1.
#include "drive/world.hpp"
#include "num.hpp"
#include "render/matrix.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace drive::physics {

inline constexpr float kMass = 1450;        // kg
inline constexpr float kG = 9.81f;          // m/s²
inline constexpr float kWeight = 14224.5f;  // m g, N
// Centre of mass in the car frame.
inline constexpr Vec3 kComOffset{0, 0.45f, -0.32f};
inline constexpr float kMaxLength = 0.2f;  // suspension travel, m
inline constexpr float kIdleRpm = 950;
inline constexpr float kStep = 1.0f / 240;  // the session's fixed step, s

// Surface codes of the ground, as the collision world gives them.
using world::kGrass;
using world::kKerb;
using world::kRoad;
using world::kSand;

// The driver's inputs of one step.
struct Controls {
    float throttle = 0;  // 0..1
    float brake = 0;     // 0..1
    float steer = 0;     // -1..1, positive = left
    bool handbrake = false;
    bool operator==(const Controls&) const = default;
};

struct WheelState {
    std::optional<Vec3> contact;  // world contact point while touching the ground
    Vec3 anchor{};                // wheel centre in the car frame
    float rest = 0;               // spring rest length, m
    float radius = 0;             // m
    float length = 0;             // suspension length, 0..0.2 m
    float omega = 0;              // spin, rad/s, positive rolling forward
    float angle = 0;              // spin angle, [0, 2π)
    float slip = 0;               // combined normalised slip of the step; 0 without contact
    float slip_ratio = 0;         // longitudinal slip ratio of the step
    float load = 0;               // normal load of the step, N; 0 without contact
    uint8_t surface = kRoad;      // surface code under the wheel
    bool operator==(const WheelState&) const = default;
};

struct Car {
    Quat orientation{};  // car frame to world
    std::array<WheelState, 4> wheels{};
    std::vector<Vec3> body_points;  // ten collision points from the centre of mass, car axes
    std::vector<Vec3> prev_points;  // their world positions after the last step; empty after reset
    Vec3 com{};                     // centre of mass, world
    Vec3 velocity{};                // of the centre of mass, m/s
    Vec3 angular_velocity{};        // world, rad/s
    float steer_angle = 0;          // front wheels, radians, positive = left
    int32_t gear = 1;               // 1..7 forward, -1 reverse
    float rpm = kIdleRpm;           // engine speed shown and heard (smoothed)
    float drive_level = 0;          // 0..1 after traction control and cuts
    float tc_factor = 1;            // traction-control throttle factor, 0.15..1
    float shift_timer = 0;          // s; positive while a shift cuts the drive
    float reverse_timer = 0;        // s the forward/reverse change condition has held
    bool tc_on = true;              // traction control

    // The car at the origin, at rest, from its wheel centres (car frame,
    // slot order), the half extents of its body box (y unused) and one
    // wheel radius. The springs' rest lengths carry the static axle loads
    // at the model's wheel positions.
    Car(const std::array<Vec3, 4>& wheel_centres, Vec3 half_extents, float radius);

    // Puts the car origin at `position`, heading along `direction` (its
    // plan angle only), at rest in first gear; the next step collides with
    // nothing. Keeps the traction-control switch and each wheel's angle,
    // load and surface.
    void reset(Vec3 position, Vec3 direction);

    // One step of `dt` seconds (the session passes 1/240). The wheels give
    // no force while the car's up axis points down or sideways (y at most
    // 0.3: on its roof or side); unless all four wheels touch the ground,
    // the body points rest on it (`body_on_ground`). The dampers act on the
    // speed at which each mount closes on the ground's plane. A step in the
    // ground higher than half a wheel's radius above what the wheel stood on
    // (or 0.1 m above a body point) is not climbed: its face pushes the car
    // back as a wall would, before the walls and trunks are met. A step
    // whose result is not finite is not kept: the car stays where the step
    // began, stopped.
    void step(const Controls& controls, const world::DriveWorld& world, float dt);

    // The body's model matrix: the car frame to world.
    render::Mat4 matrix() const;

    // Wheel `index`'s model matrix (index 0..3): at its suspension length,
    // turned by the steering (front wheels), and by its spin angle when
    // `spins`.
    render::Mat4 wheel_matrix(size_t index, bool spins) const;

    // R × diag(1 / inertia) × Rᵀ with R the body's rotation.
    Mat3 inv_inertia_world() const;

    // The body points in the world, com + orientation × point, in order.
    std::vector<Vec3> world_points() const;

    // The collision pass of `step`: meets the walls near the body with its
    // outline (the four corner points in plan): each wall the outline did
    // not already reach past at the previous step (see `wall_approach`)
    // pushes the body out of it with an impulse (see `wall_push`), round
    // after round until none reaches into the outline (the open end of a
    // barrier, between a face and the one facing the other way behind it,
    // holds as an end face would); then meets the trunks
    // near the body with its outline (see `trunk_push`), pushing the body out
    // of each trunk it overlaps. Does nothing while `prev_points` is empty.
    void collide(const world::DriveWorld& world);

    // The ground's push on the body points below the ground: a body deeper
    // than 5 cm is first lifted to that depth; then along the ground normal
    // a spring and a damper per point, with sliding friction that at most
    // stops the points' slide within `dt`. Adds to `force` and `torque`
    // (about the centre of mass); nothing while the body is clear of the
    // ground.
    void body_on_ground(const world::DriveWorld& world, float dt, Vec3& force, Vec3& torque);
};

// How far a trunk reaches into a body outline, in plan.
struct TrunkPush {
    Vec2 dir{};       // unit direction the body moves to clear the trunk
    float depth = 0;  // how far it moves, m
    size_t edge = 0;  // the outline edge met: from corner `edge` to the next
    float t = 0;      // where along that edge, 0..1
};

// How a body outline came up to a wall, judged by where the outline was at
// the end of the previous step.
enum class Approach {
    Behind,  // it already reached past the wall's face there: the wall lets it through
    Front,   // wholly in front of the line the wall lies on: it can only come through the face
    Side,    // across that line beside the wall: it can also meet the wall's end
};

// How the outline `before` (a closed ring in plan) stands to `wall`: Behind
// when its part across from the wall (between the lines through the wall's
// ends, square to it) lies more than 2 cm behind the face; else Front when
// no corner lies more than 2 cm behind the wall's line; else Side.
Approach wall_approach(std::span<const Vec2> before, const world::Wall& wall);

// How far a wall reaches into a body outline, in plan.
struct WallPush {
    Vec2 dir{};       // unit direction the body moves to clear the wall
    float depth = 0;  // how far it moves, m
    Vec2 at{};        // the body's point that meets the wall, before the move
};

// The push that clears `wall` (a segment, blocking from its front) from the
// convex body outline `corners` (a closed ring in plan, either winding), the
// body having come up to it as `approach` says. From the Front the body
// moves out along the wall's normal, just as far as its part across from the
// wall reaches behind the face. From the Side it takes the shortest of that
// way and the ways across its own edges that clear the wall's end. None when
// the wall does not cut into the outline, when it came from Behind, or when
// the outline has no edge of any length.
std::optional<WallPush> wall_push(std::span<const Vec2> corners, const world::Wall& wall, Approach approach);

// The push that clears a trunk (centre, radius) from the body outline
// `corners` (a closed ring in plan, either winding): the shortest way out,
// through the outline edge nearest to the centre. None when the trunk does
// not overlap the outline or the outline has no edge of any length.
std::optional<TrunkPush> trunk_push(std::span<const Vec2> corners, Vec2 centre, float radius);

// Driving rules -------------------------------------------------------------

// The most front-wheel steer angle at forward speed `vf` for a wheelbase of
// `wheelbase` m: the kinematic angle of 1.2 g plus 0.08 rad, at most 0.56.
float steer_limit(float wheelbase, float vf);

// The steer angle after one step toward `steer` (-1..1, clamped) × `limit`,
// at 2.6 rad/s at most.
float steer_toward(float angle, float steer, float limit, float dt);

// Overall ratio of a gear (final drive included): 1..7 forward, any other
// gear is reverse (-12.8).
float overall_ratio(int32_t gear);

// Engine torque at `rpm`, N m: linear through the curve's points, 200 at 0
// and below, 300 from 9000 up.
float torque_at(float rpm);

// Grip factor of a tyre under load `fz` N: 1 at 4000 N, within 0.7..1.1.
float load_sensitivity(float fz);

// The drivetrain's output for the wheels of one step.
struct Drive {
    float axle_torque = 0;  // rear axle, before the differential, N m
    float brake = 0;        // brake pedal (the accelerator pedal in reverse), 0..1
};

// Forward/reverse selection, the automatic gearbox, engine speed, traction
// control and drive level of one step at forward speed `vf`; reads the rear
// wheels' spins and the slips stored by the previous step.
Drive drivetrain(Car& car, const Controls& controls, float vf, float dt);

// A rear wheel's drive torque from the axle torque and the viscous
// differential: half the axle torque, less (left) or plus (right)
// 90 N m per rad/s of left-minus-right spin.
float rear_drive_torque(float axle_torque, float omega_left, float omega_right, bool right);

// Grip of a surface code: ROAD 1, KERB 0.95, GRASS 0.6, SAND 0.45 (any other
// code as GRASS).
float surface_grip(uint8_t surface);

// Drag force of a surface on one rolling wheel: against the wheel's ground
// forward `fw` by its longitudinal speed, up to the surface's drag.
Vec3 surface_drag(Vec3 fw, float v_long, uint8_t surface);

// Air drag and rolling resistance at the centre of mass; none at or below
// 0.01 m/s.
Vec3 resistance(Vec3 velocity);

// One tyre in contact for one step.
struct TyreIn {
    float v_long = 0, v_lat = 0;  // contact speed along the wheel's forward and side axes, m/s
    float load = 0;               // normal load, N
    float mu = 0;                 // load sensitivity × axle grip × 1.2 × surface grip
    float radius = 0;             // m
    float omega = 0;              // spin before the step, rad/s
    float drive_torque = 0;       // N m
    float brake_torque = 0;       // full brake torque with the handbrake's, N m
    bool handbrake = false;       // the handbrake acts on this wheel (no ABS relief)
    float slip_ratio = 0;         // stored by the previous step
};

struct TyreOut {
    float omega = 0;       // spin after the step
    float fx = 0, fy = 0;  // forces along the wheel's forward and side axes, N
    float slip = 0;        // combined normalised slip
    float slip_ratio = 0;
};

// The tyre's spin update (implicit in the tyre force, then the brakes with
// ABS) and its forces at the new spin, the lateral force capped to what
// stops a quarter of the car's mass sideways within the step.
TyreOut tyre(const TyreIn& in, float dt);

}  // namespace drive::physics
