/*
 * Cuts panels off a free rectangle one after another and opens each as an ImGui window pinned to
 * its strip. The order of calls sets the layout: an earlier panel spans the full edge, a later one
 * only what is left, and the central panel comes last. A dragged grip changes the caller's `size`
 * after the strip is placed, so the new depth shows at the next `begin`. Each opened panel needs
 * its `end`.
 */
#include "app/panels.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace app::panel {
namespace {

constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// Width of the grip along a resizable panel's inner edge, points.
constexpr float kGrip = 4.0f;

void open(const char* id, Rect r, Pt padding, ImGuiWindowFlags extra, bool border = true) {
    ImGui::SetNextWindowPos({r.min.x, r.min.y});
    ImGui::SetNextWindowSize({r.width(), r.height()});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // ImGui's own minimum window size would otherwise widen a thin strip.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {padding.x, padding.y});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, border ? 1.0f : 0.0f);
    ImGui::Begin(id, nullptr, kPanelFlags | extra);
    // `Begin` has already used the four values; popping them now keeps them off windows opened
    // inside the panel.
    ImGui::PopStyleVar(4);
}

// The drag grip on the inner edge; moves `size` with the pointer.
void grip(Side side, Rect r, float& size, float min_size) {
    ImRect bb;
    switch (side) {
        case Side::Left:
            bb = {r.max.x - kGrip, r.min.y, r.max.x, r.max.y};
            break;
        case Side::Top:
            bb = {r.min.x, r.max.y - kGrip, r.max.x, r.max.y};
            break;
        case Side::Bottom:
            bb = {r.min.x, r.min.y, r.max.x, r.min.y + kGrip};
            break;
    }
    const ImGuiID gid = ImGui::GetID("##panel_grip");
    // Not intersected with the window's clip, whose padding would otherwise cut into the grip's
    // hit area.
    ImGui::PushClipRect(bb.Min, bb.Max, false);
    ImGui::ItemAdd(bb, gid);
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(bb, gid, &hovered, &held);
    ImGui::PopClipRect();
    if (hovered || held)
        ImGui::SetMouseCursor(side == Side::Left ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    if (!held) return;
    const ImVec2 m = ImGui::GetIO().MousePos;
    float wanted = size;
    switch (side) {
        case Side::Left:
            wanted = m.x - r.min.x;
            break;
        case Side::Top:
            wanted = m.y - r.min.y;
            break;
        case Side::Bottom:
            wanted = r.max.y - m.y;
            break;
    }
    // Only the minimum is applied here; `begin` limits the size to the free space.
    size = std::max(min_size, wanted);
}

}  // namespace

Rect begin(const char* id, Side side, float& size, Rect& free, const Options& options) {
    const float room = side == Side::Left ? free.width() : free.height();
    // With size 300 and minimum 120, room 200 gives 200; room 80 gives 120, which the strip below
    // cuts to 80. `size` itself is not changed, so the wanted depth returns when there is room
    // again.
    const float s = std::max(options.min_size, std::min(size, std::max(room, options.min_size)));
    Rect r = free;
    switch (side) {
        case Side::Top:
            r.max.y = std::min(free.max.y, free.min.y + s);
            free.min.y = r.max.y;
            break;
        case Side::Bottom:
            r.min.y = std::max(free.min.y, free.max.y - s);
            free.max.y = r.min.y;
            break;
        case Side::Left:
            r.max.x = std::min(free.max.x, free.min.x + s);
            free.min.x = r.max.x;
            break;
    }
    open(id, r, options.padding, options.menu_bar ? ImGuiWindowFlags_MenuBar : 0);
    if (options.resizable) grip(side, r, size, options.min_size);
    return r;
}

void end() {
    ImGui::End();
}

Rect begin_central(const char* id, Rect free) {
    // No background, so what is drawn behind the window shows through.
    open(id, free, {0, 0}, ImGuiWindowFlags_NoBackground, false);
    return free;
}

}  // namespace app::panel
