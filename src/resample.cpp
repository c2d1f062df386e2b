#include "resample.hpp"

#include "num.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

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

// num::nint<uint8_t>(v) without the library call: rounded half away from
// zero and saturated; NaN gives 0. note: v - trunc(v) is exact below 2^23.
uint8_t to_byte(float v) {
    if (!(v >= 0.5f)) return 0;
    if (v >= 254.5f) return 255;
    const int t = int(v);
    return uint8_t(t + (v - float(t) >= 0.5f ? 1 : 0));
}

// Four channels of one pixel; the arithmetic is lane by lane, as four
// scalar sums would be.
typedef float F4 __attribute__((vector_size(16)));

// note: the vertical pass runs over the row in blocks that stay in the
// first-level cache while every tap adds its source row.
constexpr size_t kBlock = 1024;

// Work (multiply-adds) below which `lanczos3` keeps to one thread.
constexpr double kThreadedWork = 4e6;

}  // namespace

Plan plan(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h) {
    assert(in_w > 0 && in_h > 0 && out_w > 0 && out_h > 0);
    return {in_w, in_h, out_w, out_h, taps(in_w, out_w), taps(in_h, out_h)};
}

uint32_t rows_needed(const Plan& p, uint32_t oy) {
    return p.y.first[oy] + p.y.count[oy];
}

// note: compiled twice, for AVX2 and for the baseline, and picked when the
// program starts; without fused multiply-adds both give the same bits.
__attribute__((target_clones("avx2", "default"))) void row(const Plan& p, const uint8_t* const* src_rows,
                                                           uint32_t oy, uint8_t* out, float* scratch) {
    const size_t row_len = size_t(p.in_w) * 4;
    const float* wy = &p.y.weight[p.y.offset[oy]];
    const uint32_t taps_y = p.y.count[oy];
    for (size_t i0 = 0; i0 < row_len; i0 += kBlock) {
        const size_t n = std::min(kBlock, row_len - i0);
        float* acc = scratch + i0;
        std::fill(acc, acc + n, 0.0f);
        for (uint32_t k = 0; k < taps_y; ++k) {
            const uint8_t* s = src_rows[k] + i0;
            const float w = wy[k];
            for (size_t i = 0; i < n; ++i) acc[i] += w * float(s[i]);
        }
    }
    for (uint32_t ox = 0; ox < p.out_w; ++ox) {
        const float* wx = &p.x.weight[p.x.offset[ox]];
        const float* s = scratch + size_t(p.x.first[ox]) * 4;
        F4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
        for (uint32_t k = 0; k < p.x.count[ox]; ++k, s += 4) {
            F4 v;
            std::memcpy(&v, s, sizeof v);
            acc = acc + wx[k] * v;
        }
        uint8_t* d = out + size_t(ox) * 4;
        d[0] = to_byte(acc[0]), d[1] = to_byte(acc[1]), d[2] = to_byte(acc[2]), d[3] = to_byte(acc[3]);
    }
}

codec::Image lanczos3(const codec::Image& img, uint32_t width, uint32_t height) {
    assert(width > 0 && height > 0);
    codec::Image out{width, height, codec::pixel_buffer(size_t(width) * height * 4)};
    if (img.width == 0 || img.height == 0 || img.px.size() != size_t(img.width) * img.height * 4) return out;

    const Plan p = plan(img.width, img.height, width, height);
    const double work = double(p.y.weight.size()) * img.width * 4 + double(p.x.weight.size()) * height * 4;
    // Rows in bands, each band on one thread with its own float row.
    constexpr uint32_t kBand = 16;
    const size_t bands = (height + kBand - 1) / kBand;
    const size_t threads = work < kThreadedWork ? 1 : workers::count(bands);
    std::vector<const uint8_t*> rows(img.height);
    for (uint32_t y = 0; y < img.height; ++y) rows[y] = &img.px[size_t(y) * img.width * 4];
    std::vector<std::vector<float>> scratch(threads);
    workers::for_each(bands, threads, [&](size_t b, size_t worker) {
        std::vector<float>& row_f = scratch[worker];
        row_f.resize(size_t(img.width) * 4);
        const uint32_t y1 = std::min<uint32_t>(height, uint32_t(b + 1) * kBand);
        for (uint32_t oy = uint32_t(b) * kBand; oy < y1; ++oy)
            row(p, &rows[p.y.first[oy]], oy, &out.px[size_t(oy) * width * 4], row_f.data());
    });
    return out;
}

}  // namespace resample
