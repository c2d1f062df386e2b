// Untrusted elevation tile bytes: decoding never crashes, accepts only small
// images, and what decodes goes into a mosaic and samples without fault.
#include "geo/dem.hpp"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto img = geo::dem::decode_tile({data, size});
    if (!img.ok()) return 0;
    if (img->width == 0 || img->height == 0 || img->width > 1024 || img->height > 1024) std::abort();
    if (img->px.size() != size_t(img->width) * img->height * 3) std::abort();
    const geo::dem::Mosaic m = geo::dem::Mosaic::from_tiles({{{3, 4}, *img}}, 15);
    for (double px : {-3.0, 0.0, 17.25, 255.5, 300.0})
        for (double py : {-1.0, 0.0, 99.9, 255.0, 1e9}) {
            const float h = m.sample_px(px, py);
            if (std::isinf(h)) std::abort();
        }
    return 0;
}
