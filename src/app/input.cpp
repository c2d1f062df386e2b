/*
 * Lays an invisible ImGui button over a rectangle and combines its state with the raw mouse and
 * keyboard into one plain value per frame. Drag starts and stops are differences between this call
 * and the last, so each rectangle needs its own memory and one call per frame. The click test
 * comes after the drag loop because it reads that loop's result.
 */
#include "app/input.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include <cmath>

namespace app {

Input read_input(const char* id, Rect rect, InputMemory& memory, const key::Set& consumed) {
    ImGuiIO& io = ImGui::GetIO();
    Input in;
    in.rect = rect;
    ImGui::SetCursorScreenPos({rect.min.x, rect.min.y});
    // ImGui asserts on an item of zero size, so a collapsed rectangle still gets 1 × 1 here;
    // in.rect keeps the real size.
    const ImVec2 size{std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f)};
    ImGui::InvisibleButton(id, size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const bool released = ImGui::IsItemDeactivated();
    // note: the button that activated the item, remembered so the frame of
    // its release still knows it.
    if (active && ImGui::IsItemActivated()) memory.button = ImGui::GetCurrentContext()->ActiveIdMouseButton;
    const int active_button = active || released ? memory.button : -1;
    // Must follow the line above: the release frame still needs the remembered button, and only
    // later frames should see -1.
    if (!active) memory.button = -1;
    const bool pos_ok = ImGui::IsMousePosValid();
    const Pt mouse{io.MousePos.x, io.MousePos.y};

    if (hovered && pos_ok) in.hover = mouse;
    if (io.MouseDown[0]) in.press_origin = Pt{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
    if ((active || released) && pos_ok) in.interact = mouse;
    for (size_t b = 0; b < kButtons; ++b) {
        in.down[b] = io.MouseDown[b];
        const bool now = active && active_button == int(b) && ImGui::IsMouseDragging(int(b));
        in.dragging[b] = now;
        in.drag_started[b] = now && !memory.dragging[b];
        in.drag_stopped[b] = memory.dragging[b] && !now;
        memory.dragging[b] = now;
    }
    // A click is a primary release over the rectangle that never became a drag.
    const float threshold = io.MouseDragThreshold;
    // The furthest travel since the press counts, not the distance at release, so moving away and
    // back is no click.
    in.clicked = released && active_button == 0 && io.MouseReleased[0] && hovered &&
                 io.MouseDragMaxDistanceSqr[0] < threshold * threshold && !in.drag_stopped[0];
    if (hovered) in.scroll_y = io.MouseWheel * kScrollPointsPerStep;
    if (pos_ok && std::isfinite(io.MouseDelta.x) && std::isfinite(io.MouseDelta.y) &&
        io.MouseDelta.x > -1e30f && io.MouseDelta.y > -1e30f) {
        in.dx = io.MouseDelta.x;
        in.dy = io.MouseDelta.y;
    }
    in.shift = io.KeyShift;
    // The false turns key repeat off: a held key is reported only in the frame it goes down.
    for (int k = 0; k < key::kCount; ++k)
        if (!consumed.has(k) && ImGui::IsKeyPressed(k, false)) in.keys.add(k);
    in.text_focus = io.WantTextInput;
    in.dt = io.DeltaTime;
    return in;
}

}  // namespace app
