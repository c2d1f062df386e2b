/*
 * Draws small ImGui items at the current cursor and reports edits through the caller's pointer and
 * a bool. Nothing is kept here between frames: the spinner's angle comes from ImGui's clock, and
 * widths are measured again on each call. Styles, wrap positions and IDs pushed by a function are
 * popped before it returns.
 */
#include "app/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

namespace app::widget {

void spinner() {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Reserves the square in the layout; the arc is then painted over it from the position saved
    // above.
    ImGui::Dummy({h, h});
    const float r = h * 0.4f;
    const ImVec2 c{at.x + h * 0.5f, at.y + h * 0.5f};
    const float a0 = float(ImGui::GetTime()) * 6.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The arc spans 4.5 radians, about 258 degrees; the gap left open makes the turning visible.
    dl->PathArcTo(c, r, a0, a0 + 4.5f, 16);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), ImDrawFlags_None, std::max(1.0f, h * 0.12f));
}

void weak(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

bool checkbox_wrapped(const char* label, bool* v) {
    ImGui::PushID(label);
    bool changed = ImGui::Checkbox("##box", v);
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(label);
    ImGui::PopTextWrapPos();
    // The label is a separate text item, so its click has to toggle the value by hand.
    if (ImGui::IsItemClicked()) {
        *v = !*v;
        changed = true;
    }
    ImGui::PopID();
    return changed;
}

void same_line_if_fits(float width) {
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine();
    // The position after SameLine is where the item would start; NewLine undoes the join when it
    // would overrun.
    if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
}

bool drag_fitted(const char* id, float* v, float speed, std::string_view prefix, std::string_view number,
                 std::string_view suffix) {
    const std::string whole = std::string(prefix).append(number).append(suffix);
    char shown[128];
    // This buffer only serves to measure the width.
    ImFormatString(shown, sizeof shown, whole.c_str(), double(*v));
    const float room = ImGui::GetContentRegionAvail().x - 2 * ImGui::GetStyle().FramePadding.x;
    std::string format = whole;
    if (ImGui::CalcTextSize(shown).x > room) {
        std::string_view head = prefix;
        while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
        ImGui::TextUnformatted(head.data(), head.data() + head.size());
        format = std::string(number).append(suffix);
    }
    ImGui::SetNextItemWidth(-FLT_MIN);
    return ImGui::DragFloat(id, v, speed, 0.0f, 0.0f, format.c_str());
}

}  // namespace app::widget
