// The program's real entry under a display (xvfb-run): a set number of
// frames, the window's pixels written to a PNG for a developer to look at,
// and the title, size and sky gradient checked.
#include "app/app.hpp"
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
    o.args = {path, "--look", "580,530,1500,0.8,0.8"};  // the whole circuit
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
    EXPECT_EQ(distance, 1500.0f);
    ASSERT_EQ(out.pixels.width, 1600u);
    write_png(out.pixels, "smoke_grand_prix.png");
    // The viewport draws the circuit: grey asphalt and verges where the sky
    // alone is blue (its blue exceeds its red by at least 41 everywhere).
    size_t track = 0;
    for (uint32_t y = 40; y < 740; y += 2)
        for (uint32_t x = 300; x < 1590; x += 2)
            track += at(out.pixels, x, y).b - at(out.pixels, x, y).r < 25;
    EXPECT_GT(track, 2000u);
}

}  // namespace
