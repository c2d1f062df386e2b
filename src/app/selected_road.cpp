// The selected road and control point: loop or join switch, kerbs, surface,
// paint, run-off, the road's own dressing, its length, and the selected
// point's width, banking and dressing override.
#include "app/app.hpp"
#include "app/heading.hpp"
#include "app/track_tab.hpp"

#include "road.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <string>

namespace app {
namespace {

// Starts the next widget on this line when `width` still fits there.
void same_line_if_fits(float width) {
    // The content region's right edge is relative to the window, so the window position is added
    // to compare it with the cursor's screen position.
    const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
    ImGui::SameLine();
    // SameLine has already moved the cursor to where the widget would start, so its full extent
    // can be tested. With the edge at 300 and the cursor at 250, a width of 60 ends at 310 and
    // wraps, while 50 still fits.
    if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
}

// Adds up the parts of an ImGui checkbox before it is drawn: a square box as high as a frame, the
// inner gap and the label.
float checkbox_width(const char* text) {
    return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(text).x;
}

constexpr std::array<uint8_t, 1> kRoadSurfaces = {0};

}  // namespace

void App::selected_road_panel() {
    // Also covers a document without roads, where no index is below the size.
    if (selected_road >= doc.roads.size()) return;
    const size_t ri = selected_road;
    // note: this frame's widgets show the values at the section's start.
    const doc::Road road = doc.roads[ri];
    // Refers into the local copy, so the edits below can change the document without invalidating
    // `p` or altering it midway through the frame.
    const doc::Profile& p = road.profile;

    // 1-4. Heading and switches.
    ImGui::Separator();
    widget::heading(road.kind == doc::RoadKind::Pit ? "Pit lane" : "Road");
    if (road.kind == doc::RoadKind::Main) {
        bool closed = road.closed;
        if (ImGui::Checkbox("Closed loop", &closed)) edit([&](doc::Doc& d) { d.roads[ri].closed = closed; });
    }
    if (road.kind == doc::RoadKind::Pit) {
        bool join = p.join_track;
        if (ImGui::Checkbox("Join the track at both ends", &join))
            edit([&](doc::Doc& d) { d.roads[ri].profile.join_track = join; });
        widget::hover(
            "Each end near the track grows out of its edge over a 70 m taper, at the track's height and "
            "banking");
    }
    bool kerbs = p.kerbs;
    if (ImGui::Checkbox("Kerbs on corners", &kerbs))
        edit([&](doc::Doc& d) { d.roads[ri].profile.kerbs = kerbs; });

    // 5. Surface.
    if (auto key = tex_picker("surface", uint32_t(ri), p.asphalt, kRoadSurfaces))
        edit([&](doc::Doc& d) { d.roads[ri].profile.asphalt = *key; });

    // 6. Paint: the three switches are written together.
    doc::Paint paint = p.paint;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Paint:");
    // Measured with the same label as the checkbox that follows; the two texts must stay equal for
    // the wrap to be right.
    same_line_if_fits(checkbox_width("edge lines"));
    ImGui::Checkbox("edge lines", &paint.edge_lines);
    same_line_if_fits(checkbox_width("start line"));
    ImGui::Checkbox("start line", &paint.start_line);
    same_line_if_fits(checkbox_width("grid boxes"));
    ImGui::Checkbox("grid boxes", &paint.grid_boxes);
    // The checkboxes change only the local copy. Comparing it with the starting paint gives one
    // edit for the group, and none in a frame without a click.
    if (!(paint == p.paint)) edit([&](doc::Doc& d) { d.roads[ri].profile.paint = paint; });

    // 7. Run-off.
    if (road.kind == doc::RoadKind::Main) {
        // The optional itself is the switch: clearing the box discards the surface, scale and
        // band, so ticking it again starts from gravel at scale 1 with a 3 m band.
        bool on = p.runoff.has_value();
        if (ImGui::Checkbox("Run-off on corners", &on)) {
            edit([&](doc::Doc& d) {
                if (on)
                    d.roads[ri].profile.runoff = doc::Runoff{doc::Verge::Gravel, 1.0f, 3.0f};
                else
                    d.roads[ri].profile.runoff.reset();
            });
        }
        widget::hover("Widens the verge on the outside of every corner, sized for the corner's speed");
        // Tests the value from the start of the frame, so the controls appear in the frame after
        // the box is ticked.
        if (p.runoff) {
            doc::Runoff ro = *p.runoff;
            // Captures `ro` by reference, so it stores whatever the controls have put there by the
            // time it runs. All three controls share it and write the whole run-off.
            const auto write = [&](doc::Doc& d) { d.roads[ri].profile.runoff = ro; };
            bool surface_changed = false;
            ImGui::PushID("runoff");
            // The road index is part of the widget identity, so the surface list of one road is
            // not taken for another's when the selection changes.
            ImGui::PushID(int(ri));
            // Leaves 72 points and one gap for the scale field beside the list. With 300 available
            // and a gap of 8 the list gets 220; in a very narrow panel it stops at 40.
            ImGui::SetNextItemWidth(
                std::max(40.0f, ImGui::GetContentRegionAvail().x - 72.0f - ImGui::GetStyle().ItemSpacing.x));
            const std::string shown(doc::label(ro.surface));
            if (ImGui::BeginCombo("##surface", shown.c_str())) {
                for (const doc::Verge v : kRunoffSurfaces) {
                    const std::string text(doc::label(v));
                    // Selectable also reports a click on the current entry, so the second test
                    // keeps that from counting as a change.
                    if (ImGui::Selectable(text.c_str(), v == ro.surface) && v != ro.surface) {
                        ro.surface = v;
                        surface_changed = true;
                    }
                }
                ImGui::EndCombo();
            }
            ImGui::PopID();
            ImGui::PopID();
            ImGui::SameLine();
            ImGui::SetNextItemWidth(-FLT_MIN);
            const bool scaled = ImGui::DragFloat("##runoff_scale", &ro.scale, 0.01f, 0.3f, 3.0f, "width ×%g",
                                                 ImGuiSliderFlags_AlwaysClamp);
            // Picking a surface is a single edit, while the scale field passes its state to
            // gesture in the other frames, changed or not.
            if (surface_changed)
                edit(write);
            else
                gesture(item_gesture(scaled), write);
            // Reads the local `ro`, so the band field shows up in the same frame that asphalt with
            // gravel is picked.
            if (ro.surface == doc::Verge::AsphaltGravel) {
                ImGui::SetNextItemWidth(-FLT_MIN);
                const bool banded = ImGui::DragFloat("##runoff_band", &ro.asphalt_m, 0.1f, 0.5f, 20.0f,
                                                     "asphalt band %g m", ImGuiSliderFlags_AlwaysClamp);
                gesture(item_gesture(banded), write);
            }
        }
    }

    // 8. The road's own dressing.
    if (ImGui::CollapsingHeader("Dressing from the start")) style_editor(own_style(p), StyleAt::road());

    // 9-10. Length and points, from the document as it is now.
    if (ri >= doc.roads.size()) return;
    // Sampled from the live document rather than the copy, so the length already includes this
    // frame's edits. The last sample's `s` is the distance shown, and a road that yields no
    // samples shows 0.
    const std::vector<road::Sample> samples = road::sample(doc.roads[ri], 1.0f);
    ImGui::Text("Length: %.0f m", samples.empty() ? 0.0 : double(samples.back().s));
    ImGui::Text("Points: %zu", road.points.size());

    // 11. The selected point.
    if (!selected_point || *selected_point >= road.points.size()) return;
    const size_t pi = *selected_point;
    const doc::CtrlPt& pt = road.points[pi];
    ImGui::Separator();
    // Points are numbered from 1 on screen, so index 0 reads "Point 1".
    widget::heading("Point " + std::to_string(pi + 1));
    float width = pt.width;
    ImGui::SetNextItemWidth(-FLT_MIN);
    bool changed =
        ImGui::DragFloat("##width", &width, 0.1f, 4.0f, 30.0f, "Width %g m", ImGuiSliderFlags_AlwaysClamp);
    // Writes the width alone, leaving the point's banking and dressing as the document has them.
    gesture(item_gesture(changed), [&](doc::Doc& d) { d.roads[ri].points[pi].width = width; });
    float bank = pt.bank_deg;
    ImGui::SetNextItemWidth(-FLT_MIN);
    changed =
        ImGui::DragFloat("##bank", &bank, 0.1f, -15.0f, 15.0f, "Bank %g°", ImGuiSliderFlags_AlwaysClamp);
    gesture(item_gesture(changed), [&](doc::Doc& d) { d.roads[ri].points[pi].bank_deg = bank; });

    // Ticking the box seeds the override with the style already in force here, taken from the
    // road's own style and the overrides up to this point, so the dressing stays the same until it
    // is edited. Clearing it drops the override.
    bool own = pt.style.has_value();
    if (ImGui::Checkbox("Change dressing from here", &own)) {
        edit([&](doc::Doc& d) {
            doc::CtrlPt& target = d.roads[ri].points[pi];
            if (own)
                target.style = style_in_force(d.roads[ri], pi);
            else
                target.style.reset();
        });
    }
    // The style comes from the copy, but style_editor asserts its indices against the live
    // document, so both are checked there again after the edits above.
    if (pt.style && ri < doc.roads.size() && pi < doc.roads[ri].points.size())
        style_editor(*pt.style, StyleAt::at_point(pi));
}

}  // namespace app
