// Stand-in for the side panel's texture picker: the same identity, current
// key, category list and result, with labels only (no thumbnails). The side
// panel's own picker replaces this file when it lands.
#include "app/app.hpp"

#include "assets.hpp"

#include <imgui.h>

namespace app {

std::optional<std::string> App::tex_picker(std::string_view id, uint32_t index, std::string_view current,
                                           std::span<const uint8_t> categories) {
    const assets::Asset* row = assets::get(current);
    const std::string shown(row ? row->label : current);
    std::optional<std::string> choice;
    ImGui::PushID(id.data(), id.data() + id.size());
    ImGui::PushID(int(index));
    if (ImGui::BeginCombo("##tex", shown.c_str())) {
        for (size_t r : assets::picker_rows(categories)) {
            const assets::Asset& a = assets::ASSETS[r];
            const std::string label(a.label);
            if (ImGui::Selectable(label.c_str(), a.key == current)) choice = std::string(a.key);
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
    ImGui::PopID();
    if (choice && *choice != current) return choice;
    return std::nullopt;
}

}  // namespace app
