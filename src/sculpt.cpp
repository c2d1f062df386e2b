#include "sculpt.hpp"

#include "num.hpp"

#include <cmath>

namespace sculpt {

namespace {

float lattice(uint32_t a, uint32_t b) {
    const uint32_t h = ((a * 374761393u) ^ (b * 668265263u)) * 1274126177u;
    return float(h >> 16) / 65535.0f;
}

}  // namespace

float value_noise(int32_t period, float x, float z) {
    const float flx = std::floor(x), flz = std::floor(z);
    const int32_t xi = num::sat<int32_t>(flx), zi = num::sat<int32_t>(flz);
    // note: xi + 1 wraps in 32 bits, so the sums go through unsigned.
    const int32_t xn = int32_t(uint32_t(xi) + 1u), zn = int32_t(uint32_t(zi) + 1u);
    uint32_t x0, x1, z0, z1;
    if (period > 0) {
        x0 = uint32_t(num::rem_euclid(xi, period));
        x1 = uint32_t(num::rem_euclid(num::rem_euclid(xi, period) + 1, period));
        z0 = uint32_t(num::rem_euclid(zi, period));
        z1 = uint32_t(num::rem_euclid(num::rem_euclid(zi, period) + 1, period));
    } else {
        x0 = uint32_t(xi), x1 = uint32_t(xn), z0 = uint32_t(zi), z1 = uint32_t(zn);
    }
    const float fx = x - flx, fz = z - flz;
    const float sx = (3.0f - 2.0f * fx) * (fx * fx);
    const float sz = (3.0f - 2.0f * fz) * (fz * fz);
    const float v00 = lattice(x0, z0), v10 = lattice(x1, z0);
    const float v01 = lattice(x0, z1), v11 = lattice(x1, z1);
    const float r0 = v00 + (v10 - v00) * sx;
    const float r1 = v01 + (v11 - v01) * sx;
    return r0 + (r1 - r0) * sz;
}

}  // namespace sculpt
