// The texture picker: the current texture's thumbnail beside a combo box
// that lists the allowed built-in assets with their thumbnails.
#include "app/app.hpp"

#include "assets.hpp"

#include <imgui.h>

#include <cfloat>

namespace app {

// Returns the key clicked in this frame, and nothing when no row was clicked or the click fell on
// the current one; it stores no choice itself.
std::optional<std::string> App::tex_picker(std::string_view id, uint32_t index, std::string_view current,
                                           std::span<const uint8_t> categories) {
    const GuiTexturePtr thumb = thumbnail(current);
    const assets::Asset* row = assets::get(current);
    // A key that matches no asset is shown as it stands, so the combo still names it.
    const std::string shown(row ? row->label : current);
    std::optional<std::string> choice;

    // The end pointer is passed because a string_view need not be null-terminated; the index keeps
    // pickers with the same id apart.
    ImGui::PushID(id.data(), id.data() + id.size());
    ImGui::PushID(int(index));
    ImGui::Image(thumb->id, {20, 20});
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##tex", shown.c_str())) {
        for (const size_t r : assets::picker_rows(categories)) {
            const assets::Asset& a = assets::ASSETS[r];
            ImGui::Image(thumbnail(a.key)->id, {28, 28});
            ImGui::SameLine();
            const std::string label(a.label);
            if (ImGui::Selectable(label.c_str(), a.key == current, 0, {0, 28})) choice = std::string(a.key);
        }
        // ImGui wants EndCombo only after BeginCombo returned true.
        ImGui::EndCombo();
    }
    ImGui::PopID();
    ImGui::PopID();
    if (choice && *choice != current) return choice;
    return std::nullopt;
}

}  // namespace app
