// The roads list and its buttons: select a road, add the pit lane or a
// shortcut, reverse or remove a shortcut, remove the pit lane.
#include "app/app.hpp"
#include "app/heading.hpp"
#include "app/track_tab.hpp"

#include <imgui.h>

#include <algorithm>

namespace app {

void App::remove_road(size_t index) {
    selected_road = 0;
    selected_point.reset();
    edit([&](doc::Doc& d) { remove_road_from(d, index); });
}

void App::roads_panel() {
    for (size_t i = 0; i < doc.roads.size(); ++i) {
        // note: two roads of kind Main (a loaded file) share a label.
        const std::string text = road_label(doc.roads, i) + "##road" + std::to_string(i);
        if (ImGui::Selectable(text.c_str(), i == selected_road) && i != selected_road) {
            selected_road = i;
            selected_point.reset();
        }
    }

    // A new empty road, selected, with the place-points tool for its points.
    const auto add = [&](doc::RoadKind kind, doc::Profile profile) {
        edit([&](doc::Doc& d) {
            doc::Road r;
            r.kind = kind;
            r.profile = std::move(profile);
            d.roads.push_back(std::move(r));
        });
        selected_road = doc.roads.size() - 1;
        selected_point.reset();
        tool = Tool::PlacePoints;
    };

    const RoadButtons b = road_buttons(doc.roads, selected_road);
    if (b.remove_pit) {
        if (ImGui::Button("Remove pit lane")) remove_road(*b.remove_pit);
    }
    if (b.add_pit) {
        if (ImGui::Button("Add pit lane")) add(doc::RoadKind::Pit, pit_lane_profile());
        widget::hover("Click points beside the main road; ends near the track join it with a taper.");
    }
    if (b.add_shortcut) {
        if (ImGui::Button("Add shortcut")) add(doc::RoadKind::Shortcut, doc::Profile{});
        widget::hover(
            "Click points from the main road across to it again; the ends snap onto it. Layouts that take it "
            "skip the main road between its ends.");
    }
    if (b.shortcut_row && selected_road < doc.roads.size()) {
        const size_t at = selected_road;
        if (ImGui::Button("Reverse"))
            edit([&](doc::Doc& d) { std::reverse(d.roads[at].points.begin(), d.roads[at].points.end()); });
        widget::hover("Swap the ends it leaves and rejoins the main road at");
        ImGui::SameLine();
        if (ImGui::Button("Remove shortcut")) remove_road(at);
    }
}

}  // namespace app
