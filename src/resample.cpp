#include "resample.hpp"

#include "num.hpp"

#include <cassert>
#include <cmath>
#include <vector>

namespace resample {

namespace {

constexpr float kRadius = 3.0f;

float sinc(float x) {
    if (x == 0.0f) return 1.0f;
    const float a = x * num::kPi;
    return std::sin(a) / a;
}

float lanczos(float x) {
    return std::fabs(x) < kRadius ? sinc(x) * sinc(x / kRadius) : 0.0f;
}

// The taps of one axis: for each output index its first source index and
// its normalised weights, all stored flat.
struct Taps {
    std::vector<uint32_t> first;   // per output index
    std::vector<uint32_t> count;   // per output index
    std::vector<uint32_t> offset;  // per output index, into `weight`
    std::vector<float> weight;
};

Taps taps(uint32_t in, uint32_t out) {
    Taps t;
    t.first.resize(out);
    t.count.resize(out);
    t.offset.resize(out);
    const float ratio = float(in) / float(out);
    const float scale = ratio > 1.0f ? ratio : 1.0f;  // widen the kernel when shrinking
    const float support = kRadius * scale;
    for (uint32_t o = 0; o < out; ++o) {
        const float centre = (float(o) + 0.5f) * ratio;  // in source pixel units
        const int64_t lo = num::clamp<int64_t>(num::floor_to<int64_t>(centre - support), 0, int64_t(in) - 1);
        const int64_t hi = num::clamp<int64_t>(num::ceil_to<int64_t>(centre + support), lo + 1, int64_t(in));
        t.first[o] = uint32_t(lo);
        t.offset[o] = uint32_t(t.weight.size());
        float sum = 0;
        for (int64_t i = lo; i < hi; ++i) {
            const float w = lanczos((float(i) + 0.5f - centre) / scale);
            t.weight.push_back(w);
            sum += w;
        }
        // note: the support always holds the nearest source pixel, whose
        // weight is near 1, so the sum is never near zero.
        const float inv = sum != 0.0f ? 1.0f / sum : 0.0f;
        for (size_t k = t.offset[o]; k < t.weight.size(); ++k) t.weight[k] *= inv;
        t.count[o] = uint32_t(hi - lo);
    }
    return t;
}

uint8_t to_byte(float v) {
    return num::nint<uint8_t>(v);
}

}  // namespace

codec::Image lanczos3(const codec::Image& img, uint32_t width, uint32_t height) {
    assert(width > 0 && height > 0);
    codec::Image out{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    if (img.width == 0 || img.height == 0 || img.px.size() != size_t(img.width) * img.height * 4) return out;

    const Taps ty = taps(img.height, height);
    const Taps tx = taps(img.width, width);
    const size_t row_len = size_t(img.width) * 4;
    // Vertical pass into one float row, then the horizontal pass straight
    // into the output row: no full-size intermediate image.
    std::vector<float> row(row_len);
    for (uint32_t oy = 0; oy < height; ++oy) {
        std::fill(row.begin(), row.end(), 0.0f);
        const float* wy = &ty.weight[ty.offset[oy]];
        for (uint32_t k = 0; k < ty.count[oy]; ++k) {
            const uint8_t* src = &img.px[(size_t(ty.first[oy]) + k) * row_len];
            const float w = wy[k];
            for (size_t i = 0; i < row_len; ++i) row[i] += w * float(src[i]);
        }
        uint8_t* dst = &out.px[size_t(oy) * width * 4];
        for (uint32_t ox = 0; ox < width; ++ox) {
            const float* wx = &tx.weight[tx.offset[ox]];
            const float* src = &row[size_t(tx.first[ox]) * 4];
            float r = 0, g = 0, b = 0, a = 0;
            for (uint32_t k = 0; k < tx.count[ox]; ++k, src += 4) {
                const float w = wx[k];
                r += w * src[0];
                g += w * src[1];
                b += w * src[2];
                a += w * src[3];
            }
            dst[ox * 4 + 0] = to_byte(r);
            dst[ox * 4 + 1] = to_byte(g);
            dst[ox * 4 + 2] = to_byte(b);
            dst[ox * 4 + 3] = to_byte(a);
        }
    }
    return out;
}

}  // namespace resample
