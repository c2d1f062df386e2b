// The layouts section: choose, add and remove layouts and edit the chosen
// one's shortcuts, start line, pit boxes and pit-lane use.
#include "app/app.hpp"
#include "app/heading.hpp"
#include "app/track_tab.hpp"
#include "app/widgets.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cctype>
#include <cfloat>

namespace app {
namespace {

// The cast matters: std::tolower is undefined for negative values, which bytes of UTF-8 text can
// have where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// False for an empty list. With closed_only an open road of the kind does not count.
bool any_of_kind(const std::vector<doc::Road>& roads, doc::RoadKind k, bool closed_only = false) {
    return std::any_of(roads.begin(), roads.end(),
                       [&](const doc::Road& r) { return r.kind == k && (!closed_only || r.closed); });
}

}  // namespace

// Draws each control from local copies of the current values and hands a change back as a function
// on the document, through edit for buttons and checkboxes and through gesture for text and drag
// fields. A change of selection is collected in `next` and applied once, after the choice row.
void App::layouts_panel() {
    // 1-2. The current layout, clamped, and the labels.
    const size_t count = doc.layouts.size();
    // A document without layouts still shows one entry, index 0. The clamp below also covers a
    // selection past the end: with 3 layouts and selected_layout 5, current is 2.
    const size_t shown = std::max<size_t>(count, 1);
    const size_t current = std::min(selected_layout, shown - 1);
    size_t next = current;

    // 3. Choice, "Add" and "Remove".
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Layout");
    ImGui::SameLine();
    const ImGuiStyle& st = ImGui::GetStyle();
    // Each button counts as its text, the padding on both sides and the gap before it, so the
    // combo box can take exactly what is left of the row.
    const float buttons =
        ImGui::CalcTextSize("Add").x + st.FramePadding.x * 2 + st.ItemSpacing.x +
        (count >= 2 ? ImGui::CalcTextSize("Remove").x + st.FramePadding.x * 2 + st.ItemSpacing.x : 0);
    // note: in a narrow panel the buttons go under the combo box rather
    // than squeezing it below a readable width.
    const bool one_row = ImGui::GetContentRegionAvail().x - buttons >= 110.0f;
    ImGui::SetNextItemWidth(one_row ? ImGui::GetContentRegionAvail().x - buttons : -FLT_MIN);
    if (ImGui::BeginCombo("##layout", layout_label(doc, current).c_str())) {
        for (size_t i = 0; i < shown; ++i) {
            ImGui::PushID(int(i));
            if (ImGui::Selectable(layout_label(doc, i).c_str(), i == current)) next = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (one_row) ImGui::SameLine();
    // Add and Remove set `next` inside the edit, so the edit has to have run by the time `next` is
    // compared with the selection below.
    if (ImGui::SmallButton("Add")) edit([&](doc::Doc& d) { next = add_layout(d, current); });
    widget::hover("Another way round: GP, National, Club…");
    // With a single layout there is no Remove button, so the last one cannot be removed here.
    if (count >= 2) {
        ImGui::SameLine();
        if (ImGui::SmallButton("Remove")) edit([&](doc::Doc& d) { next = remove_layout(d, current); });
    }

    // 4. A new selection redraws the lap; it is no document edit.
    if (next != selected_layout) {
        // Also reached without a click when the clamp above moved the index, which brings a
        // selection past the end back into range.
        selected_layout = next;
        rebuild_scene();
    }

    // 5-10. The layout at `current`: what this frame shows.
    const doc::Layout l = doc.layout(current);
    if (!doc.layouts.empty()) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Name");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-FLT_MIN);
        std::string name = l.name;
        const bool changed = ImGui::InputText("##layout_name", &name);
        gesture(item_gesture(changed), [&](doc::Doc& d) { layout_mut(d, current).name = name; });
    }

    for (size_t r = 0; r < doc.roads.size(); ++r) {
        if (doc.roads[r].kind != doc::RoadKind::Shortcut) continue;
        // A layout stores its shortcuts as indices into doc.roads, so the loop's own index is what
        // is looked up and passed on.
        bool takes = std::find(l.shortcuts.begin(), l.shortcuts.end(), uint64_t(r)) != l.shortcuts.end();
        // ImGui hides what follows "##" but keeps it in the item's identity. The road index there,
        // "##takes3" for road 3, keeps two roads with equal labels apart.
        const std::string text = "Takes " + lower(road_label(doc.roads, r)) + "##takes" + std::to_string(r);
        if (ImGui::Checkbox(text.c_str(), &takes))
            edit([&](doc::Doc& d) { set_takes(layout_mut(d, current), r, takes); });
    }

    // The start line is a distance along the lap, so it is offered only once a main road forms a
    // closed loop.
    if (any_of_kind(doc.roads, doc::RoadKind::Main, true)) {
        float start = l.start_m;
        const bool changed =
            widget::drag_fitted("##start", &start, 1.0f, "Start line moved ", "%g", " m along the lap");
        gesture(item_gesture(changed), [&](doc::Doc& d) { layout_mut(d, current).start_m = start; });
    }

    {
        uint32_t pits = l.pits;
        const uint32_t lo = 1, hi = 32;
        ImGui::SetNextItemWidth(-FLT_MIN);
        // At a speed of 0.1 the value moves by one for 10 pixels of drag. AlwaysClamp holds typed
        // numbers to 1 to 32 as well.
        const bool changed = ImGui::DragScalar("##pits", ImGuiDataType_U32, &pits, 0.1f, &lo, &hi,
                                               "Pit boxes / grid slots %u", ImGuiSliderFlags_AlwaysClamp);
        // While the document has no layouts the count is written to the document's own field
        // rather than to a layout.
        gesture(item_gesture(changed), [&](doc::Doc& d) {
            if (d.layouts.empty())
                d.pits = pits;
            else
                layout_mut(d, current).pits = pits;
        });
    }

    if (any_of_kind(doc.roads, doc::RoadKind::Pit)) {
        bool uses = l.pit_lane;
        if (ImGui::Checkbox("Uses the pit lane", &uses))
            edit([&](doc::Doc& d) { layout_mut(d, current).pit_lane = uses; });
        widget::hover("Without it, cars start their stops from the grid");
    }
}

}  // namespace app
