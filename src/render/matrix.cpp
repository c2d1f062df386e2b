// 4 × 4 matrix products, the cofactor inverse and the perspective, for
// float and double.
#include "render/matrix.hpp"

#include <cmath>

namespace render {

// Computes the products, inverse and projection for 4 × 4 transforms. Products address elements as
// (column, row), while the inverse works on the flat array, where m[0] to m[3] are column 0. The
// templates are defined here, not in the header, so other sources link against the instantiations
// at the end.
template <class T>
Mat4T<T> operator*(const Mat4T<T>& a, const Mat4T<T>& b) {
    Mat4T<T> r;
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            // Row `row` of a times column c of b. Float addition is not associative, so regrouping
            // the products can change the last bits.
            r.at(c, row) = a.at(0, row) * b.at(c, 0) + a.at(1, row) * b.at(c, 1) + a.at(2, row) * b.at(c, 2) +
                           a.at(3, row) * b.at(c, 3);
        }
    }
    return r;
}

// Dots each row of a with v. A translation by (5, 0, 0) takes (1, 0, 0, 1) to x = 6 but leaves (1,
// 0, 0, 0) at x = 1, since w scales column 3.
template <class T>
Vec4T<T> operator*(const Mat4T<T>& a, Vec4T<T> v) {
    auto row = [&](int r) {
        return a.at(0, r) * v.x + a.at(1, r) * v.y + a.at(2, r) * v.z + a.at(3, r) * v.w;
    };
    return {row(0), row(1), row(2), row(3)};
}

template <class T>
std::optional<Mat4T<T>> inverse(const Mat4T<T>& a) {
    const auto& m = a.m;
    std::array<T, 16> inv{};
    // Each entry is the signed 3 × 3 minor of the transposed element: inv[4] omits the column and
    // row of m[1]. No separate transpose follows.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands along column 0, whose cofactors sit at 0, 4, 8 and 12. For twice the identity, det =
    // 2 × 8 = 16 and each diagonal entry becomes 8 / 16 = 0.5.
    const T det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // The zero test is exact, without a tolerance; a NaN determinant passes it and is caught by
    // isfinite.
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    const T r = T(1) / det;
    Mat4T<T> out;
    for (size_t i = 0; i < 16; ++i) out.m[i] = inv[i] * r;
    return out;
}

template <class T>
Mat4T<T> perspective(T focal, T aspect, T near, T far) {
    // The -1 puts -z into w for the perspective divide. With near 1 and far 3 both depth terms are
    // -1.5: z = -1 gives (1.5 - 1.5) / 1 = 0, z = -3 gives (4.5 - 1.5) / 3 = 1. near and far must
    // differ.
    return Mat4T<T>::columns({focal / aspect, 0, 0, 0}, {0, focal, 0, 0}, {0, 0, far / (near - far), -1},
                             {0, 0, near * far / (near - far), 0});
}

// Another element type needs its own line per template, or its callers fail to link.
template Mat4T<float> operator*(const Mat4T<float>&, const Mat4T<float>&);
template Mat4T<double> operator*(const Mat4T<double>&, const Mat4T<double>&);
template Vec4T<float> operator*(const Mat4T<float>&, Vec4T<float>);
template Vec4T<double> operator*(const Mat4T<double>&, Vec4T<double>);
template std::optional<Mat4T<float>> inverse(const Mat4T<float>&);
template std::optional<Mat4T<double>> inverse(const Mat4T<double>&);
template Mat4T<float> perspective(float, float, float, float);
template Mat4T<double> perspective(double, double, double, double);

}  // namespace render
