// DDS files: downscale, block compression and the mip chain.
#include "export/dds.hpp"

#include "export/bytes.hpp"
#include "num.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <string>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
// The one place that compiles the block compressor.
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace export_::dds {

namespace {

// Header flags: caps, height, width, pixel format, mip-map count, linear size.
constexpr uint32_t kFlags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000;
constexpr uint32_t kPixelFourCC = 0x4;
// Caps: complex, texture, mip-map.
constexpr uint32_t kCaps = 0x8 | 0x1000 | 0x400000;

constexpr uint32_t fourcc(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

size_t blocks(uint32_t w, uint32_t h) {
    return size_t((w + 3) / 4) * ((h + 3) / 4);
}

// Compresses a w × h level into its blocks row by row; blocks that reach past
// the edge repeat the last column and row.
void compress(const uint8_t* px, uint32_t w, uint32_t h, bool alpha, uint8_t* out) {
    const size_t step = alpha ? 16 : 8;
    uint8_t blk[64];
    for (uint32_t by = 0; by < h; by += 4) {
        const uint8_t* rows[4];
        for (uint32_t y = 0; y < 4; ++y) rows[y] = px + size_t(std::min(by + y, h - 1)) * w * 4;
        for (uint32_t bx = 0; bx < w; bx += 4) {
            if (bx + 4 <= w) {
                for (uint32_t y = 0; y < 4; ++y) std::memcpy(blk + y * 16, rows[y] + size_t(bx) * 4, 16);
            } else {
                for (uint32_t y = 0; y < 4; ++y)
                    for (uint32_t x = 0; x < 4; ++x)
                        std::memcpy(blk + y * 16 + x * 4, rows[y] + size_t(std::min(bx + x, w - 1)) * 4, 4);
            }
            // note: BC1 drops alpha, so the colour fit must not see it either.
            if (!alpha)
                for (int i = 3; i < 64; i += 4) blk[i] = 255;
            stb_compress_dxt_block(out, blk, alpha ? 1 : 0, STB_DXT_NORMAL);
            out += step;
        }
    }
}

// The next mip level: each side halved (never below 1), a 2 × 2 box average
// (a side of 1 averages along the other axis only).
void halve(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, std::vector<uint8_t>& dst) {
    const uint32_t nw = std::max(w >> 1, 1u), nh = std::max(h >> 1, 1u);
    dst.resize(size_t(nw) * nh * 4);
    const uint32_t dx = w > 1 ? 4 : 0;
    for (uint32_t y = 0; y < nh; ++y) {
        const uint8_t* r0 = &src[size_t(std::min(2 * y, h - 1)) * w * 4];
        const uint8_t* r1 = &src[size_t(std::min(2 * y + 1, h - 1)) * w * 4];
        uint8_t* d = &dst[size_t(y) * nw * 4];
        for (uint32_t x = 0; x < nw; ++x) {
            const size_t a = size_t(x) * 8;
            for (uint32_t c = 0; c < 4; ++c)
                d[x * 4 + c] = uint8_t((r0[a + c] + r0[a + dx + c] + r1[a + c] + r1[a + dx + c] + 2) >> 2);
        }
    }
}

}  // namespace

Result<std::vector<uint8_t>> encode(const codec::Image& img, bool keep_alpha) {
    assert(img.px.size() == size_t(img.width) * img.height * 4);
    if (img.px.size() != size_t(img.width) * img.height * 4)
        return err("texture pixels do not match its size");

    codec::Image scaled;
    const codec::Image* top = &img;
    if (img.width > kMaxSide || img.height > kMaxSide) {
        const float s = float(kMaxSide) / float(std::max(img.width, img.height));
        // note: a very elongated image would round a side to 0; it keeps 1
        // (and then fails the alignment rule) instead of an empty resize.
        const uint32_t w = std::max(num::nint<uint32_t>(float(img.width) * s), 1u);
        const uint32_t h = std::max(num::nint<uint32_t>(float(img.height) * s), 1u);
        scaled = codec::resize_linear(img, w, h);
        top = &scaled;
    }
    const uint32_t w = top->width, h = top->height;
    if (w == 0 || h == 0 || w % 4 != 0 || h % 4 != 0)
        return err("texture is " + std::to_string(w) + "x" + std::to_string(h) +
                   "; both sides must be a multiple of 4");

    const uint32_t levels = uint32_t(std::bit_width(std::max(w, h)));  // floor(log2) + 1
    const size_t block_bytes = keep_alpha ? 16 : 8;
    size_t data_size = 0;
    for (uint32_t k = 0; k < levels; ++k)
        data_size += blocks(std::max(w >> k, 1u), std::max(h >> k, 1u)) * block_bytes;

    bytes::Writer hdr;
    hdr.out.reserve(128 + data_size);
    hdr.raw(std::string_view("DDS "));
    hdr.u32(124);
    hdr.u32(kFlags);
    hdr.u32(h);
    hdr.u32(w);
    hdr.u32(uint32_t(blocks(w, h) * block_bytes));
    hdr.u32(0);  // depth
    hdr.u32(levels);
    for (int i = 0; i < 11; ++i) hdr.u32(0);
    hdr.u32(32);
    hdr.u32(kPixelFourCC);
    hdr.u32(keep_alpha ? fourcc("DXT5") : fourcc("DXT1"));
    for (int i = 0; i < 5; ++i) hdr.u32(0);  // bit count and masks
    hdr.u32(kCaps);
    for (int i = 0; i < 4; ++i) hdr.u32(0);  // caps2..4, reserved
    assert(hdr.size() == 128);

    std::vector<uint8_t> out = std::move(hdr.out);
    size_t at = out.size();
    out.resize(at + data_size);
    compress(top->px.data(), w, h, keep_alpha, &out[at]);
    at += blocks(w, h) * block_bytes;
    std::vector<uint8_t> a, b;
    const std::vector<uint8_t>* cur = &top->px;
    uint32_t lw = w, lh = h;
    for (uint32_t k = 1; k < levels; ++k) {
        std::vector<uint8_t>& next = (cur == &a) ? b : a;
        halve(*cur, lw, lh, next);
        lw = std::max(lw >> 1, 1u);
        lh = std::max(lh >> 1, 1u);
        compress(next.data(), lw, lh, keep_alpha, &out[at]);
        at += blocks(lw, lh) * block_bytes;
        cur = &next;
    }
    assert(at == out.size());
    return out;
}

}  // namespace export_::dds
