// The test drive's headless frame: inputs, fixed steps, sound parameters,
// cameras and the HUD's shapes.
#include "drive/session.hpp"

#include "drive/audio.hpp"
#include "props.hpp"
#include "road.hpp"

#include <algorithm>
#include <cmath>

namespace drive {

namespace {

// Runs a test drive frame by frame without drawing anything. begin builds the collision world,
// gathers start poses along the roads and places the car; each advance then smooths the keys,
// handles reset and toggles, runs the due fixed steps, publishes the sound values and returns the
// camera. frame and hud_in only read the state that advance left, so they belong after it in a
// frame. hud works from the values in HudIn alone and needs no session.
constexpr float kFar = 20000;         // m
constexpr float kBack = 5.8f;         // chase eye behind the car, m
constexpr float kUp = 1.9f;           // chase eye above the car origin, m
constexpr float kOrbitRate = 0.006f;  // radians per point of drag

Vec3 point(const render::Mat4& m, Vec3 p) {
    const render::Vec4 v = m * render::Vec4{p.x, p.y, p.z, 1};
    return {v.x, v.y, v.z};
}

// The rows of the rotation are right, up and backward, as the view looks along -z. The target must
// not lie straight above or below the eye, where the cross product with +y vanishes.
render::Mat4 look_at(Vec3 eye, Vec3 target) {
    const Vec3 f = num::normalize_or_zero(target - eye);
    const Vec3 s = num::normalize_or_zero(num::cross(f, {0, 1, 0}));
    const Vec3 u = num::cross(s, f);
    return render::Mat4::columns({s.x, u.x, -f.x, 0}, {s.y, u.y, -f.y, 0}, {s.z, u.z, -f.z, 0},
                                 {-num::dot(s, eye), -num::dot(u, eye), num::dot(f, eye), 1});
}

// The combined slip the squeal follows: the largest on ROAD or KERB in
// contact, never below 0.
float skid_of(const physics::Car& car) {
    float skid = 0;
    for (const physics::WheelState& w : car.wheels) {
        if (w.contact && (w.surface == world::kRoad || w.surface == world::kKerb))
            skid = std::max(skid, w.slip);
    }
    return skid;
}

}  // namespace

const char* const kHelp =
    "W throttle   S brake, reverse   A D steer (or the arrow keys)   Space handbrake\n"
    "R reset to road   C camera   X traction control   Esc back to editor";

render::Mat4 DriveView::view_proj(float aspect) const {
    // fov_deg * pi / 360 is half the field of view in radians; 55 degrees gives 1 / tan(27.5
    // degrees), about 1.92.
    const float focal = 1 / std::tan(fov_deg * num::kPi / 360);
    return render::perspective(focal, aspect, near_m, kFar) * look_at(eye, target);
}

float smooth(float v, float target, float up, float down, float dt) {
    float rate = up;
    if (!(std::fabs(target) > std::fabs(v)) && (target == 0 || (target > 0) == (v > 0))) rate = down;
    // The clamp stops the value at the target, so it never overshoots. Letting go of full steering
    // moves 1 to 0.4 in a 0.1 s frame at the return rate of 6.
    return v + num::clamp(target - v, -rate * dt, rate * dt);
}

// Members are initialised in the order the class declares them, so car reads *v before visual
// takes the pointer. Declaring visual ahead of car would make car read through a moved-from
// pointer.
Session::Session(std::shared_ptr<const CarVisual> v)
    : car(v->wheels, v->half_extents, v->wheel_radius), marks(kMarkQuads), visual(std::move(v)) {}

// Builds without the prop limit check that open makes first.
Session::Session(const doc::Doc& doc, uint64_t layout, const terrain::Heightfield& heightfield,
                 const std::vector<export_::kn5::Dummy>& markers, std::shared_ptr<const CarVisual> v)
    : Session(std::move(v)) {
    props::Library library;
    begin(doc.built(), library, layout, heightfield, markers);
}

Result<std::shared_ptr<Session>> Session::open(const doc::Doc& doc, uint64_t layout,
                                               const terrain::Heightfield& heightfield,
                                               const std::vector<export_::kn5::Dummy>& markers,
                                               std::shared_ptr<const CarVisual> visual) {
    const doc::Doc built = doc.built();
    // note: one model cache for the bound and the world: no model loads twice.
    props::Library library;
    if (std::optional<std::string> many = props::too_many(library, built.props)) return err(std::move(*many));
    // Plain new, since the constructor used here is private and out of make_shared's reach.
    std::shared_ptr<Session> s(new Session(std::move(visual)));
    s->begin(built, library, layout, heightfield, markers);
    return s;
}

void Session::begin(const doc::Doc& built, props::Library& library, uint64_t layout,
                    const terrain::Heightfield& heightfield,
                    const std::vector<export_::kn5::Dummy>& markers) {
    // Works on a copy, so the caller's heightfield keeps its own heights; the copy is then moved
    // into the world.
    terrain::Heightfield conformed = heightfield;
    conformed.heights = terrain::conform(heightfield, built.roads);
    world = world::DriveWorld::build(built, layout, std::move(conformed), library);
    for (const doc::Road& r : built.roads) {
        if (r.points.size() < 2) continue;
        for (const road::Sample& s : road::sample(r, 1.0f)) starts.push_back({s.pos, s.tangent});
    }

    bool found = false;
    for (const export_::kn5::Dummy& m : markers) {
        if (m.name != "AC_START_0") continue;
        // Row 3 of the marker's matrix holds the position and row 2 the forward axis. The first
        // marker with the name wins.
        start = {{m.matrix[3][0], m.matrix[3][1], m.matrix[3][2]},
                 {m.matrix[2][0], m.matrix[2][1], m.matrix[2][2]}};
        found = true;
        break;
    }
    if (!found && !starts.empty()) start = starts.front();
    // Must come last: place asks the world for the ground and needs the chosen start.
    place(start);
}

// Undoes the offset of the centre of mass, turned with the car, because the physics tracks com and
// not the origin.
Vec3 Session::origin() const {
    return car.com - num::rotate(car.orientation, physics::kComOffset);
}

Vec3 Session::forward() const {
    return num::rotate(car.orientation, {0, 0, 1});
}

void Session::place(const Pose& pose) {
    const Vec3 p = pose.position;
    // The ground query accepts surfaces up to 1 m above its point, so from here it finds ground up
    // to 3 m above the pose but no bridge higher than that.
    const world::Ground g = world.ground({p.x, p.y + 2, p.z});
    // note: with nothing under the pose (off the terrain, off every road)
    // the car starts at the pose's own height and falls.
    const float y = std::isfinite(g.height) ? g.height + 0.05f : p.y;
    car.reset({p.x, y, p.z}, pose.direction);
    // Read after the reset, so it is the new origin. Both camera points are set outright, so the
    // chase view does not glide over from the old place.
    const Vec3 o = origin();
    cam_target = o;
    cam_eye = o - pose.direction * kBack + Vec3{0, kUp, 0};
}

DriveView Session::advance(const DriveInput& in, float frame_dt, audio::Params* params) {
    const float dt = frame_dt > 0 ? std::min(frame_dt, 0.1f) : 0.0f;

    // Smoothed controls; the handbrake is taken as it is.
    controls.steer = smooth(controls.steer, float(in.left) - float(in.right), 3.5f, 6, dt);
    controls.throttle = smooth(controls.throttle, in.throttle ? 1.0f : 0.0f, 6, 10, dt);
    controls.brake = smooth(controls.brake, in.brake ? 1.0f : 0.0f, 8, 12, dt);
    controls.handbrake = in.handbrake;

    if (in.reset) {
        Pose pose = start;
        if (!starts.empty()) {
            // Picks the start nearest to where the car is now; on equal distances the earlier one
            // stays.
            const Vec3 o = origin();
            size_t best = 0;
            float best_d = num::distance(starts[0].position, o);
            for (size_t i = 1; i < starts.size(); ++i) {
                const float d = num::distance(starts[i].position, o);
                if (d < best_d) best = i, best_d = d;
            }
            pose = starts[best];
            // Keeps the car's sense of travel: if it faced against the road's direction, it is set
            // down facing that way again.
            if (num::dot(pose.direction, forward()) < 0) pose.direction = -pose.direction;
        }
        place(pose);
        marks.clear();
    }
    if (in.camera) camera = CameraMode((uint8_t(camera) + 1) % 3);
    if (in.traction) car.tc_on = !car.tc_on;

    // note: time is counted in whole steps (a double), so that 0.1 s runs
    // exactly 24 steps and 1/60 s four, whatever the float rounding of dt.
    ticks = std::min(ticks + double(dt) * 240, kMaxTicks);
    while (ticks >= 1 - 1e-6) {
        // The controls stay fixed over all steps of the frame, and the marks are updated after
        // each step so that they follow every wheel position, not just the frame's last.
        car.step(controls, world, physics::kStep);
        marks.update(car);
        ticks -= 1;
        ++steps;
    }
    // The tolerance in the loop can let a step run at just under one tick, leaving a tiny negative
    // rest.
    ticks = std::max(ticks, 0.0);

    if (params) {
        // Relaxed order is enough as each value stands alone; a reader may see the rpm of one
        // frame with the speed of another.
        constexpr auto relaxed = std::memory_order_relaxed;
        params->rpm.store(car.rpm, relaxed);
        // The engine's real drive level, not the pedal, so shift cuts and traction control can be
        // heard.
        params->throttle.store(car.drive_level, relaxed);
        params->speed.store(num::length(car.velocity), relaxed);
        params->skid.store(skid_of(car), relaxed);
    }

    DriveView view;
    view.leave = in.leave;
    const Vec3 o = origin();
    switch (camera) {
        case CameraMode::Chase: {
            Vec3 f = num::normalize_or_zero(Vec3{forward().x, 0, forward().z});
            if (f == Vec3{}) f = {0, 0, 1};
            const Vec3 vh{car.velocity.x, 0, car.velocity.z};
            Vec3 d = f;
            // Above 3 m/s the view turns halfway from the heading towards the direction of travel,
            // which shows where a sliding car is going. Below that the velocity's direction is too
            // unsteady to use.
            if (num::length(vh) > 3) {
                d = num::normalize_or_zero(num::normalize_or_zero(vh) * 0.5f + f * 0.5f);
                if (d == Vec3{}) d = {0, 0, 1};
            }
            const Vec3 eye_goal = o - d * kBack + Vec3{0, kUp, 0};
            // Exponential easing closes the same share of the gap per unit of time at any frame
            // rate: about 11 % in 1/60 s here, and 21 % for the target's faster rate of 14.
            cam_eye += (eye_goal - cam_eye) * (1 - std::exp(-7 * dt));
            // Keeps the eye 0.6 m above the ground. With no ground the height is minus infinity
            // and the eye stays where it is.
            const world::Ground g = world.ground(cam_eye + Vec3{0, 2, 0});
            cam_eye.y = std::max(cam_eye.y, g.height + 0.6f);
            const Vec3 target_goal = o + Vec3{0, 0.9f, 0} + d * 1.5f;
            cam_target += (target_goal - cam_target) * (1 - std::exp(-14 * dt));
            view.eye = cam_eye;
            view.target = cam_target;
            view.near_m = 0.5f;
            view.fov_deg = 55;
            break;
        }
        case CameraMode::Driver: {
            // Eye and target are fixed in the car's frame, so this view pitches and rolls with the
            // body and has no smoothing.
            const render::Mat4 m = car.matrix();
            const Vec3 e = visual->eye;
            view.eye = point(m, e);
            view.target = point(m, e + Vec3{0, -0.4f, 10});
            view.near_m = 0.1f;
            view.fov_deg = 65;
            break;
        }
        case CameraMode::Orbit: {
            if (in.dragging) {
                orbit_yaw -= in.drag_dx * kOrbitRate;
                orbit_pitch += in.drag_dy * kOrbitRate;
            }
            // The limit of 1.4 rad, about 80 degrees, keeps the eye from going straight above the
            // target, where look_at has no right axis.
            orbit_pitch = num::clamp(orbit_pitch, 0.02f, 1.4f);
            // Scrolling multiplies the distance, so a given scroll feels alike near and far: 100
            // points take 8 m to about 6.55 m.
            if (in.hovered)
                orbit_distance = num::clamp(orbit_distance * std::exp(-0.002f * in.scroll_y), 3.5f, 40.0f);
            view.target = o + Vec3{0, 0.7f, 0};
            const float cp = std::cos(orbit_pitch);
            view.eye = view.target +
                       Vec3{std::sin(orbit_yaw) * cp, std::sin(orbit_pitch), std::cos(orbit_yaw) * cp} *
                           orbit_distance;
            view.near_m = 0.5f;
            view.fov_deg = 50;
            break;
        }
    }
    return view;
}

std::vector<render::Mat4> Session::frame() const {
    std::vector<render::Mat4> out;
    out.reserve(visual->roles.size());
    for (const Role& r : visual->roles) {
        // note: the loader gives wheel slots 0..3 only; anything else stays with the body.
        out.push_back(r.kind == Role::Kind::Wheel && r.index < 4 ? car.wheel_matrix(r.index, r.spins)
                                                                 : car.matrix());
    }
    return out;
}

HudIn Session::hud_in(render::camera::Rect rect, bool sound, float help_w, float help_h) const {
    HudIn h;
    h.rect = rect;
    // Signed, so reversing gives a negative value; hud shows its magnitude.
    h.forward_speed = num::dot(car.velocity, forward());
    h.gear = car.gear;
    h.rpm = car.rpm;
    h.tc_on = car.tc_on;
    h.credit = visual->credit;
    h.sound = sound;
    h.help_w = help_w;
    h.help_h = help_h;
    return h;
}

std::vector<HudItem> hud(const HudIn& in) {
    using Rect = render::camera::Rect;
    using Rgba = std::array<uint8_t, 4>;
    std::vector<HudItem> out;
    auto box = [&](Rect r, float radius, Rgba c) {
        HudItem it;
        it.kind = HudItem::Kind::Box;
        it.rect = r;
        it.radius = radius;
        it.color = c;
        out.push_back(std::move(it));
    };
    auto text = [&](float x, float y, float anchor_x, float size, Rgba c, std::string s, float wrap = 0) {
        HudItem it;
        it.kind = HudItem::Kind::Text;
        // Both corners are the anchor point, as the text's size is not known here.
        it.rect = {{x, y}, {x, y}};
        it.anchor_x = anchor_x;
        it.size = size;
        it.color = c;
        it.text = std::move(s);
        it.wrap = wrap;
        out.push_back(std::move(it));
    };
    const Rgba white{255, 255, 255, 255}, red{240, 60, 50, 255}, dim{200, 200, 200, 200};

    // The panel is 230 by 100 points, which leaves a margin of 20 to the right and bottom edges.
    const float x0 = in.rect.max.x - 250, y0 = in.rect.max.y - 120;
    box({{x0, y0}, {x0 + 230, y0 + 100}}, 10, {0, 0, 0, 140});
    // note: rint rounds halves to even in the default rounding mode.
    const int64_t kmh = num::sat<int64_t>(std::rint(std::fabs(in.forward_speed) * 3.6f));
    text(x0 + 16, y0 + 8, 0, 44, white, std::to_string(kmh));
    text(x0 + 16, y0 + 58, 0, 14, {220, 220, 220, 255}, "km/h");
    text(x0 + 212, y0 + 8, 1, 44, {255, 200, 60, 255},
         in.gear < 0 ? std::string("R") : std::to_string(in.gear));
    box({{x0 + 16, y0 + 82}, {x0 + 214, y0 + 90}}, 3, {50, 50, 50, 255});
    // The bar is 198 points wide for 9000 rpm, so 4500 rpm fills 99. It turns red above 8000, a
    // little before the line at 8400.
    const float fill = 198 * num::clamp(in.rpm / 9000, 0.0f, 1.0f);
    box({{x0 + 16, y0 + 82}, {x0 + 16 + fill, y0 + 90}}, 3, in.rpm > 8000 ? red : Rgba{90, 200, 120, 255});
    HudItem line;
    line.kind = HudItem::Kind::Line;
    const float red_x = x0 + 16 + 198 * 8400.0f / 9000.0f;
    line.rect = {{red_x, y0 + 79}, {red_x, y0 + 93}};
    line.width = 2;
    line.color = red;
    out.push_back(std::move(line));
    if (!in.tc_on) text(x0 + 90, y0 + 64, 0, 13, {255, 140, 60, 255}, "TC off");

    if (in.help_w > 0 && in.help_h > 0) {
        const float hx = in.rect.min.x + 20, hy = in.rect.max.y - 20 - in.help_h;
        box({{hx - 10, hy - 8}, {hx + in.help_w + 10, hy + in.help_h + 8}}, 8, {0, 0, 0, 140});
        // Size 13 and wrap 600 must match the layout that help_w and help_h were measured with, or
        // the text will not fit its box.
        text(hx, hy, 0, 13, white, kHelp, 600);
    }
    if (in.credit) text(in.rect.min.x + 12, in.rect.min.y + 10, 0, 11, dim, *in.credit);
    if (!in.sound) text(in.rect.max.x - 12, in.rect.min.y + 10, 1, 12, dim, "No sound device");
    return out;
}

}  // namespace drive
