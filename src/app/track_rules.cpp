// The Track tab's rules on the document and the application state, kept
// apart from the widgets so they are tested without a GUI.
#include "app/style.hpp"
#include "app/track_tab.hpp"

#include <algorithm>
#include <cassert>

namespace app {

std::vector<Section> track_sections(const TabFacts& f) {
    std::vector<Section> out;
    // Room for one entry per Section value, so the vector never grows while it is filled.
    out.reserve(11);
    if (f.export_error) out.push_back(Section::ExportError);
    for (Section s :
         {Section::Checks, Section::TestDrive, Section::TrackInfo, Section::Layouts, Section::Tools})
        out.push_back(s);
    if (f.ways) out.push_back(Section::RealWorldRoads);
    if (f.roads > 0) out.push_back(Section::Roads);
    if (f.crossings) out.push_back(Section::Crossings);
    if (f.selected_road < f.roads) out.push_back(Section::SelectedRoad);
    // Hint and SelectedRoad exclude each other. With no roads and selection 0, 0 < 0 fails, so the
    // hint shows unless roads are being picked.
    if (f.selected_road >= f.roads && !f.pick_roads) out.push_back(Section::Hint);
    return out;
}

std::string layout_label(const doc::Doc& d, size_t index) {
    std::string name = index < d.layouts.size() ? d.layouts[index].name : std::string();
    // The trimmed text serves just for the blank test; a name with spaces around it comes back
    // with them.
    if (doc::trim(name).empty()) return "Full circuit";
    return name;
}

// The returned reference points into d.layouts, so adding or removing a layout afterwards can
// leave it dangling.
doc::Layout& layout_mut(doc::Doc& d, size_t index) {
    if (d.layouts.empty()) {
        doc::Layout full;
        full.name = "Full circuit";
        full.pits = d.pits;
        d.layouts.push_back(std::move(full));
    }
    // There is at least one layout by now, so size() - 1 cannot wrap. Index 5 with two layouts
    // gives the one at 1.
    return d.layouts[std::min(index, d.layouts.size() - 1)];
}

size_t add_layout(doc::Doc& d, size_t current) {
    // A copy and not a reference, since the push_back below may move the layouts. On a document
    // without layouts this first makes "Full circuit", so the new one is "Layout 2" at index 1.
    doc::Layout copy = layout_mut(d, current);
    copy.name = "Layout " + std::to_string(d.layouts.size() + 1);
    d.layouts.push_back(std::move(copy));
    return d.layouts.size() - 1;
}

size_t remove_layout(doc::Doc& d, size_t current) {
    assert(current < d.layouts.size());
    d.layouts.erase(d.layouts.begin() + std::ptrdiff_t(current));
    // Removing the only layout also gives 0, which layout_label then shows as "Full circuit".
    return current == 0 ? 0 : current - 1;
}

void set_takes(doc::Layout& l, uint64_t road, bool ticked) {
    // Erasing first means a repeated tick cannot leave duplicates; it moves the road to the end of
    // the list instead.
    std::erase(l.shortcuts, road);
    if (ticked) l.shortcuts.push_back(road);
}

bool has_error(const std::vector<checks::Issue>& issues) {
    return std::any_of(issues.begin(), issues.end(), [](const checks::Issue& i) { return i.error; });
}

std::string checks_title(const std::vector<checks::Issue>& issues) {
    const auto errors =
        size_t(std::count_if(issues.begin(), issues.end(), [](const auto& i) { return i.error; }));
    const size_t warnings = issues.size() - errors;
    const auto plural = [](size_t n) { return n == 1 ? "" : "s"; };
    // With errors present the warnings are named even at zero: "Checks: 1 error, 0 warnings".
    if (errors > 0)
        return "Checks: " + std::to_string(errors) + " error" + plural(errors) + ", " +
               std::to_string(warnings) + " warning" + plural(warnings);
    if (warnings > 0) return "Checks: " + std::to_string(warnings) + " warning" + plural(warnings);
    return "Checks: all clear";
}

void look_at(render::camera::OrbitCamera& camera, Vec3 at, float max_distance) {
    camera.target = at;
    // This can bring the camera closer but never pushes it away: with a limit of 80, 200 becomes
    // 80 and 30 stays.
    camera.distance = std::min(camera.distance, max_distance);
}

void remove_road_from(doc::Doc& d, size_t index) {
    assert(index < d.roads.size());
    d.roads.erase(d.roads.begin() + std::ptrdiff_t(index));
    for (doc::Layout& l : d.layouts) {
        // Must run before the shift below, or the entry for index + 1 would become index and be
        // erased too. Removing road 1 turns {0, 1, 3} into {0, 2}.
        std::erase(l.shortcuts, uint64_t(index));
        for (uint64_t& s : l.shortcuts)
            if (s > index) --s;
    }
}

doc::Profile pit_lane_profile() {
    doc::Profile p;
    p.kerbs = false;
    p.verge_m = 8.0f;
    p.wall = false;
    const doc::Side side{doc::Verge::Grass, 2.0f, doc::Barrier::None, 3.0f};
    // Once a style is set, own_style returns it and no longer looks at verge_m or wall.
    p.style = doc::Style{side, side, doc::KerbStyle::RedWhite, false, doc::KerbShape::Flat};
    return p;
}

RoadButtons road_buttons(const std::vector<doc::Road>& roads, size_t selected) {
    // Finds the first road of a kind, or end() when there is none.
    const auto kind_at = [&](doc::RoadKind k) {
        return std::find_if(roads.begin(), roads.end(), [k](const doc::Road& r) { return r.kind == k; });
    };
    const bool main = kind_at(doc::RoadKind::Main) != roads.end();
    const auto pit = kind_at(doc::RoadKind::Pit);
    RoadButtons b;
    if (pit != roads.end() && size_t(pit - roads.begin()) == selected) b.remove_pit = selected;
    // A pit lane is offered just while there is a main road and no pit lane yet.
    b.add_pit = pit == roads.end() && main;
    b.add_shortcut = main;
    b.shortcut_row = selected < roads.size() && roads[selected].kind == doc::RoadKind::Shortcut;
    return b;
}

std::string crossing_name(const std::vector<doc::Road>& roads, const bridge::Crossing& c) {
    if (c.road_a == c.road_b) return road_label(roads, size_t(c.road_a)) + " crosses itself";
    return road_label(roads, size_t(c.road_a)) + " × " + road_label(roads, size_t(c.road_b));
}

doc::Style own_style(const doc::Profile& profile) {
    // An explicit style wins; otherwise both sides are built alike from the profile's verge width
    // and wall flag.
    if (profile.style) return *profile.style;
    doc::Style s;
    const doc::Side side{doc::Verge::Grass, profile.verge_m,
                         profile.wall ? doc::Barrier::Concrete : doc::Barrier::None, 3.0f};
    s.left = side;
    s.right = side;
    return s;
}

doc::Style style_in_force(const doc::Road& road, size_t i) {
    // A point's style holds until a later point sets another. With styles on points 0 and 3, point
    // 2 gets the first and point 5 the second; before any styled point the road's own style
    // applies.
    const doc::Style* running = nullptr;
    for (size_t k = 0; k < road.points.size() && k <= i; ++k)
        if (road.points[k].style) running = &*road.points[k].style;
    return running ? *running : own_style(road.profile);
}

doc::KerbShape shown_shape(const doc::Style& s) {
    // Two fields describe one shape: a flat kerb with the raised flag set counts as raised.
    if (s.kerb_shape == doc::KerbShape::Flat && s.kerb_raised) return doc::KerbShape::Raised;
    return s.kerb_shape;
}

void pick_shape(doc::Style& s, doc::KerbShape shape) {
    // Picking the shape already shown leaves both fields as they were.
    if (shape == shown_shape(s)) return;
    s.kerb_shape = shape;
    // Without this, picking Flat on a kerb with the flag set would still show as Raised.
    s.kerb_raised = false;
}

}  // namespace app
