#pragma once
// A photo-like RGBA test picture for the image benchmarks: smooth gradients
// with a few bits of noise in every channel, opaque, so it compresses about
// as badly as a real photo (a 4096² one is a 26 MB PNG).
#include "image_codec.hpp"

namespace bench {

inline codec::Image photo_like(uint32_t side) {
    codec::Image img{side, side, std::vector<uint8_t>(size_t(side) * side * 4)};
    uint32_t h = 1;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            h = h * 1664525u + 1013904223u;
            uint8_t* p = &img.px[(size_t(y) * side + x) * 4];
            p[0] = uint8_t((x >> 4) + (h >> 29));
            p[1] = uint8_t((y >> 4) + (h >> 30));
            p[2] = uint8_t(((x + y) >> 5) ^ (h >> 28));
            p[3] = 255;
        }
    return img;
}

}  // namespace bench
