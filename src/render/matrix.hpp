#pragma once
// 4 × 4 matrices, column-major as the GPU reads them, over 32-bit floats (the
// camera's view and projection, the car's model transforms) or 64-bit
// doubles (the transform gizmo): one set of products, inverse and
// perspective for both (the functions are built for float and double only).
#include "num.hpp"

#include <array>
#include <optional>

namespace render {

template <class T>
struct Vec4T {
    T x = 0, y = 0, z = 0, w = 0;
    bool operator==(const Vec4T&) const = default;
};

// m[c * 4 + r] is row r of column c; the default is the identity.
template <class T>
struct Mat4T {
    std::array<T, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    T& at(int col, int row) { return m[size_t(col * 4 + row)]; }
    T at(int col, int row) const { return m[size_t(col * 4 + row)]; }

    // The matrix with these four columns.
    static Mat4T columns(Vec4T<T> c0, Vec4T<T> c1, Vec4T<T> c2, Vec4T<T> c3) {
        return {
            {c0.x, c0.y, c0.z, c0.w, c1.x, c1.y, c1.z, c1.w, c2.x, c2.y, c2.z, c2.w, c3.x, c3.y, c3.z, c3.w}};
    }
    // Translation by t (any vector with x, y and z; a braced list is a Vec3).
    template <class V = Vec3>
    static Mat4T translate(V t) {
        Mat4T r;
        r.at(3, 0) = T(t.x);
        r.at(3, 1) = T(t.y);
        r.at(3, 2) = T(t.z);
        return r;
    }

    bool operator==(const Mat4T&) const = default;
};

using Vec4 = Vec4T<float>;
using Mat4 = Mat4T<float>;

// a × b: b applied first. Each element sums its four products in index order.
template <class T>
Mat4T<T> operator*(const Mat4T<T>& a, const Mat4T<T>& b);
template <class T>
Vec4T<T> operator*(const Mat4T<T>& a, Vec4T<T> v);

// The translation part (column 3, x, y, z).
inline Vec3 translation(const Mat4& a) {
    return {a.at(3, 0), a.at(3, 1), a.at(3, 2)};
}

// The inverse by cofactors, scaled by the reciprocal of the determinant;
// none when the determinant is 0 or not finite.
template <class T>
std::optional<Mat4T<T>> inverse(const Mat4T<T>& a);

// A right-handed perspective looking down -z: `focal` the cotangent of half
// the vertical field of view, `aspect` width over height, depth 0 at `near`
// and 1 at `far`. Columns (focal / aspect, 0, 0, 0), (0, focal, 0, 0),
// (0, 0, far / (near - far), -1), (0, 0, near × far / (near - far), 0).
template <class T>
Mat4T<T> perspective(T focal, T aspect, T near, T far);

}  // namespace render
