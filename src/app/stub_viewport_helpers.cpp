// Stand-ins for two viewport helpers that the scenery tools and tabs call:
// the ground pick and deleting a prop. The viewport's own code brings the
// same two methods; when it lands this file goes.
#include "app/app.hpp"

#include "render/camera.hpp"

namespace app {

std::optional<Vec3> App::ground_pick(Pt p, const Rect& rect) {
    if (!terrain_ready() || !sculpted || !(rect.width() > 0) || !(rect.height() > 0)) return std::nullopt;
    const render::camera::OrbitCamera cam{camera.target, camera.yaw, camera.pitch, camera.distance};
    const float x = (p.x - rect.min.x) / rect.width() * 2 - 1;
    const float y = 1 - (p.y - rect.min.y) / rect.height() * 2;
    const render::camera::Ray ray = cam.ray(x, y, render::camera::aspect(rect.width(), rect.height()));
    return sculpted->raycast(ray.origin, ray.dir);
}

void App::delete_prop(size_t index) {
    selected_prop.reset();
    if (index >= doc.props.size()) return;
    history.push(doc);
    doc.props.erase(doc.props.begin() + std::ptrdiff_t(index));
    export_error.reset();
    rebuild_scene();
}

}  // namespace app
