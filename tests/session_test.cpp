// The drive session through its headless frame: control smoothing, the
// fixed steps, start poses and reset, cameras, sound parameters and the HUD.
#include "drive/session.hpp"
#include "drive/audio.hpp"
#include "props.hpp"
#include "reference_tracks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using drive::CameraMode;
using drive::DriveInput;
using drive::Pose;
using drive::Session;

// A straight main road of 200 m along +z from the origin, 12 m wide.
doc::Doc straight_road() {
    doc::Doc d;
    // The points lie on x = 0 with z rising from 0, so a sample's z is its distance along the road
    // and the positions the tests expect can be read off directly.
    d.roads.push_back(
        reference::road_of(doc::RoadKind::Main, false, {{0, 0, 0, 12}, {0, 0, 100, 12}, {0, 0, 200, 12}}));
    d.layouts = {{"Main", {}, 0, 4, false}};
    return d;
}

terrain::Heightfield field() {
    // 61 posts 10 m apart span 600 m, so from -300 the flat ground reaches +300 on both axes and
    // lies under the whole road.
    return terrain::Heightfield::flat({-300, -300}, 61, 61, 10);
}

// The test car of the physics tests with one body mesh role and the four
// wheels' spinning roles.
std::shared_ptr<const drive::CarVisual> visual() {
    auto v = std::make_shared<drive::CarVisual>();
    // With the car facing +z, wheels 0 and 1 are the front pair and 2 and 3 the rear; the wheel
    // roles below use these indices.
    v->wheels = {Vec3{0.8f, 0.33f, 1.3f}, Vec3{-0.8f, 0.33f, 1.3f}, Vec3{0.8f, 0.33f, -1.3f},
                 Vec3{-0.8f, 0.33f, -1.3f}};
    v->wheel_radius = 0.33f;
    v->half_extents = {0.9f, 0.6f, 2.2f};
    // The camera test repeats these three numbers to work out the driver's eye, so the two must
    // change together.
    v->eye = {0.36f, 0.95f, -0.2f};
    // Three roles: the body, wheel 0 with true and wheel 3 with false. The frame test expects one
    // matrix for each, in this order.
    v->roles = {drive::Role::body(), drive::Role::wheel(0, true), drive::Role::wheel(3, false)};
    v->id = 42;
    v->credit = "Car: test";
    return v;
}

Session session_of(const doc::Doc& d, const std::vector<export_::kn5::Dummy>& markers = {}) {
    return Session(d, 0, field(), markers, visual());
}

constexpr float kDt = 1.0f / 256;  // exact in binary, so rates times dt add up exactly

// Frames of kDt holding `in` until `value()` reaches `goal` (from either
// side), in seconds.
double time_to(Session& s, const DriveInput& in, const std::function<float()>& value, float goal) {
    // Whole frames are counted, so the result is the true time rounded up, by less than one kDt.
    // Steering to full lock takes 1 / 3.5 s, or 73.14 frames: 74 are counted, and the caller's
    // tolerance of kDt covers the difference.
    int frames = 0;
    const bool up = value() < goal;
    // The side to approach from is fixed before the loop, so passing the goal ends it just as
    // reaching it does. The bound of 10000 frames, about 39 s, turns a control that stays short of
    // its goal into a failed comparison instead of a hang.
    while ((up ? value() < goal : value() > goal) && frames < 10000) {
        s.advance(in, kDt, nullptr);
        ++frames;
    }
    return frames * double(kDt);
}

TEST(DriveSession, ControlsBuildUpAndReturnAtTheirRates) {
    Session s = session_of(straight_road());
    auto steer = [&] { return s.controls.steer; };
    auto throttle = [&] { return s.controls.throttle; };
    auto brake = [&] { return s.controls.brake; };
    DriveInput left, right, none, gas, stop;
    left.left = true;
    right.right = true;
    gas.throttle = true;
    stop.brake = true;

    struct Step {
        const char* name;
        DriveInput in;
        std::function<float()> value;
        float goal;
        double seconds;
    };
    // The rows share one session and each starts from the value the row before left, so their
    // order matters. Holding the opposite key brings the wheel to the centre at the steering rate
    // of 3.5 a second, not at the release rate of 6.
    const Step steps[] = {
        {"steer to full left", left, steer, 1, 1 / 3.5},
        {"release from left", none, steer, 0, 1 / 6.0},
        {"steer to full right", right, steer, -1, 1 / 3.5},
        {"release from right", none, steer, 0, 1 / 6.0},
        {"left again", left, steer, 1, 1 / 3.5},
        {"left to centre holding right", right, steer, 0, 1 / 3.5},
        {"on to full right", right, steer, -1, 1 / 3.5},
        {"release", none, steer, 0, 1 / 6.0},
        {"throttle on", gas, throttle, 1, 1 / 6.0},
        {"throttle off", none, throttle, 0, 0.1},
        {"brake on", stop, brake, 1, 0.125},
        {"brake off", none, brake, 0, 1 / 12.0},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        EXPECT_NEAR(time_to(s, st.in, st.value, st.goal), st.seconds, kDt);
    }
    DriveInput hand;
    hand.handbrake = true;
    // Unlike the other controls the handbrake has no ramp: one frame of kDt is enough to set it
    // and one to let it go.
    s.advance(hand, kDt, nullptr);
    EXPECT_TRUE(s.controls.handbrake);
    s.advance(none, kDt, nullptr);
    EXPECT_FALSE(s.controls.handbrake);
}

TEST(DriveSession, StepsWholeTicksCappedAtTwentyFourAFrame) {
    Session s = session_of(straight_road());
    // At 240 steps a second 0.1 s is just the 24 steps a frame may run. The 0.5 s frame after it
    // would need 120 and also runs 24, which makes 48.
    s.advance({}, 0.1f, nullptr);
    EXPECT_EQ(s.steps, 24u);
    s.advance({}, 0.5f, nullptr);
    EXPECT_EQ(s.steps, 48u);
    // A remainder below one tick shows that the time past the cap is dropped; were it kept, the 96
    // steps left over would run in later frames.
    EXPECT_GE(s.ticks, 0.0);
    EXPECT_LT(s.ticks, 1.0);
    Session t = session_of(straight_road());
    for (int i = 0; i < 60; ++i) t.advance({}, 1.0f / 60, nullptr);
    EXPECT_EQ(t.steps, 240u);
    // Short frames carry their remainder.
    Session u = session_of(straight_road());
    // Each frame is worth a quarter of a tick, so ten make 2.5: two steps run and half a tick
    // stays. Without the carried remainder no step would run at all.
    for (int i = 0; i < 10; ++i) u.advance({}, 1.0f / 960, nullptr);
    EXPECT_EQ(u.steps, 2u);
    // A frame time that is not a number, or negative, runs nothing.
    Session v = session_of(straight_road());
    v.advance({}, std::numeric_limits<float>::quiet_NaN(), nullptr);
    v.advance({}, -1, nullptr);
    EXPECT_EQ(v.steps, 0u);
    // The remainder is checked as well as the step count, because a NaN added to it would stay
    // there and spoil the frames that follow.
    EXPECT_EQ(v.ticks, 0.0);
}

TEST(DriveSession, StartsAtTheStartMarkerElseTheFirstSampleElseTheOrigin) {
    // The last row of the matrix holds the marker's position and the third row its direction. The
    // pit marker goes first in the list below, so the start marker has to be found by its name and
    // not by its place.
    export_::kn5::Dummy pit{"AC_PIT_0", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 0, 5, 1}}}};
    export_::kn5::Dummy grid{"AC_START_0", {{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -2, 0}, {1, 0, 120, 1}}}};
    const Session marked = session_of(straight_road(), {pit, grid});
    EXPECT_EQ(marked.start, (Pose{{1, 0, 120}, {0, 0, -2}}));  // the direction is taken as it is
    EXPECT_NEAR(marked.origin().x, 1, 1e-3);
    EXPECT_NEAR(marked.origin().z, 120, 1e-3);
    // The start pose keeps the marker's length of 2, while the car's own forward direction comes
    // out with length 1.
    EXPECT_NEAR(marked.forward().z, -1, 1e-5);

    const Session unmarked = session_of(straight_road(), {pit});
    ASSERT_FALSE(unmarked.starts.empty());
    EXPECT_EQ(unmarked.start, unmarked.starts.front());
    EXPECT_NEAR(unmarked.start.position.z, 0, 1e-4);
    EXPECT_NEAR(unmarked.start.direction.z, 1, 1e-4);
    // 200 intervals of 1 m have 201 ends, so the samples include both ends of the road.
    EXPECT_EQ(unmarked.starts.size(), size_t(201));  // 200 m at 1 m

    // No marker and no road of two points: the origin facing +z, on the ground.
    doc::Doc lone;
    lone.roads.push_back(reference::road_of(doc::RoadKind::Main, false, {{10, 0, 10, 12}}));
    Session empty = session_of(lone);
    EXPECT_TRUE(empty.starts.empty());
    EXPECT_EQ(empty.start, Pose{});
    EXPECT_EQ(empty.origin().x, 0);
    EXPECT_EQ(empty.origin().z, 0);
    // The car is set down 0.05 m above the ground found under the start, and the camera's height
    // below is counted from there.
    EXPECT_NEAR(empty.origin().y, 0.05f, 1e-4);
    // The chase camera starts behind and above.
    EXPECT_NEAR(empty.cam_eye.z, -5.8f, 1e-4);
    EXPECT_NEAR(empty.cam_eye.y, 0.05f + 1.9f, 1e-4);
    DriveInput r;
    r.reset = true;
    empty.advance({}, 0.5f, nullptr);
    // A frame of zero time runs no step, so this is the reset alone. With no samples to search, it
    // still has to put the car back over the origin.
    empty.advance(r, 0.0f, nullptr);
    EXPECT_EQ(empty.origin().x, 0);
    EXPECT_EQ(empty.origin().z, 0);
}

// Grandstands standing in a row beside the road, `n` of them.
std::vector<doc::Prop> grandstands(size_t n) {
    std::vector<doc::Prop> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i].model = "gen/grandstand";
        // Rows of 100 stand 20 m apart, beginning at x = 30, clear of the road's half width of 6
        // m. Number 250, for example, stands at x = 30 + 50 * 20 = 1030 and z = 2 * 20 = 40.
        out[i].pos = {30 + float(i % 100) * 20, 0, float(i / 100) * 20};
        out[i].solid = true;
    }
    return out;
}

TEST(DriveSession, OpenRefusesPropsPastTheBoundInTheChecksWords) {
    props::Library library;
    const auto model = library.get("gen/grandstand");
    ASSERT_TRUE(model);
    uint64_t per = 0;
    for (const props::Part& part : (*model)->parts) per += part.mesh.vertices.size();
    // This also guards the division by `per` below.
    ASSERT_GT(per, 0u);

    // One grandstand more than the bound takes: refused before anything is
    // built, in the words of the checks and the export.
    doc::Doc many = straight_road();
    // Whole division plus one gives the smallest count that goes over the bound. With a bound of
    // 1000 and 300 vertices each it would be 1000 / 300 + 1 = 4, or 1200 vertices, where 3 make
    // only 900.
    many.props = grandstands(size_t(props::kMaxPlacedVertices / per + 1));
    const auto refused = Session::open(many, 0, field(), {}, visual());
    ASSERT_FALSE(refused);
    const std::optional<std::string> words = props::too_many(library, many.built().props);
    ASSERT_TRUE(words);
    EXPECT_EQ(refused.error(), *words);
    EXPECT_EQ(refused.error().rfind("The " + std::to_string(many.built().props.size()) + " props make ", 0),
              0u);

    // A few: the drive the constructor makes.
    doc::Doc few = straight_road();
    few.props = grandstands(3);
    const auto opened = Session::open(few, 0, field(), {}, visual());
    ASSERT_TRUE(opened);
    const Session made(few, 0, field(), {}, visual());
    const Session& s = **opened;
    EXPECT_EQ(s.world.tris.size(), made.world.tris.size());
    EXPECT_EQ(s.world.walls.size(), made.world.walls.size());
    EXPECT_GT(s.world.walls.size(), 0u);  // the grandstands stand in the world
    EXPECT_EQ(s.start, made.start);
    EXPECT_EQ(s.starts, made.starts);
    EXPECT_EQ(s.car.com, made.car.com);
}

TEST(DriveSession, StartWithNothingUnderItKeepsItsHeightAndFalls) {
    // No road, and a terrain east of the origin: nothing lies under the start.
    Session s(doc::Doc{}, 0, terrain::Heightfield::flat({100, 100}, 11, 11, 10), {}, visual());
    // The height stays at the pose's own 0, without the 0.05 m that a start over ground gets.
    EXPECT_NEAR(s.origin().y, 0, 1e-6f);
    for (int i = 0; i < 60; ++i) s.advance({}, 1.0f / 60, nullptr);
    const Vec3 o = s.origin();
    EXPECT_TRUE(std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z));
    EXPECT_LT(s.car.velocity.y, -9.5f);  // a second of falling, less the air and rolling drag
}

TEST(DriveSession, ResetFacesTheCarsWayAlongTheNearestSampleAndClearsTheMarks) {
    Session s = session_of(straight_road());
    // The nearest sample is at z = 150. The direction leans a little sideways, so the test also
    // shows that the car ends up along the road and not along its old heading.
    s.place({{3, 0, 150.3f}, {0.2f, 0, -1}});  // against the road's direction
    render::Quad q{};
    {
        // A mark is written first so that the reset has something to clear. The lock ends with the
        // inner scope, before advance() runs.
        std::lock_guard lock(s.marks.ring->mutex);
        drive::marks::write(s.marks.ring->ring, q);
    }
    DriveInput r;
    r.reset = true;
    r.throttle = true;
    // 1 / 1024 s is less than a quarter of a tick, so no physics step moves the car off the
    // sample, yet it is long enough for the throttle to build up a little.
    s.advance(r, 1.0f / 1024, nullptr);
    EXPECT_NEAR(s.origin().x, 0, 1e-3);
    EXPECT_NEAR(s.origin().z, 150, 1e-3);
    EXPECT_NEAR(s.forward().z, -1, 1e-5);
    EXPECT_EQ(s.marks.ring->ring.written, 0u);
    EXPECT_EQ(s.marks.ring->ring.clears, 1u);
    EXPECT_GT(s.controls.throttle, 0.0f);  // the controls are kept
    const float throttle = s.controls.throttle;
    // With no time passing the throttle can't ramp, so an equal value proves that the reset itself
    // leaves it alone.
    s.advance(r, 0.0f, nullptr);
    EXPECT_EQ(s.controls.throttle, throttle);
    // Facing the road's way, the sample is taken as it is.
    s.place({{-2, 0, 80.4f}, {0, 0, 1}});
    s.advance(r, 0.0f, nullptr);
    EXPECT_NEAR(s.origin().z, 80, 1e-3);
    EXPECT_NEAR(s.forward().z, 1, 1e-5);
}

TEST(DriveSession, CamerasCycleAndTractionControlToggles) {
    Session s = session_of(straight_road());
    DriveInput c;
    c.camera = true;
    EXPECT_EQ(s.advance({}, 0.01f, nullptr).fov_deg, 55);
    // The same input is given in frame after frame and moves the camera on each time, so the
    // session takes `camera` as a single press and doesn't look for a change of the key itself.
    // `traction` below works alike.
    const drive::DriveView driver = s.advance(c, 0.01f, nullptr);
    EXPECT_EQ(s.camera, CameraMode::Driver);
    EXPECT_EQ(driver.fov_deg, 65);
    EXPECT_EQ(driver.near_m, 0.1f);
    // The driver's eye is the visual's eye carried by the body.
    const render::Vec4 e = s.car.matrix() * render::Vec4{0.36f, 0.95f, -0.2f, 1};
    // Exact equality holds because the view is made from the body as it stands after the frame's
    // steps, the same matrix that is read here.
    EXPECT_EQ(driver.eye, (Vec3{e.x, e.y, e.z}));
    EXPECT_EQ(s.advance(c, 0.01f, nullptr).fov_deg, 50);
    EXPECT_EQ(s.camera, CameraMode::Orbit);
    EXPECT_EQ(s.advance(c, 0.01f, nullptr).fov_deg, 55);
    EXPECT_EQ(s.camera, CameraMode::Chase);

    DriveInput x;
    x.traction = true;
    EXPECT_TRUE(s.car.tc_on);
    s.advance(x, 0.01f, nullptr);
    EXPECT_FALSE(s.car.tc_on);
    s.advance(x, 0.01f, nullptr);
    EXPECT_TRUE(s.car.tc_on);
    DriveInput esc;
    esc.leave = true;
    EXPECT_TRUE(s.advance(esc, 0.01f, nullptr).leave);
    EXPECT_FALSE(s.advance({}, 0.01f, nullptr).leave);
}

TEST(DriveSession, ChaseEyeStaysAboveTheGround) {
    Session s = session_of(straight_road());
    // The eye is pushed far underground, so that easing towards its place behind the car could not
    // lift it out in one frame; only the limit against the ground can.
    s.cam_eye.y = -50;
    const drive::DriveView v = s.advance({}, 1.0f / 60, nullptr);
    // The ground is looked up from 2 m above the eye, and the eye has to stay 0.6 m over what is
    // found.
    EXPECT_GE(v.eye.y, s.world.ground(v.eye + Vec3{0, 2, 0}).height + 0.6f - 1e-5f);
    // Behind the car when slow.
    EXPECT_LT(v.target.z - v.eye.z, 10.0f);
    EXPECT_LT(s.cam_eye.z, s.origin().z);
}

TEST(DriveSession, OrbitClampsPitchAndDistance) {
    Session s = session_of(straight_road());
    s.camera = CameraMode::Orbit;
    DriveInput drag;
    drag.dragging = true;
    // A drag this large runs into the limit whatever the starting pitch. The upper limit of 1.4
    // rad stops short of straight overhead, about 1.571, and the lower one of 0.02 keeps the eye
    // from sinking level with its target.
    drag.drag_dy = 10000;
    drag.drag_dx = 100;
    s.advance(drag, 0.01f, nullptr);
    EXPECT_EQ(s.orbit_pitch, 1.4f);
    EXPECT_FLOAT_EQ(s.orbit_yaw, -0.6f);
    drag.drag_dy = -10000;
    s.advance(drag, 0.01f, nullptr);
    EXPECT_EQ(s.orbit_pitch, 0.02f);

    DriveInput scroll;
    scroll.scroll_y = 1e6f;
    s.advance(scroll, 0.01f, nullptr);
    EXPECT_EQ(s.orbit_distance, 8);  // not hovered
    scroll.hovered = true;
    // Scrolling up brings the eye nearer, down to 3.5 m, and scrolling down takes it out to 40 m.
    // The view returned by the same frame already has the new distance.
    s.advance(scroll, 0.01f, nullptr);
    EXPECT_EQ(s.orbit_distance, 3.5f);
    scroll.scroll_y = -1e6f;
    const drive::DriveView v = s.advance(scroll, 0.01f, nullptr);
    EXPECT_EQ(s.orbit_distance, 40);
    EXPECT_NEAR(num::distance(v.eye, v.target), 40, 1e-3);
    EXPECT_NEAR(v.target.y - s.origin().y, 0.7f, 1e-5);
}

TEST(DriveSession, SoundParametersFollowTheCar) {
    Session s = session_of(straight_road());
    drive::audio::Params p;
    // The gain is set before the run to show that advance() writes the other values and leaves
    // this one as it was.
    p.gain = 0.3f;
    DriveInput gas;
    gas.throttle = true;
    for (int i = 0; i < 60; ++i) s.advance(gas, 1.0f / 60, &p);
    EXPECT_EQ(p.rpm.load(), s.car.rpm);
    EXPECT_EQ(p.throttle.load(), s.car.drive_level);
    EXPECT_EQ(p.speed.load(), num::length(s.car.velocity));
    // Without this the equalities above could pass with the car standing still.
    EXPECT_GT(p.speed.load(), 1.0f);
    EXPECT_GE(p.skid.load(), 0.0f);
    EXPECT_EQ(p.gain.load(), 0.3f);  // the application's
}

TEST(DriveSession, FramePosesEveryRoleInOrder) {
    const Session s = session_of(straight_road());
    const std::vector<render::Mat4> m = s.frame();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], s.car.matrix());
    EXPECT_EQ(m[1], s.car.wheel_matrix(0, true));
    EXPECT_EQ(m[2], s.car.wheel_matrix(3, false));
}

// Texts of the HUD, in order.
std::vector<std::string> texts(const std::vector<drive::HudItem>& items) {
    std::vector<std::string> out;
    for (const drive::HudItem& it : items)
        if (it.kind == drive::HudItem::Kind::Text) out.push_back(it.text);
    return out;
}

// A forward speed whose km/h value is exactly `kmh` in float arithmetic.
float speed_for(float kmh) {
    // Dividing and multiplying back can miss by a rounding error, so the loop tries up to eight
    // neighbouring floats. The caller asserts the result, since a value just off 2.5 would no
    // longer test how a half is rounded.
    float v = kmh / 3.6f;
    for (int i = 0; i < 8 && v * 3.6f != kmh; ++i) v = std::nextafter(v, v * 3.6f < kmh ? 1e9f : -1e9f);
    return v;
}

TEST(DriveHud, ShowsSpeedGearTractionAndSound) {
    drive::HudIn in;
    in.rect = {{0, 0}, {800, 600}};
    in.gear = -1;
    in.rpm = 8500;
    in.tc_on = false;
    in.sound = false;
    in.credit = "Car: test";
    in.help_w = 500;
    in.help_h = 30;
    struct Case {
        float kmh;
        const char* shown;
    };
    // Halves go to the even number, so 2.5 shows 2 but 3.5 shows 4, and the sign is dropped, so
    // -101.5 shows 102. The last case leaves its speed in `in`, which is why the texts further
    // down begin with 99.
    for (const Case& c :
         {Case{2.5f, "2"}, Case{3.5f, "4"}, Case{-0.5f, "0"}, Case{-101.5f, "102"}, Case{99.4f, "99"}}) {
        in.forward_speed = speed_for(c.kmh);
        ASSERT_EQ(in.forward_speed * 3.6f, c.kmh);
        EXPECT_EQ(texts(drive::hud(in))[0], c.shown) << c.kmh;
    }
    const std::vector<drive::HudItem> items = drive::hud(in);
    EXPECT_EQ(texts(items), (std::vector<std::string>{"99", "km/h", "R", "TC off", drive::kHelp, "Car: test",
                                                      "No sound device"}));
    // The gear and the sound notice hang from their right ends.
    for (const drive::HudItem& it : items) {
        if (it.text == "R") {
            EXPECT_EQ(it.anchor_x, 1);
            // That is (762, 488), measured from a point 250 left of and 120 above the bottom right
            // corner of the 800 × 600 rectangle.
            EXPECT_EQ(it.rect.min, (render::camera::ScreenPt{800 - 250 + 212, 600 - 120 + 8}));
        }
        if (it.text == "No sound device") {
            EXPECT_EQ(it.anchor_x, 1);
            EXPECT_EQ(it.rect.min, (render::camera::ScreenPt{788, 10}));
        }
    }
    // Above 8000 rpm the rev bar is red and full width 198 × rpm / 9000.
    const drive::HudItem& fill = items[5];
    EXPECT_EQ(fill.color, (std::array<uint8_t, 4>{240, 60, 50, 255}));
    EXPECT_FLOAT_EQ(fill.rect.max.x - fill.rect.min.x, 198 * 8500 / 9000.0f);

    in.gear = 3;
    in.tc_on = true;
    in.sound = true;
    in.credit.reset();
    in.help_w = 0;
    in.help_h = 0;
    // Unlimited, this would make the bar 440 wide; it has to stop at 198.
    in.rpm = 20000;
    const std::vector<drive::HudItem> plain = drive::hud(in);
    EXPECT_EQ(texts(plain), (std::vector<std::string>{"99", "km/h", "3"}));
    // With the optional texts gone, one item fewer comes before the bar, hence 4 in place of 5.
    EXPECT_FLOAT_EQ(plain[4].rect.max.x - plain[4].rect.min.x, 198);
}

TEST(DriveHud, SpeedIsTheForwardSpeed) {
    Session s = session_of(straight_road());
    // The car faces +z, so a velocity along x has no forward part, although its length is 10 m/s.
    s.car.velocity = {10, 0, 0};  // sliding sideways
    EXPECT_EQ(s.hud_in({{0, 0}, {100, 100}}, true, 0, 0).forward_speed, 0.0f);
    s.car.velocity = {0, 0, -5};
    const drive::HudIn in = s.hud_in({{0, 0}, {100, 100}}, false, 0, 0);
    // 5 m/s backwards is -18 km/h, shown without its sign.
    EXPECT_EQ(texts(drive::hud(in))[0], "18");
    EXPECT_EQ(in.credit, "Car: test");
}

}  // namespace
