// The checks section's body: one row per issue of the last rebuild, in red
// for an error and orange for a warning, with "Show" where it has a place.
#include "app/app.hpp"
#include "app/widgets.hpp"

#include <imgui.h>

namespace app {
namespace {

const ImVec4 kError{230 / 255.0f, 80 / 255.0f, 70 / 255.0f, 1.0f};
const ImVec4 kWarning{230 / 255.0f, 160 / 255.0f, 60 / 255.0f, 1.0f};

}  // namespace

void App::checks_panel(const std::vector<checks::Issue>& list, std::optional<Vec3>& look) {
    if (list.empty()) {
        widget::weak("Nothing to fix before export.");
        return;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const checks::Issue& issue = list[i];
        ImGui::PushID(int(i));
        if (issue.position) {
            if (ImGui::SmallButton("Show")) look = *issue.position;
            ImGui::SameLine();
        }
        ImGui::PushStyleColor(ImGuiCol_Text, issue.error ? kError : kWarning);
        ImGui::TextWrapped("%s", issue.message.c_str());
        ImGui::PopStyleColor();
        ImGui::PopID();
    }
}

}  // namespace app
