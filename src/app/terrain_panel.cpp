// The Terrain tab: the sculpt and paint-ground tools, the brush they share,
// the two resets and the four ground layers' materials.
#include "app/app.hpp"
#include "app/brush_ui.hpp"
#include "app/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>

namespace app {
namespace {

constexpr std::array<const char*, 5> kKinds = {"Raise", "Lower", "Smooth", "Flatten", "Noise"};
constexpr std::array<const char*, 4> kLayers = {"R", "G", "B", "A"};
constexpr std::array<uint8_t, 2> kLayerCategories = {1, 0};  // ground materials, then road surfaces

// The strength limit of a sculpt brush kind.
float strength_cap(sculpt::BrushKind k) {
    return k == sculpt::BrushKind::Smooth || k == sculpt::BrushKind::Flatten ? 5.0f : 20.0f;
}

void tool_radio(Tool& current, Tool t) {
    if (ImGui::RadioButton(label(t).data(), current == t)) current = t;
}

}  // namespace

// The brush's radius slider and its strength slider up to `cap`, which the
// strength is first lowered to. Settings only: no undo step.
void brush_sliders(sculpt::Brush& brush, float cap) {
    ImGui::SliderFloat("Radius  [ ]", &brush.radius, 3.0f, 300.0f, "%.0f m",
                       ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_AlwaysClamp);
    brush.strength = std::min(brush.strength, cap);
    ImGui::SliderFloat("Strength", &brush.strength, 0.1f, cap, "%.1f", ImGuiSliderFlags_AlwaysClamp);
}

void App::terrain_panel() {
    tool_radio(tool, Tool::Sculpt);
    if (tool == Tool::Sculpt) {
        for (size_t k = 0; k < kKinds.size(); ++k) {
            const ImVec2 size = ImGui::CalcTextSize(kKinds[k]);
            if (k) widget::same_line_if_fits(size.x);
            const auto kind = sculpt::BrushKind(k);
            if (ImGui::Selectable(kKinds[k], brush.kind == kind, 0, size)) brush.kind = kind;
        }
        brush_sliders(brush, strength_cap(brush.kind));
        widget::weak(
            "Drag on the ground. Roads stay on their bed; the terrain around them follows the sculpt.");
    }
    if (doc.sculpt && ImGui::Button("Reset sculpting")) edit([](doc::Doc& d) { d.sculpt.reset(); });

    tool_radio(tool, Tool::PaintGround);
    for (uint32_t i = 0; i < 4; ++i) {
        if (ImGui::RadioButton(kLayers[i], paint_layer == i)) paint_layer = i;
        ImGui::SameLine();
        if (std::optional<std::string> key = tex_picker("layer", i, doc.ground[i], kLayerCategories))
            edit([i, &key](doc::Doc& d) { d.ground[i] = std::move(*key); });
    }
    if (tool == Tool::PaintGround) {
        brush_sliders(brush, 5.0f);
        widget::weak("Unpainted ground is automatic: layer R, rock (A) on steep slopes.");
    }
    if (doc.paint && ImGui::Button("Reset painting")) edit([](doc::Doc& d) { d.paint.reset(); });
}

}  // namespace app
