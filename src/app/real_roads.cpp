// Real-world roads: the picking rule, "Create track" and the Track tab's
// buttons for the picked ways.
#include "app/app.hpp"

#include "geo/osm.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace app {

void toggle_picked(std::vector<size_t>& picked, size_t way) {
    const auto it = std::find(picked.begin(), picked.end(), way);
    if (it != picked.end())
        picked.erase(it);
    else
        picked.push_back(way);
}

bool App::can_create_track() const {
    // Ways of another place (a document opened since the load) must not
    // become a road here.
    return !picked.empty() && sculpted && terrain_ready();
}

void App::create_track_from_picked() {
    if (!can_create_track()) return;
    std::vector<std::vector<Vec2>> lines;
    lines.reserve(picked.size());
    float width = 0;
    for (const size_t i : picked) {
        if (i >= ways.size()) continue;
        lines.push_back(ways[i].piece);
        const float w = geo::osm::road_width(ways[i].way.class_);
        if (w > width) width = w;  // a NaN width never wins
    }
    doc::Road road = geo::osm::road_from_chain(geo::osm::chain(lines), *sculpted, width);
    edit([&](doc::Doc& d) {
        d.roads.clear();
        d.roads.push_back(std::move(road));
        d.bridges.clear();
        for (doc::Layout& l : d.layouts) l.shortcuts.clear();
    });
    picked.clear();
    selected_road = 0;
    selected_point.reset();
    tool = Tool::Select;
}

void App::real_roads_buttons() {
    ImGui::BeginDisabled(!can_create_track());
    if (ImGui::Button("Create track")) create_track_from_picked();
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Clear")) picked.clear();
}

}  // namespace app
