// The selected prop's transform gizmo in the viewport and its write-back.
#include "app/app.hpp"

#include "render/camera.hpp"

#include <cmath>

namespace app {
namespace {

gizmo::M4 to_double(const render::Mat4& m) {
    gizmo::M4 r;
    for (size_t i = 0; i < 16; ++i) r.m[i] = m.m[i];
    return r;
}

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

bool App::gizmo_busy() const {
    return selected_prop && *selected_prop < doc.props.size() && (gizmo::has_focus(gizmo) || gizmo_drag);
}

void App::prop_gizmo(const Input& in, Painter& painter) {
    const bool down = in.down[size_t(Button::Primary)];
    if (!down) gizmo_drag = false;
    if (!selected_prop || *selected_prop >= doc.props.size()) {
        gizmo = gizmo::State{};
        gizmo.was_down = down;
        return;
    }
    const render::camera::OrbitCamera cam{camera.target, camera.yaw, camera.pitch, camera.distance};
    gizmo::Config c;
    c.view = to_double(cam.view());
    c.proj = render::perspective(1 / std::tan(M_PI / 3 / 2),
                                 double(render::camera::aspect(in.rect.width(), in.rect.height())),
                                 double(cam.near_m()), double(render::camera::kFar));
    c.rect = in.rect;
    const doc::Prop& p = doc.props[*selected_prop];
    const gizmo::Trs t{
        {p.scale.x, p.scale.y, p.scale.z}, {p.rot.x, p.rot.y, p.rot.z, p.rot.w}, {p.pos.x, p.pos.y, p.pos.z}};
    if (const std::optional<gizmo::Trs> moved = gizmo::manipulate(gizmo, c, in, painter, t))
        gizmo_write(*moved);
}

void App::gizmo_write(const gizmo::Trs& t) {
    if (!selected_prop || *selected_prop >= doc.props.size()) return;
    if (!gizmo_drag) {
        history.push(doc);
        gizmo_drag = true;
        export_error.reset();
    }
    doc::Prop& p = doc.props[*selected_prop];
    // note: a rotation of no length or not finite keeps the old one; a
    // translation or scale that is not finite (also after narrowing to
    // float) is ignored, so a prop never leaves the world.
    const double l = gizmo::length(t.rot);
    if (std::isfinite(l) && l > 0) {
        const Quat q{float(t.rot.x / l), float(t.rot.y / l), float(t.rot.z / l), float(t.rot.w / l)};
        if (std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w)) p.rot = q;
    }
    const Vec3 pos{float(t.pos.x), float(t.pos.y), float(t.pos.z)};
    if (finite(pos)) p.pos = pos;
    const Vec3 s{float(t.scale.x), float(t.scale.y), float(t.scale.z)};
    if (finite(s)) {
        // A scale at zero or below would collapse or mirror the prop.
        auto floor = [](float v) { return v > 0.01f ? v : 0.01f; };
        p.scale = {floor(s.x), floor(s.y), floor(s.z)};
    }
    rebuild_scene();
}

}  // namespace app
