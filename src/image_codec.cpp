#include "image_codec.hpp"

#include <zlib.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace {

// The zlib stream of stb's PNG writer through zlib at the writer's level.
// note: stb's own deflate walks its hash chains in full on long runs of one
// byte pattern (a track map is mostly one transparent colour); zlib stops at
// the first full-length match, taking about half the time for smaller files.
unsigned char* zlib_stream(unsigned char* data, int len, int* out_len, int level) {
    uLongf size = compressBound(uLong(len));
    auto* out = static_cast<unsigned char*>(std::malloc(size));
    if (!out) return nullptr;
    if (compress2(out, &size, data, uLong(len), level < 1 ? 1 : level > 9 ? 9 : level) != Z_OK) {
        std::free(out);
        return nullptr;
    }
    *out_len = int(size);
    return out;
}

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS zlib_stream
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace codec {

namespace {

// note: images are untrusted; this bound keeps width * height * 4 far from
// overflow and from absurd allocations.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

void append_bytes(void* ctx, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    const auto* p = static_cast<const uint8_t*>(data);
    if (size > 0) out->insert(out->end(), p, p + size);
}

bool well_formed(uint32_t width, uint32_t height, size_t bytes, uint32_t channels) {
    return width > 0 && height > 0 && uint64_t(width) * height <= kMaxPixels &&
           bytes == size_t(width) * height * channels && width <= 0x7fffffff / channels;
}
bool well_formed(const Image& img) { return well_formed(img.width, img.height, img.px.size(), 4); }

std::vector<uint8_t> png_of(uint32_t width, uint32_t height, const uint8_t* px, int channels) {
    std::vector<uint8_t> out;
    if (!stbi_write_png_to_func(append_bytes, &out, int(width), int(height), channels, px, int(width) * channels))
        out.clear();
    return out;
}

}  // namespace

Image Image::filled(uint32_t width, uint32_t height, const uint8_t (&rgba)[4]) {
    Image img{width, height, {}};
    img.px.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < img.px.size(); i += 4) std::memcpy(&img.px[i], rgba, 4);
    return img;
}

std::optional<Image> decode(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > 0x7fffffffu) return std::nullopt;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int len = int(bytes.size());
    int w = 0, h = 0, n = 0;
    if (!stbi_info_from_memory(data, len, &w, &h, &n)) return std::nullopt;
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxPixels) return std::nullopt;
    stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &n, 4);
    if (!px) return std::nullopt;
    Image img{uint32_t(w), uint32_t(h), {}};
    img.px.assign(px, px + size_t(w) * size_t(h) * 4);
    stbi_image_free(px);
    return img;
}

std::vector<uint8_t> encode_png(const Image& img) {
    if (!well_formed(img)) return {};
    return png_of(img.width, img.height, img.px.data(), 4);
}

std::vector<uint8_t> encode_png_rgb(const RgbImage& img) {
    if (!well_formed(img.width, img.height, img.px.size(), 3)) return {};
    return png_of(img.width, img.height, img.px.data(), 3);
}

std::vector<uint8_t> encode_jpeg(const Image& img, int quality) {
    std::vector<uint8_t> out;
    if (!well_formed(img)) return out;
    std::vector<uint8_t> rgb(size_t(img.width) * img.height * 3);
    for (size_t i = 0, j = 0; i < img.px.size(); i += 4, j += 3) std::memcpy(&rgb[j], &img.px[i], 3);
    if (!stbi_write_jpg_to_func(append_bytes, &out, int(img.width), int(img.height), 3, rgb.data(),
                                quality < 1     ? 1
                                : quality > 100 ? 100
                                                : quality))
        out.clear();
    return out;
}

Image resize_linear(const Image& img, uint32_t width, uint32_t height) {
    assert(width > 0 && height > 0);
    Image out{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    if (!well_formed(img)) return out;
    // note: alpha is straight (not premultiplied), so no alpha weighting;
    // clamped edges and a linear colour space keep it a plain triangle filter.
    stbir_resize_uint8_generic(img.px.data(), int(img.width), int(img.height), int(img.width * 4),
                               out.px.data(), int(width), int(height), int(width * 4), 4,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

}  // namespace codec
