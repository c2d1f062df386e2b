// The side panel: the row of tab buttons and the active tab in a scroll area.
#include "app/app.hpp"

#include <imgui.h>

#include <string>

namespace app {

void App::side_bar() {
    for (const Tab t : {Tab::Track, Tab::Terrain, Tab::Scenery}) {
        if (t != Tab::Track) ImGui::SameLine();
        const std::string name(label(t));
        // note: the content below follows a click in the same frame.
        if (ImGui::Selectable(name.c_str(), tab == t, 0, ImGui::CalcTextSize(name.c_str()))) tab = t;
    }
    ImGui::Separator();
    ImGui::BeginChild("tab", {0, 0}, false);  // scrolls vertically only
    switch (tab) {
        case Tab::Track:
            side_panel();
            break;
        case Tab::Terrain:
            terrain_panel();
            break;
        case Tab::Scenery:
            scenery_panel();
            break;
    }
    ImGui::EndChild();
}

}  // namespace app
