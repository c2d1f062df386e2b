// The program's real entry under a display (xvfb-run): a set number of
// frames, the window's pixels written to a PNG for a developer to look at,
// and the title, size and sky gradient checked.
#include "app/app.hpp"
#include "app/keys.hpp"
#include "doc.hpp"
#include "grid.hpp"
#include "image_codec.hpp"
#include "ui/map.hpp"
#include "ui/run.hpp"

#include "../loopback_server.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <dlfcn.h>
#include <link.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Whether the first terrain job has run and its ground has been drawn in
// two frames; the run waits for it by frames, however long the job takes.
// note: a safety bound of frames, far beyond what a busy machine needs.
constexpr int kFrameBound = 20000;
std::function<bool(app::App&)> ground_drawn() {
    return [shown = 0](app::App& a) mutable {
        shown = a.terrain_layer && !a.terrain_rx && !a.terrain_dirty ? shown + 1 : 0;
        return shown >= 2;
    };
}

TEST(Smoke, OpensTheWindowOnTheDefaultDocument) {
    ui::Options o;
    o.frames = kFrameBound;
    o.until = ground_drawn();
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
    ASSERT_LT(out.frames, kFrameBound) << "the terrain job never ended";
    EXPECT_EQ(out.title, "vorbell");
    EXPECT_EQ(out.width, 1600);
    EXPECT_EQ(out.height, 1000);
    EXPECT_EQ(status, "");
    EXPECT_EQ(font.rfind("DejaVuSans.ttf", 0), 0u) << font;
    EXPECT_TRUE(ellipsis);  // "Exporting…"
    ASSERT_EQ(out.pixels.width, 1600u);
    write_png(out.pixels, "smoke_default.png");
    // The viewport spans from below the menu bar to above the status line,
    // right of the 250-point side panel: sky at its top, and below the
    // horizon the flat grass ground the terrain job shaped.
    expect_near(at(out.pixels, 1000, 40), {107, 153, 216}, 6);
    const Rgb ground = at(out.pixels, 1000, 960);
    EXPECT_GT(ground.g, ground.r);
    EXPECT_GT(ground.g, ground.b);
}

TEST(Smoke, OpensATrackNamedOnTheCommandLine) {
    ui::Options o;
    const std::string path = std::string(VORBELL_TEST_DATA) + "/grand_prix.vorbell";
    o.args = {path, "--look", "0,0,1500,0.8,0.8"};  // the whole circuit
    o.frames = kFrameBound;
    o.until = ground_drawn();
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
    ASSERT_LT(out.frames, kFrameBound) << "the terrain job never ended";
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
    // The main road's profile fills the bottom panel: the chart's dark
    // background left of the plot and the terrain fill at the foot of the
    // height band.
    expect_near(at(out.pixels, 262, 968), {24, 24, 24}, 4);
    expect_near(at(out.pixels, 900, 872), {70, 95, 55}, 6);
}

// The circuit with one round hill sculpted beside it, 60 m high, its flanks
// rising at up to 24 degrees, written into `dir`.
std::filesystem::path circuit_with_a_hill(const std::filesystem::path& dir) {
    auto d = doc::load(std::string(VORBELL_TEST_DATA) + "/grand_prix.vorbell");
    EXPECT_TRUE(d);
    if (!d) return {};
    auto hill = std::make_shared<grid::Sculpt>(grid::Sculpt::matching(app::flat_terrain(), 0.0f));
    constexpr float kHigh = 60, kCentreZ = -87;
    const float reach = kHigh * num::kPi / (2 * std::tan(24 * num::kPi / 180));
    for (uint64_t j = 0; j < hill->nz; ++j)
        for (uint64_t i = 0; i < hill->nx; ++i) {
            const float x = hill->origin.x + float(i) * hill->spacing;
            const float z = hill->origin.z + float(j) * hill->spacing;
            const float r = std::hypot(x, z - kCentreZ);
            const float c = r < reach ? std::cos(r / reach * num::kPi / 2) : 0.0f;
            hill->data[j * hill->nx + i] = kHigh * c * c;
        }
    d->sculpt = hill;
    const auto path = dir / "hill.vorbell";
    EXPECT_TRUE(doc::save(path, *d));
    return path;
}

// Looking at the circuit from 600 m away over the hill, then orbiting down
// with the secondary button: the eye comes to rest 2 m over the hill's
// flank, and the hillside before it is drawn down to the bottom of the view
// (the near plane, 6 m ahead, used to reach into the rising ground, and
// the lower half of the view showed the sky under a dark band).
TEST(Smoke, TheHillsideBeforeTheEyeIsDrawn) {
    loopback::TempDir tmp;
    const std::filesystem::path path = circuit_with_a_hill(tmp.path);
    ASSERT_FALSE(path.empty());
    ui::Options o;
    o.args = {path.string(), "--look", "0,400,600,3.142,0.6"};
    o.frames = kFrameBound;
    o.capture = true;
    // note: the orbit starts once the terrain job has drawn the hill: the
    // pointer climbs 30 points a frame for 12 frames with the button held,
    // 1.8 rad of pitch asked for, far past the lowest.
    int seen = 0, start = -1;
    auto drawn = ground_drawn();
    o.until = [&](app::App& a) {
        ++seen;
        if (start < 0 && drawn(a)) start = seen;
        return start >= 0 && seen >= start + 24;
    };
    o.script = [&](int frame, app::App& a) {
        if (start < 0 || frame < start) return;
        const int i = frame - start;
        if (i > 13) return;
        const app::Rect r = a.view.in.rect;
        const float mid_x = std::round((r.min.x + r.max.x) / 2), mid_y = std::round((r.min.y + r.max.y) / 2);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = {mid_x, mid_y - 30.0f * float(std::min(i, 12))};
        io.MouseDown[1] = i < 13;
    };
    app::Camera cam;
    float near = 0, clearance = 0;
    app::Rect view;
    o.inspect = [&](app::App& a) {
        hold_gl_driver();
        cam = a.camera;
        near = a.view.near;
        view = a.view.in.rect;
        const Vec3 eye = a.camera.eye();
        clearance = eye.y - a.sculpted->height_at(eye.x, eye.z);
    };
    const ui::Outcome out = ui::run(o);
    ASSERT_EQ(out.status, 0);
    ASSERT_LT(out.frames, kFrameBound) << "the terrain job never ended";
    ASSERT_EQ(out.pixels.width, 1600u);
    write_png(out.pixels, "smoke_hillside.png");
    // Orbited down onto the flank: the eye low over the rising ground, the
    // near plane brought in from its usual 6 m.
    EXPECT_LT(cam.pitch, 0.1f);
    EXPECT_GE(clearance, 2.0f);
    EXPECT_LT(clearance, 4.0f);
    EXPECT_LT(near, cam.near_m());
    // The lower half of the view is ground: green over red and blue, and no
    // pixel of the sky's gradient (its blue exceeds its green by 13 or more
    // and its red by 41 or more).
    size_t sky = 0, ground = 0, all = 0;
    const uint32_t x0 = uint32_t(view.min.x) + 4, x1 = uint32_t(view.max.x) - 4;
    const uint32_t y0 = uint32_t((view.min.y + view.max.y) / 2), y1 = uint32_t(view.max.y) - 4;
    for (uint32_t y = y0; y < y1; y += 2)
        for (uint32_t x = x0; x < x1; x += 2) {
            const Rgb c = at(out.pixels, x, y);
            ++all;
            sky += c.b >= c.g + 10 && c.b >= c.r + 25;
            ground += c.g > c.r && c.g > c.b;
        }
    EXPECT_EQ(sky, 0u);
    EXPECT_GT(ground, all * 9 / 10);
}

// A pointer script for the program's own frame loop: per frame, where the
// pointer is (a world point, projected with the App's camera and viewport of
// the last frame), whether the primary button is down and which key is held.
struct Step {
    Vec3 at{};
    bool down = false;
    int key = -1;
    bool ctrl = false;
    bool snap = false;  // keep the App's state as it is before this frame
};

void click(std::vector<Step>& plan, Vec3 p) {
    plan.insert(plan.end(), {{p, false}, {p, true}, {p, false}});
}

void press(std::vector<Step>& plan, int key, bool ctrl = false) {
    plan.push_back({{}, false, key, ctrl});
    plan.push_back({{}, false, -1, false, true});
}

struct Snap {
    doc::Doc doc;
    app::Camera camera;
    size_t steps = 0;
};

TEST(Smoke, PlacesClosesDragsAndSketchesARoadWithThePointer) {
    const std::vector<Vec3> square = {{-80, 0, -60}, {90, 0, -70}, {100, 0, 80}, {-70, 0, 90}};
    std::vector<Step> plan;
    for (const Vec3& p : square) click(plan, p);
    click(plan, square[0]);    // the first point closes the loop
    press(plan, app::key::S);  // the select tool; a point drag
    plan.push_back({square[2], false});
    plan.push_back({square[2], true});
    for (int k = 1; k <= 8; ++k)
        plan.push_back({square[2] + Vec3{5.0f * float(k), 0, 5.0f * float(k)}, true});
    plan.push_back({square[2] + Vec3{40, 0, 40}, false});
    plan.push_back({square[2] + Vec3{40, 0, 40}, false, -1, false, true});
    press(plan, app::key::K);  // a sketched loop replaces the road
    for (int k = 0; k <= 40; ++k) {
        const float t = 2 * num::kPi * float(k) / 40;
        plan.push_back({{60 * std::cos(t), 0, 60 * std::sin(t) - 20}, k > 0});
    }
    plan.push_back({{60, 0, -20}, false});
    plan.push_back({{60, 0, -20}, false, -1, false, true});
    press(plan, app::key::F);
    press(plan, app::key::Z, true);  // Ctrl+Z takes the sketch back

    constexpr int kStart = 5;
    constexpr int kKeys[] = {app::key::S, app::key::K, app::key::F, app::key::Z};
    std::vector<Snap> snaps;
    ui::Options o;
    o.frames = kStart + int(plan.size()) + 3;
    o.capture = true;
    o.script = [&](int frame, app::App& a) {
        const int i = frame - kStart;
        if (i < 0 || i >= int(plan.size())) return;
        const Step& step = plan[size_t(i)];
        if (step.snap) snaps.push_back({a.doc, a.camera, a.history.undo_stack.size()});
        ImGuiIO& io = ImGui::GetIO();
        const app::Rect r = a.view.in.rect;
        const auto s =
            render::camera::to_screen(a.camera.view_proj(a.view.aspect), step.at, app::camera_rect(r));
        if (s && step.key < 0) io.MousePos = {s->x, s->y};
        io.MouseDown[0] = step.down;
        for (int k : kKeys) io.KeysDown[k] = step.key == k;
        io.KeyCtrl = step.ctrl;
    };
    o.inspect = [&](app::App& a) {
        hold_gl_driver();
        snaps.push_back({a.doc, a.camera, a.history.undo_stack.size()});
    };
    const ui::Outcome out = ui::run(o);
    ASSERT_EQ(out.status, 0);
    write_png(out.pixels, "smoke_road.png");
    ASSERT_EQ(snaps.size(), 7u);

    // Four points, the closing and one drag: six undo steps.
    const Snap& dragged = snaps[1];
    ASSERT_EQ(dragged.doc.roads.size(), 1u);
    EXPECT_TRUE(dragged.doc.roads[0].closed);
    ASSERT_EQ(dragged.doc.roads[0].points.size(), 4u);
    EXPECT_NEAR(dragged.doc.roads[0].points[2].pos.x, 140, 2);
    EXPECT_NEAR(dragged.doc.roads[0].points[2].pos.z, 120, 2);
    EXPECT_EQ(dragged.steps, 6u);
    // The sketch: one more step, a closed loop round (0, -20).
    const Snap& sketched = snaps[3];
    ASSERT_EQ(sketched.doc.roads.size(), 1u);
    EXPECT_TRUE(sketched.doc.roads[0].closed);
    EXPECT_GE(sketched.doc.roads[0].points.size(), 4u);
    EXPECT_EQ(sketched.steps, 7u);
    // F frames it: the box of a 120 m circle.
    const Snap& framed = snaps[4];
    EXPECT_NEAR(framed.camera.target.x, 0, 5);
    EXPECT_NEAR(framed.camera.target.z, -20, 5);
    EXPECT_NEAR(framed.camera.distance, 0.9f * std::hypot(120.0f, 120.0f), 10);
    // Ctrl+Z: the dragged square again.
    EXPECT_EQ(snaps[5].doc, dragged.doc);
    EXPECT_EQ(snaps[5].steps, 6u);

    // White handles and a yellow centreline in the viewport.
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

// Clicks and Ctrl+Z, each given between two frames of the program's own
// loop, act once each and in their order: a click places a point on the
// release, which comes a frame after the press, and the Ctrl+Z queued behind
// it waits for the frame after that.
TEST(Smoke, ClicksAndAShortcutGivenBetweenTwoFramesActInTheirOrder) {
    auto button = [](bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        return e;
    };
    auto key = [](SDL_Scancode code, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = code;
        e.key.keysym.mod = Uint16(code == SDL_SCANCODE_LCTRL && !down ? KMOD_NONE : KMOD_LCTRL);
        return e;
    };
    const std::vector<SDL_Event> click = {button(true), button(false)};
    std::vector<SDL_Event> click_undo = click;
    for (const auto& [code, down] : {std::pair{SDL_SCANCODE_LCTRL, true}, std::pair{SDL_SCANCODE_Z, true},
                                     std::pair{SDL_SCANCODE_Z, false}, std::pair{SDL_SCANCODE_LCTRL, false}})
        click_undo.push_back(key(code, down));
    ui::Options o;
    o.frames = 16;
    o.script = [&](int frame, app::App& a) {
        // The pointer over the middle of the viewport, then 120 points right.
        const app::Rect r = a.view.in.rect;
        const app::Pt mid{(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
        ImGui::GetIO().MousePos = frame < 6 ? ImVec2{mid.x, mid.y} : ImVec2{mid.x + 120, mid.y + 40};
        const std::vector<SDL_Event>* push = frame == 2 ? &click : frame == 8 ? &click_undo : nullptr;
        if (push)
            for (SDL_Event e : *push) SDL_PushEvent(&e);
    };
    size_t points = 0, undo = 0, redo = 0;
    float first_x = 1e9f;
    o.inspect = [&](app::App& a) {
        hold_gl_driver();
        if (!a.doc.roads.empty()) {
            points = a.doc.roads[0].points.size();
            if (points > 0) first_x = a.doc.roads[0].points[0].pos.x;
        }
        undo = a.history.undo_stack.size();
        redo = a.history.redo_stack.size();
    };
    ASSERT_EQ(ui::run(o).status, 0);
    // The first point stays; the second is undone and can be redone.
    EXPECT_EQ(points, 1u);
    EXPECT_NEAR(first_x, 0, 2);
    EXPECT_EQ(undo, 1u);
    EXPECT_EQ(redo, 1u);
}

// Quick clicks given all at once, as behind a slow frame, the pointer moving
// on right after each: every point lands where its click was, not where the
// pointer went next.
TEST(Smoke, QuickClicksLandWhereTheyWereMade) {
    auto motion = [](app::Pt at) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = int(at.x);
        e.motion.y = int(at.y);
        return e;
    };
    auto button = [](app::Pt at, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = int(at.x);
        e.button.y = int(at.y);
        return e;
    };
    const std::vector<Vec3> clicks = {{-60, 0, -40}, {70, 0, -50}, {40, 0, 60}};
    const Vec3 away{-80, 0, 70};
    ui::Options o;
    o.frames = 24;
    o.script = [&](int frame, app::App& a) {
        // note: without the profile panel the viewport keeps its size once
        // the road has two points, so the clicks' screen points stay put.
        if (frame == 0) a.show_profile = false;
        if (frame != 4) return;
        const app::Rect r = a.view.in.rect;
        auto screen = [&](Vec3 p) {
            const auto s =
                render::camera::to_screen(a.camera.view_proj(a.view.aspect), p, app::camera_rect(r));
            EXPECT_TRUE(s);
            return s ? app::Pt{std::round(s->x), std::round(s->y)} : app::Pt{};
        };
        for (const Vec3& p : clicks) {
            const app::Pt at = screen(p);
            for (SDL_Event e : {motion(at), button(at, true), button(at, false)}) SDL_PushEvent(&e);
        }
        SDL_Event e = motion(screen(away));
        SDL_PushEvent(&e);
    };
    std::vector<Vec3> points;
    o.inspect = [&](app::App& a) {
        hold_gl_driver();
        if (!a.doc.roads.empty())
            for (const doc::CtrlPt& p : a.doc.roads[0].points) points.push_back(p.pos);
    };
    o.capture = true;
    const ui::Outcome out = ui::run(o);
    ASSERT_EQ(out.status, 0);
    write_png(out.pixels, "smoke_clicks.png");
    ASSERT_EQ(points.size(), clicks.size());
    for (size_t i = 0; i < clicks.size(); ++i) {
        EXPECT_NEAR(points[i].x, clicks[i].x, 2) << "click " << i;
        EXPECT_NEAR(points[i].z, clicks[i].z, 2) << "click " << i;
    }
}

// SDL's own events, as the window system queues them.
SDL_Event sdl_motion(app::Pt at) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = int(at.x);
    e.motion.y = int(at.y);
    return e;
}

SDL_Event sdl_wheel(int steps, app::Pt at) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = steps;
    e.wheel.preciseY = float(steps);
    e.wheel.mouseX = int(at.x);
    e.wheel.mouseY = int(at.y);
    return e;
}

SDL_Event sdl_key(SDL_Scancode code, bool down, Uint16 mods) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mods;
    return e;
}

bool ground_ready(const app::App& a) {
    return a.terrain_layer && !a.terrain_rx && !a.terrain_dirty;
}

// A wheel notch over the viewport and a move onto the side panel right
// after it, both waiting behind one frame: the view zooms, as the notch was
// over it, and the side panel stays as it was.
TEST(Smoke, AWheelNotchZoomsTheViewWhereItTurned) {
    ui::Options o;
    o.args = {std::string(VORBELL_TEST_DATA) + "/grand_prix.vorbell", "--look", "0,0,700,0.8,0.8"};
    o.frames = kFrameBound;
    o.capture = true;
    bool shot = false;
    int pushed = -1, now = 0;
    float before = 0, after = 0, side_scroll = -1, side_scroll_before = -1;
    auto side_window_scroll = [] {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(w->Name).starts_with("side/tab_")) return w->Scroll.y;
        return -1.0f;
    };
    // The frame before the notch is shown first.
    o.picture = [&](app::App& a) {
        if (shot || !ground_ready(a)) return false;
        shot = true;
        return true;
    };
    o.script = [&](int frame, app::App& a) {
        now = frame;
        if (!shot || pushed >= 0) return;
        pushed = frame;
        before = a.camera.distance;
        side_scroll_before = side_window_scroll();
        const app::Rect r = a.view.in.rect;
        const app::Pt view{std::round((r.min.x + r.max.x) / 2), std::round((r.min.y + r.max.y) / 2)};
        for (SDL_Event e : {sdl_motion(view), sdl_wheel(1, view), sdl_motion({125, 930})}) SDL_PushEvent(&e);
    };
    o.until = [&](app::App& a) {
        if (pushed < 0 || now < pushed + 4) return false;
        after = a.camera.distance;
        side_scroll = side_window_scroll();
        return true;
    };
    o.inspect = [&](app::App&) { hold_gl_driver(); };
    const ui::Outcome out = ui::run(o);
    ASSERT_EQ(out.status, 0);
    ASSERT_LT(out.frames, kFrameBound) << "the terrain job never ended";
    ASSERT_EQ(out.pictures.size(), 1u);
    write_png(out.pictures[0], "smoke_wheel_before.png");
    write_png(out.pixels, "smoke_wheel.png");
    EXPECT_NEAR(after, before * std::exp(-0.002f * app::kScrollPointsPerStep), 1e-3f * before);
    EXPECT_EQ(side_scroll, side_scroll_before);
    // The view changed; the side panel's pixels did not.
    size_t view_changed = 0, side_changed = 0;
    for (uint32_t y = 40; y < 700; y += 2)
        for (uint32_t x = 0; x < out.pixels.width; x += 2) {
            const Rgb p = at(out.pictures[0], x, y), q = at(out.pixels, x, y);
            const bool changed = std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 30;
            (x < 240 ? side_changed : view_changed) += changed;
        }
    EXPECT_GT(view_changed, 5000u);
    EXPECT_LT(side_changed, 50u);
}

// Ctrl+Z sent as quick chords, each with its four events in one go (as
// behind a slow frame) or cut by the end of a frame before any of them, and
// with Ctrl let go after Z or before it (as keyboard macros send it): every
// chord undoes one step.
TEST(Smoke, QuickCtrlChordsActHoweverTheFramesCutThem) {
    constexpr int kPoints = 12, kStart = 4, kEvery = 4;
    struct Plan {
        bool nested;
        size_t cut;
    };
    std::vector<Plan> plan;
    for (bool nested : {true, false})
        for (size_t cut = 0; cut < 4; ++cut) plan.push_back({nested, cut});
    auto chord = [](bool nested) {
        const Uint16 ctrl = KMOD_LCTRL, none = KMOD_NONE;
        std::vector<SDL_Event> e = {sdl_key(SDL_SCANCODE_LCTRL, true, ctrl),
                                    sdl_key(SDL_SCANCODE_Z, true, ctrl)};
        if (nested) {
            e.push_back(sdl_key(SDL_SCANCODE_Z, false, ctrl));
            e.push_back(sdl_key(SDL_SCANCODE_LCTRL, false, none));
        } else {
            e.push_back(sdl_key(SDL_SCANCODE_LCTRL, false, none));
            e.push_back(sdl_key(SDL_SCANCODE_Z, false, none));
        }
        return e;
    };
    ui::Options o;
    o.frames = kStart + kEvery * int(plan.size()) + 4;
    o.capture = true;
    std::vector<size_t> steps;  // before each chord
    o.script = [&](int frame, app::App& a) {
        if (frame == 0) {
            a.show_profile = false;
            for (int i = 0; i < kPoints; ++i) {
                const float t = 2 * num::kPi * float(i) / kPoints;
                doc::CtrlPt p;
                p.pos = {90 * std::cos(t), 0, 90 * std::sin(t)};
                p.width = 12;
                a.edit([&](doc::Doc& d) {
                    if (d.roads.empty()) d.roads.emplace_back();
                    d.roads[0].points.push_back(p);
                });
            }
        }
        const int i = (frame - kStart) / kEvery, phase = (frame - kStart) % kEvery;
        if (frame < kStart || i >= int(plan.size()) || phase > 1) return;
        if (phase == 0) steps.push_back(a.history.undo_stack.size());
        const std::vector<SDL_Event> events = chord(plan[size_t(i)].nested);
        const size_t cut = plan[size_t(i)].cut;
        const size_t from = phase == 0 ? 0 : cut, to = phase == 0 ? cut : events.size();
        for (size_t k = from; k < to; ++k) {
            SDL_Event e = events[k];
            SDL_PushEvent(&e);
        }
    };
    size_t points = 0, undo = 0;
    o.inspect = [&](app::App& a) {
        hold_gl_driver();
        points = a.doc.roads.empty() ? 0 : a.doc.roads[0].points.size();
        undo = a.history.undo_stack.size();
    };
    const ui::Outcome out = ui::run(o);
    ASSERT_EQ(out.status, 0);
    write_png(out.pixels, "smoke_chords.png");
    ASSERT_EQ(steps.size(), plan.size());
    for (size_t i = 0; i < plan.size(); ++i)
        EXPECT_EQ(steps[i], size_t(kPoints) - i)
            << (plan[i].nested ? "nested" : "macro") << ", cut after " << plan[i].cut;
    EXPECT_EQ(points, size_t(kPoints) - plan.size());
    EXPECT_EQ(undo, size_t(kPoints) - plan.size());
}

// The picker opened over the editor, its map showing tiles of a loopback
// tile server: light tiles in a checker of two shades, the orange square.
TEST(Smoke, ShowsThePickerWithTilesOfALoopbackServer) {
    loopback::Server server;
    loopback::TempDir tmp;
    const app::Pt map_size{700, 500};
    const ui::map::Projector proj({9.2811, 45.6156}, 14, {{0, 0}, map_size});
    const uint8_t light[4] = {236, 232, 224, 255}, shade[4] = {214, 222, 206, 255};
    const std::vector<ui::map::Placed> tiles = ui::map::visible_tiles(proj);
    for (const ui::map::Placed& t : tiles)
        server.serve(
            "/osm/14/" + std::to_string(t.id.x) + "/" + std::to_string(t.id.y) + ".png",
            codec::encode_png(codec::Image::filled(256, 256, (t.id.x + t.id.y) % 2 ? shade : light)));
    ui::Options o;
    o.frames = 8;
    o.capture = true;
    o.script = [&](int frame, app::App& a) {
        if (frame == 0) {
            a.ctx.tile_url = server.url("/osm/{z}/{x}/{y}.png");
            a.ctx.sources.cache_root = tmp.path;
            a.picker.open = true;  // what "New from real place…" does
        }
        if (frame == 3 && a.picker.tiles) a.picker.tiles->wait_idle();
    };
    size_t textures = 0;
    bool open = false;
    o.inspect = [&](app::App& a) {
        hold_gl_driver();
        textures = a.picker.tiles ? a.picker.tiles->textures() : 0;
        open = a.picker.open;
    };
    const ui::Outcome out = ui::run(o);
    ASSERT_EQ(out.status, 0);
    ASSERT_EQ(out.pixels.width, 1600u);
    write_png(out.pixels, "smoke_picker.png");
    EXPECT_TRUE(open);
    EXPECT_EQ(textures, tiles.size());
    EXPECT_TRUE(std::filesystem::exists(tmp.path / "osm-tiles" / "14"));
    // Most of the 700 × 500 map is tile, and the square's outline is there.
    size_t tile = 0, orange = 0;
    for (uint32_t y = 0; y < out.pixels.height; ++y)
        for (uint32_t x = 0; x < out.pixels.width; ++x) {
            const Rgb c = at(out.pixels, x, y);
            tile += (std::abs(c.r - 236) + std::abs(c.g - 232) + std::abs(c.b - 224) < 9) ||
                    (std::abs(c.r - 214) + std::abs(c.g - 222) + std::abs(c.b - 206) < 9);
            orange += std::abs(c.r - 230) + std::abs(c.g - 120) + std::abs(c.b - 30) < 30;
        }
    EXPECT_GT(tile, 700u * 500u * 9 / 10);
    EXPECT_GT(orange, 700u);
}

// The picker with a tile server that has no tiles: the map area says why
// instead of staying an empty grey square.
TEST(Smoke, ThePickerSaysWhyItsTilesDidNotCome) {
    loopback::Server server;
    loopback::TempDir tmp;
    ui::Options o;
    o.frames = 8;
    o.capture = true;
    o.script = [&](int frame, app::App& a) {
        if (frame == 0) {
            a.ctx.tile_url = server.url("/osm/{z}/{x}/{y}.png");
            a.ctx.sources.cache_root = tmp.path;
            a.ctx.sources.policy.sleep = [](double) {};
            a.picker.open = true;
        }
        if (frame == 3 && a.picker.tiles) a.picker.tiles->wait_idle();
    };
    o.inspect = [&](app::App&) { hold_gl_driver(); };
    const ui::Outcome out = ui::run(o);
    ASSERT_EQ(out.status, 0);
    ASSERT_EQ(out.pixels.width, 1600u);
    write_png(out.pixels, "smoke_picker_offline.png");
    // The notice's dark box with white text, in the middle of the window.
    size_t box = 0, white = 0;
    for (uint32_t y = 400; y < 600; ++y)
        for (uint32_t x = 450; x < 1150; ++x) {
            const Rgb c = at(out.pixels, x, y);
            box += c.r < 90 && c.g < 90 && c.b < 90;
            white += c.r > 230 && c.g > 230 && c.b > 230;
        }
    EXPECT_GT(box, 3000u);
    EXPECT_GT(white, 100u);
}

// The picker with its tile server down: the map says why; the server back,
// the tiles come by themselves, with the pointer at rest.
TEST(Smoke, TheOfflineMapFillsOnceItsServerIsBack) {
    loopback::Server server;
    loopback::TempDir tmp;
    const ui::map::Projector proj({9.2811, 45.6156}, 14, {{0, 0}, {700, 500}});
    const uint8_t light[4] = {236, 232, 224, 255}, shade[4] = {214, 222, 206, 255};
    const std::vector<ui::map::Placed> tiles = ui::map::visible_tiles(proj);
    for (const ui::map::Placed& t : tiles)
        server.serve(
            "/osm/14/" + std::to_string(t.id.x) + "/" + std::to_string(t.id.y) + ".png",
            codec::encode_png(codec::Image::filled(256, 256, (t.id.x + t.id.y) % 2 ? shade : light)));
    server.down();
    bool failed = false, told = false, back = false;
    ui::Options o;
    o.frames = kFrameBound;
    o.capture = true;
    o.script = [&](int frame, app::App& a) {
        if (frame == 0) {
            a.ctx.tile_url = server.url("/osm/{z}/{x}/{y}.png");
            a.ctx.sources.cache_root = tmp.path;
            a.ctx.sources.policy.sleep = [](double) {};
            a.picker.open = true;
        }
        if (told && !back) back = server.up();
    };
    // The frame after the one that first found a failed tile: its map says why.
    o.picture = [&](app::App& a) {
        if (told || !a.picker.tiles) return false;
        if (failed) return told = true;
        failed = bool(ui::map::trouble(*a.picker.tiles, tiles));
        return false;
    };
    o.until = [&](app::App& a) {
        return back && a.picker.tiles->textures() == tiles.size() &&
               !ui::map::trouble(*a.picker.tiles, tiles);
    };
    o.inspect = [&](app::App&) { hold_gl_driver(); };
    const ui::Outcome out = ui::run(o);
    ASSERT_EQ(out.status, 0);
    ASSERT_LT(out.frames, kFrameBound) << "the tiles never came";
    ASSERT_EQ(out.pictures.size(), 1u);
    write_png(out.pictures[0], "smoke_picker_down.png");
    write_png(out.pixels, "smoke_picker_back.png");
    // Down: the notice's dark box with white text in the middle of the map.
    // Back: the tiles fill the map, and nothing is said.
    auto count = [](const codec::Image& img) {
        size_t box = 0, tile = 0;
        // note: inside the 700 × 500 map in the middle of the window.
        for (uint32_t y = 270; y < 730; ++y)
            for (uint32_t x = 470; x < 1130; ++x) {
                const Rgb c = at(img, x, y);
                box += c.r < 90 && c.g < 90 && c.b < 90;
                tile += (std::abs(c.r - 236) + std::abs(c.g - 232) + std::abs(c.b - 224) < 9) ||
                        (std::abs(c.r - 214) + std::abs(c.g - 222) + std::abs(c.b - 206) < 9);
            }
        return std::pair{box, tile};
    };
    const auto [down_box, down_tile] = count(out.pictures[0]);
    const auto [back_box, back_tile] = count(out.pixels);
    EXPECT_GT(down_box, 3000u);
    EXPECT_EQ(down_tile, 0u);
    EXPECT_LT(back_box, 100u);
    EXPECT_GT(back_tile, 600u * 400u);  // of 660 × 460
}

}  // namespace
