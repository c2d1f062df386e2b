// The crossings section's body: every crossing of the last rebuild, a jump
// to it, and its bridge marker: placed or removed, which stretch goes over,
// and the clearance.
#include "app/app.hpp"
#include "app/heading.hpp"
#include "app/track_tab.hpp"

#include "bridge.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>

namespace app {

// Draws a row per crossing and ties it to a bridge marker by position: the marker nearest the
// crossing is looked up anew each frame, and an index at or past the end of `doc.bridges` means
// there is none. Without a marker the row ends at the checkbox; with one it also offers the swap
// and the clearance. Jumps go out through `look`, and document changes through `edit` or
// `gesture`.
void App::crossings_panel(const std::vector<bridge::Crossing>& list, const std::vector<doc::Road>& roads,
                          std::optional<Vec3>& look) {
    for (size_t i = 0; i < list.size(); ++i) {
        const bridge::Crossing& c = list[i];
        ImGui::PushID(int(i));
        // Aims at the higher stretch: with heights 4 and 9 the view goes to 9.
        if (ImGui::SmallButton("Show")) look = Vec3{c.pos.x, std::max(c.y_a, c.y_b), c.pos.z};
        ImGui::SameLine();
        ImGui::TextWrapped("%zu. %s", i + 1, crossing_name(roads, c).c_str());

        const size_t marker = bridge::nearest_marker(doc.bridges, c.pos);
        bool bridged = marker < doc.bridges.size();
        const bool clicked = ImGui::Checkbox("Bridge", &bridged);
        widget::hover("One stretch is raised over the other on a deck with parapets, piers and ramps");
        if (clicked) {
            edit([&](doc::Doc& d) {
                // Toggles by what the edited document holds: a found marker is erased, otherwise a
                // new one starts with stretch a over and 5 m of clearance.
                const size_t again = bridge::nearest_marker(d.bridges, c.pos);
                if (again < d.bridges.size())
                    d.bridges.erase(d.bridges.begin() + std::ptrdiff_t(again));
                else
                    d.bridges.push_back(doc::Bridge{c.pos, c.dir_a, 5.0f});
            });
            ImGui::PopID();
            // `marker` was found before the edit and may now name another bridge: after erasing 0
            // of two, index 0 is the former second. The rest of the row waits for the next frame.
            continue;
        }
        if (marker < doc.bridges.size()) {
            const doc::Bridge b = doc.bridges[marker];
            const bool a_over = bridge::raises_a(c, b.over);
            const size_t upper = size_t(a_over ? c.road_a : c.road_b);
            ImGui::AlignTextToFramePadding();
            ImGui::Text("Over: %s at %.0f m", road_label(roads, upper).c_str(),
                        double(a_over ? c.s_a : c.s_b));
            ImGui::SameLine();
            // The marker stores a direction, not a road, so giving it the other stretch's
            // direction changes which one is raised.
            if (ImGui::SmallButton("Swap"))
                edit([&](doc::Doc& d) { d.bridges[marker].over = a_over ? c.dir_b : c.dir_a; });
            widget::hover("Carry the other stretch over instead");

            float clearance = b.clearance_m;
            ImGui::SetNextItemWidth(-FLT_MIN);
            // The clamp flag also holds typed values to 2 to 15 m.
            const bool changed = ImGui::DragFloat("##clearance", &clearance, 0.05f, 2.0f, 15.0f,
                                                  "Clearance %g m", ImGuiSliderFlags_AlwaysClamp);
            gesture(item_gesture(changed), [&](doc::Doc& d) {
                if (marker < d.bridges.size()) d.bridges[marker].clearance_m = clearance;
            });
        }
        ImGui::PopID();
    }
}

}  // namespace app
