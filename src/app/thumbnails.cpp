// Thumbnail resize and the pickers' cache of GUI textures.
#include "app/thumbnails.hpp"

#include "app/app.hpp"
#include "assets.hpp"

namespace app {

codec::Image thumb_resize(const codec::Image& src, uint32_t w, uint32_t h) {
    codec::Image out;
    out.width = w;
    out.height = h;
    out.px.assign(size_t(w) * h * 4, 0);
    const uint64_t sw = src.width, sh = src.height;
    if (w == 0 || h == 0 || sw == 0 || sh == 0 || src.px.size() / 4 / sw < sh) return out;
    for (uint64_t ty = 0; ty < h; ++ty) {
        // note: source row y falls into target row y * h / sh, so target row
        // ty holds the rows [y0, y1); when enlarging that range can be empty,
        // and the row under the target row's centre stands in for it.
        uint64_t y0 = (ty * sh + h - 1) / h, y1 = ((ty + 1) * sh + h - 1) / h;
        if (y0 >= y1) y0 = (2 * ty + 1) * sh / (2 * uint64_t(h)), y1 = y0 + 1;
        for (uint64_t tx = 0; tx < w; ++tx) {
            uint64_t x0 = (tx * sw + w - 1) / w, x1 = ((tx + 1) * sw + w - 1) / w;
            if (x0 >= x1) x0 = (2 * tx + 1) * sw / (2 * uint64_t(w)), x1 = x0 + 1;
            uint64_t sum[4] = {0, 0, 0, 0};
            for (uint64_t y = y0; y < y1; ++y)
                for (uint64_t x = x0; x < x1; ++x)
                    for (size_t c = 0; c < 4; ++c) sum[c] += src.px[size_t((y * sw + x) * 4 + c)];
            const uint64_t n = (y1 - y0) * (x1 - x0);
            for (size_t c = 0; c < 4; ++c)
                out.px[size_t((ty * w + tx) * 4 + c)] = uint8_t((sum[c] + n / 2) / n);
        }
    }
    return out;
}

GuiTexturePtr App::thumbnail(std::string_view key) {
    const auto found = thumbnails.find(key);
    if (found != thumbnails.end()) return found->second;
    const assets::ImagePtr img = assets::color(key);
    GuiTexturePtr tex = ctx.upload(thumb_resize(*img, kThumbSide, kThumbSide));
    thumbnails.emplace(std::string(key), tex);
    return tex;
}

}  // namespace app
