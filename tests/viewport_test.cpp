// The viewport's camera, keys, ground pick and road tools, driven by plain
// input values through App::viewport_frame (no toolkit input involved).
#include "app_harness.hpp"

#include "app/overlays.hpp"
#include "app/track_tab.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

doc::Prop prop(const char* model, Vec3 pos = {}) {
    doc::Prop p;
    p.model = model;
    p.pos = pos;
    return p;
}

using app::Button;
using app::Input;
using app::Pt;
using app::Tool;
namespace key = app::key;

constexpr size_t kPrimary = 0;

struct View {
    harness::Harness h;
    app::App& a = *h.app;
    app::RecordingPainter rec;
    app::Rect rect{{0, 0}, {800, 600}};

    Input input() const {
        Input in;
        in.rect = rect;
        return in;
    }
    void run(const Input& in) {
        rec.clear();
        a.viewport_frame(in, rec, {});
    }
    // Where a world point shows with the camera as it is now.
    Pt screen(Vec3 p) const {
        const auto s = render::camera::to_screen(a.camera.view_proj(render::camera::aspect(800, 600)), p,
                                                 app::camera_rect(rect));
        EXPECT_TRUE(s);
        return s ? Pt{s->x, s->y} : Pt{};
    }
    void keys(std::initializer_list<int> ks, bool text_focus = false) {
        Input in = input();
        for (int k : ks) in.keys.add(k);
        in.text_focus = text_focus;
        in.hover = Pt{400, 300};
        run(in);
    }
    void click(Pt p) {
        Input in = input();
        in.hover = in.interact = p;
        in.clicked = true;
        run(in);
    }
    // A primary drag from `from` through `path`, released after the last.
    void drag(Pt from, const std::vector<Pt>& path) {
        for (size_t i = 0; i < path.size(); ++i) {
            Input in = input();
            in.hover = in.interact = path[i];
            in.press_origin = from;
            in.down[kPrimary] = true;
            in.dragging[kPrimary] = true;
            in.drag_started[kPrimary] = i == 0;
            run(in);
        }
        Input end = input();
        end.hover = end.interact = path.empty() ? from : path.back();
        end.drag_stopped[kPrimary] = true;
        run(end);
    }
    // A road of the given points in the document, selected.
    void road(doc::RoadKind kind, std::vector<Vec3> pts) {
        doc::Road r;
        r.kind = kind;
        for (Vec3 p : pts) r.points.push_back({p, 12, 0, std::nullopt});
        a.doc.roads.push_back(r);
        a.selected_road = a.doc.roads.size() - 1;
        a.rebuild_scene();
    }
};

// ---------------------------------------------------------------- camera

TEST(ViewportCamera, ZoomStopsAtFiveAndTenThousand) {
    for (float sy : {1e6f, 3000.0f, -3000.0f, -1e6f}) {
        SCOPED_TRACE(sy);
        app::Camera cam;
        Input in;
        in.rect = {{0, 0}, {800, 600}};
        in.hover = Pt{1, 1};
        in.scroll_y = sy;
        app::camera_gestures(cam, in);
        EXPECT_EQ(cam.distance, sy > 0 ? 5.0f : 10000.0f);
    }
    app::Camera cam;
    Input away;
    away.scroll_y = 1e6f;  // not over the viewport
    app::camera_gestures(cam, away);
    EXPECT_EQ(cam.distance, 300.0f);
}

TEST(ViewportCamera, PanFollowsThePointerAndOrbitClampsThePitch) {
    app::Camera cam;
    cam.yaw = 0;  // the eye on the target's +z side, looking towards -z
    Input in;
    in.rect = {{0, 0}, {800, 600}};
    in.dragging[size_t(Button::Middle)] = true;
    in.dx = 10;
    in.dy = 20;
    app::camera_gestures(cam, in);
    const float k = 2 * 300 * std::tan(num::kPi / 6) / 600;
    EXPECT_NEAR(cam.target.x, -10 * k, 1e-4);  // dragged right: the target moves left
    EXPECT_NEAR(cam.target.z, -20 * k, 1e-4);  // dragged down: it moves away from the eye
    EXPECT_EQ(cam.target.y, 0.0f);
    EXPECT_EQ(cam.pitch, 0.6f);

    // Secondary with Shift pans too; without, it orbits.
    in.dragging = {};
    in.dragging[size_t(Button::Secondary)] = true;
    in.shift = true;
    const Vec3 before = cam.target;
    app::camera_gestures(cam, in);
    EXPECT_NE(cam.target, before);
    in.shift = false;
    in.dx = 100;
    in.dy = 1000;
    app::camera_gestures(cam, in);
    EXPECT_FLOAT_EQ(cam.yaw, -0.5f);
    EXPECT_EQ(cam.pitch, app::kMaxPitch);
    in.dy = -1000;
    app::camera_gestures(cam, in);
    EXPECT_EQ(cam.pitch, app::kMinPitch);
}

TEST(ViewportCamera, PitchLiftedOverAHillInOneFrame) {
    View v;
    // Ground rising away from the origin: 100 m high where the eye is.
    v.a.sculpted = std::make_shared<const terrain::Heightfield>(
        terrain::Heightfield::from_fn({-1000, -1000}, 201, 201, 10.0f, [](uint64_t i, uint64_t j) {
            const float x = float(i) * 10 - 1000, z = float(j) * 10 - 1000;
            return std::max(0.0f, std::hypot(x, z) - 100) * 0.5f;
        }));
    Input in = v.input();
    in.dragging[size_t(Button::Secondary)] = true;
    in.dy = -1000;  // orbit down to the lowest pitch
    v.run(in);
    const Vec3 eye = v.a.camera.eye();
    EXPECT_GE(eye.y, v.a.sculpted->height_at(eye.x, eye.z) + 2);
    EXPECT_GT(v.a.camera.pitch, 0.3f);
    EXPECT_LE(v.a.camera.pitch, app::kMaxPitch);
    EXPECT_FLOAT_EQ(v.a.camera.target.y, 0.0f);
    // One step less would have left the eye under the clearance.
    app::Camera lower = v.a.camera;
    lower.pitch -= 0.02f;
    const Vec3 e2 = lower.eye();
    EXPECT_LT(e2.y, v.a.sculpted->height_at(e2.x, e2.z) + 2);
}

// Samples of a straight road along x at height `y`, `width` wide, banked
// so that its left edge stands about `rise` above its centre.
std::vector<road::Sample> straight(float y, float width, float rise = 0) {
    std::vector<road::Sample> out;
    const float across = width / 2;
    const float sy = rise / across;  // the side vector's rise per metre
    for (int i = 0; i <= 10; ++i) {
        road::Sample s;
        s.pos = {-50 + 10.0f * float(i), y, 0};
        s.tangent = {1, 0, 0};
        s.side = num::normalize_or_zero(Vec3{0, sy, -1});
        s.up = {0, 1, 0};
        s.width = width;
        s.s = 10.0f * float(i);
        out.push_back(s);
    }
    return out;
}

TEST(ViewportCamera, RoadSurfaceUnderAPoint) {
    const std::vector<std::vector<road::Sample>> roads = {straight(10, 12), straight(30, 8, 1)};
    struct Case {
        const char* name;
        Vec3 at;
        std::optional<float> want;
    };
    const float banked = 30 + num::normalize_or_zero(Vec3{0, 0.25f, -1}).y * 4;
    const Case kCases[] = {
        {"on the road", {5, 20, 3}, 10.0f},
        {"beside it", {5, 20, 6.5f}, std::nullopt},
        {"beyond its end", {52, 20, 0}, std::nullopt},
        {"a deck overhead, well above", {5, 20, 0}, 10.0f},
        {"a banked deck within the clearance above", {5, 29, 0}, banked},
        {"under the road, within the clearance", {5, 8.5f, 0}, 10.0f},
        {"far under the road", {5, 7, 0}, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto got = app::road_surface_at(roads, c.at.x, c.at.z, c.at.y, app::kEyeClearance);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.want, 1e-4f);
        }
    }
}

TEST(ViewportCamera, TheEyeStaysAboveTheGroundAsDrawn) {
    // A road 10 m up on flat ground: the drawn ground rises to it on an
    // embankment that the sculpted heightfield knows nothing of.
    struct Case {
        const char* name;
        Vec3 target;
        float distance;
        bool beside;  // the eye ends beside the road, over the embankment
    };
    const Case kCases[] = {
        {"over the road", {0, 0, -30}, 30, false},
        {"over the embankment", {0, 0, -60}, 45, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        View v;
        v.road(doc::RoadKind::Main, {{-150, 10, 0}, {150, 10, 0}});
        v.h.frame();
        v.h.jobs->run_all();
        v.h.frame();
        ASSERT_TRUE(v.a.drawn_ground);
        ASSERT_FALSE(v.a.built_samples.empty());
        const float road_y = v.a.built_samples[0][v.a.built_samples[0].size() / 2].pos.y;
        ASSERT_NEAR(road_y, 10, 0.5f);
        const auto floor = [&](Vec3 eye) {
            float h = v.a.drawn_ground->height_at(eye.x, eye.z);
            if (std::fabs(eye.z) <= 6) h = std::max(h, road_y);
            return h;
        };
        v.a.camera = {c.target, 0, app::kMinPitch, c.distance};
        v.run(v.input());
        const Vec3 eye = v.a.camera.eye();
        EXPECT_GE(eye.y, floor(eye) + app::kEyeClearance - 1e-3f);
        EXPECT_EQ(std::fabs(eye.z) > 6, c.beside);
        EXPECT_GT(v.a.drawn_ground->height_at(eye.x, eye.z), 1);
        // Kept above the sculpted ground only, it stayed in the drawn one.
        app::Camera sculpted_only{c.target, 0, app::kMinPitch, c.distance};
        app::settle_camera(sculpted_only, *v.a.sculpted);
        const Vec3 low = sculpted_only.eye();
        EXPECT_LT(low.y, floor(low));
    }
}

// The part of the view between the eye and the near plane, sampled more
// finely than near_plane does: the least height of its points above the
// ground `h`.
template <class H>
float least_clearance(const app::Camera& cam, float aspect, float near, H h) {
    const render::Mat4 v = cam.view();
    const Vec3 side{v.at(0, 0), v.at(1, 0), v.at(2, 0)}, up{v.at(0, 1), v.at(1, 1), v.at(2, 1)};
    const Vec3 ahead{-v.at(0, 2), -v.at(1, 2), -v.at(2, 2)};
    const float half_h = 1 / render::camera::kFocal, half_w = half_h * aspect;
    const Vec3 eye = cam.eye();
    float least = std::numeric_limits<float>::infinity();
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j <= 20; ++j)
            for (int k = 1; k <= 20; ++k) {
                const Vec3 d = ahead + side * ((i / 10.0f - 1) * half_w) + up * ((j / 10.0f - 1) * half_h);
                const Vec3 p = eye + d * (near * float(k) / 20);
                least = std::min(least, p.y - h(p.x, p.z));
            }
    return least;
}

TEST(ViewportCamera, TheNearPlaneKeepsClearOfSteepGround) {
    // Planes rising along +x by the slope, and a camera settled over them at
    // its lowest pitch, looking up the slope, across it and down it.
    struct Case {
        float slope_deg, yaw, distance, aspect;
    };
    const Case kCases[] = {
        {0, 0.8f, 600, 1.6f},          {24, 0, 600, 1.6f},     {24, -num::kPi / 2, 600, 1.6f},
        {24, num::kPi / 2, 600, 2.4f}, {45, 0, 600, 1.6f},     {45, -num::kPi / 2, 600, 2.4f},
        {45, num::kPi / 2, 600, 1.6f}, {45, 0.4f, 5000, 2.4f}, {45, -2.3f, 5000, 1.0f},
        {45, -num::kPi / 2, 40, 1.6f}, {35, 2.0f, 300, 1.6f},  {45, -0.7f, 1200, 3.5f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message()
                     << c.slope_deg << " deg, yaw " << c.yaw << ", " << c.distance << " m");
        const float rise = std::tan(c.slope_deg * num::kPi / 180);
        const auto h = [rise](float x, float) { return rise * x; };
        const terrain::Heightfield ground =
            terrain::Heightfield::from_fn({-6000, -6000}, 601, 601, 20.0f,
                                          [&](uint64_t i, uint64_t) { return h(float(i) * 20 - 6000, 0); });
        for (float pitch : {app::kMinPitch, 0.6f}) {
            SCOPED_TRACE(pitch);
            app::Camera cam{{0, 0, 0}, c.yaw, pitch, c.distance};
            app::settle_camera(cam, ground);
            const float near = app::near_plane(cam, c.aspect, ground);
            EXPECT_LE(near, cam.near_m());
            EXPECT_GE(near, app::kMinNear);
            // No ground before the near plane: it is all drawn.
            EXPECT_GT(least_clearance(cam, c.aspect, near, h), 0.05f);
            // Nor is the near plane brought nearer than the ground asks: on a
            // plane the first ray to meet it runs through a corner.
            const render::Mat4 v = cam.view();
            const Vec3 side{v.at(0, 0), v.at(1, 0), v.at(2, 0)}, up{v.at(0, 1), v.at(1, 1), v.at(2, 1)};
            const Vec3 ahead{-v.at(0, 2), -v.at(1, 2), -v.at(2, 2)};
            const Vec3 eye = cam.eye();
            float meets = cam.near_m();
            for (float x : {-1.0f, 1.0f})
                for (float y : {-1.0f, 1.0f}) {
                    const Vec3 d = ahead + side * (x * c.aspect / render::camera::kFocal) +
                                   up * (y / render::camera::kFocal);
                    const float closing = rise * d.x - d.y;  // metres of clearance lost per metre of depth
                    if (closing > 0) meets = std::min(meets, (eye.y - h(eye.x, eye.z)) / closing);
                }
            EXPECT_GE(near, 0.9f * meets);
            if (c.slope_deg == 0 || pitch > 0.5f) {
                EXPECT_EQ(near, cam.near_m());  // high above the ground, the near plane stays
            }
        }
    }
}

TEST(ViewportCamera, TheNearPlaneKeepsClearOfAHillAndTheViewUsesIt) {
    // A round hill 60 m high whose flanks rise at up to 45 degrees, between
    // the eye and the target; the camera orbits down to its lowest pitch,
    // where the eye comes to rest 3 m over the hill's outer flank, the hill
    // rising before it.
    constexpr float kHigh = 60, kReach = kHigh * num::kPi / 2;  // the steepest flank rises 1 in 1
    for (float distance : {400.0f, 600.0f, 1000.0f}) {
        SCOPED_TRACE(distance);
        const float low = distance * std::sin(app::kMinPitch);  // the eye's height at that pitch
        const float hill_z =
            400 - distance * std::cos(app::kMinPitch) + kHigh * std::acos(std::sqrt((low - 3) / kHigh));
        const auto h = [hill_z](float x, float z) {
            const float r = std::hypot(x, z - hill_z);
            const float c = r < kReach ? std::cos(r / kReach * num::kPi / 2) : 0.0f;
            return kHigh * c * c;
        };
        View v;
        v.a.sculpted = std::make_shared<const terrain::Heightfield>(
            terrain::Heightfield::from_fn({-500, hill_z - 500}, 401, 401, 2.5f, [&](uint64_t i, uint64_t j) {
                return h(float(i) * 2.5f - 500, hill_z - 500 + float(j) * 2.5f);
            }));
        v.a.camera = {{0, 0, 400}, num::kPi, 0.6f, distance};
        Input in = v.input();
        in.dragging[size_t(Button::Secondary)] = true;
        in.dy = -1000;  // orbit down to the lowest pitch
        v.run(in);
        const app::Camera& cam = v.a.camera;
        const float aspect = render::camera::aspect(800, 600);
        EXPECT_EQ(v.a.view.near, app::near_plane(cam, aspect, *v.a.sculpted));
        EXPECT_GT(least_clearance(cam, aspect, v.a.view.near, h), 0.05f);
        // Where the usual near plane would reach into the flank, it came nearer.
        EXPECT_LT(least_clearance(cam, aspect, cam.near_m(), h), 0.0f);
        EXPECT_LT(v.a.view.near, cam.near_m());
        // The frame's matrix puts depth 0 on that plane.
        const Vec3 at_near = cam.eye() + num::normalize_or_zero(cam.target - cam.eye()) * v.a.view.near;
        const render::Vec4 clip = v.a.view.view_proj * render::Vec4{at_near.x, at_near.y, at_near.z, 1};
        EXPECT_NEAR(clip.z / clip.w, 0, 1e-3);
    }
}

TEST(ViewportCamera, FrameRoads) {
    View v;
    const app::Camera start = v.a.camera;
    v.keys({key::F});  // an empty document: nothing moves
    EXPECT_EQ(v.a.camera, start);
    v.road(doc::RoadKind::Main, {{50, 0, -20}});
    v.a.frame_roads();
    EXPECT_EQ(v.a.camera.target, (Vec3{50, 0, -20}));
    EXPECT_EQ(v.a.camera.distance, 60.0f);
    EXPECT_EQ(v.a.camera.yaw, start.yaw);
    v.road(doc::RoadKind::Pit, {{250, 0, -20}, {50, 0, 180}});
    v.a.frame_roads();
    EXPECT_EQ(v.a.camera.target, (Vec3{150, 0, 80}));
    EXPECT_FLOAT_EQ(v.a.camera.distance, 0.9f * std::hypot(200.0f, 200.0f));
}

TEST(ViewportCamera, GFocusesOnTheGroundAndNotOnTheSky) {
    View v;
    v.a.camera.pitch = 0.2f;  // the top of the view shows sky
    Input in = v.input();
    in.keys.add(key::G);
    in.hover = Pt{400, 5};
    v.run(in);
    EXPECT_EQ(v.a.camera.target, (Vec3{0, 0, 0}));
    EXPECT_EQ(v.a.camera.distance, 300.0f);
    in.hover = v.screen({30, 0, 40});
    v.run(in);
    EXPECT_NEAR(v.a.camera.target.x, 30, 0.5);
    EXPECT_NEAR(v.a.camera.target.z, 40, 0.5);
    EXPECT_EQ(v.a.camera.distance, 120.0f);
}

TEST(ViewportCamera, HoveredProfilePosition) {
    View v;
    v.road(doc::RoadKind::Main, {{0, 0, 0}, {100, 0, 0}});
    v.a.profile_samples = road::sample(v.a.doc.roads[0], 1.0f);
    Input in = v.input();
    in.hover = v.screen({40, 0, 10});
    v.run(in);
    ASSERT_TRUE(v.a.hover_s);
    EXPECT_NEAR(*v.a.hover_s, 40, 1.0);
    in.hover = v.screen({40, 0, 40});  // farther than 6 + 20 m from the road
    v.run(in);
    EXPECT_FALSE(v.a.hover_s);
    v.a.profile_samples.clear();
    in.hover = v.screen({40, 0, 0});
    v.run(in);
    EXPECT_FALSE(v.a.hover_s);
}

// ---------------------------------------------------------------- keys

TEST(ViewportKeys, ToolsBrushAndTextFocus) {
    View v;
    struct Case {
        const char* name;
        std::vector<int> keys;
        Tool want;
    };
    const Case kCases[] = {
        {"S", {key::S}, Tool::Select},
        {"Escape", {key::Escape}, Tool::Select},
        {"P", {key::P}, Tool::PlacePoints},
        {"R without ways", {key::R}, Tool::PlacePoints},
        {"O", {key::O}, Tool::PlaceProps},
        {"K", {key::K}, Tool::SketchRoad},
        {"T", {key::T}, Tool::Sculpt},
        {"B", {key::B}, Tool::PaintGround},
        {"J", {key::J}, Tool::PaintTrees},
        {"the last tool key wins", {key::K, key::S, key::P}, Tool::SketchRoad},
        {"T after O", {key::T, key::O}, Tool::Sculpt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        v.a.tool = Tool::PlacePoints;
        Input in = v.input();
        for (int k : c.keys) in.keys.add(k);
        v.run(in);
        EXPECT_EQ(v.a.tool, c.want);
    }
    v.a.ways.push_back({{"primary", {{0, 0}, {10, 0}}}, {{0, 0}, {10, 0}}});
    v.keys({key::R});
    EXPECT_EQ(v.a.tool, Tool::PickRoads);

    // "[" and "]" stop at 3 and 300 m.
    v.a.brush.radius = 3.5f;
    v.keys({key::LeftBracket});
    EXPECT_EQ(v.a.brush.radius, 3.0f);
    v.a.brush.radius = 250;
    v.keys({key::RightBracket});
    EXPECT_EQ(v.a.brush.radius, 300.0f);

    // Typing never switches tools or deletes.
    v.road(doc::RoadKind::Main, {{0, 0, 0}, {10, 0, 0}});
    v.a.selected_point = 1;
    v.keys({key::S, key::Delete, key::F, key::LeftBracket}, true);
    EXPECT_EQ(v.a.tool, Tool::PickRoads);
    EXPECT_EQ(v.a.doc.roads[0].points.size(), 2u);
    EXPECT_EQ(v.a.brush.radius, 300.0f);
    EXPECT_EQ(v.a.camera.distance, 300.0f);
}

TEST(ViewportKeys, DeleteTakesThePropFirstThenThePoint) {
    View v;
    v.road(doc::RoadKind::Main, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    v.a.doc.props = {prop("gen/lamp"), prop("gen/tyre_stack")};
    v.a.rebuild_scene();
    v.a.selected_point = 1;
    v.a.selected_prop = 0;
    v.a.export_error = "old";
    const doc::Doc before = v.a.doc;
    v.keys({key::Delete});
    ASSERT_EQ(v.a.doc.props.size(), 1u);
    EXPECT_EQ(v.a.doc.props[0].model, "gen/tyre_stack");
    EXPECT_EQ(v.a.doc.roads[0].points.size(), 3u);
    EXPECT_FALSE(v.a.selected_prop);
    EXPECT_EQ(v.a.selected_point, 1u);
    EXPECT_FALSE(v.a.export_error);
    ASSERT_EQ(v.a.history.undo_stack.size(), 1u);
    EXPECT_EQ(v.a.history.undo_stack.back(), before);

    v.keys({key::Backspace});
    EXPECT_EQ(v.a.doc.roads[0].points.size(), 2u);
    EXPECT_EQ(v.a.doc.roads[0].points[1].pos, (Vec3{20, 0, 0}));
    EXPECT_FALSE(v.a.selected_point);
    EXPECT_EQ(v.a.history.undo_stack.size(), 2u);
    v.keys({key::Delete});  // nothing selected: nothing happens
    EXPECT_EQ(v.a.history.undo_stack.size(), 2u);
    v.a.undo();
    v.a.undo();
    EXPECT_EQ(v.a.doc, before);

    // The road stays when its last point goes.
    v.a.doc.roads[0].points.resize(1);
    v.a.selected_point = 0;
    v.keys({key::Delete});
    ASSERT_EQ(v.a.doc.roads.size(), 1u);
    EXPECT_TRUE(v.a.doc.roads[0].points.empty());
}

// ---------------------------------------------------------------- place points

TEST(PlacePoints, ClickOnTheGroundAddsAPointAsOneStep) {
    View v;
    v.a.export_error = "old";
    v.click(v.screen({20, 0, 30}));
    ASSERT_EQ(v.a.doc.roads.size(), 1u);  // a new main road
    const doc::Road& r = v.a.doc.roads[0];
    EXPECT_EQ(r.kind, doc::RoadKind::Main);
    EXPECT_FALSE(r.closed);
    ASSERT_EQ(r.points.size(), 1u);
    EXPECT_NEAR(r.points[0].pos.x, 20, 0.5);
    EXPECT_NEAR(r.points[0].pos.z, 30, 0.5);
    EXPECT_EQ(r.points[0].width, 12.0f);
    EXPECT_EQ(v.a.history.undo_stack.size(), 1u);
    EXPECT_FALSE(v.a.export_error);
    EXPECT_EQ(v.a.history.undo_stack[0], doc::Doc{});

    // A pit lane's points are 8 m wide; the selection stays.
    v.road(doc::RoadKind::Pit, {});
    v.click(v.screen({-50, 0, 0}));
    EXPECT_EQ(v.a.doc.roads[1].points.at(0).width, 8.0f);
    EXPECT_EQ(v.a.selected_road, 1u);

    // Never a point on top of one (within 10 points), nor on the sky.
    const size_t n = v.a.doc.roads[1].points.size();
    v.click(v.screen({-50, 0, 0}) + Pt{6, 5});
    v.a.camera.pitch = 0.2f;
    v.click({400, 3});
    EXPECT_EQ(v.a.doc.roads[1].points.size(), n);

    // Nor while the terrain is not the document's.
    v.a.camera.pitch = 0.6f;
    v.a.doc.terrain.real = doc::TerrainSrc::Real{{45, 9}, 1500};
    v.click(v.screen({100, 0, 100}));
    EXPECT_EQ(v.a.doc.roads[1].points.size(), n);
}

TEST(PlacePoints, ClosingALoop) {
    struct Case {
        const char* name;
        doc::RoadKind kind;
        size_t points;
        size_t handle;
        bool closes;
    };
    const Case kCases[] = {
        {"main, 3 points, first", doc::RoadKind::Main, 3, 0, true},
        {"main, 4 points, first", doc::RoadKind::Main, 4, 0, true},
        {"main, 2 points, first", doc::RoadKind::Main, 2, 0, false},
        {"main, 3 points, last", doc::RoadKind::Main, 3, 2, false},
        {"pit lane", doc::RoadKind::Pit, 3, 0, false},
        {"shortcut", doc::RoadKind::Shortcut, 3, 0, false},
    };
    const std::vector<Vec3> square = {{0, 0, 0}, {60, 0, 0}, {60, 0, 60}, {0, 0, 60}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        View v;
        v.road(c.kind, {square.begin(), square.begin() + std::ptrdiff_t(c.points)});
        v.click(v.screen(square[c.handle]) + Pt{3, -2});
        EXPECT_EQ(v.a.doc.roads[0].closed, c.closes);
        EXPECT_EQ(v.a.doc.roads[0].points.size(), c.points);
        EXPECT_EQ(v.a.history.undo_stack.size(), c.closes ? 1u : 0u);
    }
}

// ---------------------------------------------------------------- select

TEST(Select, ClickPicksPointsThenProps) {
    View v;
    v.a.tool = Tool::Select;
    // Two points on one spot: the earlier one is picked.
    v.road(doc::RoadKind::Main, {{0, 0, 0}, {40, 0, 0}, {40, 0, 0}});
    v.a.doc.props = {prop("gen/lamp", {-60, 0, 0})};
    v.a.rebuild_scene();
    v.a.selected_prop = 0;
    v.click(v.screen({40, 0, 0}) + Pt{4, 4});
    EXPECT_EQ(v.a.selected_point, 1u);
    EXPECT_FALSE(v.a.selected_prop);
    v.click(v.screen({-60, 0, 0}) + Pt{8, 8});  // 11.3 points from the prop
    EXPECT_FALSE(v.a.selected_point);
    EXPECT_EQ(v.a.selected_prop, 0u);
    // The pointer first leaves the selected prop's gizmo, as a real one does.
    Input away = v.input();
    away.hover = v.screen({-60, 0, 100});
    v.run(away);
    v.click(*away.hover);
    EXPECT_FALSE(v.a.selected_prop);
    v.a.selected_point = 0;
    v.a.selected_prop = 0;
    Input no_pos = v.input();
    no_pos.clicked = true;
    v.run(no_pos);
    EXPECT_FALSE(v.a.selected_point || v.a.selected_prop);
    EXPECT_TRUE(v.a.history.undo_stack.empty());
}

TEST(Select, AStrayPointAMillionKilometresAwayIsShownPickedAndDeleted) {
    View v;
    auto far = doc::load(std::string(VORBELL_TEST_DATA) + "/hostile/far_point.vorbell");
    ASSERT_TRUE(far) << far.error();
    v.a.doc = *far;
    v.a.selected_road = 0;
    v.a.tool = Tool::Select;
    v.a.rebuild_scene();
    ASSERT_FALSE(v.a.issues.empty());
    const checks::Issue issue = v.a.issues[0];
    ASSERT_TRUE(issue.error && issue.position) << issue.message;
    app::look_at(v.a.camera, *issue.position, 80.0f);  // as its "Show" does
    v.run(v.input());
    v.click(v.screen(*issue.position));
    ASSERT_EQ(v.a.selected_point, 2u);
    v.keys({key::Delete});
    EXPECT_TRUE(checks::long_roads(v.a.doc.roads).empty());
    EXPECT_FALSE(app::has_error(v.a.issues)) << v.a.issues[0].message;
}

TEST(Select, APointDragIsOneStepAndStaysOverTheSky) {
    View v;
    v.a.tool = Tool::Select;
    v.a.camera.pitch = 0.3f;
    v.road(doc::RoadKind::Main, {{0, 0, 0}, {40, 0, 0}});
    const doc::Doc before = v.a.doc;
    v.a.export_error = "kept";
    const Pt from = v.screen({40, 0, 0});
    const Pt mid = v.screen({50, 0, 10});
    const Pt end = v.screen({60, 0, 20});
    v.drag(from, {from + Pt{5, 0}, mid, end, {400, 2}});
    const Vec3 p = v.a.doc.roads[0].points[1].pos;
    EXPECT_NEAR(p.x, 60, 0.5);
    EXPECT_NEAR(p.z, 20, 0.5);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(v.a.selected_point, 1u);
    EXPECT_FALSE(v.a.point_drag);
    EXPECT_EQ(v.a.export_error, "kept");
    ASSERT_EQ(v.a.history.undo_stack.size(), 1u);
    v.a.undo();
    EXPECT_EQ(v.a.doc, before);

    // A drag that starts off every handle moves nothing.
    v.drag(v.screen({0, 0, 100}), {mid, end});
    EXPECT_EQ(v.a.doc, before);
}

// ---------------------------------------------------------------- sketch

std::vector<Pt> circle_path(const View& v, float radius, float turns) {
    std::vector<Pt> out;
    for (int k = 0; k <= 48; ++k) {
        const float a = 2 * num::kPi * turns * float(k) / 48;
        out.push_back(v.screen({radius * std::cos(a), 0, radius * std::sin(a)}));
    }
    return out;
}

TEST(Sketch, StrokesBecomeRoads) {
    View v;
    v.a.tool = Tool::SketchRoad;
    const auto loop = circle_path(v, 60, 1);
    v.drag(loop[0], loop);
    ASSERT_EQ(v.a.doc.roads.size(), 1u);
    EXPECT_TRUE(v.a.doc.roads[0].closed);
    EXPECT_GE(v.a.doc.roads[0].points.size(), 3u);
    EXPECT_EQ(v.a.doc.roads[0].points[0].width, 12.0f);
    EXPECT_TRUE(v.a.stroke.empty());
    EXPECT_EQ(v.a.history.undo_stack.size(), 1u);

    // A pit-lane loop stays open and replaces the pit lane's points.
    v.road(doc::RoadKind::Pit, {{0, 0, 0}});
    v.a.selected_point = 0;
    v.drag(loop[0], loop);
    EXPECT_FALSE(v.a.doc.roads[1].closed);
    EXPECT_GE(v.a.doc.roads[1].points.size(), 3u);
    EXPECT_EQ(v.a.doc.roads[1].points[0].width, 8.0f);
    EXPECT_FALSE(v.a.selected_point);

    // Under 20 m: a message and no change.
    const doc::Doc before = v.a.doc;
    v.drag(v.screen({0, 0, 0}), {v.screen({5, 0, 0}), v.screen({10, 0, 0})});
    EXPECT_EQ(v.a.status, "Sketch a longer stroke (at least 20 m).");
    EXPECT_EQ(v.a.doc, before);
    EXPECT_TRUE(v.a.stroke.empty());
}

TEST(Sketch, AToolSwitchDiscardsTheStroke) {
    View v;
    v.a.tool = Tool::SketchRoad;
    const auto half = circle_path(v, 60, 0.5f);
    Input in = v.input();
    in.down[kPrimary] = in.dragging[kPrimary] = in.drag_started[kPrimary] = true;
    for (const Pt& p : half) {
        in.interact = in.hover = p;
        v.run(in);
        in.drag_started[kPrimary] = false;
    }
    EXPECT_GT(v.a.stroke.size(), 10u);
    in.keys.add(key::S);
    v.run(in);
    EXPECT_TRUE(v.a.stroke.empty());
    Input end = v.input();
    end.drag_stopped[kPrimary] = true;
    v.run(end);
    EXPECT_EQ(v.a.status, "");
    EXPECT_TRUE(v.a.doc.roads.empty());
}

// ---------------------------------------------------------------- pick roads

TEST(PickRoads, AWayPickedTwiceIsTakenOut) {
    View v;
    v.a.ways = {{{"primary", {}}, {{-100, 0}, {100, 0}}},
                {{"secondary", {}}, {{-100, 80}, {100, 80}}},
                {{"track", {}}, {{-100, -80}, {100, -80}}}};
    v.a.tool = Tool::PickRoads;
    auto on = [&](float z) { return v.screen({0, 0.5f, z}); };
    v.click(on(80));
    v.click(on(0));
    v.click(on(-80));
    EXPECT_EQ(v.a.picked, (std::vector<size_t>{1, 0, 2}));
    v.click(on(0));
    EXPECT_EQ(v.a.picked, (std::vector<size_t>{1, 2}));
    v.click(on(300));  // no way within 8 points
    EXPECT_EQ(v.a.picked, (std::vector<size_t>{1, 2}));
    EXPECT_TRUE(v.a.history.undo_stack.empty());
    // The numbers close up: way 2 is now number 2.
    Input hover = v.input();
    v.run(hover);
    const auto texts = v.rec.of(app::Shape::Kind::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "1");
    EXPECT_EQ(texts[1].text, "2");
}

}  // namespace
