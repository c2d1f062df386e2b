// The Scenery tab: track furniture, night lighting and trees, then the props
// and billboards sections.
#include "app/app.hpp"
#include "app/brush_ui.hpp"
#include "app/widgets.hpp"

#include <imgui.h>

#include <array>
#include <cmath>

namespace app {
namespace {

// The boxes work on a copy of the document's furniture, and an edit is made only if the copy ends
// up different. A frame without a click therefore leaves the document alone.
void furniture(App& a) {
    ImGui::TextUnformatted("Track furniture");
    widget::weak("Placed from the track and updated as you edit it.");
    doc::Furniture f = a.doc.furniture;
    ImGui::Checkbox("Start gantry and lights", &f.start_gantry);
    ImGui::Checkbox("Braking boards (150 / 100 / 50)", &f.braking_boards);
    ImGui::Checkbox("Corner numbers", &f.corner_signs);
    ImGui::Checkbox("Marshal posts", &f.marshal_posts);
    ImGui::Checkbox("Pit wall and team stands", &f.pit_wall);
    ImGui::Checkbox("Pit signs", &f.pit_signs);
    if (!(f == a.doc.furniture)) a.edit([f](doc::Doc& d) { d.furniture = f; });
}

void night(App& a) {
    bool on = a.doc.night.has_value();
    const bool clicked = ImGui::Checkbox("Night lighting", &on);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Lamp posts along the lap behind the barrier, lit at night under Custom Shaders Patch");
    if (clicked && on != a.doc.night.has_value())
        a.edit([on](doc::Doc& d) {
            // Switching on starts at a lamp every 60 m. Switching off drops the record with its
            // spacing, so 45 m comes back as 60 after off and on.
            d.night = on ? std::optional<doc::Night>(doc::Night{60.0f}) : std::nullopt;
        });
    // Tested again after the edit above, because everything below reads the spacing through the
    // optional.
    if (!a.doc.night) return;
    float every = a.doc.night->every_m;
    ImGui::SetNextItemWidth(-FLT_MIN);
    const bool changed = ImGui::DragFloat("##lamp_every", &every, 0.5f, 20.0f, 300.0f, "A lamp every %.1f m",
                                          ImGuiSliderFlags_AlwaysClamp);
    // note: a typed value outside the range (or not a number) never reaches the document.
    const float kept = std::isfinite(every) ? num::clamp(every, 20.0f, 300.0f) : a.doc.night->every_m;
    // Called on every frame the slider is drawn, not just when it moved, so `kept` must be valid
    // each time.
    a.gesture(item_gesture(changed), [kept](doc::Doc& d) { d.night = doc::Night{kept}; });
}

void trees(App& a) {
    ImGui::TextUnformatted("Trees");
    float per_ha = a.doc.trees.per_ha;
    ImGui::SetNextItemWidth(-FLT_MIN);
    const bool changed = ImGui::DragFloat("##around_roads", &per_ha, 0.2f, 0.0f, 60.0f,
                                          "Around roads %.1f per ha", ImGuiSliderFlags_AlwaysClamp);
    // A value of 75 becomes 60, and one that is not a number falls back to what the document
    // holds.
    const float kept = std::isfinite(per_ha) ? num::clamp(per_ha, 0.0f, 60.0f) : a.doc.trees.per_ha;
    a.gesture(item_gesture(changed), [kept](doc::Doc& d) { d.trees.per_ha = kept; });

    if (ImGui::RadioButton(label(Tool::PaintTrees).data(), a.tool == Tool::PaintTrees))
        a.tool = Tool::PaintTrees;
    // Density and brush are settings of the App, written directly and without an edit; they are no
    // part of the document.
    if (a.tool == Tool::PaintTrees) {
        ImGui::SliderFloat("Density per ha", &a.tree_paint_density, 1.0f, 250.0f, "%.0f",
                           ImGuiSliderFlags_AlwaysClamp);
        brush_sliders(a.brush, 5.0f);
        widget::weak(
            "Drag to paint trees at this density anywhere; Shift-drag erases painted trees. Set \"Around "
            "roads\" "
            "to 0 to have only painted forest.");
    }
    // The button is drawn only while painted trees exist. The density around roads is a separate
    // field and stays.
    if (a.doc.tree_density && ImGui::Button("Clear painted trees"))
        a.edit([](doc::Doc& d) { d.tree_density.reset(); });

    constexpr std::array<const char*, 3> kMix = {"Pine", "Broadleaf", "Bush"};
    // Each slider submits the whole array, with the other shares as they stand. Nothing here makes
    // the three add up to 1.
    std::array<float, 3> mix = a.doc.trees.mix;
    for (size_t k = 0; k < kMix.size(); ++k) {
        const bool moved =
            ImGui::SliderFloat(kMix[k], &mix[k], 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
        // Must come before the lambda below captures `mix`, or the bad number would go along.
        if (!std::isfinite(mix[k])) mix[k] = a.doc.trees.mix[k];
        a.gesture(item_gesture(moved), [mix](doc::Doc& d) { d.trees.mix = mix; });
    }
    if (ImGui::Button("Reseed trees")) a.edit([](doc::Doc& d) { d.trees.seed += 1; });  // wraps at the top
}

}  // namespace

void App::scenery_panel() {
    furniture(*this);
    night(*this);
    ImGui::Separator();
    trees(*this);
    ImGui::Separator();
    ImGui::TextUnformatted("Props");
    props_section();
    // The selection is an index and may point past the end of the list, so it is checked after the
    // props section has run.
    if (selected_prop && *selected_prop < doc.props.size()) {
        ImGui::Separator();
        selected_prop_panel();
    }
    ImGui::Separator();
    ImGui::TextUnformatted("Billboards");
    billboards_panel();
}

}  // namespace app
