// The viewport camera: pointer gestures, keeping the eye above the ground,
// framing the roads and the ground pick every tool uses.
#include "app/app.hpp"
#include "app/view.hpp"

#include <cmath>
#include <limits>

namespace app {

std::optional<Vec3> ground_pick(const Camera& cam, const terrain::Heightfield& ground, Rect rect, Pt p) {
    const float aspect = render::camera::aspect(rect.width(), rect.height());
    const float x = (p.x - rect.min.x) / rect.width() * 2 - 1;
    const float y = 1 - (p.y - rect.min.y) / rect.height() * 2;
    const render::camera::Ray ray = cam.ray(x, y, aspect);
    return ground.raycast(ray.origin, ray.dir);
}

void camera_gestures(Camera& cam, const Input& in) {
    const bool pan = in.drag(Button::Middle) || (in.drag(Button::Secondary) && in.shift);
    if (pan) {
        // Metres per point at the target, so the ground follows the pointer.
        const float k = 2 * cam.distance * std::tan(num::kPi / 6) / std::max(in.rect.height(), 1.0f);
        const float c = std::cos(cam.yaw), s = std::sin(cam.yaw);
        cam.target.x -= (c * in.dx + s * in.dy) * k;
        cam.target.z += (s * in.dx - c * in.dy) * k;
    } else if (in.drag(Button::Secondary)) {
        cam.yaw -= 0.005f * in.dx;
        cam.pitch = num::clamp(cam.pitch + 0.005f * in.dy, kMinPitch, kMaxPitch);
    }
    if (in.hover && in.scroll_y != 0)
        cam.distance = num::clamp(cam.distance * std::exp(-0.002f * in.scroll_y), kMinDistance, kMaxDistance);
}

void settle_camera(Camera& cam, const terrain::Heightfield& ground) {
    cam.target.y = ground.height_at(cam.target.x, cam.target.z);
    // note: at most (1.55 - 0.05) / 0.02 = 75 steps; a NaN pitch never enters.
    while (cam.pitch < kMaxPitch) {
        const Vec3 eye = cam.eye();
        if (eye.y >= ground.height_at(eye.x, eye.z) + kEyeClearance) break;
        cam.pitch = std::min(cam.pitch + 0.02f, kMaxPitch);
    }
}

std::optional<float> profile_hover(std::span<const road::Sample> samples, Vec3 hit) {
    const road::Sample* best = nullptr;
    float best_d = 0;
    for (const road::Sample& s : samples) {
        const float d = num::distance(s.pos, hit);
        if (!best || d < best_d) {
            best = &s;
            best_d = d;
        }
    }
    if (!best) return std::nullopt;
    if (!(num::distance(num::xz(best->pos), num::xz(hit)) < best->width / 2 + 20)) return std::nullopt;
    return best->s;
}

bool frame_points(Camera& cam, std::span<const doc::Road> roads) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    Vec3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
    bool any = false;
    for (const doc::Road& r : roads)
        for (const doc::CtrlPt& p : r.points) {
            any = true;
            lo = {std::min(lo.x, p.pos.x), std::min(lo.y, p.pos.y), std::min(lo.z, p.pos.z)};
            hi = {std::max(hi.x, p.pos.x), std::max(hi.y, p.pos.y), std::max(hi.z, p.pos.z)};
        }
    if (!any) return false;
    cam.target = (lo + hi) * 0.5f;
    const float d = 0.9f * num::distance(lo, hi);
    cam.distance = d > 60 ? d : 60.0f;
    return true;
}

// ---------------------------------------------------------------- the application's camera

void App::camera_input(const Input& in) {
    camera_gestures(camera, in);
}

std::optional<Vec3> App::ground_pick(Pt p) const {
    if (!view.ready || !sculpted) return std::nullopt;
    return app::ground_pick(camera, *sculpted, view.in.rect, p);
}

void App::frame_roads() {
    frame_points(camera, doc.roads);
}

}  // namespace app
