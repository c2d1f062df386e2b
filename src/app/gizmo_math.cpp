// Double-precision geometry of the transform gizmo.
#include "app/gizmo_math.hpp"

#include <cmath>
#include <limits>

namespace gizmo {

D3 operator+(D3 a, D3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
D3 operator-(D3 a, D3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
D3 operator*(D3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double dot(D3 a, D3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
D3 cross(D3 a, D3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(D3 a) {
    return std::sqrt(dot(a, a));
}
D3 normalize(D3 a) {
    const double l = length(a);
    // Written as !(l > 0) so that NaN fails too. The zero vector returned here is the sign of "no
    // direction" that callers compare with D3{}.
    if (!(l > 0) || !std::isfinite(l)) return {};
    return a * (1 / l);
}

// The Hamilton product: the result turns by `b` first, then by `a`.
DQuat operator*(DQuat a, DQuat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// `axis` must have unit length for the result to be a unit quaternion.
DQuat axis_angle(D3 axis, double angle) {
    const double s = std::sin(angle / 2);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)};
}

// The product q v q* written as two cross products. It holds for unit quaternions only; unlike
// rotation(), nothing is normalized here.
D3 rotate(DQuat q, D3 v) {
    const D3 u{q.x, q.y, q.z};
    const D3 t = cross(u, v) * 2;
    return v + t * q.w + cross(u, t);
}

double length(DQuat q) {
    return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
}

D3 transform_point(const M4& a, D3 p, double* w_out) {
    const render::Vec4T<double> v = a * render::Vec4T<double>{p.x, p.y, p.z, 1};
    // The division below is unchecked and gives infinities or NaN for w = 0, so callers that
    // project a point read w here and reject it themselves.
    if (w_out) *w_out = v.w;
    return {v.x / v.w, v.y / v.w, v.z / v.w};
}

M4 rotation(DQuat q) {
    const double l = length(q);
    // A quaternion that can't be normalized is used as it is; all zeros then gives the identity's
    // 3x3 part.
    if (l > 0 && std::isfinite(l)) q = {q.x / l, q.y / l, q.z / l, q.w / l};
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    M4 r;
    // at() takes the column first: at(0, 1) is the y component of the rotated x axis. decompose
    // reads its axes the same way.
    r.at(0, 0) = 1 - 2 * (y * y + z * z);
    r.at(0, 1) = 2 * (x * y + z * w);
    r.at(0, 2) = 2 * (x * z - y * w);
    r.at(1, 0) = 2 * (x * y - z * w);
    r.at(1, 1) = 1 - 2 * (x * x + z * z);
    r.at(1, 2) = 2 * (y * z + x * w);
    r.at(2, 0) = 2 * (x * z + y * w);
    r.at(2, 1) = 2 * (y * z - x * w);
    r.at(2, 2) = 1 - 2 * (x * x + y * y);
    return r;
}

M4 scaling(D3 s) {
    M4 r;
    r.at(0, 0) = s.x;
    r.at(1, 1) = s.y;
    r.at(2, 2) = s.z;
    return r;
}

M4 compose(const Trs& t) {
    // Scale acts first, on the prop's own axes, then rotation, then translation. decompose takes
    // the matrix apart on this assumption.
    return M4::translate(t.pos) * rotation(t.rot) * scaling(t.scale);
}

namespace {

// The quaternion of an orthonormal rotation matrix (Shepperd's method: the
// largest diagonal term chooses the stable formula).
DQuat from_matrix(const D3 c[3]) {
    const double m00 = c[0].x, m11 = c[1].y, m22 = c[2].z;
    const double tr = m00 + m11 + m22;
    DQuat q;
    if (tr > 0) {
        // Here tr + 1 equals 4w², so `s` is 4w and s / 4 gives w back; the other branches do the
        // same with x, y or z. The identity has tr = 3, s = 4, w = 1. A half turn about x has tr =
        // -1 and would divide by zero here, so it takes the next branch, with x = 1.
        const double s = std::sqrt(tr + 1) * 2;
        q = {(c[1].z - c[2].y) / s, (c[2].x - c[0].z) / s, (c[0].y - c[1].x) / s, s / 4};
    } else if (m00 > m11 && m00 > m22) {
        const double s = std::sqrt(1 + m00 - m11 - m22) * 2;
        q = {s / 4, (c[1].x + c[0].y) / s, (c[2].x + c[0].z) / s, (c[1].z - c[2].y) / s};
    } else if (m11 > m22) {
        const double s = std::sqrt(1 + m11 - m00 - m22) * 2;
        q = {(c[1].x + c[0].y) / s, s / 4, (c[2].y + c[1].z) / s, (c[2].x - c[0].z) / s};
    } else {
        const double s = std::sqrt(1 + m22 - m00 - m11) * 2;
        q = {(c[2].x + c[0].z) / s, (c[2].y + c[1].z) / s, s / 4, (c[0].y - c[1].x) / s};
    }
    // note: one sign for the same rotation, so a round trip gives back w >= 0.
    if (q.w < 0) q = {-q.x, -q.y, -q.z, -q.w};
    return q;
}

}  // namespace

// Expects a matrix without shear, as dragged() builds them: rotations and moves go on the left of
// compose(), scaling on the right.
Trs decompose(const M4& m) {
    Trs t;
    t.pos = {m.at(3, 0), m.at(3, 1), m.at(3, 2)};
    D3 c[3];
    for (int i = 0; i < 3; ++i) c[i] = {m.at(i, 0), m.at(i, 1), m.at(i, 2)};
    double s[3] = {length(c[0]), length(c[1]), length(c[2])};
    const double det = dot(c[0], cross(c[1], c[2]));
    // Lengths lose the sign, so a mirrored matrix carries it on x whichever axis was flipped.
    // Scale (1, -1, 1) comes back as (-1, 1, 1) with a half turn about z, which composes to the
    // same matrix.
    if (det < 0) s[0] = -s[0];
    D3 n[3];
    for (int i = 0; i < 3; ++i) n[i] = s[i] != 0 ? c[i] * (1 / s[i]) : D3{};
    // note: a collapsed axis takes its direction from the other two, so the
    // rotation stays a rotation.
    if (n[0] == D3{}) n[0] = normalize(cross(n[1], n[2]));
    if (n[1] == D3{}) n[1] = normalize(cross(n[2], n[0]));
    if (n[2] == D3{}) n[2] = normalize(cross(n[0], n[1]));
    t.scale = {s[0], s[1], s[2]};
    // Reached when two or more axes collapsed and the cross products had nothing to work with;
    // position and scale are still returned.
    if (n[0] == D3{} || n[1] == D3{} || n[2] == D3{}) return t;  // rotation unknown: identity
    t.rot = from_matrix(n);
    return t;
}

std::optional<Ray> screen_ray(const M4& view_proj, app::Pt p, const app::Rect& rect) {
    const std::optional<M4> inv = inverse(view_proj);
    if (!inv || !(rect.width() > 0) || !(rect.height() > 0)) return std::nullopt;
    // Maps the rectangle to -1..1 with y pointing up: in an 800 by 600 rectangle at the origin,
    // (600, 150) becomes (0.5, 0.5).
    const double x = (p.x - rect.min.x) / double(rect.width()) * 2 - 1;
    const double y = 1 - (p.y - rect.min.y) / double(rect.height()) * 2;
    // The pixel is taken back to the world at depths 0 and 1; the ray starts at the first and
    // points to the second.
    const D3 a = transform_point(*inv, {x, y, 0});
    const D3 b = transform_point(*inv, {x, y, 1});
    const D3 d = normalize(b - a);
    if (d == D3{} || !std::isfinite(a.x + a.y + a.z)) return std::nullopt;
    return Ray{a, d};
}

std::optional<app::Pt> to_screen(const M4& view_proj, D3 p, const app::Rect& rect) {
    double w = 0;
    const D3 n = transform_point(view_proj, p, &w);
    // Rejects points at or behind the camera, where the division would mirror them onto the
    // screen. Points beyond the rectangle's edges are kept.
    if (!(w > 1e-9) || !std::isfinite(n.x + n.y)) return std::nullopt;
    return app::Pt{float(rect.min.x + (n.x + 1) / 2 * rect.width()),
                   float(rect.min.y + (1 - n.y) / 2 * rect.height())};
}

std::optional<double> metres_per_point(const M4& view_proj, D3 p, const app::Rect& rect) {
    double w = 0;
    transform_point(view_proj, p, &w);
    // The projection's vertical scale is the length of row 1 of the matrix's
    // rotation part (the view keeps lengths).
    const double fy =
        std::sqrt(view_proj.at(0, 1) * view_proj.at(0, 1) + view_proj.at(1, 1) * view_proj.at(1, 1) +
                  view_proj.at(2, 1) * view_proj.at(2, 1));
    if (!(w > 1e-9) || !(fy > 0) || !(rect.height() > 0)) return std::nullopt;
    // The height of 2 in projected units spans the rectangle, and one metre at depth w covers fy /
    // w of it. With fy = 2, w = 10 and a height of 1000 points this is 20 / 2000 = 0.01 metres.
    return 2 * w / (fy * rect.height());
}

double segment_distance(app::Pt p, app::Pt a, app::Pt b) {
    const double abx = b.x - a.x, aby = b.y - a.y;
    const double l2 = abx * abx + aby * aby;
    double t = l2 > 0 ? ((p.x - a.x) * abx + (p.y - a.y) * aby) / l2 : 0;
    // Clamping keeps the nearest point on the segment: from (0, 0) to (10, 0), the point (13, 4)
    // has t = 1.3, cut to 1, and distance 5. A segment of no length uses t = 0, its start.
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return std::hypot(p.x - (a.x + t * abx), p.y - (a.y + t * aby));
}

double polyline_distance(app::Pt p, std::span<const app::Pt> points, bool closed) {
    double best = std::numeric_limits<double>::infinity();
    // Infinity loses every comparison in pick, so a line too short to exist can't be hit.
    if (points.size() < 2) return best;
    for (size_t i = 0; i + 1 < points.size(); ++i)
        best = std::min(best, segment_distance(p, points[i], points[i + 1]));
    if (closed) best = std::min(best, segment_distance(p, points.back(), points.front()));
    return best;
}

std::optional<double> axis_param(const Ray& ray, D3 origin, D3 axis) {
    const D3 w = origin - ray.origin;
    const double b = dot(axis, ray.dir);
    // With both directions of unit length this is the squared sine of the angle between them. Near
    // zero they are parallel and no point of the axis is nearest.
    const double denom = 1 - b * b;
    if (!(denom > 1e-9)) return std::nullopt;
    // The point of the axis nearest to the ray, as a signed distance from `origin`. For the x axis
    // at the world origin, a ray from (3, 0, 5) along -z gives 3.
    const double t = (b * dot(ray.dir, w) - dot(axis, w)) / denom;
    if (!std::isfinite(t)) return std::nullopt;
    return t;
}

std::optional<double> ring_angle(const Ray& ray, D3 origin, D3 axis, D3 u) {
    const double dn = dot(ray.dir, axis);
    // The ray runs almost within the ring's plane, where a tiny pointer move would throw the hit
    // point far off.
    if (!(std::abs(dn) > 1e-6)) return std::nullopt;
    const double s = dot(origin - ray.origin, axis) / dn;
    // The plane must be hit in front of the ray's start.
    if (!(s > 0) || !std::isfinite(s)) return std::nullopt;
    const D3 h = ray.origin + ray.dir * s - origin;
    const D3 v = cross(axis, u);
    // The distance from the centre doesn't matter, just the direction. The angle jumps by a full
    // turn at ±pi, which is harmless to dragged(): differences a full turn apart describe the same
    // rotation.
    return std::atan2(dot(h, v), dot(h, u));
}

std::optional<double> axis_scale(double t0, double t1) {
    // A grab at the centre has no length to compare with. Otherwise 2 to 3 gives 1.5, and a value
    // past the centre turns negative and mirrors the axis.
    if (!(std::abs(t0) > 1e-9)) return std::nullopt;
    return t1 / t0;
}

}  // namespace gizmo
