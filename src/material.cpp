/*
 * Builds textures and materials and derives their names. The texture name is the identity the rest
 * relies on: mean colours are cached under it for the life of the process, and material keys are
 * put together from it. A name must therefore keep standing for one picture.
 */
#include "material.hpp"

#include "assets.hpp"
#include "num.hpp"

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace material {

namespace {

// Mean colours by texture name; the lock is never held while averaging.
struct AverageCache {
    std::mutex mutex;
    std::unordered_map<std::string, Rgba> map;
};

AverageCache& avg_cache() {
    static AverageCache cache;
    return cache;
}

}  // namespace

// The name comes from the rounded bytes, so colours that round alike share one name and one cached
// mean; a channel of 1.0 or more gives ff.
TexRef TexRef::solid(const Rgba& rgba) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = num::nint<uint8_t>(num::clamp(rgba[i], 0.0f, 1.0f) * 255.0f);
    char name[32];
    std::snprintf(name, sizeof name, "solid_%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    return {name, std::make_shared<const Image>(Image::filled(4, 4, b)), true};
}

Rgba TexRef::average(const TexRef& tex) {
    AverageCache& cache = avg_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.map.find(tex.name); it != cache.map.end()) return it->second;
    }
    Rgba mean{1, 1, 1, 1};
    if (tex.image) {
        const Image& img = *tex.image;
        const uint32_t n = img.width * img.height;  // wraps, as the sampling rule has it
        // Takes about 4096 evenly spaced pixels: 2048 × 2048 gives a step of 1024, and fewer than
        // 8192 pixels a step of 1, reading each.
        const uint32_t step = n / 4096 > 0 ? n / 4096 : 1;
        const size_t have = img.px.size() / 4;
        float sum[4] = {0, 0, 0, 0};
        uint32_t count = 0;
        for (uint64_t i = 0; i < n && i < have; i += step) {
            const uint8_t* p = &img.px[i * 4];
            // Mostly transparent pixels don't count; if none is left, the mean stays opaque white.
            if (p[3] < 128) continue;
            for (int c = 0; c < 4; ++c) sum[c] += float(p[c]) / 255.0f;
            ++count;
        }
        if (count > 0)
            for (int c = 0; c < 4; ++c) mean[c] = sum[c] / float(count);
    }
    std::lock_guard lock(cache.mutex);
    cache.map[tex.name] = mean;
    return mean;
}

std::string Mat::key() const {
    if (const auto* s = std::get_if<Simple>(&form)) {
        std::string k = s->diffuse.name;
        if (s->normal) k += "_nm";
        if (s->alpha_test) k += "_at";
        return k;
    }
    return "ml_" + std::get<Multilayer>(form).mask.name;
}

Mat Mat::asset(std::string_view key) {
    Simple s;
    s.diffuse = {std::string(key), assets::color(key), true};
    if (ImagePtr nm = assets::normal(key)) s.normal = TexRef{std::string(key) + "_nm", std::move(nm), true};
    const assets::Asset* row = assets::get(key);
    // A key without an asset row gets no alpha test.
    s.alpha_test = row && row->alpha;
    return {s};
}

// Sides round down to a multiple of 4 but never below 4: 1023 × 3 becomes 1020 × 4.
Image fit4(const Image& img) {
    const uint32_t w = (img.width / 4 > 0 ? img.width / 4 : 1) * 4;
    const uint32_t h = (img.height / 4 > 0 ? img.height / 4 : 1) * 4;
    if (w == img.width && h == img.height) return img;
    return codec::resize_linear(img, w, h);
}

}  // namespace material
