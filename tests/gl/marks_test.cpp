// Tyre marks in a real GL context: a strip streamed from the ring darkens
// the road under it, later quads join it, a clear removes it and a frame
// without a drive drops the GPU copy. Writes a PNG to look at.
#include "drive/marks.hpp"
#include "gl_support.hpp"

#include <gtest/gtest.h>

namespace {

class Marks : public ::testing::Test {
protected:
    static constexpr uint32_t kW = 320, kH = 240;
    static void SetUpTestSuite() {
        ctx_ = new gltest::Context;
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
        if (!ctx_) GTEST_SKIP() << "no display with an OpenGL 3.3 core context";
        res_ = render::init();
        ASSERT_TRUE(res_);
        auto s = std::make_shared<render::Scene>();
        s->meshes = gltest::list_of({gltest::simple_mesh(gltest::ground_quad(-20, 20, -20, 20),
                                                         gltest::solid("road", 120, 120, 120))});
        s->meshes_gen = 1;
        scene_ = s;
        ring_ = std::make_shared<render::SharedQuadRing>();
        ring_->ring.cap = 64;
    }
    void TearDown() override { res_.reset(); }

    // A strip of marks along z from z0 to z1 at x, one quad per metre.
    void strip(float x, float z0, float z1) {
        std::lock_guard lock(ring_->mutex);
        for (float z = z0; z < z1; z += 1) {
            const drive::marks::End a{{x, drive::marks::kLift, z}, {1, 0, 0}, 1};
            const drive::marks::End b{{x, drive::marks::kLift, z + 1}, {1, 0, 0}, 1};
            drive::marks::write(ring_->ring, drive::marks::quad(a, b));
        }
    }

    codec::Image draw(const std::string& name, bool drive = true) {
        const render::camera::OrbitCamera cam{{0, 0, 0}, 0.3f, 0.9f, 10};
        vp_ = cam.view_proj(render::camera::aspect(kW, kH));
        std::optional<render::DriveFrame> frame;
        if (drive) {
            frame.emplace();
            frame->marks = ring_;
        }
        const render::ViewportCallback cb{frame, vp_, scene_, cam.eye(), false};
        render::draw_to_target(*res_, cb, kW, kH);
        codec::Image img = gltest::read_target(*res_);
        gltest::write_png(VORBELL_PNG_DIR, name, img);
        return img;
    }

    gltest::Rgba px(const codec::Image& img, Vec3 p) const {
        const auto s = render::camera::to_screen(vp_, p, {{0, 0}, {float(kW), float(kH)}});
        EXPECT_TRUE(s);
        return gltest::pixel(img, num::floor_to<int>(s->x), num::floor_to<int>(s->y));
    }

    static gltest::Context* ctx_;
    std::unique_ptr<render::Resources> res_;
    std::shared_ptr<const render::Scene> scene_;
    std::shared_ptr<render::SharedQuadRing> ring_;
    render::Mat4 vp_;
};
gltest::Context* Marks::ctx_ = nullptr;

TEST_F(Marks, AStripOfMarksDarkensTheRoad) {
    strip(-1, -6, 6);
    const codec::Image first = draw("tyre_marks");
    const gltest::Rgba road = px(first, {2.5f, 0, 0});
    const gltest::Rgba mark = px(first, {-1, 0, 0});
    EXPECT_LT(mark.g + 40, road.g) << "mark " << mark.g << " road " << road.g;
    EXPECT_EQ(res_->marks->state.index_count, 6u * 12);

    // Quads written after the first frame are streamed on the next one.
    const gltest::Rgba before = px(first, {1, 0, 0});
    strip(1, -6, 6);
    const codec::Image second = draw("tyre_marks_two_strips");
    EXPECT_LT(px(second, {1, 0, 0}).g + 40, before.g);
    EXPECT_EQ(px(second, {-1, 0, 0}).g, mark.g);

    // A clear leaves the bare road; no drive frame drops the GPU copy.
    {
        std::lock_guard lock(ring_->mutex);
        ring_->ring.quads.clear();
        ring_->ring.written = 0;
        ++ring_->ring.clears;
    }
    const codec::Image cleared = draw("tyre_marks_cleared");
    EXPECT_NEAR(px(cleared, {-1, 0, 0}).g, road.g, 3);
    EXPECT_EQ(res_->marks->state.index_count, 0u);
    draw("tyre_marks_no_drive", false);
    EXPECT_FALSE(res_->marks);
}

}  // namespace
