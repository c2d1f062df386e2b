// Orbit camera matrices, rays, projection and handle picking.
#include "render/camera.hpp"

#include <cmath>
#include <limits>

namespace render::camera {

namespace {

// Unit direction from the target to the eye.
Vec3 eye_dir(float yaw, float pitch) {
    const float cp = std::cos(pitch);
    return {std::sin(yaw) * cp, std::sin(pitch), std::cos(yaw) * cp};
}

}  // namespace

Vec3 OrbitCamera::eye() const {
    return target + eye_dir(yaw, pitch) * distance;
}

float OrbitCamera::near_m() const {
    return num::clamp(0.01f * distance, 0.1f, 50.0f);
}

Mat4 OrbitCamera::view() const {
    const Vec3 e = eye();
    const Vec3 up{0, 1, 0};
    Vec3 f = num::normalize_or_zero(target - e);
    // note: the eye on the target (distance 0, or lost in rounding) has no
    // direction of its own; the angles still give one.
    if (f == Vec3{}) f = -eye_dir(yaw, pitch);
    Vec3 s = num::normalize_or_zero(num::cross(f, up));
    // note: looking straight up or down leaves the side axis to the yaw: the
    // one it tends to as the pitch approaches the vertical from below.
    if (s == Vec3{}) s = {std::cos(yaw), 0, -std::sin(yaw)};
    const Vec3 u = num::cross(s, f);
    return Mat4::columns({s.x, u.x, -f.x, 0}, {s.y, u.y, -f.y, 0}, {s.z, u.z, -f.z, 0},
                         {-num::dot(s, e), -num::dot(u, e), num::dot(f, e), 1});
}

Mat4 OrbitCamera::view_proj(float aspect) const {
    return view_proj(aspect, near_m());
}

Mat4 OrbitCamera::view_proj(float aspect, float near) const {
    return perspective(kFocal, aspect, near, kFar) * view();
}

Ray OrbitCamera::ray(float x, float y, float aspect) const {
    const Vec3 e = eye();
    const Mat4 v = view();
    const Vec3 forward{-v.at(0, 2), -v.at(1, 2), -v.at(2, 2)};
    const std::optional<Mat4> inv = inverse(view_proj(aspect));
    if (!inv) return {e, forward};
    const Vec4 p = *inv * Vec4{x, y, 1, 1};
    const Vec3 d = num::normalize_or_zero(Vec3{p.x / p.w, p.y / p.w, p.z / p.w} - e);
    return {e, d == Vec3{} ? forward : d};
}

ScreenPt to_screen_or_far(const Mat4& view_proj, Vec3 p, const Rect& rect) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    return to_screen(view_proj, p, rect).value_or(ScreenPt{kInf, kInf});
}

ScreenPt to_ndc(ScreenPt p, const Rect& rect) {
    return {(p.x - rect.min.x) / rect.width() * 2 - 1, 1 - (p.y - rect.min.y) / rect.height() * 2};
}

std::optional<size_t> pick_handle(std::span<const ScreenPt> points, ScreenPt pointer, float radius) {
    std::optional<size_t> best;
    float best_d = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const ScreenPt q = points[i];
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
        const float dx = q.x - pointer.x, dy = q.y - pointer.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (!(d <= radius)) continue;
        if (!best || num::nearer(d, best_d)) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

}  // namespace render::camera
