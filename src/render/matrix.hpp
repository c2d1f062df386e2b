#pragma once
// 4 × 4 matrices of 32-bit floats, column-major as the GPU reads them: the
// camera's view and projection, the car's model transforms.
#include "num.hpp"

#include <array>
#include <optional>

namespace render {

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
    bool operator==(const Vec4&) const = default;
};

// m[c * 4 + r] is row r of column c; the default is the identity.
struct Mat4 {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    float& at(int col, int row) { return m[size_t(col * 4 + row)]; }
    float at(int col, int row) const { return m[size_t(col * 4 + row)]; }

    // The matrix with these four columns.
    static Mat4 columns(Vec4 c0, Vec4 c1, Vec4 c2, Vec4 c3);
    // Translation by t.
    static Mat4 translate(Vec3 t);

    bool operator==(const Mat4&) const = default;
};

// a × b: b applied first. Each element sums its four products in index order.
Mat4 operator*(const Mat4& a, const Mat4& b);
Vec4 operator*(const Mat4& a, Vec4 v);

// The translation part (column 3, x, y, z).
inline Vec3 translation(const Mat4& a) {
    return {a.at(3, 0), a.at(3, 1), a.at(3, 2)};
}

// The inverse by cofactors; none when the determinant is 0 or not finite.
std::optional<Mat4> inverse(const Mat4& a);

}  // namespace render
