// The select tool: click to select a control point or a prop, drag a
// control point over the ground (one undo step per drag).
#include "app/app.hpp"

namespace app {

void App::select_tool() {
    const Input& in = view.in;
    const size_t primary = size_t(Button::Primary);
    if (in.drag_started[primary] && in.down[primary] && in.press_origin) {
        if (const auto i =
                render::camera::pick_handle(view.point_handles, screen_pt(*in.press_origin), kPointPick)) {
            selected_point = *i;
            selected_prop.reset();
            point_drag = true;
            history.push(doc);  // before anything moves
        }
    }
    if (point_drag && in.drag(Button::Primary) && in.interact && selected_road < doc.roads.size() &&
        selected_point && *selected_point < doc.roads[selected_road].points.size()) {
        // note: the point sits on the sculpted ground; over the sky it stays.
        if (const auto hit = ground_pick(*in.interact)) {
            doc.roads[selected_road].points[*selected_point].pos = *hit;
            rebuild_scene();
        }
    }
    if (!in.clicked) return;
    if (!in.interact) {
        selected_point.reset();
        selected_prop.reset();
        return;
    }
    const auto at = screen_pt(*in.interact);
    if (const auto i = render::camera::pick_handle(view.point_handles, at, kPointPick)) {
        selected_point = *i;
        selected_prop.reset();
        return;
    }
    selected_point.reset();
    selected_prop = render::camera::pick_handle(view.prop_handles, at, kPropPick);
}

}  // namespace app
