// Pixel tests of the viewport: frames drawn in a real GL context (Mesa under
// a virtual X server in CI), read back and compared with colours worked out
// from the shader's formulas. Each writes a PNG into the build tree.
#include "gl_support.hpp"
#include "reference_scene.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

namespace {

using gltest::Rgba;
using render::camera::OrbitCamera;

// Whole byte steps allowed per channel; expect_near adds half a step for rounding.
constexpr int kTol = 2;  // of 255

// Channels run from 0 to 1 as floats and may go above 1 while a colour is being worked out; over
// and expect_near do the clamping, so an overbright value reaches the fog step whole.
struct Rgb {
    float r, g, b;
};

// Lighting of a base colour with normal n, no gloss and no grid, fogged at
// `dist` metres: the shader's steps 4 and 7.
Rgb lit(Rgb base, Vec3 n, float dist) {
    // The weights form a unit vector towards the sun, so an upward normal gets 0.94 of full sun
    // and a normal turned away is held at 0 instead of subtracting light.
    const float sun = std::max(n.x * 0.28221628f + n.y * 0.94072086f + n.z * 0.18814418f, 0.0f);
    // 0 for a normal straight down, 1 for straight up; it picks the ambient colour between the
    // ground tint and the sky tint.
    const float t = 0.5f * n.y + 0.5f;
    const Rgb amb{(0.32f + (0.42f - 0.32f) * t) * 0.62f, (0.30f + (0.6f - 0.30f) * t) * 0.62f,
                  (0.26f + (0.85f - 0.26f) * t) * 0.62f};
    // White facing up comes to about 0.994 red, 1.08 green and 1.19 blue, so two of its channels
    // saturate once the target stores them as bytes.
    const Rgb rgb{base.r * (amb.r + 1.0f * sun * 0.78f), base.g * (amb.g + 0.97f * sun * 0.78f),
                  base.b * (amb.b + 0.9f * sun * 0.78f)};
    // The share of fog grows with distance: about 0.018 at 100 m and 0.59 at 5000 m.
    const float f = 1 - std::exp(-dist * 0.00018f);
    return {rgb.r + (0.74f - rgb.r) * f, rgb.g + (0.82f - rgb.g) * f, rgb.b + (0.9f - rgb.b) * f};
}

// Blending onto a byte target, which clamps the source first.
Rgb over(Rgb src, float a, Rgb dst) {
    // Without this clamp an upward blue pane would blend in at about 1.18 instead of 1, and at
    // half opacity the expected blue would be some 23 steps too high. `dst` needs no clamp, since
    // it is taken as already read from the target.
    src = {std::clamp(src.r, 0.f, 1.f), std::clamp(src.g, 0.f, 1.f), std::clamp(src.b, 0.f, 1.f)};
    return {src.r * a + dst.r * (1 - a), src.g * a + dst.g * (1 - a), src.b * a + dst.b * (1 - a)};
}

// The background gradient at pixel row y of h.
Rgb sky_at(int y, int h) {
    // Sampled at the pixel's centre, so row 0 of 120 gives t = 0.004 and row 119 gives 0.996;
    // neither end colour is reached exactly. Rows count from the top, as in the images of
    // read_target.
    const float t = (float(y) + 0.5f) / float(h);
    return {(107 + (188 - 107) * t) / 255, (153 + (209 - 153) * t) / 255, (216 + (229 - 216) * t) / 255};
}

// The target holds bytes: shading above 1 saturates.
void expect_near(Rgba got, Rgb want, int tol = kTol) {
    want = {std::clamp(want.r, 0.f, 1.f), std::clamp(want.g, 0.f, 1.f), std::clamp(want.b, 0.f, 1.f)};
    // The pixel is a whole number and the wanted value is not, so half a step is added to the
    // tolerance: with kTol the difference may be up to 2.5.
    EXPECT_NEAR(got.r, want.r * 255, tol + 0.5) << "red";
    EXPECT_NEAR(got.g, want.g * 255, tol + 0.5) << "green";
    EXPECT_NEAR(got.b, want.b * 255, tol + 0.5) << "blue";
}

// Fixture for the pixel tests. One GL context serves the whole suite, while each test gets fresh
// render resources and so starts with no uploads. The usual path is scene_of, then draw, then px
// or at, which use the matrix and size that the last draw stored. The resources must go before the
// context does, hence the reset in TearDown.
class Viewport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ctx_ = new gltest::Context;
        // A failed make can leave a window without a context; deleting the object cleans up
        // whichever part exists, and the null pointer then tells SetUp to skip.
        if (!ctx_->make()) {
            delete ctx_;
            ctx_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete ctx_;
        ctx_ = nullptr;
    }
    void SetUp() override {
        // The skip returns from this function only, so a derived SetUp has to ask IsSkipped before
        // it goes on.
        if (!ctx_) GTEST_SKIP() << "no display with an OpenGL 3.3 core context";
        res_ = render::init();
        ASSERT_TRUE(res_);
    }
    // Also runs after a skipped SetUp, when res_ is still null and the reset does nothing.
    void TearDown() override { res_.reset(); }

    // Draws `scene` from `cam` into a w × h target, writes the PNG, returns the pixels.
    codec::Image draw(const std::string& name, const OrbitCamera& cam,
                      std::shared_ptr<const render::Scene> scene, bool grid = false, int w = 160,
                      int h = 120) {
        const float aspect = render::camera::aspect(float(w), float(h));
        // Kept for at(), so points belonging to an earlier image must be looked up before a draw
        // with another camera or size.
        vp_ = cam.view_proj(aspect);
        // No drive frame is passed, so a car or tyre marks held from an earlier frame are dropped
        // by this one.
        const render::ViewportCallback frame{std::nullopt, vp_, std::move(scene), cam.eye(), grid};
        render::draw_to_target(*res_, frame, uint32_t(w), uint32_t(h));
        codec::Image img = gltest::read_target(*res_);
        gltest::write_png(VORBELL_PNG_DIR, name, img);
        w_ = w;
        h_ = h;
        return img;
    }
    // The pixel where a world point shows in the last frame.
    std::pair<int, int> at(Vec3 p) const {
        const auto s = render::camera::to_screen(vp_, p, {{0, 0}, {float(w_), float(h_)}});
        EXPECT_TRUE(s);
        // Rounding down gives the pixel that covers the position: 80.7 lies in column 80.
        return {num::floor_to<int>(s->x), num::floor_to<int>(s->y)};
    }
    Rgba px(const codec::Image& img, Vec3 p) const {
        auto [x, y] = at(p);
        return gltest::pixel(img, x, y);
    }

    // A scene of a new generation, or of `gen`.
    std::shared_ptr<const render::Scene> scene_of(std::vector<render::SceneMesh> meshes, uint64_t gen = 0) {
        auto s = std::make_shared<render::Scene>();
        s->meshes = gltest::list_of(std::move(meshes));
        // The renderer uploads a mesh list only when its generation differs from the one it holds,
        // so each new scene needs its own number. Counting starts at 1, which leaves 0 free to
        // mean "take the next".
        s->meshes_gen = gen ? gen : ++gen_;
        return s;
    }

    // Null when no context could be made. ViewportGui inherits the suite functions, so its suite
    // makes and deletes a context of its own through this same pointer.
    static gltest::Context* ctx_;
    std::unique_ptr<render::Resources> res_;
    render::Mat4 vp_;
    int w_ = 0, h_ = 0;
    uint64_t gen_ = 0;
};
gltest::Context* Viewport::ctx_ = nullptr;

// Looks steeply down at the origin from 100 m, so what is drawn at the origin has 100 m of fog.
const OrbitCamera kTop{{0, 0, 0}, 0, 1.2f, 100};

TEST_F(Viewport, NoResourcesWithoutACurrentContext) {
    ctx_->current(false);
    EXPECT_EQ(render::init(), nullptr);
    // The context has to be current again before the test ends, because the second init and the
    // release of res_ in TearDown both make GL calls.
    ctx_->current(true);
    EXPECT_NE(render::init(), nullptr);
}

TEST_F(Viewport, ShaderErrorsCarryTheirLog) {
    const Result<gpu::ShaderModule> bad =
        gpu::create_shader_module(res_->device, "broken", "#version 330 core\nvoid main() { oops; }\n", "");
    ASSERT_FALSE(bad.ok());
    // The message starts with the module's label and the failing stage. The text after it comes
    // from the driver and differs between drivers, so the next check asks only that there is some.
    EXPECT_NE(bad.error().find("broken: vertex stage: "), std::string::npos) << bad.error();
    EXPECT_GT(bad.error().size(), std::string("broken: vertex stage: ").size());
}

TEST_F(Viewport, SkyGradientBehindAnEmptyScene) {
    const codec::Image img = draw("sky_gradient", kTop, scene_of({}));
    // The first and last rows test the ends of the gradient and rows 59 and 60 the two sides of
    // its middle; the three columns show that the colour depends on the row alone.
    for (int y : {0, 30, 59, 60, 119}) {
        SCOPED_TRACE(y);
        for (int x : {0, 80, 159}) expect_near(gltest::pixel(img, x, y), sky_at(y, 120));
        EXPECT_EQ(gltest::pixel(img, 10, y).a, 255);
    }
}

TEST_F(Viewport, LitSolidQuadWithFog) {
    struct Case {
        const char* name;
        float distance;
    };
    // The two distances separate lighting from fog. The grey's red is 0.499 before fog; 100 m of
    // fog gives about 128 of 255 and 5000 m about 164.
    for (const Case& c : {Case{"near", 100}, Case{"far_fog", 5000}}) {
        SCOPED_TRACE(c.name);
        const OrbitCamera cam{{0, 0, 0}, 0.4f, 1.2f, c.distance};
        const codec::Image img =
            draw(std::string("lit_quad_") + c.name, cam,
                 scene_of({gltest::simple_mesh(gltest::ground_quad(-30000, 30000, -30000, 30000),
                                               gltest::solid("grey", 128, 128, 128))}));
        expect_near(px(img, {0, 0, 0}), lit({128 / 255.f, 128 / 255.f, 128 / 255.f}, {0, 1, 0}, c.distance));
        EXPECT_EQ(px(img, {0, 0, 0}).a, 255);
    }
}

TEST_F(Viewport, AlphaTestCutsOutAndOpaqueIgnoresAlpha) {
    // Left half red with alpha 0, right half green and opaque.
    codec::Image half = codec::Image::filled(8, 8, {255, 0, 0, 0});
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 4; x < 8; ++x) {
            // Columns 4 to 7 turn from clear red to opaque green; blue is already 0.
            uint8_t* p = &half.px[(y * 8 + x) * 4];
            p[0] = 0;
            p[1] = 255;
            p[3] = 255;
        }
    const material::TexRef tex{"half_cut", std::make_shared<const codec::Image>(half), false};
    // The quad spans 100 m with u running along x, so these points fall at u = 0.25 and 0.75, two
    // texels away from the colour edge at column 4 on either side.
    const Vec3 left{-25, 0, 0}, right{25, 0, 0};
    for (bool test : {true, false}) {
        SCOPED_TRACE(test);
        const codec::Image img =
            draw(test ? "alpha_test_on" : "alpha_test_off", kTop,
                 scene_of({gltest::simple_mesh(gltest::ground_quad(-50, 50, -50, 50), tex, test)}));
        expect_near(px(img, right), lit({0, 1, 0}, {0, 1, 0}, num::distance(kTop.eye(), right)));
        const Rgba l = px(img, left);
        if (test) {
            // A cut texel writes nothing, so the background of that pixel row shows through.
            expect_near(l, sky_at(at(left).second, h_));
        } else {
            expect_near(l, lit({1, 0, 0}, {0, 1, 0}, num::distance(kTop.eye(), left)));
        }
        // Holds in both cases: the texel's alpha of 0 must not reach the target, even when the
        // alpha test is off and the red is drawn.
        EXPECT_EQ(l.a, 255);
    }
}

TEST_F(Viewport, BackFacesLitFlippedExceptAlphaTestedCards) {
    const material::TexRef white = gltest::solid("white", 255, 255, 255);
    const codec::Image img =
        draw("back_faces", kTop,
             scene_of({gltest::simple_mesh(gltest::ground_quad(-60, -20, -20, 20), white),
                       gltest::simple_mesh(gltest::ground_quad(-20, 20, -20, 20, 0, true), white),
                       gltest::simple_mesh(gltest::ground_quad(20, 60, -20, 20, 0, true), white, true)}));
    // The middles of three 40 m quads side by side: one facing up, one facing down and so seen
    // from behind, and one facing down with the alpha test on. The first two must match the
    // lighting of an upward normal, about 253 red before fog, while the card gets only 0.32 ×
    // 0.62, about 51.
    const Vec3 front{-40, 0, 0}, back{0, 0, 0}, card{40, 0, 0};
    const Rgb up = lit({1, 1, 1}, {0, 1, 0}, num::distance(kTop.eye(), front));
    expect_near(px(img, front), up);
    expect_near(px(img, back), lit({1, 1, 1}, {0, 1, 0}, num::distance(kTop.eye(), back)));
    // The card keeps its stored normal (down): no sun, the ground-side ambient.
    expect_near(px(img, card), lit({1, 1, 1}, {0, -1, 0}, num::distance(kTop.eye(), card)));
}

TEST_F(Viewport, MultilayerWithAZeroMaskIsBlack) {
    const material::TexRef white = gltest::solid("white", 255, 255, 255);
    // Textures are kept by name, so the two masks need different names or one would stand in for
    // the other.
    auto terrain = [&](const char* mask, uint8_t r) {
        // All the layers are white, so the brightness on screen comes from the mask's weights
        // alone.
        material::Mat::Multilayer ml{
            white, gltest::solid(mask, r, 0, 0, 0), {white, white, white, white}, {1, 1, 1, 1}};
        return render::SceneMesh{gltest::ground_quad(-50, 0, -50, 50), {ml}, {}};
    };
    render::SceneMesh layer0 = terrain("mask_r", 255);
    // Moved to the right half so that both masks show in one frame.
    layer0.mesh = gltest::ground_quad(0, 50, -50, 50);
    auto s = std::make_shared<render::Scene>();
    s->meshes_gen = 1;
    // The terrain layer carries a generation of its own, apart from meshes_gen.
    s->terrain = render::Layer{gltest::list_of({terrain("mask_zero", 0), layer0}), 1};
    const codec::Image img = draw("multilayer_zero_mask", kTop, s);
    const Vec3 zero{-25, 0, 0}, full{25, 0, 0};
    // Black, then fog.
    expect_near(px(img, zero), lit({0, 0, 0}, {0, 1, 0}, num::distance(kTop.eye(), zero)));
    expect_near(px(img, full), lit({1, 1, 1}, {0, 1, 0}, num::distance(kTop.eye(), full)));
}

TEST_F(Viewport, GroundGridEveryTenAndHundredMetres) {
    // Nearly straight down, with z = 5 halfway between two grid lines, so the points below meet
    // only the lines that cross x.
    const OrbitCamera cam{{50, 0, 5}, 0, 1.5f, 100};
    auto ground = [](bool grid) {
        render::SceneMesh m = gltest::simple_mesh(gltest::ground_quad(-500, 500, -500, 500),
                                                  gltest::solid("grey", 160, 160, 160));
        m.grid = grid;
        return m;
    };
    // Darkest red in the three columns around where a world point shows.
    auto darkest = [&](const codec::Image& img, Vec3 p) {
        auto [x, y] = at(p);
        int v = 255;
        // A thin line may fall beside the computed column or spread over two, so the darkest of
        // the three is taken.
        for (int dx = -1; dx <= 1; ++dx) v = std::min(v, gltest::pixel(img, x + dx, y).r);
        return float(v);
    };
    const codec::Image on = draw("grid_on", cam, scene_of({ground(true)}), true, 320, 240);
    const float plain = float(px(on, {5, 0, 5}).r);
    EXPECT_NEAR(float(px(on, {45, 0, 5}).r), plain, kTol);
    // Dividing by the plain ground removes lighting and fog. The two accepted ranges do not
    // overlap, so the hundred-metre line must come out darker than the ten-metre one.
    const float minor = darkest(on, {10, 0, 5}) / plain;
    const float major = darkest(on, {100, 0, 5}) / plain;
    EXPECT_GT(minor, 0.80f);
    EXPECT_LT(minor, 0.93f);
    EXPECT_GT(major, 0.50f);
    EXPECT_LT(major, 0.78f);
    // Off by the frame's switch, and on a mesh that does not allow it.
    for (const auto& [name, grid_mesh, grid_frame] :
         {std::tuple{"grid_frame_off", true, false}, std::tuple{"grid_mesh_off", false, true}}) {
        SCOPED_TRACE(name);
        // Each case leaves one of the two switches on, which shows that the grid needs both.
        const codec::Image off = draw(name, cam, scene_of({ground(grid_mesh)}), grid_frame, 320, 240);
        EXPECT_NEAR(darkest(off, {10, 0, 5}), plain, kTol);
        EXPECT_NEAR(darkest(off, {100, 0, 5}), plain, kTol);
    }
}

TEST_F(Viewport, BlendedMeshesDrawFarToNear) {
    auto glass = [](float y, const char* name, uint8_t r, uint8_t b) {
        render::SceneMesh m =
            gltest::simple_mesh(gltest::ground_quad(-60, 60, -60, 60, y), gltest::solid(name, r, 0, b));
        m.opacity = 0.5f;
        return m;
    };
    // The near pane is listed first: walk order alone would draw it under the far one.
    const codec::Image img =
        draw("blended_order", kTop, scene_of({glass(20, "red", 255, 0), glass(0, "blue", 0, 255)}));
    // The ray to the origin also passes through the pane at height 20, so this one pixel shows
    // both panes.
    const auto [x, y] = at({0, 0, 0});
    const Vec3 eye = kTop.eye();
    const float d_far = num::distance(eye, {0, 0, 0});
    // By similar triangles along that ray: with the eye 90 m up, the pane at 20 m would be met
    // after 70/90 of the way.
    const float d_near = d_far * (eye.y - 20) / eye.y;
    const Rgb far = lit({0, 0, 1}, {0, 1, 0}, d_far), near = lit({1, 0, 0}, {0, 1, 0}, d_near);
    // Built from the back: blue over sky, then red over the result. Drawn in list order the red
    // would lie underneath and the blue would dominate.
    expect_near(gltest::pixel(img, x, y), over(near, 0.5f, over(far, 0.5f, sky_at(y, h_))));
}

TEST_F(Viewport, LodRangesCutByDistance) {
    render::SceneMesh in =
        gltest::simple_mesh(gltest::ground_quad(0, 50, -25, 25), gltest::solid("green", 0, 255, 0));
    render::SceneMesh out =
        gltest::simple_mesh(gltest::ground_quad(-50, 0, -25, 25), gltest::solid("red", 255, 0, 0));
    // The eye is 100 m from the origin and each quad's middle is 25 m off it, so both middles lie
    // between 75 and 125 m away: inside the first range and past the end of the second.
    in.lod = std::pair{50.f, 200.f};
    out.lod = std::pair{0.f, 50.f};
    const codec::Image img = draw("lod_cut", kTop, scene_of({in, out}));
    const Vec3 l{-25, 0, 0}, r{25, 0, 0};
    expect_near(px(img, l), sky_at(at(l).second, h_));
    expect_near(px(img, r), lit({0, 1, 0}, {0, 1, 0}, num::distance(kTop.eye(), r)));
}

TEST_F(Viewport, NothingNearerThanTheNearPlaneIsDrawn) {
    // At distance 300 the near plane lies 3 m before the eye.
    const OrbitCamera cam{{0, 0, 0}, 0.5f, 0.4f, 300};
    const Vec3 eye = cam.eye();
    // Forward, right and up of the camera, needed to place a pane squarely in front of it. The
    // view is not vertical, so the cross product with world up is not zero.
    const Vec3 f = num::normalize_or_zero(cam.target - eye);
    const Vec3 s = num::normalize_or_zero(num::cross(f, {0, 1, 0}));
    const Vec3 u = num::cross(s, f);
    auto pane = [&](float ahead) {
        const Vec3 c = eye + f * ahead;
        const Vec3 n = -f;
        mesh::Mesh m;
        // The corners run counter-clockwise as the eye sees them, matching the normal that points
        // back at it.
        for (Vec3 p : {c - s * 20 - u * 20, c + s * 20 - u * 20, c + s * 20 + u * 20, c - s * 20 + u * 20})
            m.vertices.push_back({p, n, {0, 0}, s});
        m.indices = {0, 1, 2, 0, 2, 3};
        return gltest::simple_mesh(std::move(m), gltest::solid("red", 255, 0, 0));
    };
    const render::SceneMesh ground = gltest::simple_mesh(gltest::ground_quad(-1000, 1000, -1000, 1000),
                                                         gltest::solid("grey", 128, 128, 128));
    // At 2 m the pane lies before the 3 m near plane and is cut away, so the ground at the target
    // shows with 300 m of fog.
    const codec::Image cut = draw("near_plane_2m", cam, scene_of({ground, pane(2)}));
    const Rgb want = lit({128 / 255.f, 128 / 255.f, 128 / 255.f}, {0, 1, 0}, 300);
    expect_near(px(cut, cam.target), want);
    const codec::Image drawn = draw("near_plane_4m", cam, scene_of({ground, pane(4)}));
    // The middle of the default 160 × 120 image. The pane's normal is tilted with the camera, so
    // only loose bounds on its red are checked.
    const Rgba red = gltest::pixel(drawn, 80, 60);
    EXPECT_GT(red.r, 150);
    EXPECT_LT(red.g, 40);
}

TEST_F(Viewport, UploadsFollowGenerationsAndShareTextures) {
    const material::TexRef grey = gltest::solid("grey", 128, 128, 128);
    render::SceneMesh bad =
        gltest::simple_mesh(gltest::ground_quad(0, 1, 0, 1), gltest::solid("bad", 1, 2, 3));
    bad.mesh.indices[2] = 99;  // past the last vertex: skipped, its texture still kept
    auto s = scene_of({gltest::simple_mesh(gltest::ground_quad(0, 10, 0, 10), grey),
                       gltest::simple_mesh(gltest::ground_quad(20, 30, 0, 10), grey), bad});
    draw("uploads", kTop, s);
    // An assertion, because the entries are indexed below. Three meshes went in and the one with
    // the bad index was left out.
    ASSERT_EQ(res_->meshes.size(), 2u);
    EXPECT_EQ(res_->meshes_gen, s->meshes_gen);
    // Both quads name the same texture, so they must share one upload.
    EXPECT_EQ(res_->meshes[0].bind_group.textures[0], res_->meshes[1].bind_group.textures[0]);
    EXPECT_EQ(res_->textures.size(), 2u);  // "grey" and "__white"; "bad" is uploaded by no mesh
    EXPECT_EQ(res_->meshes[1].centre, (Vec3{25, 0, 5}));

    // The same generation with another list is not uploaded.
    const gpu::Handle vb = res_->meshes[0].vertices.id();
    // An empty list under the old number: if the renderer compared the lists themselves, its two
    // meshes would disappear here.
    auto same_gen = scene_of({}, s->meshes_gen);
    draw("uploads_same_gen", kTop, same_gen);
    EXPECT_EQ(res_->meshes.size(), 2u);
    // An unchanged buffer id shows that the meshes were kept and not uploaded afresh.
    EXPECT_EQ(res_->meshes[0].vertices.id(), vb);

    // A drive frame's car is posed every frame and dropped on the first frame without one.
    render::DriveFrame drive;
    drive.meshes = gltest::list_of(
        {gltest::simple_mesh(gltest::ground_quad(-1, 1, -2, 2, 0.5f), gltest::solid("car", 200, 0, 0))});
    drive.transforms = {render::Mat4::translate({0, 0, 10})};
    drive.generation = 7;
    const render::ViewportCallback with_car{drive, kTop.view_proj(1), same_gen, kTop.eye(), false};
    // Called directly, since only the upload step matters here and nothing needs to be drawn.
    with_car.prepare(res_.get());
    ASSERT_TRUE(res_->car);
    // The centre is the translation of the pose; the quad's own height of 0.5 m does not enter
    // into it.
    EXPECT_EQ(res_->car->meshes[0].centre, (Vec3{0, 0, 10}));
    EXPECT_TRUE(res_->textures.contains("car"));
    const render::ViewportCallback without{std::nullopt, kTop.view_proj(1), same_gen, kTop.eye(), false};
    without.prepare(res_.get());
    EXPECT_FALSE(res_->car);
    // The car's texture is released along with its meshes.
    EXPECT_FALSE(res_->textures.contains("car"));
}

TEST_F(Viewport, MalformedImageUploadsAsMagenta) {
    const material::TexRef broken{"broken", std::make_shared<const codec::Image>(codec::Image{0, 8, {}}),
                                  false};
    const codec::Image img =
        draw("magenta_placeholder", kTop,
             scene_of({gltest::simple_mesh(gltest::ground_quad(-50, 50, -50, 50), broken)}));
    expect_near(px(img, {0, 0, 0}), lit({1, 0, 1}, {0, 1, 0}, 100));
    // The placeholder is a single texel, whatever size the broken image claims.
    EXPECT_EQ(res_->textures.at("broken")->width, 1u);
}

TEST_F(Viewport, ReferenceCircuit) {
    const gltest::ReferenceScene ref = gltest::reference_scene(VORBELL_TEST_DATA);
    // If the circuit file cannot be loaded, reference_scene falls back to an empty document, which
    // has no roads and so no parts; the test stops here.
    ASSERT_FALSE(ref.parts.empty());
    auto s = std::make_shared<render::Scene>();
    s->meshes = gltest::list_of(ref.parts);
    s->meshes_gen = 1;
    s->terrain = render::Layer{gltest::list_of(ref.terrain), 1};
    const OrbitCamera cam{{10, 0, 30}, 0.8f, 0.5f, 1500};
    const codec::Image img = draw("reference_circuit", cam, s, true, 1600, 900);
    // The same scene and generations as the first view, so the meshes already uploaded serve
    // again.
    const codec::Image close =
        draw("reference_circuit_close", OrbitCamera{{-540, 0, -530}, 2.2f, 0.25f, 45}, s, true, 1600, 900);
    // Sky above the horizon, ground below it.
    expect_near(gltest::pixel(img, 800, 5), sky_at(5, 900));
    const Rgba ground = gltest::pixel(img, 800, 880);
    // Measured against the bottom colour of the gradient, which the sky has almost reached at row
    // 880 of 900; a summed difference above 60 means that something was drawn over it.
    EXPECT_GT(std::abs(ground.r - 188) + std::abs(ground.g - 209) + std::abs(ground.b - 229), 60);
    EXPECT_EQ(gltest::pixel(close, 800, 450).a, 255);
}

// ------------------------------------------------------------------ GUI side

class ViewportGui : public Viewport {
protected:
    void SetUp() override {
        Viewport::SetUp();
        if (IsSkipped()) return;
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps ImGui from reading or writing a settings file, which could carry window positions
        // from one run to the next.
        io.IniFilename = nullptr;
        io.DisplaySize = {800, 600};
        io.DisplayFramebufferScale = {2, 2};
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // Called for its effect of building the font atlas, which NewFrame requires; the pixels
        // themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        ImGui::NewFrame();
        // Left open for the test body, which draws into this window's list; TearDown closes it.
        ImGui::Begin("viewport");
    }
    void TearDown() override {
        // There is no ImGui context after a skip. Otherwise End and EndFrame must close what SetUp
        // opened before the context is destroyed.
        if (ImGui::GetCurrentContext()) {
            ImGui::End();
            ImGui::EndFrame();
            ImGui::DestroyContext();
        }
        Viewport::TearDown();
    }
};

TEST_F(ViewportGui, WithoutResourcesTheGradientMesh) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The window's own background and frame are already in the list, so only what paint adds is
    // counted.
    const int v0 = dl->VtxBuffer.Size, i0 = dl->IdxBuffer.Size;
    render::paint(nullptr, dl, {{10, 20}, {110, 70}}, {}, {}, scene_of({}), std::nullopt, true);
    ASSERT_EQ(dl->VtxBuffer.Size - v0, 4);
    ASSERT_EQ(dl->IdxBuffer.Size - i0, 6);
    const ImDrawVert* v = &dl->VtxBuffer[v0];
    EXPECT_EQ(v[0].col, IM_COL32(107, 153, 216, 255));
    EXPECT_EQ(v[1].col, IM_COL32(107, 153, 216, 255));
    EXPECT_EQ(v[2].col, IM_COL32(188, 209, 229, 255));
    EXPECT_EQ(v[3].col, IM_COL32(188, 209, 229, 255));
    EXPECT_EQ(v[0].pos.x, 10);
    EXPECT_EQ(v[3].pos.y, 70);
    int idx[6];
    // Indices count from the start of the list's vertices, so the first one is subtracted. The
    // result is two triangles over top-left, top-right, bottom-left and bottom-right.
    for (int k = 0; k < 6; ++k) idx[k] = dl->IdxBuffer[i0 + k] - dl->IdxBuffer[i0];
    EXPECT_EQ(std::vector<int>(idx, idx + 6), (std::vector<int>{0, 1, 2, 1, 3, 2}));
}

TEST_F(ViewportGui, WithResourcesTheFrameAsAFlippedImageAtFramebufferScale) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const OrbitCamera cam;
    render::paint(res_.get(), dl, {{10, 20}, {110, 70}}, cam.view_proj(2), cam.eye(), scene_of({}),
                  std::nullopt, false);
    // The rectangle is 100 × 50 points and the framebuffer scale is 2.
    EXPECT_EQ(res_->target.width(), 200u);
    EXPECT_EQ(res_->target.height(), 100u);
    const ImTextureID tex = reinterpret_cast<ImTextureID>(uintptr_t(res_->target.texture()));
    // One quad is six indices, drawn with the resolved target as its texture.
    EXPECT_TRUE(std::any_of(dl->CmdBuffer.begin(), dl->CmdBuffer.end(),
                            [&](const ImDrawCmd& c) { return c.TextureId == tex && c.ElemCount == 6; }));
    const ImDrawVert& first = dl->VtxBuffer[dl->VtxBuffer.Size - 4];  // top-left
    EXPECT_EQ(first.uv.x, 0);
    // GL keeps row 0 at the bottom, so the top of the picture is at v = 1.
    EXPECT_EQ(first.uv.y, 1);
    // The GUI's state is left as it was.
    GLint fb = -1;
    // fb starts at -1 so that a query that writes nothing cannot pass for the default framebuffer,
    // 0.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
    EXPECT_EQ(fb, 0);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
}

}  // namespace
