/*
 * Checks the path from an orbit camera to the screen and back: angles and distance give an eye,
 * the eye gives view and projection matrices, and these place points in a screen rectangle. Rays
 * are tested as the reverse of that path, and handle picking works on the resulting screen points.
 * Degenerate input gets its own cases, such as an eye on its target, a rectangle without height or
 * a singular matrix, where the results must stay finite or be reported as absent.
 */
#include "render/camera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using render::Mat4;
using render::Vec4;
using render::camera::OrbitCamera;
using render::camera::Rect;
using render::camera::ScreenPt;

bool finite(const Mat4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// Returns the position before the perspective divide, so callers can inspect w as well as divide
// by it.
Vec4 clip_of(const Mat4& vp, Vec3 p) {
    return vp * Vec4{p.x, p.y, p.z, 1};
}

TEST(OrbitCamera, EyeSitsOnTheAnglesAndViewLooksAtTheTarget) {
    // The values are target, yaw, pitch and distance. Pitch lifts the eye by 300 * sin(0.6), and
    // the remaining 300 * cos(0.6) is spread over x and z by the yaw.
    const OrbitCamera cam{{10, 2, -5}, 0.8f, 0.6f, 300};
    const Vec3 eye = cam.eye();
    EXPECT_NEAR(eye.x, 10 + 300 * std::sin(0.8f) * std::cos(0.6f), 1e-3);
    EXPECT_NEAR(eye.y, 2 + 300 * std::sin(0.6f), 1e-3);
    EXPECT_NEAR(eye.z, -5 + 300 * std::cos(0.8f) * std::cos(0.6f), 1e-3);
    // Yaw 0 puts the eye on the +z side.
    const Vec3 e0 = OrbitCamera{{}, 0, 0, 10}.eye();
    EXPECT_NEAR(e0.z, 10, 1e-5);
    // The target lies straight ahead at the camera's distance; the eye at the origin.
    const Vec4 t = cam.view() * Vec4{10, 2, -5, 1};
    EXPECT_NEAR(t.x, 0, 1e-3);
    EXPECT_NEAR(t.y, 0, 1e-3);
    EXPECT_NEAR(t.z, -300, 1e-2);
    const Vec4 e = cam.view() * Vec4{eye.x, eye.y, eye.z, 1};
    EXPECT_NEAR(num::length(Vec3{e.x, e.y, e.z}), 0, 1e-3);
    // Up stays up: a point above the target is above the screen centre.
    EXPECT_GT((cam.view() * Vec4{10, 12, -5, 1}).y, 0);
}

TEST(OrbitCamera, DepthRunsFromTheNearPlaneToTwentyKilometres) {
    struct Case {
        float distance, near;
    };
    // The expected near plane is a hundredth of the distance held between 0.1 and 50: 300 gives 3,
    // 5 would give 0.05 and is raised to 0.1, and 9000 would give 90 and is cut to 50.
    const Case kCases[] = {{5, 0.1f}, {300, 3}, {5000, 50}, {9000, 50}, {1, 0.1f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.distance);
        const OrbitCamera cam{{}, 0, 0, c.distance};
        EXPECT_FLOAT_EQ(cam.near_m(), c.near);
        const Mat4 vp = cam.view_proj(1.5f);
        // The eye looks along -z from (0, 0, distance).
        const Vec4 at_near = clip_of(vp, {0, 0, c.distance - c.near});
        const Vec4 at_far = clip_of(vp, {0, 0, c.distance - render::camera::kFar});
        EXPECT_NEAR(at_near.z / at_near.w, 0, 1e-4);
        EXPECT_NEAR(at_far.z / at_far.w, 1, 1e-4);
        // Clip w is the distance in front of the eye, which is why dividing by it gives
        // perspective.
        EXPECT_NEAR(at_near.w, c.near, 1e-4 * c.near);
    }
    // The projection's columns as stated, for a camera at the origin's +z.
    const OrbitCamera cam{{}, 0, 0, 300};
    const Mat4 vp = cam.view_proj(2);
    const Mat4 v = cam.view();
    const float n = 3, f = 20000;
    // With aspect 2 the x scale is half the y scale. In depth, z = -n gives 0 and w = n, so 0
    // after the divide; z = -f gives f and w = f, so 1.
    const Mat4 proj = Mat4::columns({1.7320508f / 2, 0, 0, 0}, {0, 1.7320508f, 0, 0}, {0, 0, f / (n - f), -1},
                                    {0, 0, n * f / (n - f), 0});
    // Compared exactly, not within a tolerance, so view_proj() has to give the same floats as this
    // product, with the projection on the left.
    EXPECT_EQ(vp, proj * v);
}

// One matrix library for the renderer's floats and the gizmo's doubles.
template <class T>
void expect_inverse_undoes(double eps) {
    using M = render::Mat4T<T>;
    const M a = render::perspective(T(1.7320508), T(1.6), T(0.5), T(2000)) * M::translate(Vec3{3, -2, 40});
    const std::optional<M> inv = render::inverse(a);
    ASSERT_TRUE(inv);
    const M one = *inv * a;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(one.at(c, r), c == r ? 1 : 0, eps) << c << ", " << r;
    // A default matrix is the identity, so clearing one diagonal entry is enough to bring the
    // determinant to 0.
    M flat;
    flat.at(2, 2) = 0;  // no depth: singular
    EXPECT_FALSE(render::inverse(flat));
    // Non-finite input has to give no inverse rather than a matrix of NaNs.
    M broken;
    broken.at(0, 0) = std::numeric_limits<T>::infinity();
    EXPECT_FALSE(render::inverse(broken));
}

TEST(Matrix, InverseUndoesTheProductInFloatAndDouble) {
    expect_inverse_undoes<float>(1e-4);
    expect_inverse_undoes<double>(1e-12);
}

TEST(OrbitCamera, ViewStaysFiniteWhereTheLookAtDegenerates) {
    // A look-at needs a viewing direction that is not zero and not parallel to up. In the second
    // case the sideways offset is about 300 * 4e-8 = 1.3e-5, less than half the float spacing at
    // 1000, so adding the target makes it vanish.
    const OrbitCamera kCases[] = {
        {{0, 0, 0}, 0.8f, 0.6f, 0},                // eye on the target
        {{1000, 0, 1000}, 0, num::kPi / 2, 300},   // eye exactly above the target once rounded
        {{1000, 0, 1000}, 0, -num::kPi / 2, 300},  // exactly below
        {{0, 0, 0}, 0.3f, num::kPi / 2, 0},        // both at once
    };
    for (const OrbitCamera& cam : kCases) {
        SCOPED_TRACE(cam.pitch);
        EXPECT_TRUE(finite(cam.view()));
        EXPECT_TRUE(finite(cam.view_proj(1.6f)));
        const render::camera::Ray r = cam.ray(0.2f, -0.3f, 1.6f);
        EXPECT_NEAR(num::length(r.dir), 1, 1e-5);
    }
    // Looking straight down, the screen's right is the yaw's side axis.
    const OrbitCamera down{{1000, 0, 1000}, 0, num::kPi / 2, 300};
    // A point 1 m along +x must come out about 1 m to the right, which shows that yaw still sets
    // the screen's orientation when the direction alone cannot.
    const Vec4 right = down.view() * Vec4{1001, 0, 1000, 1};
    const Vec4 centre = down.view() * Vec4{1000, 0, 1000, 1};
    EXPECT_GT(right.x - centre.x, 0.99f);
}

TEST(OrbitCamera, RayRunsFromTheEyeThroughTheScreenPoint) {
    const OrbitCamera cam{{50, 0, 20}, 0.8f, 0.6f, 300};
    const float aspect = 16.0f / 9;
    const render::camera::Ray mid = cam.ray(0, 0, aspect);
    EXPECT_EQ(mid.origin, cam.eye());
    const Vec3 to_target = num::normalize_or_zero(cam.target - cam.eye());
    EXPECT_NEAR(num::dot(mid.dir, to_target), 1, 1e-5);
    // A ray through a point's screen position passes through the point.
    const Vec3 p{120, 5, -40};
    // The projection supplies the screen position and the ray must undo it, so the two are checked
    // against each other. A dot product of 1 between unit vectors means the same direction, not
    // just the same line.
    const Vec4 c = clip_of(cam.view_proj(aspect), p);
    const render::camera::Ray r = cam.ray(c.x / c.w, c.y / c.w, aspect);
    const Vec3 want = num::normalize_or_zero(p - cam.eye());
    EXPECT_NEAR(num::dot(r.dir, want), 1, 1e-5);
}

TEST(Screen, ProjectsInsideTheRectangleAndNeverBehindTheEye) {
    const OrbitCamera cam{{0, 0, 0}, 0, 0.3f, 100};
    // The rectangle is 800 by 600 with its corner at (100, 50), so its middle is (500, 350).
    const Rect rect{{100, 50}, {900, 650}};
    const Mat4 vp = cam.view_proj(render::camera::aspect(rect.width(), rect.height()));
    const auto mid = render::camera::to_screen(vp, cam.target, rect);
    ASSERT_TRUE(mid);
    EXPECT_NEAR(mid->x, 500, 1e-2);
    EXPECT_NEAR(mid->y, 350, 1e-2);
    // Above the target is higher on the screen (smaller y).
    EXPECT_LT(render::camera::to_screen(vp, {0, 10, 0}, rect)->y, mid->y);
    // The inverse mapping.
    const ScreenPt ndc = render::camera::to_ndc({900, 50}, rect);
    // The top right corner maps to (1, 1): y grows downwards on the screen but upwards in
    // normalized coordinates.
    EXPECT_EQ(ndc, (ScreenPt{1, 1}));
    // Behind the eye, and on the eye's own plane: no position.
    const Vec3 eye = cam.eye();
    // Behind the eye w is negative, and dividing by it would mirror the point into the picture; at
    // the eye itself w is 0.
    const Vec3 back = eye + num::normalize_or_zero(eye - cam.target) * 10;
    EXPECT_FALSE(render::camera::to_screen(vp, back, rect));
    EXPECT_FALSE(render::camera::to_screen(vp, eye, rect));
    // Infinity stands in for a missing position, so a list of handles can keep its indices while
    // pick_handle() passes over the hidden ones.
    const ScreenPt far = render::camera::to_screen_or_far(vp, back, rect);
    EXPECT_TRUE(std::isinf(far.x) && far.x > 0 && std::isinf(far.y) && far.y > 0);
}

TEST(Screen, AspectOfAZeroHeightRectangleIsFinite) {
    EXPECT_EQ(render::camera::aspect(800, 0), 800);
    // Heights below 1 count as 1: 800 / 0.5 would be 1600, but 800 is expected.
    EXPECT_EQ(render::camera::aspect(800, 0.5f), 800);
    EXPECT_EQ(render::camera::aspect(800, 400), 2);
    EXPECT_TRUE(finite(OrbitCamera{}.view_proj(render::camera::aspect(800, 0))));
}

TEST(PickHandle, NearestWithinTheRadiusFirstOfTies) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<ScreenPt> points;
        float radius;
        std::optional<size_t> want;
    };
    const ScreenPt pointer{100, 100};
    // (103, 104) is 3 across and 4 down from the pointer, exactly 5 away, so the radius is
    // inclusive. In the tie, points 1 and 2 are both 3 away and the lower index wins. With an
    // infinite radius a plain distance <= radius test would accept the hidden point.
    const Case kCases[] = {
        {"exactly on the radius", {{103, 104}}, 5, 0},
        {"just outside", {{103, 104.01f}}, 5, std::nullopt},
        {"nearest wins", {{104, 100}, {98, 100}, {110, 100}}, 8, 1},
        {"tie keeps the first", {{90, 200}, {103, 100}, {100, 97}}, 5, 1},
        {"none in reach", {{200, 200}}, 5, std::nullopt},
        {"empty list", {}, 5, std::nullopt},
        {"hidden points are never picked", {{kInf, kInf}, {101, 100}}, kInf, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render::camera::pick_handle(c.points, pointer, c.radius), c.want);
    }
}

}  // namespace
