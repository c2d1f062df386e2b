// The car's driving rules: steering, gearbox, engine, traction control,
// differential, tyres, brakes, surface drag and resistance.
#include "drive/physics.hpp"

#include <cmath>

namespace drive::physics {

namespace {

// Works out one physics step's forces from the car's state and the pedals. drivetrain picks the
// gear and turns the pedals into axle torque, rear_drive_torque shares that between the rear
// wheels, and tyre advances a wheel's spin and returns its forces. What must last between steps
// (gear, timers, traction factor, engine speed) is kept in Car. A wheel's slips feed the next
// step's traction control and brake release, so the wheel state must hold the previous step's
// values when these run.
constexpr float kTwoPi = 2.0f * num::kPi;
constexpr float kSteerRate = 2.6f;  // rad/s
constexpr float kRatios[7] = {3.75f, 2.38f, 1.72f, 1.34f, 1.11f, 0.96f, 0.84f};
constexpr float kFinalDrive = 4.0f;
// Already includes the final drive, since overall_ratio returns it as it is. The minus sign turns
// positive engine torque into backward wheel torque.
constexpr float kReverseRatio = -12.8f;
constexpr float kUpshiftRpm = 8150, kDownshiftRpm = 3800, kDownshiftLowerRpm = 6650;
constexpr float kUpshiftCut = 0.12f, kDownshiftCut = 0.096f;
constexpr float kShiftLockout = -0.5f;  // the shift timer's value from which a new shift may come
constexpr float kLimiterRpm = 8550;
constexpr float kDriveline = 0.9f;
constexpr float kDiff = 90;            // N m per rad/s
constexpr float kWheelInertia = 1.3f;  // kg m²
constexpr float kGripFactor = 1.2f;

struct CurvePoint {
    float rpm, torque;
};
constexpr CurvePoint kCurve[] = {{0, 200},    {1000, 260}, {2500, 340}, {4000, 410},
                                 {6000, 470}, {7500, 455}, {8400, 420}, {9000, 300}};

float sign(float v) {
    return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f;
}

// The tyre's force curve at slips a (lateral) and b (longitudinal).
struct Force {
    float fm = 0;  // force magnitude
    float s = 0;   // combined slip
};
// The force peaks near s = 1, where 1.6 * atan(1.5) is about pi / 2, and falls towards 0.59 of the
// peak in a long slide. The slips must therefore come in scaled so that 1 is the limit of grip.
Force force(float mu, float load, float a, float b) {
    const float s = std::sqrt(a * a + b * b);
    return {mu * load * std::sin(1.6f * std::atan(1.5f * s)), s};
}

}  // namespace

// The angle that grip can use at speed vf, plus 0.08 rad of margin. With a 2.6 m wheelbase at 30
// m/s it is atan(30.6 / 900) + 0.08, about 0.114 rad. Near standstill the 0.001 floor avoids a
// division by zero and the 0.56 cap decides.
float steer_limit(float wheelbase, float vf) {
    return std::fmin(std::atan(wheelbase * kGripFactor * 9.81f / std::fmax(vf * vf, 0.001f)) + 0.08f, 0.56f);
}

float steer_toward(float angle, float steer, float limit, float dt) {
    const float target = num::clamp(steer, -1.0f, 1.0f) * limit;
    return angle + num::clamp(target - angle, -kSteerRate * dt, kSteerRate * dt);
}

// Every gear outside 1 to 7, 0 included, gets the reverse ratio, so the table is never indexed out
// of range.
float overall_ratio(int32_t gear) {
    if (gear >= 1 && gear <= 7) return kRatios[gear - 1] * kFinalDrive;
    return kReverseRatio;
}

float torque_at(float rpm) {
    // Written as a negation so that a NaN also ends here and never reaches the search below.
    if (!(rpm > kCurve[0].rpm)) return kCurve[0].torque;
    constexpr size_t n = std::size(kCurve);
    if (rpm >= kCurve[n - 1].rpm) return kCurve[n - 1].torque;
    size_t i = 1;
    while (rpm > kCurve[i].rpm) ++i;
    const CurvePoint& a = kCurve[i - 1];
    const CurvePoint& b = kCurve[i];
    // Linear between the two points: 3250 rpm lies halfway from 2500 to 4000, giving 340 + 70 *
    // 0.5 = 375.
    return a.torque + (b.torque - a.torque) * ((rpm - a.rpm) / (b.rpm - a.rpm));
}

// Grip per newton falls as load grows: 1 at 4000 N, 0.95 at 6000 N, with the floor of 0.7 reached
// at 16000 N.
float load_sensitivity(float fz) {
    return num::clamp(1.0f - 0.1f * (fz / 4000.0f - 1.0f), 0.7f, 1.1f);
}

Drive drivetrain(Car& car, const Controls& c, float vf, float dt) {
    // Forward/reverse selection.
    if (car.gear >= 1) {
        // The pedal must be held for over 0.3 s with the car nearly stopped; a step that breaks
        // the condition restarts the count, so braking to a halt does not select reverse at once.
        if (c.brake > 0.5f && vf < 0.5f && c.throttle < 0.1f) {
            car.reverse_timer += dt;
            if (car.reverse_timer > 0.3f) car.gear = -1;
        } else {
            car.reverse_timer = 0;
        }
    } else {
        if (c.throttle > 0.5f && vf > -0.5f && c.brake < 0.1f) {
            car.reverse_timer += dt;
            if (car.reverse_timer > 0.3f) car.gear = 1;
        } else {
            car.reverse_timer = 0;
        }
    }
    const bool forward = car.gear >= 1;
    // In reverse the pedals swap roles: the brake control accelerates and the throttle control is
    // returned as the braking pedal.
    const float accelerator = forward ? c.throttle : c.brake;
    const float pedal = forward ? c.brake : c.throttle;

    const WheelState& rl = car.wheels[2];
    const WheelState& rr = car.wheels[3];
    const float rpm_w = std::fabs((rl.omega + rr.omega) * 0.5f * overall_ratio(car.gear) * 60.0f / kTwoPi);

    // Automatic shifts.
    if (forward && car.shift_timer <= kShiftLockout) {
        // Downshifts judge the road speed instead of the wheel speed, so locked rear wheels do not
        // read as a slow engine.
        const auto road_rpm = [&](int32_t gear) {
            return std::fabs(vf / rl.radius * overall_ratio(gear) * 60.0f / kTwoPi);
        };
        if (car.gear <= 6 && rpm_w > kUpshiftRpm) {
            car.gear += 1;
            car.shift_timer = kUpshiftCut;
        } else if (car.gear > 1 && road_rpm(car.gear) < kDownshiftRpm &&
                   road_rpm(car.gear - 1) < kDownshiftLowerRpm) {
            car.gear -= 1;
            car.shift_timer = kDownshiftCut;
        }
    }
    // Runs on below zero. After an upshift it falls from 0.12 to -0.5, so drive is cut for 0.12 s
    // and the next shift waits about 0.62 s.
    car.shift_timer -= dt;

    // The floor rises with the accelerator, so the engine has torque to pull away while the wheels
    // still stand at 0 rpm.
    const float rpm_t = std::fmax(rpm_w, kIdleRpm + 2250.0f * accelerator);

    // Traction control, on the slips of the previous step.
    const auto spinning = [](const WheelState& w) { return w.slip_ratio > 0 && w.slip > 1.05f; };
    if ((spinning(rl) || spinning(rr)) && accelerator > 0 && car.tc_on)
        car.tc_factor = std::fmax(car.tc_factor - 10.0f * dt, 0.15f);
    else
        car.tc_factor = std::fmin(car.tc_factor + 3.0f * dt, 1.0f);

    // This level also scales engine braking below: at 0, in a shift or over the limiter, engine
    // braking acts in full.
    car.drive_level = (car.shift_timer > 0 || rpm_t > kLimiterRpm) ? 0.0f : accelerator * car.tc_factor;
    car.rpm += (rpm_t - car.rpm) * std::fmin(30.0f * dt, 1.0f);

    const float tau = torque_at(rpm_t);
    float te = rpm_w > kIdleRpm ? (0.006f * rpm_t + 25.0f) * (1.0f - car.drive_level) : 0.0f;
    // note: engine braking holds against the wheels' turning. Turned against
    // the gear (rolling back in a forward gear, forward in reverse), the
    // engine still brakes the wheels rather than spinning them faster.
    if ((rl.omega + rr.omega) * overall_ratio(car.gear) < 0) te = -te;
    return {(tau * car.drive_level - te) * overall_ratio(car.gear) * kDriveline, pedal};
}

// Moves torque from the faster wheel to the slower while the sum stays axle_torque. With the left
// wheel 2 rad/s faster, the left loses 180 N m and the right gains 180.
float rear_drive_torque(float axle_torque, float omega_left, float omega_right, bool right) {
    const float diff = kDiff * (omega_left - omega_right);
    return right ? axle_torque / 2.0f + diff : axle_torque / 2.0f - diff;
}

float surface_grip(uint8_t surface) {
    switch (surface) {
        case kRoad:
            return 1.0f;
        case kKerb:
            return 0.95f;
        case kSand:
            return 0.45f;
        default:
            return 0.6f;
    }
}

// Fades in linearly up to 10 m/s, so the force does not jump as the car stops or changes
// direction; at 5 m/s half of it acts.
Vec3 surface_drag(Vec3 fw, float v_long, uint8_t surface) {
    const float drag = surface == kSand ? 1812.5f : surface == kRoad || surface == kKerb ? 0.0f : 543.75f;
    return -fw * sign(v_long) * std::fmin(std::fabs(v_long) / 10.0f, 1.0f) * drag;
}

// A part growing with speed squared plus a constant part that fades in below 2 m/s. At 30 m/s that
// is 356.4 + 170.7, about 527.
Vec3 resistance(Vec3 velocity) {
    const float speed = num::length(velocity);
    if (!(speed > 0.01f)) return {};
    return -(velocity / speed) * (0.396f * (speed * speed) + 170.694f * std::fmin(0.5f * speed, 1.0f));
}

TyreOut tyre(const TyreIn& in, float dt) {
    // The 3 m/s floor keeps both slips finite when the car hardly moves.
    const float d = std::fmax(std::fabs(in.v_long), 3.0f);
    const float a = in.v_lat / d / 0.14f;
    const auto slip_b = [&](float omega) { return (omega * in.radius - in.v_long) / d / 0.09f; };
    const auto fx_at = [&](float omega) {
        const float b = slip_b(omega);
        const Force f = force(in.mu, in.load, a, b);
        return f.s < 1e-6f ? 0.0f : f.fm * b / f.s;
    };

    // Implicit spin update: the tyre force linearised about the old spin.
    const float f0 = fx_at(in.omega);
    // Past the tyre's peak the slope is negative; clamping it to 0 keeps the divisor below at 1 or
    // more.
    const float k = std::fmax((fx_at(in.omega + 0.01f) - f0) / 0.01f, 0.0f);
    // Solves for the new spin with the force taken as f0 + k * (w1 - omega), so a stiff tyre does
    // not make the spin overshoot from step to step.
    const float w1 = (in.omega + dt * (in.drive_torque - in.radius * (f0 - k * in.omega)) / kWheelInertia) /
                     (1.0f + k * in.radius * dt / kWheelInertia);

    // Brakes stop the wheel, never reverse it.
    float tb = in.brake_torque;
    // Releases the brake to 35 % once the previous step's slip shows the wheel locking; the
    // handbrake bypasses this so that it can lock the wheel.
    if (!in.handbrake && in.slip_ratio < -0.18f) tb = tb * 0.35f;
    const float w2 = sign(w1) * std::fmax(std::fabs(w1) - tb * dt / kWheelInertia, 0.0f);

    TyreOut out;
    out.omega = w2;
    // Slip and force are taken again at the braked spin, so the returned force belongs to the
    // returned omega.
    const float b = slip_b(w2);
    const Force f = force(in.mu, in.load, a, b);
    if (f.s >= 1e-6f) {
        out.fx = f.fm * b / f.s;
        out.fy = -f.fm * a / f.s;
        out.slip = f.s;
    }
    // Limits the sideways impulse of one step to 362.5 times the lateral speed, so the force dies
    // out with the sliding instead of throwing the car back and forth at rest.
    const float cap = 362.5f * std::fabs(in.v_lat) / dt;
    out.fy = num::clamp(out.fy, -cap, cap);
    // Not divided by 0.09, unlike slip_b: the -0.18 brake threshold is in this plain ratio.
    out.slip_ratio = (w2 * in.radius - in.v_long) / d;
    return out;
}

}  // namespace drive::physics
