/*
 * Hashes lattice corners into repeatable values, blends them into smooth noise, and moves terrain
 * offsets under a brush. A brush step collects the nodes in its radius, then rewrites their
 * offsets in place; the base heights are only read. The Noise brush feeds node positions to the
 * same noise function, so repeated steps push a node the same way.
 */
#include "sculpt.hpp"

#include "num.hpp"

#include <cassert>
#include <cmath>
#include <vector>

namespace sculpt {

namespace {

float lattice(uint32_t a, uint32_t b) {
    // Unsigned arithmetic makes overflow wrap predictably; the top 16 bits over 65535 then give 0
    // to 1 inclusive.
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
        // Reducing before adding 1 avoids overflow and closes the loop: with period 8, xi = -1
        // gives x0 = 7 and x1 = 0.
        x1 = uint32_t(num::rem_euclid(num::rem_euclid(xi, period) + 1, period));
        z0 = uint32_t(num::rem_euclid(zi, period));
        z1 = uint32_t(num::rem_euclid(num::rem_euclid(zi, period) + 1, period));
    } else {
        x0 = uint32_t(xi), x1 = uint32_t(xn), z0 = uint32_t(zi), z1 = uint32_t(zn);
    }
    // Taken from the float floor, not the saturated integer, so the fraction stays within 0..1 for
    // huge coordinates.
    const float fx = x - flx, fz = z - flz;
    const float sx = (3.0f - 2.0f * fx) * (fx * fx);
    const float sz = (3.0f - 2.0f * fz) * (fz * fz);
    const float v00 = lattice(x0, z0), v10 = lattice(x1, z0);
    const float v01 = lattice(x0, z1), v11 = lattice(x1, z1);
    const float r0 = v00 + (v10 - v00) * sx;
    const float r1 = v01 + (v11 - v01) * sx;
    return r0 + (r1 - r0) * sz;
}

void apply(grid::Sculpt& sculpt, const terrain::Heightfield& base, const Brush& brush, float x, float z,
           float amount) {
    // note: node k must be the same node in both; a mismatch is a caller error.
    assert(sculpt.nx == base.nx && sculpt.nz == base.nz && sculpt.data.size() == sculpt.nx * sculpt.nz &&
           base.heights.size() == sculpt.data.size());
    if (sculpt.nx != base.nx || sculpt.nz != base.nz || sculpt.data.size() != base.heights.size() ||
        sculpt.data.size() != sculpt.nx * sculpt.nz)
        return;
    // note: a zero radius would give 0/0 falloff at the centre node.
    if (!(brush.radius > 0)) return;
    const auto nodes = sculpt.within(x, z, brush.radius);
    if (nodes.empty()) return;
    std::vector<float>& off = sculpt.data;
    const std::vector<float>& h = base.heights;
    const uint64_t nx = sculpt.nx, nz = sculpt.nz;
    std::vector<float> avg;
    // Averages are all taken before any offset changes, so the result doesn't depend on node
    // order; avg[n] belongs to nodes[n].
    if (brush.kind == BrushKind::Smooth) {
        avg.reserve(nodes.size());
        for (const auto& [k, d] : nodes) {
            const uint64_t i = k % nx, j = k / nx;
            float sum = 0;
            int count = 0;
            // The window is clipped at the border, so a corner node averages 4 heights rather than
            // 9.
            for (uint64_t jj = j > 0 ? j - 1 : 0; jj <= std::min(j + 1, nz - 1); ++jj)
                for (uint64_t ii = i > 0 ? i - 1 : 0; ii <= std::min(i + 1, nx - 1); ++ii) {
                    sum += h[jj * nx + ii] + off[jj * nx + ii];
                    ++count;
                }
            avg.push_back(sum / float(count));
        }
    }
    for (size_t n = 0; n < nodes.size(); ++n) {
        const auto [k, d] = nodes[n];
        const float cur = h[k] + off[k];
        // Falls from 1 at the centre to 0 at the rim: radius 30 and distance 15 give 0.5.
        const float q = 1.0f - d / brush.radius;
        const float wgt = num::ss(q) * brush.strength;
        float& o = off[k];
        switch (brush.kind) {
            case BrushKind::Raise: o = o + wgt * amount; break;
            case BrushKind::Lower: o = o - wgt * amount; break;
            case BrushKind::Smooth: o = o + (avg[n] - cur) * num::clamp(wgt * amount, 0.0f, 1.0f); break;
            // Capping the factor at 1 prevents overshoot: height 10, target 4 and factor 0.25
            // lower the offset by 1.5.
            case BrushKind::Flatten: o = o + (brush.target - cur) * num::clamp(wgt * amount, 0.0f, 1.0f); break;
            case BrushKind::Noise: {
                const float px = sculpt.origin.x + float(k % nx) * sculpt.spacing;
                const float pz = sculpt.origin.z + float(k / nx) * sculpt.spacing;
                // Remaps 0..1 to -1..1, so the brush both raises and lowers.
                o = o + wgt * amount * (2.0f * value_noise(0, px / 12.0f, pz / 12.0f) - 1.0f);
                break;
            }
        }
    }
}

}  // namespace sculpt
