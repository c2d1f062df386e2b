#pragma once
// Shared numeric vocabulary: 32-bit vectors, smoothstep, rounding, saturating
// float-to-integer conversion, non-negative remainders, the polynomial arc
// cosine and the first-of-equals nearest rule. Every module uses these; none
// writes its own.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

// A point or direction in the ground plane: x east, z south.
struct Vec2 {
    float x = 0, z = 0;
    bool operator==(const Vec2&) const = default;
};

// A point or direction in space: x east, y up, z south.
struct Vec3 {
    float x = 0, y = 0, z = 0;
    bool operator==(const Vec3&) const = default;
};

// A rotation as a unit quaternion; the default is the identity.
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
    bool operator==(const Quat&) const = default;
};

// A 3 × 3 matrix, m[row][column]; the default is the identity.
struct Mat3 {
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool operator==(const Mat3&) const = default;
};

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.z + b.z}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.z - b.z}; }
inline Vec2 operator-(Vec2 a) { return {-a.x, -a.z}; }
inline Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.z * s}; }
inline Vec2 operator*(float s, Vec2 a) { return {s * a.x, s * a.z}; }
inline Vec2 operator/(Vec2 a, float s) { return {a.x / s, a.z / s}; }

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline Vec3& operator+=(Vec3& a, Vec3 b) { return a = a + b; }
inline Vec3& operator-=(Vec3& a, Vec3 b) { return a = a - b; }

namespace num {

constexpr float kPi = 3.14159265358979323846f;

inline float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.z * b.z; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - b.x * a.y};
}
inline float length(Vec2 a) { return std::sqrt(dot(a, a)); }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline float distance(Vec3 a, Vec3 b) { return length(a - b); }
inline float distance(Vec2 a, Vec2 b) { return length(a - b); }

// Unit vector in the direction of `a`, as a * (1 / |a|); a zero, infinite or
// NaN length gives the zero vector.
inline Vec3 normalize_or_zero(Vec3 a) {
    float r = 1.0f / length(a);
    return (std::isfinite(r) && r > 0) ? a * r : Vec3{};
}
inline Vec2 normalize_or_zero(Vec2 a) {
    float r = 1.0f / length(a);
    return (std::isfinite(r) && r > 0) ? a * r : Vec2{};
}

// Rotates `v` about the unit `axis` by `angle` radians (right-handed), as the
// unit quaternion (axis * sin(a/2), cos(a/2)) applied to v.
inline Vec3 rotate(Vec3 v, Vec3 axis, float angle) {
    const float half = angle * 0.5f;
    const Vec3 b = axis * std::sin(half);
    const float w = std::cos(half);
    const float b2 = dot(b, b);
    return v * (w * w - b2) + b * (dot(v, b) * 2.0f) + cross(b, v) * (w * 2.0f);
}

inline Vec3 lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }
inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// The ground-plane part of a point: (x, z).
inline Vec2 xz(Vec3 a) { return {a.x, a.z}; }

// Smoothstep x * x * (3 - 2x); callers clamp x to 0..1 where they need it.
inline float ss(float x) { return x * x * (3.0f - 2.0f * x); }

// min(max(x, lo), hi): never undefined, even when lo > hi (then hi wins);
// a NaN x stays NaN.
// Use instead of std::clamp wherever the bounds come from data.
template <class T>
inline T clamp(T x, T lo, T hi) {
    T y = x < lo ? lo : x;
    return hi < y ? hi : y;
}

// Truncates a float toward zero into the integer type I, saturating at I's
// bounds; NaN gives 0. The one place where a float becomes an integer.
template <class I, class F>
inline I sat(F v) {
    static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>);
    if (std::isnan(v)) return 0;
    // hi = 2^digits = I's maximum + 1, exactly representable in F.
    const F hi = std::ldexp(F(1), std::numeric_limits<I>::digits);
    if (v >= hi) return std::numeric_limits<I>::max();
    if constexpr (std::is_signed_v<I>) {
        if (v <= -hi) return std::numeric_limits<I>::min();
    } else {
        if (!(v > F(0))) return 0;
    }
    return static_cast<I>(v);
}

// Rounds to the nearest integer, halves away from zero (stays a float).
inline float round(float v) { return std::round(v); }
inline double round(double v) { return std::round(v); }

// The nearest integer (halves away from zero) as I, saturating; NaN gives 0.
template <class I, class F>
inline I nint(F v) {
    return sat<I>(std::round(v));
}

// floor as a saturating integer (NaN gives 0).
// note: std::floor is a library call where the processor lacks a rounding
// instruction (x86-64 before SSE4.1), and cells are keyed by floors of
// millions of coordinates; inside a signed I's range the truncation, one
// lower where it lies above v, is the same floor.
template <class I, class F>
inline I floor_to(F v) {
    if constexpr (std::is_signed_v<I>) {
        const F hi = std::ldexp(F(1), std::numeric_limits<I>::digits);
        if (v > -hi && v < hi) {
            const I t = static_cast<I>(v);
            return F(t) > v ? I(t - 1) : t;
        }
    }
    return sat<I>(std::floor(v));
}

// ceil as a saturating integer (NaN gives 0).
template <class I, class F>
inline I ceil_to(F v) {
    return sat<I>(std::ceil(v));
}

// Euclidean remainder: a mod n in 0 .. n-1 for n > 0. Requires n > 0.
// note: most callers step a little past an end of a loop of samples, which
// needs no division.
template <class I>
inline I rem_euclid(I a, I n) {
    static_assert(std::is_integral_v<I>);
    if (a < n) {
        if constexpr (std::is_signed_v<I>) {
            if (a >= 0) return a;
            if (a >= -n) return a + n;
        } else {
            return a;
        }
    } else if (a - n < n) {
        return a - n;
    }
    I r = a % n;
    if constexpr (std::is_signed_v<I>) {
        if (r < 0) r += n;
    }
    return r;
}

// Float remainder that is never negative for a positive divisor:
// r = fmod(a, b), plus |b| when r < 0 (which may round up to |b|).
inline float rem_euclid(float a, float b) {
    float r = std::fmod(a, b);
    return r < 0 ? r + std::fabs(b) : r;
}

// Arc cosine by the polynomial of Abramowitz and Stegun 4.4.46 in 32-bit
// floats; inputs outside -1..1 act as the nearest end.
inline float acos_as(float x) {
    float a = std::fabs(x);
    float a2 = a * a, a3 = a2 * a, a4 = a3 * a, a5 = a4 * a, a6 = a5 * a, a7 = a6 * a;
    float poly = 1.5707963f - 0.2145988f * a + 0.08897899f * a2 - 0.050174303f * a3 + 0.03089188f * a4 -
                 0.017088126f * a5 + 0.00667009f * a6 - 0.0012624911f * a7;
    float q = std::sqrt(std::fmax(0.0f, 1.0f - a)) * poly;
    return x >= 0 ? q : 3.1415927f - q;
}

// The total order of IEEE 754 floats: -NaN < -inf < ... < -0 < +0 < ... < inf < +NaN.
inline bool total_less(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    ia ^= int32_t(uint32_t(ia >> 31) >> 1);
    ib ^= int32_t(uint32_t(ib >> 31) >> 1);
    return ia < ib;
}

// Nearest searches keep the first of equally near candidates: a candidate
// replaces the best so far only when it is strictly nearer in the total order.
inline bool nearer(float candidate, float best) { return total_less(candidate, best); }

// Floats equal when they compare equal or have identical bits (so a NaN
// equals itself): document equality uses this to keep undo history stable.
inline bool same(float a, float b) {
    return a == b || std::memcmp(&a, &b, sizeof a) == 0;
}
inline bool same(double a, double b) {
    return a == b || std::memcmp(&a, &b, sizeof a) == 0;
}

// The shortest-arc rotation taking +z to the unit direction `dir`.
// note: exactly opposite directions have no shortest arc (every half turn
// qualifies and the usual formula divides 0 by 0); a direction within float
// precision of -z gets the half turn about y, so an east-west road never
// yields NaN geometry. A zero or non-finite direction gives the identity.
inline Quat rotation_from_z(Vec3 dir) {
    const float d = dir.z;  // dot((0, 0, 1), dir)
    if (d < -1.0f + 2.0f * std::numeric_limits<float>::epsilon()) return {0, 1, 0, 0};
    // cross((0, 0, 1), dir) = (-dir.y, dir.x, 0)
    const float x = -dir.y, y = dir.x, z = 0.0f, w = 1.0f + d;
    const float r = 1.0f / std::sqrt(x * x + y * y + z * z + w * w);
    if (!(std::isfinite(r) && r > 0)) return {};
    return {x * r, y * r, z * r, w * r};
}

// Quaternions and small matrices. Products sum their terms in index order.

// Hamilton product a * b: b's rotation first, then a's.
inline Quat mul(Quat a, Quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// q scaled to unit length, as q * (1 / |q|); a zero, infinite or NaN length
// gives the identity.
inline Quat normalize(Quat q) {
    const float r = 1.0f / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(std::isfinite(r) && r > 0)) return {};
    return {q.x * r, q.y * r, q.z * r, q.w * r};
}

// The rotation about the unit `axis` by `angle` radians (right-handed).
inline Quat about_axis(Vec3 axis, float angle) {
    const float half = angle * 0.5f;
    const Vec3 b = axis * std::sin(half);
    return {b.x, b.y, b.z, std::cos(half)};
}

// `v` turned by the unit quaternion `q`, in the same terms as the axis-angle
// `rotate` above.
inline Vec3 rotate(Quat q, Vec3 v) {
    const Vec3 b{q.x, q.y, q.z};
    const float b2 = dot(b, b);
    return v * (q.w * q.w - b2) + b * (dot(v, b) * 2.0f) + cross(b, v) * (q.w * 2.0f);
}

// The rotation matrix of the unit quaternion `q`.
inline Mat3 mat3(Quat q) {
    const float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
    const float xx = q.x * x2, xy = q.x * y2, xz = q.x * z2, yy = q.y * y2, yz = q.y * z2, zz = q.z * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    Mat3 r;
    r.m[0][0] = 1.0f - (yy + zz), r.m[0][1] = xy - wz, r.m[0][2] = xz + wy;
    r.m[1][0] = xy + wz, r.m[1][1] = 1.0f - (xx + zz), r.m[1][2] = yz - wx;
    r.m[2][0] = xz - wy, r.m[2][1] = yz + wx, r.m[2][2] = 1.0f - (xx + yy);
    return r;
}

inline Mat3 diagonal(Vec3 d) {
    Mat3 r;
    r.m[0][0] = d.x, r.m[1][1] = d.y, r.m[2][2] = d.z;
    return r;
}

inline Mat3 transpose(const Mat3& a) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
    return r;
}

inline Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}

inline Vec3 mul(const Mat3& a, Vec3 v) {
    return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z,
            a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
            a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}

}  // namespace num
