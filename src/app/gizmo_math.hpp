#pragma once
// The transform gizmo's geometry in double precision: vectors, quaternions,
// scale-rotation-translation compose and decompose on the renderer's 4 × 4
// matrices, the camera ray under a screen point, projection to the screen,
// and the handle maths (distance to a drawn segment, the closest point of an
// axis to a ray, the angle on a ring, the factor of an axis scale). Pure: no
// GUI, no state.
#include "app/screen.hpp"
#include "render/matrix.hpp"

#include <array>
#include <optional>
#include <span>

namespace gizmo {

struct D3 {
    double x = 0, y = 0, z = 0;
    bool operator==(const D3&) const = default;
};

// A rotation as a quaternion (unit length when it is a rotation).
struct DQuat {
    double x = 0, y = 0, z = 0, w = 1;
    bool operator==(const DQuat&) const = default;
};

// Scale, then rotation, then translation.
struct Trs {
    D3 scale{1, 1, 1};
    DQuat rot{};
    D3 pos{};
    bool operator==(const Trs&) const = default;
};

// Products, inverse, translation and perspective: see render/matrix.hpp.
using M4 = render::Mat4T<double>;

D3 operator+(D3 a, D3 b);
D3 operator-(D3 a, D3 b);
D3 operator*(D3 a, double s);
double dot(D3 a, D3 b);
D3 cross(D3 a, D3 b);
double length(D3 a);
// a / |a|, or zero for a vector of no (or no finite) length.
D3 normalize(D3 a);

// a × b: b applied first.
DQuat operator*(DQuat a, DQuat b);
// The rotation by `angle` radians about the unit `axis` (right-handed).
DQuat axis_angle(D3 axis, double angle);
// `v` turned by the unit quaternion `q`.
D3 rotate(DQuat q, D3 v);
double length(DQuat q);

// The point p (w = 1) through `a`, divided by w; `w_out` receives the w.
D3 transform_point(const M4& a, D3 p, double* w_out = nullptr);

M4 rotation(DQuat q);  // q need not be unit: it is normalised first
M4 scaling(D3 s);
// M4::translate(pos) × rotation(rot) × scaling(scale).
M4 compose(const Trs& t);
// The scale, rotation and translation of an affine matrix with no shear:
// the scales are the lengths of the first three columns (x negated when the
// matrix mirrors), the rotation that of the normalised columns. A column of
// no length gives scale 0 on that axis and keeps the others' rotation.
Trs decompose(const M4& m);

struct Ray {
    D3 origin{};
    D3 dir{};  // unit length
};

// The camera ray through screen point `p` of `rect` for view and projection;
// none when their product cannot be inverted.
std::optional<Ray> screen_ray(const M4& view_proj, app::Pt p, const app::Rect& rect);
// Where `p` shows in `rect`; none when it lies behind the camera.
std::optional<app::Pt> to_screen(const M4& view_proj, D3 p, const app::Rect& rect);
// Metres per screen point at the depth of `p` (so that handles keep one size
// on the screen); none behind the camera.
std::optional<double> metres_per_point(const M4& view_proj, D3 p, const app::Rect& rect);

// Distance from `p` to the segment a-b, points.
double segment_distance(app::Pt p, app::Pt a, app::Pt b);
// Distance from `p` to an open or closed polyline (infinite for no segment).
double polyline_distance(app::Pt p, std::span<const app::Pt> points, bool closed);

// The parameter t of the point origin + t × axis (unit axis) closest to the
// ray; none when the ray runs (nearly) along the axis.
std::optional<double> axis_param(const Ray& ray, D3 origin, D3 axis);
// The angle (radians, about `axis`, from `u` towards axis × u) of the point
// where the ray meets the plane through `origin` normal to the unit `axis`;
// `u` is a unit vector in that plane. None when the ray runs (nearly) in the
// plane or meets it behind its origin.
std::optional<double> ring_angle(const Ray& ray, D3 origin, D3 axis, D3 u);
// The scale factor of an axis handle dragged from parameter t0 to t1 along
// its axis: t1 / t0; none for a start at the centre.
std::optional<double> axis_scale(double t0, double t1);

}  // namespace gizmo
