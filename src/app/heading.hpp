#pragma once
// Two small text helpers of the side panel's sections.
#include <imgui.h>

#include <string_view>

namespace app::widget {

// A section heading: the text in the heading colour.
inline void heading(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4{1.0f, 1.0f, 1.0f, 1.0f});
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

// The hover text of the last drawn item.
inline void hover(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

}  // namespace app::widget
