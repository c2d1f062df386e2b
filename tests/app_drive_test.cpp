// The test drive's frame inside the application: keys reach the session,
// the drive repaints continuously and Escape returns to the editor.
#include "app_harness.hpp"
#include "drive/session.hpp"
#include "reference_tracks.hpp"

#include <gtest/gtest.h>

namespace {

// Runs a real drive session inside the headless application for a handful of frames and checks
// what the frame does with it. The session is built on one open 200-unit road over flat ground
// reaching from -300 to 300 on both axes, so the car starts on level terrain well inside the grid.
// Throttle, steering, the camera switch and Escape are all fed as held keys through harness
// frames, and the results are read from the session itself.
std::shared_ptr<drive::Session> small_drive() {
    doc::Doc d;
    d.roads.push_back(
        reference::road_of(doc::RoadKind::Main, false, {{0, 0, 0, 12}, {0, 0, 100, 12}, {0, 0, 200, 12}}));
    d.layouts = {{"Main", {}, 0, 4, false}};
    auto v = std::make_shared<drive::CarVisual>();
    v->wheels = {Vec3{0.8f, 0.33f, 1.3f}, Vec3{-0.8f, 0.33f, 1.3f}, Vec3{0.8f, 0.33f, -1.3f},
                 Vec3{-0.8f, 0.33f, -1.3f}};
    v->wheel_radius = 0.33f;
    v->half_extents = {0.9f, 0.6f, 2.2f};
    return std::make_shared<drive::Session>(d, 0, terrain::Heightfield::flat({-300, -300}, 61, 61, 10),
                                            std::vector<export_::kn5::Dummy>{}, v);
}

TEST(AppDrive, KeysDriveTheSessionUntilEscape) {
    harness::Harness h;
    h.app->test_drive = small_drive();
    // A second owner: Escape clears the application's pointer, and the step count is still read
    // afterwards.
    const std::shared_ptr<drive::Session> s = h.app->test_drive;
    harness::FrameInput gas;
    gas.keys = {app::key::W, app::key::A};
    for (int i = 0; i < 5; ++i) h.frame(gas);
    EXPECT_TRUE(h.drawn("drive"));
    EXPECT_FALSE(h.drawn("side"));
    EXPECT_EQ(s->steps, 20u);  // four steps per 1/60 s frame
    EXPECT_GT(s->controls.throttle, 0.0f);
    EXPECT_GT(s->controls.steer, 0.0f);
    ASSERT_FALSE(h.repaints->empty());
    EXPECT_EQ(h.repaints->back(), std::chrono::milliseconds(0));

    harness::FrameInput c;
    c.keys = {app::key::C};
    h.frame(c);
    EXPECT_EQ(s->camera, drive::CameraMode::Driver);

    harness::FrameInput esc;
    esc.keys = {app::key::Escape};
    h.frame(esc);
    EXPECT_FALSE(h.app->test_drive);
    // 20 steps before, four in the camera frame and four in this one.
    EXPECT_EQ(s->steps, 28u);  // the last frame still ran
    h.frame();
    EXPECT_TRUE(h.drawn("side"));
}

}  // namespace
