// The test drive's frame in the central panel: the driver's keys and the
// orbit drag read into one input value, the session advanced, the track and
// car drawn by the renderer and the head-up display painted over them.
#include "app/app.hpp"

#include "drive/audio.hpp"
#include "drive/session.hpp"
#include "render/renderer.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <initializer_list>

namespace app {

namespace {

// The HUD's premultiplied colours as the draw list's straight ones.
ImU32 straight(const std::array<uint8_t, 4>& c) {
    if (c[3] == 0) return 0;
    auto un = [&](uint8_t v) { return uint32_t(std::min(255, (v * 255 + c[3] / 2) / c[3])); };
    return IM_COL32(un(c[0]), un(c[1]), un(c[2]), c[3]);
}

void paint_hud(ImDrawList* list, const std::vector<drive::HudItem>& items, const Rect& clip) {
    ImFont* font = ImGui::GetFont();
    list->PushClipRect({clip.min.x, clip.min.y}, {clip.max.x, clip.max.y}, true);
    for (const drive::HudItem& it : items) {
        const ImVec2 a{it.rect.min.x, it.rect.min.y}, b{it.rect.max.x, it.rect.max.y};
        switch (it.kind) {
            case drive::HudItem::Kind::Box:
                list->AddRectFilled(a, b, straight(it.color), it.radius);
                break;
            case drive::HudItem::Kind::Line:
                list->AddLine(a, b, straight(it.color), it.width);
                break;
            case drive::HudItem::Kind::Text: {
                const char* begin = it.text.data();
                const char* end = begin + it.text.size();
                const ImVec2 box = font->CalcTextSizeA(it.size, FLT_MAX, it.wrap, begin, end);
                list->AddText(font, it.size, {a.x - box.x * it.anchor_x, a.y}, straight(it.color), begin, end,
                              it.wrap);
                break;
            }
        }
    }
    list->PopClipRect();
}

constexpr int kHeldKeys[] = {key::W,    key::Up, key::S,     key::Down, key::A,
                             key::Left, key::D,  key::Right, key::Space};

bool held(const key::Set& pressed, std::initializer_list<int> keys) {
    for (int k : keys)
        if (pressed.has(k) && ImGui::IsKeyDown(k)) return true;
    return false;
}

}  // namespace

void App::watch_drive_keys() {
    // note: only a key pressed since the drive was asked for counts as held:
    // one held from before (or left down by another GUI context) must not
    // drive the car.
    for (int k : kHeldKeys) {
        if (ImGui::IsKeyPressed(k, false))
            drive_keys.add(k);
        else if (!ImGui::IsKeyDown(k))
            drive_keys.remove(k);
    }
}

bool App::drive_view() {
    drive::Session& session = *test_drive;
    const ImVec2 at = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const Rect rect{{at.x, at.y}, {at.x + size.x, at.y + size.y}};
    const Input in = read_input("##drive", rect, drive_memory, consumed);

    drive::DriveInput d;
    d.throttle = held(drive_keys, {key::W, key::Up});
    d.brake = held(drive_keys, {key::S, key::Down});
    d.left = held(drive_keys, {key::A, key::Left});
    d.right = held(drive_keys, {key::D, key::Right});
    d.handbrake = held(drive_keys, {key::Space});
    d.leave = in.pressed(key::Escape);
    d.reset = in.pressed(key::R);
    d.camera = in.pressed(key::C);
    d.traction = in.pressed(key::X);
    d.dragging = in.dragging[0] || in.dragging[1] || in.dragging[2];
    d.drag_dx = in.dx;
    d.drag_dy = in.dy;
    d.hovered = in.hover.has_value();
    d.scroll_y = in.scroll_y;

    drive::audio::Params* params = audio ? audio->params.get() : nullptr;
    const drive::DriveView view = session.advance(d, in.dt, params);

    const render::camera::Rect r{{rect.min.x, rect.min.y}, {rect.max.x, rect.max.y}};
    render::DriveFrame frame;
    frame.meshes = session.visual->meshes;
    frame.transforms = session.frame();
    frame.generation = session.visual->id;
    frame.marks = session.marks.ring;
    ImDrawList* list = ImGui::GetWindowDrawList();
    render::paint(ctx.gpu, list, r, view.view_proj(render::camera::aspect(r.width(), r.height())), view.eye,
                  scene, std::move(frame), false);

    const ImVec2 help = ImGui::GetFont()->CalcTextSizeA(13, FLT_MAX, 600, drive::kHelp);
    paint_hud(list, drive::hud(session.hud_in(r, params != nullptr, help.x, help.y)), rect);

    ctx.repaint(std::chrono::milliseconds(0));
    return !view.leave;
}

}  // namespace app
