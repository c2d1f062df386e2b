// The road style editor: verge, verge width, asphalt band and barrier of
// each side and the kerbs, written to the road's own style or to one
// control point's override.
#include "app/app.hpp"
#include "app/style.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cfloat>
#include <string>

namespace app {
namespace {

// A combo box of `values` showing `current`; true when another was picked.
template <typename T, size_t N>
bool choose(const char* id, const std::array<T, N>& values, T& current) {
    bool picked = false;
    const std::string shown(doc::label(current));
    if (ImGui::BeginCombo(id, shown.c_str())) {
        for (const T v : values) {
            const std::string text(doc::label(v));
            if (ImGui::Selectable(text.c_str(), v == current) && v != current) {
                current = v;
                picked = true;
            }
        }
        ImGui::EndCombo();
    }
    return picked;
}

// What one number field did in this frame.
struct Field {
    Gesture g;
    bool active = false;  // dragged or holding keyboard focus
};

Field field_response(bool changed) {
    return {item_gesture(changed), ImGui::IsItemActive()};
}

}  // namespace

void App::style_editor(const doc::Style& style, StyleAt at) {
    assert(selected_road < doc.roads.size());
    assert(at.kind == StyleAt::Kind::Road || at.point < doc.roads[selected_road].points.size());
    const size_t road = selected_road;
    doc::Style edited = style;
    std::array<Field, 4> fields{};
    size_t n = 0;

    ImGui::PushID(int(at.kind));
    ImGui::PushID(int(at.point));
    // note: number fields get a fixed width and the labels the rest; in a
    // narrow panel the two kerb lists stack so neither label is cut.
    const float avail = ImGui::GetContentRegionAvail().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float number_w = 64.0f;
    const bool kerbs_in_one_row = avail >= 300.0f;
    for (int side = 0; side < 2; ++side) {
        const char* name = side == 0 ? "Left" : "Right";
        doc::Side& s = side == 0 ? edited.left : edited.right;
        ImGui::PushID(name);
        ImGui::TextUnformatted(name);
        ImGui::SetNextItemWidth(std::max(40.0f, avail - number_w - spacing));
        choose("##verge", kVerges, s.verge);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-FLT_MIN);
        bool changed = ImGui::DragFloat("##verge_m", &s.verge_m, 0.1f, 0.0f, 60.0f, "%g m",
                                        ImGuiSliderFlags_AlwaysClamp);
        fields[n++] = field_response(changed);
        if (s.verge == doc::Verge::AsphaltGravel) {
            ImGui::SetNextItemWidth(-FLT_MIN);
            changed = ImGui::DragFloat("##asphalt_m", &s.asphalt_m, 0.1f, 0.5f, 20.0f,
                                       "asphalt %g m, then gravel", ImGuiSliderFlags_AlwaysClamp);
            fields[n++] = field_response(changed);
        }
        ImGui::SetNextItemWidth(-FLT_MIN);
        choose("##barrier", kBarriers, s.barrier);
        ImGui::PopID();
    }
    ImGui::SetNextItemWidth(kerbs_in_one_row ? (avail - spacing) * 0.5f : -FLT_MIN);
    choose("##kerb", kKerbStyles, edited.kerb);
    if (kerbs_in_one_row) ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    doc::KerbShape shape = shown_shape(edited);
    if (choose("##kerb_shape", kKerbShapes, shape)) pick_shape(edited, shape);
    ImGui::PopID();
    ImGui::PopID();

    const auto write = [road, at, &edited](doc::Doc& d) {
        if (road >= d.roads.size()) return;
        doc::Road& r = d.roads[road];
        if (at.kind == StyleAt::Kind::Road)
            r.profile.style = edited;
        else if (at.point < r.points.size())
            r.points[at.point].style = edited;
    };

    bool gesturing = false;
    for (size_t i = 0; i < n; ++i)
        gesturing |=
            fields[i].active || fields[i].g.activated || fields[i].g.changed || fields[i].g.deactivated;
    if (!gesturing) {
        // note: the document's own equality, under which a NaN read from a
        // file equals itself, so an untouched style never counts as changed.
        if (!(edited == style)) edit(write);
        return;
    }
    for (size_t i = 0; i < n; ++i) gesture(fields[i].g, write);
}

}  // namespace app
