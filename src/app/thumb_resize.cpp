/*
 * Resizes an RGBA image by box averaging: each target pixel takes a block of source pixels, sums
 * their four channels and stores the rounded mean.
 */
#include "app/thumb_resize.hpp"

#include <algorithm>

namespace app {

codec::Image thumb_resize(const codec::Image& src, uint32_t w, uint32_t h) {
    codec::Image out;
    out.width = w;
    out.height = h;
    out.px.assign(size_t(w) * h * 4, 0);
    const uint64_t sw = src.width, sh = src.height;
    // A buffer shorter than its stated size would be read past its end, so it gives the zeroed
    // image.
    if (sw == 0 || sh == 0 || src.px.size() < sw * sh * 4) return out;
    for (uint64_t ty = 0; ty < h; ++ty) {
        // note: source rows [y0, y1) fall into target row ty; at least one.
        const uint64_t y0 = ty * sh / h;
        // 5 rows into 2 give [0, 2) and [2, 5); 2 rows into 4 repeat each row twice.
        const uint64_t y1 = std::max(y0 + 1, (ty + 1) * sh / h);
        for (uint64_t tx = 0; tx < w; ++tx) {
            const uint64_t x0 = tx * sw / w;
            const uint64_t x1 = std::max(x0 + 1, (tx + 1) * sw / w);
            uint64_t sum[4] = {0, 0, 0, 0};
            for (uint64_t y = y0; y < y1; ++y)
                for (uint64_t x = x0; x < x1; ++x)
                    for (size_t c = 0; c < 4; ++c) sum[c] += src.px[size_t((y * sw + x) * 4 + c)];
            const uint64_t n = (y1 - y0) * (x1 - x0);
            // Adding n / 2 rounds to nearest: a sum of 7 over 4 pixels gives 2.
            for (size_t c = 0; c < 4; ++c)
                out.px[size_t((ty * w + tx) * 4 + c)] = uint8_t((sum[c] + n / 2) / n);
        }
    }
    return out;
}

}  // namespace app
