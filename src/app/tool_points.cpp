// The place-points tool: a click on the ground extends the selected road; a
// click on the first point of an open main road closes it.
#include "app/app.hpp"

namespace app {
namespace {

doc::CtrlPt new_point(const doc::Road& r, Vec3 pos) {
    doc::CtrlPt p;
    p.pos = pos;
    p.width = r.kind == doc::RoadKind::Pit ? 8.0f : 12.0f;
    p.bank_deg = 0;
    return p;
}

}  // namespace

void App::place_points_tool() {
    const Input& in = view.in;
    if (!in.clicked || !in.interact) return;
    if (const auto i = render::camera::pick_handle(view.point_handles, screen_pt(*in.interact), kPointPick)) {
        // A click on an existing point never adds one on top of it.
        if (selected_road >= doc.roads.size()) return;
        const doc::Road& r = doc.roads[selected_road];
        if (r.kind == doc::RoadKind::Main && !r.closed && r.points.size() >= 3 && *i == 0)
            edit([road = selected_road](doc::Doc& d) { d.roads[road].closed = true; });
        return;
    }
    if (const auto hit = ground_pick(*in.interact)) place_point(*hit);
}

void App::place_point(Vec3 hit) {
    if (!doc.roads.empty() && selected_road >= doc.roads.size()) return;
    history.push(doc);
    if (doc.roads.empty()) doc.roads.push_back(doc::Road{});  // main, open, default profile
    doc::Road& r = doc.roads[selected_road];
    r.points.push_back(new_point(r, hit));
    export_error.reset();
    rebuild_scene();
}

void App::apply_stroke(const road::StrokeFit& fit) {
    if (!doc.roads.empty() && selected_road >= doc.roads.size()) return;
    history.push(doc);
    if (doc.roads.empty()) doc.roads.push_back(doc::Road{});
    doc::Road& r = doc.roads[selected_road];
    r.points.clear();
    for (const Vec3& p : fit.positions) r.points.push_back(new_point(r, p));
    const bool main = r.kind == doc::RoadKind::Main;
    r.closed = fit.closed && main;
    // A main loop closes back onto its first point instead of repeating it.
    if (fit.closed && main && !r.points.empty()) r.points.pop_back();
    export_error.reset();
    rebuild_scene();
    selected_point.reset();
}

}  // namespace app
