// The car's body: construction, reset, poses, the order of one step, the
// suspension rays, integration and the collisions with walls and trunks.
#include "drive/physics.hpp"

#include "drive/world.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace drive::physics {

namespace {

constexpr Vec3 kInvInertia{1.0f / 2550, 1.0f / 2780, 1.0f / 640};  // car axes
constexpr float kSpring[2] = {52000, 68000};                       // N/m, front and rear
constexpr float kDamper[2] = {4200, 4800};                         // N s/m
constexpr float kAntiRoll[2] = {28000, 14000};                     // N/m
constexpr float kBumpStop = 400000;                                // N/m beyond full compression
constexpr float kBrake[2] = {2300, 1250};                          // N m at full pedal
constexpr float kHandbrake = 3000;                                 // N m on each rear wheel
constexpr float kAxleGrip[2] = {1.0f, 1.1f};
constexpr float kTwoPi = 2.0f * num::kPi;
constexpr float kFacing = 0.3f;  // the wheels give force while the car's up axis has y above this
// The body points on the ground, per point below it.
// note: tuned for a car dropped on its roof or side from 2 m: it comes to
// rest within a few seconds, sinking about 1 cm (roof) or 3 cm (side).
constexpr float kBodySpring = 200000;  // N/m
constexpr float kBodyDamper = 20000;   // N s/m
constexpr float kBodyFriction = 0.6f;  // sliding friction coefficient
constexpr float kBodySlop = 0.05f;     // deeper than this, the body is lifted out, m
// The highest step a wheel climbs, as a share of its radius: a higher one
// meets the tyre more than 60 degrees round from below, where it stops the
// wheel as a kerb's face would.
constexpr float kClimb = 0.5f;
// The highest step the body's points ride over (sliding on its roof or side), m.
constexpr float kBodyStep = 0.1f;
// Rounds of pushes out of the steps met in one step, at most.
constexpr int kStepRounds = 4;
// The body outline in plan: the body points of the four corners, in order round it.
constexpr size_t kOutline[4] = {0, 1, 3, 2};

Mat3 about_y(float a) {
    const float c = std::cos(a), s = std::sin(a);
    Mat3 r;
    r.m[0][0] = c, r.m[0][2] = s, r.m[2][0] = -s, r.m[2][2] = c;
    return r;
}

Mat3 about_x(float a) {
    const float c = std::cos(a), s = std::sin(a);
    Mat3 r;
    r.m[1][1] = c, r.m[1][2] = -s, r.m[2][1] = s, r.m[2][2] = c;
    return r;
}

Vec3 plan(Vec2 v) {
    return {v.x, 0, v.z};
}

// The transform rotating by `r`, then moving by `t`.
render::Mat4 pose(const Mat3& r, Vec3 t) {
    return render::Mat4::columns({r.m[0][0], r.m[1][0], r.m[2][0], 0}, {r.m[0][1], r.m[1][1], r.m[2][1], 0},
                                 {r.m[0][2], r.m[1][2], r.m[2][2], 0}, {t.x, t.y, t.z, 1});
}

Vec3 apply(const render::Mat4& m, Vec3 p) {
    const render::Vec4 v = m * render::Vec4{p.x, p.y, p.z, 1};
    return {v.x, v.y, v.z};
}

Vec3 axis(const render::Mat4& m, int col) {
    return {m.at(col, 0), m.at(col, 1), m.at(col, 2)};
}

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// What a step changes, to go back to when its result is not finite.
struct Motion {
    Quat orientation{};
    std::array<WheelState, 4> wheels{};
    Vec3 com{}, velocity{}, angular_velocity{};
    float steer_angle = 0, rpm = 0, drive_level = 0, tc_factor = 0, shift_timer = 0, reverse_timer = 0;
    int32_t gear = 1;

    static Motion of(const Car& c) {
        return {c.orientation, c.wheels,      c.com,       c.velocity,    c.angular_velocity, c.steer_angle,
                c.rpm,         c.drive_level, c.tc_factor, c.shift_timer, c.reverse_timer,    c.gear};
    }
    void restore(Car& c) const {
        c.orientation = orientation, c.wheels = wheels, c.com = com, c.velocity = velocity;
        c.angular_velocity = angular_velocity, c.steer_angle = steer_angle, c.rpm = rpm;
        c.drive_level = drive_level, c.tc_factor = tc_factor, c.shift_timer = shift_timer;
        c.reverse_timer = reverse_timer, c.gear = gear;
    }
};

bool finite(const Car& c) {
    const Quat q = c.orientation;
    if (!(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))) return false;
    if (!finite(c.com) || !finite(c.velocity) || !finite(c.angular_velocity)) return false;
    for (const float v : {c.steer_angle, c.rpm, c.drive_level, c.tc_factor, c.shift_timer, c.reverse_timer})
        if (!std::isfinite(v)) return false;
    for (const WheelState& w : c.wheels) {
        if (w.contact && !finite(*w.contact)) return false;
        for (const float v : {w.length, w.omega, w.angle, w.slip, w.slip_ratio, w.load})
            if (!std::isfinite(v)) return false;
    }
    return true;
}

// Pushes the body `depth` along the plan unit `nh` out of an obstacle met at
// the world point `at`, and takes the speed into the obstacle away with an
// impulse there: restitution 0.25, friction 0.35 of the normal impulse.
void push_out(Car& car, Vec3 at, Vec3 nh, float depth, const Mat3& inv_i) {
    car.com += nh * (depth + 0.002f);
    const Vec3 r = at + nh * depth - car.com;
    const Vec3 vp = car.velocity + num::cross(car.angular_velocity, r);
    const float vn = num::dot(vp, nh);
    if (!(vn < 0)) return;
    const float k = 1.0f / kMass + num::dot(nh, num::cross(num::mul(inv_i, num::cross(r, nh)), r));
    const float j = -1.25f * vn / k;
    const Vec3 vt = vp - nh * vn;
    const float vt_len = num::length(vt);
    Vec3 impulse = nh * j;
    if (vt_len > 0.001f) impulse += -vt / vt_len * std::fmin(0.35f * j, vt_len / k);
    car.velocity += impulse / kMass;
    car.angular_velocity += num::mul(inv_i, num::cross(r, impulse));
}

// Where a wheel stood on the ground at the start of a step.
struct Footing {
    Vec2 from{};      // plan position of its mount
    float stood = 0;  // the height it stood on
    float climb = 0;  // the highest step it can climb from there, m
};

// Pushes the body out of a step face that its point `p` (world; the ground
// under it judged at its height) ran over, with the impulse at `p`: along the
// face's normal, or, where that does not take `p` off the ground higher than
// `limit` (a face met almost along it), back to where `p` met the face.
void push_off_step(Car& car, const world::DriveWorld& world, const world::DriveWorld::Face& face, Vec3 p,
                   float limit, const Mat3& inv_i) {
    const Vec2 q = num::xz(p);
    const float depth = std::fmax(num::dot(face.at - q, face.normal), 0.0f);
    const Vec2 out = q + face.normal * (depth + 0.002f);
    if (!(world.ground({out.x, p.y, out.z}).height > limit)) {
        push_out(car, p, plan(face.normal), depth, inv_i);
        return;
    }
    const Vec2 back = face.at - q;
    const float length = num::length(back);
    if (length > 0) push_out(car, p, plan(back / length), length, inv_i);
}

// Steps in the ground too high to climb: a wheel whose mount ran over ground
// higher than its climb above what it stood on, or a body point that ran
// into ground more than kBodyStep above itself, met the step's face, and the
// body is pushed back out of it as out of a wall: at the wheel's mount (where
// the wheel's push reaches the body) or at the body point. Wheels without a
// footing (none while the car lies on its roof or side) are left alone.
void meet_steps(Car& car, const world::DriveWorld& world,
                const std::array<std::optional<Footing>, 4>& wheels) {
    const Mat3 inv_i = car.inv_inertia_world();
    // note: one push may take another wheel or point over an edge it had
    // cleared, so the checks go round until none is pushed.
    for (int round = 0; round < kStepRounds; ++round) {
        bool pushed = false;
        for (size_t i = 0; i < 4; ++i) {
            if (!wheels[i]) continue;
            const WheelState& w = car.wheels[i];
            const render::Mat4 m = car.matrix();
            const Vec3 mount = apply(m, w.anchor + Vec3{0, 0.1f, 0});
            const float limit = wheels[i]->stood + wheels[i]->climb;
            const auto face = world.step_face(wheels[i]->from, num::xz(mount), mount.y, limit);
            if (!face) continue;
            push_off_step(car, world, *face, mount, limit, inv_i);
            pushed = true;
        }
        for (size_t i = 0; i < car.body_points.size(); ++i) {
            const Vec3 p = car.com + num::rotate(car.orientation, car.body_points[i]);
            const auto face = world.step_face(num::xz(car.prev_points[i]), num::xz(p), p.y, p.y + kBodyStep);
            if (!face) continue;
            push_off_step(car, world, *face, p, p.y + kBodyStep, inv_i);
            pushed = true;
        }
        if (!pushed) break;
    }
}

}  // namespace

Car::Car(const std::array<Vec3, 4>& wheel_centres, Vec3 half_extents, float radius) {
    const float zf = (wheel_centres[0].z + wheel_centres[1].z) / 2.0f;
    const float zr = (wheel_centres[2].z + wheel_centres[3].z) / 2.0f;
    // note: the share is kept within 0..1 so that a car whose centre of mass
    // lies outside its axles never gets a negative axle load, and a car with
    // both axles at one place (no share at all) splits its weight evenly.
    float a = (kComOffset.z - zr) / (zf - zr);
    a = std::isfinite(a) ? num::clamp(a, 0.0f, 1.0f) : 0.5f;
    const float axle_load[2] = {a * kWeight, (1.0f - a) * kWeight};
    for (size_t i = 0; i < 4; ++i) {
        WheelState& w = wheels[i];
        w.anchor = wheel_centres[i];
        w.radius = radius;
        w.length = 0.1f;
        w.rest = 0.1f + axle_load[i / 2] / 2.0f / kSpring[i / 2];
    }
    const float ex = half_extents.x, ez = half_extents.z;
    body_points = {{ex, 0, ez + 0.32f},
                   {-ex, 0, ez + 0.32f},
                   {ex, 0, 0.32f - ez},
                   {-ex, 0, 0.32f - ez},
                   {ex, 0, 0.32f},
                   {-ex, 0, 0.32f},
                   {0.5f * ex, 0, ez + 0.32f},
                   {-0.5f * ex, 0, ez + 0.32f},
                   {0.5f * ex, 0, 0.32f - ez},
                   {-0.5f * ex, 0, 0.32f - ez}};
    com = kComOffset;
}

void Car::reset(Vec3 position, Vec3 direction) {
    const float yaw = std::atan2(direction.x, direction.z);
    orientation = num::about_axis({0, 1, 0}, yaw);
    com = position + num::rotate(orientation, kComOffset);
    velocity = {};
    angular_velocity = {};
    steer_angle = 0;
    gear = 1;
    rpm = kIdleRpm;
    drive_level = 0;
    tc_factor = 1;
    shift_timer = 0;
    reverse_timer = 0;
    for (WheelState& w : wheels) {
        w.length = 0.1f;
        w.omega = 0;
        w.slip = 0;
        w.slip_ratio = 0;
        w.contact.reset();
    }
    prev_points.clear();
}

render::Mat4 Car::matrix() const {
    return pose(num::mat3(orientation), com - num::rotate(orientation, kComOffset));
}

render::Mat4 Car::wheel_matrix(size_t index, bool spins) const {
    assert(index < 4);
    const WheelState& w = wheels[index];
    const render::Mat4 at = pose({}, w.anchor + Vec3{0, 0.1f - w.length, 0});
    const render::Mat4 steer = pose(about_y(index < 2 ? steer_angle : 0.0f), {});
    const render::Mat4 spin = spins ? pose(about_x(w.angle), {}) : render::Mat4{};
    return matrix() * at * steer * spin;
}

Mat3 Car::inv_inertia_world() const {
    const Mat3 r = num::mat3(orientation);
    return num::mul(num::mul(r, num::diagonal(kInvInertia)), num::transpose(r));
}

std::vector<Vec3> Car::world_points() const {
    std::vector<Vec3> out;
    out.reserve(body_points.size());
    for (const Vec3& p : body_points) out.push_back(com + num::rotate(orientation, p));
    return out;
}

void Car::step(const Controls& controls, const world::DriveWorld& world, float dt) {
    // 1. Forward speed at the start of the step.
    const Vec3 forward = num::rotate(orientation, {0, 0, 1});
    const float vf = num::dot(velocity, forward);

    // 2, 3. Steering and the drivetrain.
    steer_angle = steer_toward(steer_angle, controls.steer,
                               steer_limit(wheels[0].anchor.z - wheels[2].anchor.z, vf), dt);
    const Drive drive = drivetrain(*this, controls, vf, dt);

    // note: a step that ends on a value that is not finite is undone below.
    const Motion before = Motion::of(*this);

    // 4. Suspension rays.
    const render::Mat4 m = matrix();
    const Vec3 up = axis(m, 1);
    const float uy = std::fmax(up.y, 0.3f);
    // note: a wheel whose suspension does not face the ground (the car on its
    // roof or side) would push the body along its up axis, into the ground
    // or across it, harder the deeper it went: the wheels hang free until
    // the car is back on them. The limit is the tilt from which the ray's
    // height no longer stands for the suspension's length (uy above).
    const bool faces_ground = up.y > kFacing;
    struct Ray {
        Vec3 mount{};
        Vec3 normal{};
        float ground = 0;  // height of the ground under the mount
        float free = 0;    // free length L'
        float speed = 0;   // compression speed
        float x = 0;       // spring compression
        bool contact = false;
    };
    std::array<Ray, 4> rays;
    for (size_t i = 0; i < 4; ++i) {
        WheelState& w = wheels[i];
        Ray& ray = rays[i];
        ray.mount = apply(m, w.anchor + Vec3{0, 0.1f, 0});
        const world::Ground g = world.ground(ray.mount);
        ray.normal = g.normal;
        ray.ground = g.height;
        ray.free = (ray.mount.y - g.height) / uy - w.radius;
        const float length = faces_ground ? num::clamp(ray.free, 0.0f, kMaxLength) : kMaxLength;
        if (faces_ground && ray.free < kMaxLength) {
            ray.contact = true;
            // note: the speed at which the mount closes on the ground's
            // plane, not the change of length since the last step: a step in
            // the ground is no speed of the wheel, and a damper fed one would
            // push with the whole step over one tick (150 kN for 15 cm).
            const Vec3 v = velocity + num::cross(angular_velocity, ray.mount - com);
            ray.speed = -num::dot(v, g.normal) / (std::fmax(g.normal.y, 0.2f) * uy);
            ray.x = w.rest - length;
        }
        w.length = length;
        w.surface = g.surface;
    }

    // 5. Wheel forces.
    Vec3 force{0, -kWeight, 0};
    Vec3 torque{};
    for (size_t i = 0; i < 4; ++i) {
        WheelState& w = wheels[i];
        const Ray& ray = rays[i];
        if (!ray.contact) {
            w.contact.reset();
            w.load = 0;
            w.slip = 0;
            continue;
        }
        const size_t axle = i / 2;
        const bool rear = axle == 1;
        const float fz =
            std::fmax(kSpring[axle] * ray.x + kDamper[axle] * ray.speed +
                          kAntiRoll[axle] * (ray.x - rays[i ^ 1].x) + kBumpStop * std::fmax(-ray.free, 0.0f),
                      0.0f);
        const Vec3 c = ray.mount - up * (w.length + w.radius);
        const Vec3 r = c - com;

        // The wheel's ground-plane axes.
        const float delta = rear ? 0.0f : steer_angle;
        const Vec3 n = ray.normal;
        const Vec3 heading = num::rotate(orientation, {std::sin(delta), 0, std::cos(delta)});
        Vec3 fw = num::normalize_or_zero(heading - n * num::dot(heading, n));
        if (fw == Vec3{}) fw = forward;
        const Vec3 sd = num::cross(n, fw);

        const Vec3 vc = velocity + num::cross(angular_velocity, r);
        TyreIn in;
        in.v_long = num::dot(vc, fw);
        in.v_lat = num::dot(vc, sd);
        in.load = fz;
        in.mu = load_sensitivity(fz) * kAxleGrip[axle] * 1.2f * surface_grip(w.surface);
        in.radius = w.radius;
        in.omega = w.omega;
        // note: the right rear wheel sees the left's spin of this step.
        if (i == 2)
            in.drive_torque = rear_drive_torque(drive.axle_torque, wheels[2].omega, wheels[3].omega, false);
        if (i == 3)
            in.drive_torque = rear_drive_torque(drive.axle_torque, wheels[2].omega, wheels[3].omega, true);
        in.brake_torque = drive.brake * kBrake[axle];
        in.handbrake = rear && controls.handbrake;
        if (in.handbrake) in.brake_torque = in.brake_torque + kHandbrake;
        in.slip_ratio = w.slip_ratio;
        const TyreOut out = tyre(in, dt);

        const Vec3 f = up * fz + fw * out.fx + sd * out.fy + surface_drag(fw, in.v_long, w.surface);
        force += f;
        torque += num::cross(r, f);
        w.contact = c;
        w.load = fz;
        w.omega = out.omega;
        w.angle = num::rem_euclid(w.angle + out.omega * dt, kTwoPi);
        if (!(w.angle < kTwoPi)) w.angle = 0;  // a tiny negative remainder rounds up to 2π
        w.slip = out.slip;
        w.slip_ratio = out.slip_ratio;
    }

    // 6. Air and rolling resistance.
    force += resistance(velocity);

    // 7. Downforce, 40 % over the front axle and 60 % over the rear.
    const float down = 0.18f * (vf * vf);
    const Vec3 front_at = apply(m, {0, 0.45f, wheels[0].anchor.z});
    const Vec3 rear_at = apply(m, {0, 0.45f, wheels[2].anchor.z});
    const Vec3 front_f = -up * (0.4f * down);
    const Vec3 rear_f = -up * (0.6f * down);
    force += front_f;
    torque += num::cross(front_at - com, front_f);
    force += rear_f;
    torque += num::cross(rear_at - com, rear_f);

    // The body on the ground, unless the four wheels carry the car.
    // note: standing on its wheels the body keeps clear of the ground (the
    // bump stops see to that), so its ten ground queries are saved then.
    if (!std::all_of(rays.begin(), rays.end(), [](const Ray& r) { return r.contact; }))
        body_on_ground(world, dt, force, torque);

    // 8. Semi-implicit Euler.
    velocity += force / kMass * dt;
    angular_velocity += num::mul(inv_inertia_world(), torque) * dt;
    com += velocity * dt;
    const Quat spin = num::mul({angular_velocity.x, angular_velocity.y, angular_velocity.z, 0}, orientation);
    const float h = 0.5f * dt;
    orientation = num::normalize({orientation.x + h * spin.x, orientation.y + h * spin.y,
                                  orientation.z + h * spin.z, orientation.w + h * spin.w});

    // 9. Steps in the ground too high to climb, then walls and trunks; 10.
    if (!prev_points.empty() && prev_points.size() == body_points.size()) {
        std::array<std::optional<Footing>, 4> footings;
        const render::Mat4 now = matrix();
        const float now_uy = std::fmax(axis(now, 1).y, 0.3f);
        if (faces_ground)
            for (size_t i = 0; i < 4; ++i) {
                // note: a wheel stands on the ground it had at the start of
                // the step; one in the air on the height of its tyre.
                const WheelState& w = wheels[i];
                const float bottom =
                    apply(now, w.anchor + Vec3{0, 0.1f, 0}).y - (w.length + w.radius) * now_uy;
                footings[i] = Footing{num::xz(rays[i].mount), rays[i].contact ? rays[i].ground : bottom,
                                      kClimb * w.radius};
            }
        meet_steps(*this, world, footings);
    }
    collide(world);
    if (!finite(*this)) {
        // note: one step that overflows would leave the car lost for good;
        // it goes back to where the step began and stops there.
        before.restore(*this);
        velocity = {};
        angular_velocity = {};
        for (WheelState& w : wheels) w.omega = 0;
        return;
    }
    prev_points = world_points();
}

void Car::body_on_ground(const world::DriveWorld& world, float dt, Vec3& force, Vec3& torque) {
    struct Touch {
        Vec3 r{};         // from the centre of mass
        Vec3 n{};         // ground normal
        float depth = 0;  // below the ground, m
    };
    std::array<Touch, 16> touches;
    size_t count = 0;
    float deepest = 0;
    for (const Vec3& p : body_points) {
        if (count == touches.size()) break;
        const Vec3 r = num::rotate(orientation, p);
        const Vec3 at = com + r;
        const world::Ground g = world.ground(at);
        // note: also false where there is no ground at all (height -infinity).
        if (!(g.height > at.y)) continue;
        touches[count++] = {r, g.normal, g.height - at.y};
        deepest = std::fmax(deepest, g.height - at.y);
    }
    if (count == 0) return;
    // note: a body deep in the ground (started there, or landed hard) is
    // lifted out to the slop, not sprung out: a spring that deep would
    // throw the car into the air.
    const float lift = deepest - kBodySlop;
    if (lift > 0) com.y += lift;
    const Mat3 inv_i = inv_inertia_world();
    for (size_t i = 0; i < count; ++i) {
        const Touch& t = touches[i];
        const float depth = (lift > 0 ? t.depth - lift : t.depth) * t.n.y;
        if (!(depth > 0)) continue;
        const Vec3 vp = velocity + num::cross(angular_velocity, t.r);
        const float vn = num::dot(vp, t.n);
        const float fn = std::fmax(kBodySpring * depth - kBodyDamper * vn, 0.0f);
        Vec3 f = t.n * fn;
        const Vec3 vt = vp - t.n * vn;
        const float vt_len = num::length(vt);
        if (vt_len > 1e-4f) {
            // note: the friction of one point stops at most its share of the
            // slide within the step (the mass the point moves, rotation
            // included), so that the points together never reverse it.
            const Vec3 dir = vt / vt_len;
            const float k =
                1.0f / kMass + num::dot(dir, num::cross(num::mul(inv_i, num::cross(t.r, dir)), t.r));
            const float stop = vt_len / (k * dt * float(count));
            f += -dir * std::fmin(kBodyFriction * fn, stop);
        }
        force += f;
        torque += num::cross(t.r, f);
    }
}

namespace {

// The trunks of the collision pass: each trunk under the body that overlaps
// its outline pushes the body out, in trunk order, the outline following
// every push.
void collide_trunks(Car& car, const world::DriveWorld& world, const Mat3& inv_i) {
    if (world.circles.empty() || car.body_points.size() < 4) return;
    std::array<Vec3, 4> corners;
    std::array<Vec2, 4> outline;
    const auto place = [&] {
        for (size_t k = 0; k < 4; ++k) {
            corners[k] = car.com + num::rotate(car.orientation, car.body_points[kOutline[k]]);
            outline[k] = num::xz(corners[k]);
        }
    };
    place();
    // The trunks listed in the cells under the outline, each once, in index order.
    Vec2 lo = outline[0], hi = outline[0];
    for (const Vec2& q : outline) {
        lo = {std::fmin(lo.x, q.x), std::fmin(lo.z, q.z)};
        hi = {std::fmax(hi.x, q.x), std::fmax(hi.z, q.z)};
    }
    std::vector<uint32_t> near;
    world::near(world.circle_grid, lo, hi, near);

    for (const uint32_t k : near) {
        const world::Circle& o = world.circles[k];
        const std::optional<TrunkPush> hit = trunk_push(outline, {o.x, o.z}, o.radius);
        if (!hit) continue;
        const Vec3 at = num::lerp(corners[hit->edge], corners[(hit->edge + 1) % 4], hit->t);
        push_out(car, at, plan(hit->dir), hit->depth, inv_i);
        place();
    }
}

}  // namespace

namespace {

// How far behind a wall's face a body may end a step and still be held by
// that wall at the next, m. note: a push leaves the body 2 mm clear, so
// this only matters where pushes out of two walls could not clear both.
constexpr float kWallSlack = 0.02f;
// Rounds of pushes out of the walls met in one step, at most.
constexpr int kWallRounds = 8;

// The part of a convex ring across from a wall (between the lines through
// its ends, square to it): its least and greatest signed distance from the
// wall's line (positive in front) and the point of the least.
struct Across {
    float lo = 0, hi = 0;
    Vec2 deepest{};
};

std::optional<Across> across(std::span<const Vec2> ring, const world::Wall& w) {
    const Vec2 ab = w.b - w.a;
    const float len = num::length(ab);
    if (!(len > 0)) return std::nullopt;
    const Vec2 t = ab / len;
    std::optional<Across> out;
    const auto take = [&](Vec2 p) {
        const float s = num::dot(p - w.a, w.normal);
        if (!out) {
            out = Across{s, s, p};
        } else {
            if (s < out->lo) out->lo = s, out->deepest = p;
            out->hi = std::fmax(out->hi, s);
        }
    };
    // note: the extremes of a distance over the clipped ring lie at its
    // corners: the ring's corners within the strip and where its edges
    // cross the strip's sides.
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const Vec2 p = ring[i], q = ring[(i + 1) % n];
        const float up = num::dot(p - w.a, t), uq = num::dot(q - w.a, t);
        if (up >= 0 && up <= len) take(p);
        for (const float side : {0.0f, len})
            if ((up < side) != (uq < side)) take(p + (q - p) * ((side - up) / (uq - up)));
    }
    return out;
}

// The two ends of a barrier whose front face is one wall and whose back
// face, facing the other way and at most 1 m behind it, is the other: each a
// wall across the barrier from the front face's end to the back face's end
// nearest to it, facing away from the barrier. None for any other pair.
std::vector<world::Wall> barrier_ends(const world::Wall& f, const world::Wall& k) {
    if (!(num::dot(f.normal, k.normal) < -0.9f)) return {};
    const float behind = num::dot((k.a + k.b) * 0.5f - f.a, f.normal);
    if (!(behind < 0 && behind > -1)) return {};
    const Vec2 along = num::normalize_or_zero(f.b - f.a);
    std::vector<world::Wall> out;
    for (const bool far : {false, true}) {
        const Vec2 e = far ? f.b : f.a;
        const Vec2 other = num::distance(k.a, e) < num::distance(k.b, e) ? k.a : k.b;
        if (!(num::distance(other, e) < 1.5f)) continue;
        out.push_back(
            {e, other, far ? along : -along, std::fmax(f.top, k.top), std::fmin(f.bottom, k.bottom)});
    }
    return out;
}

// The walls near the body that it meets with its outline, in index order,
// those met from the front first; each pushes the body out of it, round
// after round, the outline following every push.
void collide_walls(Car& car, const world::DriveWorld& world, const Mat3& inv_i) {
    if (world.walls.empty() || car.body_points.size() < 4) return;
    std::array<Vec3, 4> corners;
    std::array<Vec2, 4> outline, before;
    const auto place = [&] {
        for (size_t k = 0; k < 4; ++k) {
            corners[k] = car.com + num::rotate(car.orientation, car.body_points[kOutline[k]]);
            outline[k] = num::xz(corners[k]);
        }
    };
    place();
    for (size_t k = 0; k < 4; ++k) before[k] = num::xz(car.prev_points[kOutline[k]]);

    // note: the box is grown by what the pushes of one step may move the
    // body, so that a push cannot take it into a wall that was not looked at.
    constexpr float kReach = 0.5f;
    Vec2 lo = outline[0], hi = outline[0];
    float y0 = corners[0].y, y1 = corners[0].y;
    for (size_t k = 0; k < 4; ++k) {
        lo = {std::fmin(lo.x, outline[k].x), std::fmin(lo.z, outline[k].z)};
        hi = {std::fmax(hi.x, outline[k].x), std::fmax(hi.z, outline[k].z)};
        y0 = std::fmin(y0, corners[k].y), y1 = std::fmax(y1, corners[k].y);
    }
    lo = lo - Vec2{kReach, kReach}, hi = hi + Vec2{kReach, kReach};
    std::vector<uint32_t> near;
    world::near(world.wall_grid, lo, hi, near);

    struct Met {
        uint32_t wall = 0;
        Approach approach = Approach::Front;
    };
    std::vector<Met> met;
    for (const uint32_t k : near) {
        const world::Wall& w = world.walls[k];
        if (!(std::fmax(w.a.x, w.b.x) >= lo.x && std::fmin(w.a.x, w.b.x) <= hi.x &&
              std::fmax(w.a.z, w.b.z) >= lo.z && std::fmin(w.a.z, w.b.z) <= hi.z))
            continue;
        // The outline meets the walls whose height it reaches, or that
        // reach up to within 0.3 m below it.
        if (!(y0 <= w.top && y1 >= w.bottom - 0.3f)) continue;
        const Approach a = wall_approach(before, w);
        if (a != Approach::Behind) met.push_back({k, a});
    }
    if (met.empty()) return;
    std::stable_partition(met.begin(), met.end(), [](const Met& m) { return m.approach == Approach::Front; });

    // The world point of the outline's plane above a plan point.
    const auto on_body = [&](Vec2 p) {
        const Vec3 e1 = corners[1] - corners[0], e2 = corners[3] - corners[0];
        const float det = e1.x * e2.z - e2.x * e1.z;
        float y = 0.25f * (corners[0].y + corners[1].y + corners[2].y + corners[3].y);
        if (std::fabs(det) > 1e-6f) {
            const Vec2 d = p - outline[0];
            const float u = (d.x * e2.z - e2.x * d.z) / det, v = (e1.x * d.z - d.x * e1.z) / det;
            y = corners[0].y + u * e1.y + v * e2.y;
        }
        return Vec3{p.x, y, p.z};
    };
    const auto meet = [&](const world::Wall& w, Approach a) {
        const std::optional<WallPush> hit = wall_push(outline, w, a);
        if (!hit) return false;
        push_out(car, on_body(hit->at), plan(hit->dir), hit->depth, inv_i);
        place();
        return true;
    };
    std::vector<const world::Wall*> slotted;
    for (int round = 0; round < kWallRounds; ++round) {
        bool pushed = false;
        for (const Met& m : met) pushed = meet(world.walls[m.wall], m.approach) || pushed;
        // note: a barrier is swept as its faces without end caps. A corner
        // slipping round the open end into the space between its front and
        // back faces cuts neither, lying behind both: the end that closes
        // that space meets it instead.
        slotted.clear();
        for (const Met& m : met) {
            if (m.approach != Approach::Side) continue;
            const std::optional<Across> a = across(outline, world.walls[m.wall]);
            if (a && a->hi < 0) slotted.push_back(&world.walls[m.wall]);
        }
        for (size_t i = 0; i < slotted.size(); ++i)
            for (size_t j = i + 1; j < slotted.size(); ++j)
                for (const world::Wall& end : barrier_ends(*slotted[i], *slotted[j]))
                    pushed = meet(end, wall_approach(before, end)) || pushed;
        if (!pushed) break;
    }
}

}  // namespace

void Car::collide(const world::DriveWorld& world) {
    if (prev_points.empty() || prev_points.size() != body_points.size()) return;
    const Mat3 inv_i = inv_inertia_world();
    collide_walls(*this, world, inv_i);
    collide_trunks(*this, world, inv_i);
}

Approach wall_approach(std::span<const Vec2> before, const world::Wall& wall) {
    const std::optional<Across> a = across(before, wall);
    if (a && a->lo < -kWallSlack) return Approach::Behind;
    for (const Vec2& p : before)
        if (num::dot(p - wall.a, wall.normal) < -kWallSlack) return Approach::Side;
    return Approach::Front;
}

std::optional<WallPush> wall_push(std::span<const Vec2> corners, const world::Wall& wall, Approach approach) {
    if (approach == Approach::Behind) return std::nullopt;
    const std::optional<Across> a = across(corners, wall);
    if (!a || !(a->lo < 0 && a->hi > 0)) return std::nullopt;
    WallPush best{wall.normal, -a->lo, a->deepest};
    if (approach == Approach::Front) return best;
    // note: from the side the wall's end may be what cuts in: the body can
    // also leave it across one of its own edges.
    const size_t n = corners.size();
    for (size_t i = 0; i < n; ++i) {
        const Vec2 m = num::normalize_or_zero(
            Vec2{corners[(i + 1) % n].z - corners[i].z, corners[i].x - corners[(i + 1) % n].x});
        if (m == Vec2{}) continue;
        float p0 = num::dot(corners[0], m), p1 = p0;
        for (const Vec2& c : corners) p0 = std::fmin(p0, num::dot(c, m)), p1 = std::fmax(p1, num::dot(c, m));
        const float sa = num::dot(wall.a, m), sb = num::dot(wall.b, m);
        const Vec2 e_hi = sa > sb ? wall.a : wall.b, e_lo = sa > sb ? wall.b : wall.a;
        const float forward = std::fmax(sa, sb) - p0, back = p1 - std::fmin(sa, sb);
        if (!(forward > 0 && back > 0)) continue;
        if (forward < best.depth) best = {m, forward, e_hi - m * forward};
        if (back < best.depth) best = {-m, back, e_lo + m * back};
    }
    return best;
}

std::optional<TrunkPush> trunk_push(std::span<const Vec2> corners, Vec2 centre, float radius) {
    const size_t n = corners.size();
    if (n < 2 || !(radius > 0)) return std::nullopt;
    // The nearest point of the outline to the centre, and whether the
    // centre lies inside it (crossings of a ray along +x).
    bool inside = false;
    float best = 0;
    TrunkPush out;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const Vec2 a = corners[i], b = corners[(i + 1) % n];
        if ((a.z > centre.z) != (b.z > centre.z) &&
            centre.x < a.x + (centre.z - a.z) / (b.z - a.z) * (b.x - a.x))
            inside = !inside;
        const Vec2 ab = b - a;
        const float len2 = num::dot(ab, ab);
        if (!(len2 > 1e-12f)) continue;
        const float t = num::clamp(num::dot(centre - a, ab) / len2, 0.0f, 1.0f);
        const float d = num::distance(a + ab * t, centre);
        if (any && !(d < best)) continue;
        any = true;
        best = d;
        out.edge = i;
        out.t = t;
    }
    if (!any || !std::isfinite(best)) return std::nullopt;
    if (!inside && !(best < radius)) return std::nullopt;
    const Vec2 q = corners[out.edge] + (corners[(out.edge + 1) % n] - corners[out.edge]) * out.t;
    // Outside, the body moves straight away from the centre; inside, the way
    // that takes the nearest edge across the centre.
    Vec2 dir = num::normalize_or_zero(inside ? centre - q : q - centre);
    if (dir == Vec2{}) {
        // note: a centre exactly on the outline: the body moves in off that
        // edge, towards its own middle.
        Vec2 middle{};
        for (const Vec2& c : corners) middle = middle + c;
        dir = num::normalize_or_zero(middle / float(n) - q);
        if (dir == Vec2{}) dir = {1, 0};
    }
    out.dir = dir;
    out.depth = inside ? best + radius : radius - best;
    return out;
}

}  // namespace drive::physics
