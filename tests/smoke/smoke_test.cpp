// The program's real entry under a display (xvfb-run): a set number of
// frames, the window's pixels written to a PNG for a developer to look at,
// and the title, size and sky gradient checked.
#include "app/app.hpp"
#include "app/keys.hpp"
#include "image_codec.hpp"
#include "ui/run.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// note: the GL driver (Mesa's "*_dri.so") is unloaded when the window
// closes, before the leak checker runs at exit, and the allocations it keeps
// for the life of the process could then not be matched by name against
// tests/gl/lsan.supp. Called while the window is open, this keeps every
// loaded driver mapped until the process ends.
void hold_gl_driver() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

struct Rgb {
    int r, g, b;
};

Rgb at(const codec::Image& img, uint32_t x, uint32_t y) {
    const uint8_t* p = &img.px[(size_t(y) * img.width + x) * 4];
    return {p[0], p[1], p[2]};
}

void expect_near(Rgb got, Rgb want, int tolerance) {
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
}

void write_png(const codec::Image& img, const std::string& name) {
    const auto bytes = codec::encode_png(img);
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::printf("wrote %s\n", name.c_str());
}

TEST(Smoke, OpensTheWindowOnTheDefaultDocument) {
    ui::Options o;
    o.frames = 5;
    o.capture = true;
    std::string status = "unset";
    std::string font;
    bool ellipsis = false;
    o.inspect = [&](app::App& a) {
        hold_gl_driver();
        status = a.status;
        font = ImGui::GetFont()->GetDebugName();
        ellipsis = ImGui::GetFont()->FindGlyphNoFallback(0x2026) != nullptr;
    };
    const ui::Outcome out = ui::run(o);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.title, "vorbell");
    EXPECT_EQ(out.width, 1600);
    EXPECT_EQ(out.height, 1000);
    EXPECT_EQ(status, "");
    EXPECT_EQ(font.rfind("DejaVuSans.ttf", 0), 0u) << font;
    EXPECT_TRUE(ellipsis);  // "Exporting…"
    ASSERT_EQ(out.pixels.width, 1600u);
    write_png(out.pixels, "smoke_default.png");
    // The viewport spans from below the menu bar to above the status line,
    // right of the 250-point side panel: the sky gradient runs down it.
    expect_near(at(out.pixels, 1000, 40), {107, 153, 216}, 6);
    expect_near(at(out.pixels, 1000, 960), {188, 209, 229}, 6);
}

TEST(Smoke, OpensATrackNamedOnTheCommandLine) {
    ui::Options o;
    const std::string path = std::string(VORBELL_TEST_DATA) + "/grand_prix.vorbell";
    o.args = {path, "--look", "0,0,1200,0.8,0.9"};
    o.frames = 5;
    o.capture = true;
    std::string status;
    float distance = 0;
    o.inspect = [&](app::App& a) {
        hold_gl_driver();
        status = a.status;
        distance = a.camera.distance;
    };
    const ui::Outcome out = ui::run(o);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(status, "Opened " + path);
    EXPECT_EQ(distance, 1200.0f);
    write_png(out.pixels, "smoke_grand_prix.png");
}

// A pointer script for the program's own frame loop: per frame, where the
// pointer is (a world point, projected with the App's camera and viewport of
// the last frame) and whether the primary button is down.
struct Step {
    Vec3 at{};
    bool down = false;
    int key = -1;  // a key held this frame
};

std::vector<Step> click(Vec3 p) {
    return {{p, false}, {p, true}, {p, false}};
}

TEST(Smoke, PlacesClosesAndDragsARoadWithThePointer) {
    const std::vector<Vec3> square = {{-80, 0, -60}, {90, 0, -70}, {100, 0, 80}, {-70, 0, 90}};
    std::vector<Step> plan;
    for (const Vec3& p : square) {
        const auto c = click(p);
        plan.insert(plan.end(), c.begin(), c.end());
    }
    const auto close = click(square[0]);  // the first point closes the loop
    plan.insert(plan.end(), close.begin(), close.end());
    plan.push_back({square[2], false, app::key::S});  // the select tool
    plan.push_back({square[2], false});
    plan.push_back({square[2], true});
    for (int k = 1; k <= 8; ++k)
        plan.push_back({square[2] + Vec3{5.0f * float(k), 0, 5.0f * float(k)}, true});
    plan.push_back({square[2] + Vec3{40, 0, 40}, false});
    plan.push_back({{0, 0, 0}, false});

    constexpr int kStart = 5;
    ui::Options o;
    o.frames = kStart + int(plan.size()) + 3;
    o.capture = true;
    o.script = [&](int frame, app::App& a) {
        const int i = frame - kStart;
        if (i < 0 || i >= int(plan.size())) return;
        ImGuiIO& io = ImGui::GetIO();
        const app::Rect r = a.view.in.rect;
        const auto s = render::camera::to_screen(a.camera.view_proj(a.view.aspect), plan[size_t(i)].at,
                                                 app::camera_rect(r));
        if (s) io.MousePos = {s->x, s->y};
        io.MouseDown[0] = plan[size_t(i)].down;
        io.KeysDown[app::key::S] = plan[size_t(i)].key == app::key::S;
    };
    doc::Doc got;
    size_t steps = 0;
    o.inspect = [&](app::App& a) {
        hold_gl_driver();
        got = a.doc;
        steps = a.history.undo_stack.size();
    };
    const ui::Outcome out = ui::run(o);
    ASSERT_EQ(out.status, 0);
    write_png(out.pixels, "smoke_road.png");
    ASSERT_EQ(got.roads.size(), 1u);
    EXPECT_TRUE(got.roads[0].closed);
    ASSERT_EQ(got.roads[0].points.size(), 4u);
    EXPECT_NEAR(got.roads[0].points[2].pos.x, 140, 2);
    EXPECT_NEAR(got.roads[0].points[2].pos.z, 120, 2);
    EXPECT_EQ(steps, 6u);  // four points, the closing, one drag
    // White handles and a yellow centreline somewhere in the viewport.
    size_t white = 0, yellow = 0;
    for (uint32_t y = 40; y < out.pixels.height - 40; ++y)
        for (uint32_t x = 260; x < out.pixels.width; ++x) {
            const Rgb c = at(out.pixels, x, y);
            white += c.r > 245 && c.g > 245 && c.b > 245;
            yellow += c.r > 240 && c.g > 240 && c.b < 30;
        }
    EXPECT_GT(white, 100u);
    EXPECT_GT(yellow, 300u);
}

}  // namespace
