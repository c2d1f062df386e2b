#pragma once
// The editor's orbit camera: a point looked at, two angles and a distance;
// its view and projection matrices, pointer rays, screen projection and the
// nearest-handle pick that the viewport tools and overlays share.
#include "num.hpp"
#include "render/matrix.hpp"

#include <optional>
#include <span>

namespace render::camera {

constexpr float kFocal = 1.7320508f;  // cot 30°: a vertical field of view of 60 degrees
constexpr float kFar = 20000;         // metres

// A unit-length ray.
struct Ray {
    Vec3 origin{};
    Vec3 dir{};
};

struct OrbitCamera {
    Vec3 target{};         // metres, the point looked at
    float yaw = 0.8f;      // radians about +y; 0 puts the eye on the target's +z side
    float pitch = 0.6f;    // radians of the eye above the target's horizontal plane
    float distance = 300;  // metres from the target to the eye
    bool operator==(const OrbitCamera&) const = default;

    // target + distance * (sin yaw cos pitch, sin pitch, cos yaw cos pitch).
    Vec3 eye() const;
    // clamp(0.01 * distance, 0.1, 50) metres.
    float near_m() const;
    // Right-handed look-at from the eye to the target with up +y. Always
    // finite for finite fields: when the eye meets the target the angles give
    // the direction, and when it looks straight along up the yaw gives the
    // side axis.
    Mat4 view() const;
    // Perspective with depth 0 at the near plane and 1 at kFar, times view().
    // `aspect` is width over height (see aspect()).
    Mat4 view_proj(float aspect) const;
    // The same with the near plane `near` metres ahead of the eye.
    Mat4 view_proj(float aspect, float near) const;
    // From the eye through normalised device coordinates (x, y) to the far
    // plane; a singular matrix gives the view direction.
    Ray ray(float x, float y, float aspect) const;
};

// Width over height, the height counting as at least 1.
inline float aspect(float width, float height) {
    return width / (height > 1 ? height : 1.0f);
}

// GUI points, y down.
struct ScreenPt {
    float x = 0, y = 0;
    bool operator==(const ScreenPt&) const = default;
};

// A screen rectangle from its top-left to its bottom-right corner.
struct Rect {
    ScreenPt min{}, max{};
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
};

// Where `p` shows in the rectangle; none when it lies behind the camera
// (clip w at most 1e-6).
// note: inline, as the overlays put tens of thousands of points on the
// screen a frame; the products are summed in the order of Mat4 × Vec4.
inline std::optional<ScreenPt> to_screen(const Mat4& view_proj, Vec3 p, const Rect& rect) {
    auto row = [&](int r) {
        return view_proj.at(0, r) * p.x + view_proj.at(1, r) * p.y + view_proj.at(2, r) * p.z +
               view_proj.at(3, r) * 1.0f;
    };
    const float w = row(3);
    if (!(w > 1e-6f)) return std::nullopt;
    const float nx = row(0) / w, ny = row(1) / w;
    return ScreenPt{rect.min.x + (nx + 1) / 2 * rect.width(), rect.min.y + (1 - ny) / 2 * rect.height()};
}

// As to_screen, with (+inf, +inf) for a point behind the camera, so that a
// list of handles keeps its indices and no pick reaches the hidden ones.
ScreenPt to_screen_or_far(const Mat4& view_proj, Vec3 p, const Rect& rect);

// Normalised device coordinates of a screen position (y up).
ScreenPt to_ndc(ScreenPt p, const Rect& rect);

// The index of the point nearest the pointer among those at most `radius`
// away (the first of equally near ones); none when no point is that near.
// Points that are not finite are never picked.
std::optional<size_t> pick_handle(std::span<const ScreenPt> points, ScreenPt pointer, float radius);

}  // namespace render::camera
