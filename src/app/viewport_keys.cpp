// The viewport's keys: tools, brush size, framing, focus and deleting.
#include "app/app.hpp"

#include <algorithm>

namespace app {

void App::viewport_keys(const Input& in) {
    // In table order: when several come in one frame, the last tool key wins.
    const bool drive = in.pressed(key::V);
    // A later assignment overwrites an earlier one: P and T in one frame leave Sculpt active.
    if (in.pressed(key::P)) tool = Tool::PlacePoints;
    if (in.pressed(key::S) || in.pressed(key::Escape)) tool = Tool::Select;
    if (in.pressed(key::R) && !ways.empty()) tool = Tool::PickRoads;
    if (in.pressed(key::O)) tool = Tool::PlaceProps;
    if (in.pressed(key::K)) tool = Tool::SketchRoad;
    if (in.pressed(key::F)) frame_roads();
    if (in.pressed(key::T)) tool = Tool::Sculpt;
    if (in.pressed(key::B)) tool = Tool::PaintGround;
    if (in.pressed(key::J)) tool = Tool::PaintTrees;
    if (in.pressed(key::LeftBracket)) brush.radius = brush_smaller(brush.radius);
    if (in.pressed(key::RightBracket)) brush.radius = brush_larger(brush.radius);
    if (drive) start_drive();
    if (in.pressed(key::G) && in.hover)
        if (const auto hit = ground_pick(*in.hover)) {
            camera.target = *hit;
            // Focusing can only bring the camera closer: a distance of 300 becomes 120, while 40
            // stays 40.
            camera.distance = std::min(camera.distance, 120.0f);
        }
    if (in.pressed(key::Delete) || in.pressed(key::Backspace)) {
        // A selected prop goes first, so one press deletes at most one item and a point selected
        // as well stays.
        if (selected_prop)
            delete_prop();
        else if (selected_point)
            delete_point();
    }
}

void App::delete_prop() {
    if (!selected_prop) return;
    const size_t i = *selected_prop;
    // Cleared before the range check, so a stale index is dropped even when nothing gets deleted.
    selected_prop.reset();
    if (i >= doc.props.size()) return;
    // Pushed before the erase, while the document still holds the prop; a stale index has returned
    // by now and adds no history entry.
    history.push(doc);
    doc.props.erase(doc.props.begin() + std::ptrdiff_t(i));
    export_error.reset();
    rebuild_scene();
}

void App::delete_point() {
    if (!selected_point) return;
    const size_t i = *selected_point;
    selected_point.reset();
    // Both indices are checked, the road first, because the second test indexes `doc.roads` with
    // it.
    if (selected_road >= doc.roads.size() || i >= doc.roads[selected_road].points.size()) return;
    history.push(doc);
    auto& pts = doc.roads[selected_road].points;
    pts.erase(pts.begin() + std::ptrdiff_t(i));  // the road stays, even with no point left
    export_error.reset();
    rebuild_scene();
}

}  // namespace app
