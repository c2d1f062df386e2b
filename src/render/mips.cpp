// Box-filtered mip levels.
#include "render/mips.hpp"

#include <algorithm>
#include <cstdint>

namespace render {

// Checks an image's size against its bytes, then halves it repeatedly, each level computed from
// the one before rather than from the top.
bool well_formed(const codec::Image& img) {
    // Widened first because 65536 × 65536 × 4 would wrap to 0 in 32 bits and match an empty
    // buffer.
    return img.width > 0 && img.height > 0 && uint64_t(img.width) * img.height * 4 == img.px.size();
}

codec::Image placeholder_image() {
    return codec::Image::filled(1, 1, {255, 0, 255, 255});
}

namespace {

codec::Image half(const codec::Image& src) {
    const uint32_t w = src.width, h = src.height;
    codec::Image dst;
    dst.width = std::max(1u, w / 2);
    dst.height = std::max(1u, h / 2);
    dst.px.resize(size_t(dst.width) * dst.height * 4);
    const uint8_t* s = src.px.data();
    uint8_t* d = dst.px.data();
    for (uint32_t y = 0; y < dst.height; ++y) {
        // The clamp matters for a side of 1, where both samples read index 0.
        const uint8_t* r0 = s + size_t(std::min(2 * y, h - 1)) * w * 4;
        const uint8_t* r1 = s + size_t(std::min(2 * y + 1, h - 1)) * w * 4;
        for (uint32_t x = 0; x < dst.width; ++x) {
            const size_t c0 = size_t(std::min(2 * x, w - 1)) * 4;
            const size_t c1 = size_t(std::min(2 * x + 1, w - 1)) * 4;
            for (size_t k = 0; k < 4; ++k) {
                // Adding 2 rounds halves up: 0, 0, 1, 1 gives 4 / 4 = 1. Four 255s give 1022 / 4 =
                // 255, so the byte cannot overflow.
                const unsigned sum = unsigned(r0[c0 + k]) + r0[c1 + k] + r1[c0 + k] + r1[c1 + k] + 2;
                *d++ = uint8_t(sum / 4);
            }
        }
    }
    return dst;
}

}  // namespace

std::vector<codec::Image> mip_chain(const codec::Image& top) {
    std::vector<codec::Image> levels;
    if (!well_formed(top)) return levels;
    // `last` points into the vector, so it must not reallocate; 32-bit sides give at most 31
    // levels.
    levels.reserve(32);
    const codec::Image* last = &top;
    while (last->width > 1 || last->height > 1) {
        levels.push_back(half(*last));
        last = &levels.back();
    }
    return levels;
}

}  // namespace render
