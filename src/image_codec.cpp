#include "image_codec.hpp"

#include "png_rows.hpp"
#include "workers.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace codec {

namespace {

// note: images are untrusted; kMaxPixels keeps width * height * 4 far from
// overflow and from absurd allocations.
// Longest side decoded, as stb_image had it.
constexpr uint32_t kMaxSide = uint32_t(1) << 24;

void append_bytes(void* ctx, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    const auto* p = static_cast<const uint8_t*>(data);
    if (size > 0) out->insert(out->end(), p, p + size);
}

bool well_formed(uint32_t width, uint32_t height, size_t bytes, uint32_t channels) {
    return width > 0 && height > 0 && uint64_t(width) * height <= kMaxPixels &&
           bytes == size_t(width) * height * channels && width <= 0x7fffffff / channels;
}
bool well_formed(const Image& img) {
    return well_formed(img.width, img.height, img.px.size(), 4);
}

// PNG through libpng ---------------------------------------------------------
//
// note: libpng reports errors by longjmp. The functions that call into it
// under a setjmp hold only trivially destructible locals, and every C++
// object (the pixels, the row table, the structs' owner) lives in their
// caller, so a jump never leaves across a destructor.

// The bytes libpng reads from.
struct PngSource {
    const uint8_t* data;
    size_t size, at;
};

void png_read_bytes(png_structp png, png_bytep out, size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->at) png_error(png, "cut short");
    std::memcpy(out, src->data + src->at, n);
    src->at += n;
}

[[noreturn]] void png_fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void png_ignore(png_structp, png_const_charp) {}

// Reads the chunks before the pixels and sets up the conversion to 8-bit
// RGBA that stb_image made before: palette and tRNS expanded, 16-bit
// samples cut to their high byte, grey copied into R, G and B, no gamma.
bool png_header(png_structp png, png_infop info, uint64_t max_pixels, uint32_t* width, uint32_t* height) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, kMaxSide, kMaxSide);
    // note: no chunk but the image's own (IHDR, PLTE, tRNS, IDAT, IEND) is
    // decoded: text, colour profiles and the like are skipped.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, nullptr, nullptr, nullptr);
    if (w == 0 || h == 0 || uint64_t(w) * h > max_pixels) return false;
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (trns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !trns) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * 4) return false;
    *width = w;
    *height = h;
    return true;
}

// Reads the pixels into `rows` and the chunks after them up to IEND.
bool png_pixels(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

std::optional<Image> decode_png(std::span<const uint8_t> bytes, uint64_t max_pixels) {
    struct Reader {
        png_structp png = nullptr;
        png_infop info = nullptr;
        ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
    } r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore);
    if (!r.png) return std::nullopt;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return std::nullopt;
    PngSource src{bytes.data(), bytes.size(), 0};
    png_set_read_fn(r.png, &src, png_read_bytes);

    uint32_t w = 0, h = 0;
    if (!png_header(r.png, r.info, max_pixels, &w, &h)) return std::nullopt;
    Image img{w, h, pixel_buffer(size_t(w) * h * 4)};
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; ++y) rows[y] = &img.px[size_t(y) * w * 4];
    if (!png_pixels(r.png, rows.data())) return std::nullopt;
    return img;
}

// Appends what libpng writes. note: an allocation failure is caught here
// and becomes libpng's error, so no exception crosses libpng's C frames.
void png_write_bytes(png_structp png, png_bytep data, size_t n) {
    bool ok = true;
    try {
        auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
        out->insert(out->end(), data, data + n);
    } catch (...) {
        ok = false;
    }
    if (!ok) png_error(png, "out of memory");
}

void png_flush(png_structp) {}

// Writes the image: 8 bits per channel, no interlacing, no chunk but the
// image's own, so equal pixels always give equal bytes.
bool png_write(png_structp png, png_infop info, uint32_t width, uint32_t height, int colour,
               const uint8_t* px, size_t stride) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, width, height, 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // note: tuned on the built-in textures and a 2048² photo-like picture:
    // level 2 with every row filter tried is 3-5x faster than the stb
    // encoder it replaced and 15-30% smaller; higher levels take up to four
    // times as long for about a tenth less.
    png_set_compression_level(png, 2);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, px + size_t(y) * stride);
    png_write_end(png, nullptr);
    return true;
}

std::vector<uint8_t> png_of(uint32_t width, uint32_t height, const uint8_t* px, int channels) {
    // note: larger pictures get the same bytes from our own writer, which
    // chooses the row filters on several threads.
    if (png_rows::writes(width, height, uint32_t(channels))) {
        png_rows::Writer out(width, height, uint32_t(channels));
        const size_t bytes = size_t(width) * height * size_t(channels);
        out.add(px, height, bytes >= (size_t(1) << 20) ? workers::count(height / 16) : 1);
        return out.finish();
    }
    struct Writer {
        png_structp png = nullptr;
        png_infop info = nullptr;
        ~Writer() { png_destroy_write_struct(&png, &info); }
    } w;
    std::vector<uint8_t> out;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore);
    if (!w.png) return out;
    w.info = png_create_info_struct(w.png);
    if (!w.info) return out;
    png_set_write_fn(w.png, &out, png_write_bytes, png_flush);
    const int colour = channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    if (!png_write(w.png, w.info, width, height, colour, px, size_t(width) * size_t(channels))) out.clear();
    return out;
}

// JPEG through libjpeg-turbo -------------------------------------------------
//
// note: TurboJPEG catches the library's longjmp inside itself and returns an
// error code. Any warning (cut-short data, a damaged scan, bytes between
// markers) stops the decoding: a damaged file decodes to none rather than to
// a picture with grey or garbled blocks.

// stb_image's product of two bytes scaled to a byte, used for CMYK.
uint8_t mul255(uint8_t x, uint8_t y) {
    const unsigned t = unsigned(x) * y + 128;
    return uint8_t((t + (t >> 8)) >> 8);
}

std::optional<Image> decode_jpeg(std::span<const uint8_t> bytes, uint64_t max_pixels) {
    struct Handle {
        tjhandle h = tjInitDecompress();
        ~Handle() {
            if (h) tjDestroy(h);
        }
    } tj;
    if (!tj.h) return std::nullopt;
    const auto size = static_cast<unsigned long>(bytes.size());
    int w = 0, h = 0, subsampling = 0, colours = 0;
    if (tjDecompressHeader3(tj.h, bytes.data(), size, &w, &h, &subsampling, &colours) != 0)
        return std::nullopt;
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > max_pixels) return std::nullopt;
    // note: the library converts CMYK to nothing but CMYK; like stb_image we
    // take the (Adobe, inverted) inks times the key as the colour.
    const bool cmyk = colours == TJCS_CMYK || colours == TJCS_YCCK;
    Image img{uint32_t(w), uint32_t(h), pixel_buffer(size_t(w) * size_t(h) * 4)};
    // note: the scan limit keeps a crafted progressive file with thousands of
    // tiny scans from taking minutes.
    if (tjDecompress2(tj.h, bytes.data(), size, img.px.data(), w, w * 4, h, cmyk ? TJPF_CMYK : TJPF_RGBA,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS | TJFLAG_ACCURATEDCT) != 0)
        return std::nullopt;
    if (cmyk)
        for (size_t i = 0; i < img.px.size(); i += 4) {
            uint8_t* p = &img.px[i];
            p[0] = mul255(p[0], p[3]), p[1] = mul255(p[1], p[3]), p[2] = mul255(p[2], p[3]), p[3] = 255;
        }
    return img;
}

}  // namespace

std::vector<uint8_t> pixel_buffer(size_t bytes) {
    std::vector<uint8_t> px;
#if defined(__linux__)
    // note: glibc serves a request this large with a mapping of its own that
    // starts 16 bytes before the data, and Linux aligns an anonymous mapping
    // whose length is a multiple of 2 MiB to 2 MiB; so a capacity that makes
    // the mapping such a multiple puts the buffer's start on a huge-page
    // boundary. Only 2 MiB blocks that the pixels fill are advised, so the
    // memory in use stays what it was. Anything else (a smaller buffer,
    // memory reused from the heap) keeps ordinary pages.
    constexpr size_t kHuge = size_t(2) << 20, kHeader = 16;
    constexpr int kCollapse = 25;  // MADV_COLLAPSE, newer than the headers
    if (bytes >= 2 * kHuge && bytes < (size_t(1) << 40)) {
        px.reserve((bytes + 2 * kHeader + kHuge - 1) / kHuge * kHuge - 2 * kHeader);
        const uintptr_t map = uintptr_t(px.data()) - kHeader;
        if (map % kHuge == 0) {
            void* start = reinterpret_cast<void*>(map);
            madvise(start, (bytes + kHeader) / kHuge * kHuge, MADV_HUGEPAGE);
            // note: the allocator has written its header, so the first block
            // already holds an ordinary page; collapsing it (Linux 6.1 on)
            // makes it a huge page too. Older kernels refuse, which is fine.
            madvise(start, kHuge, kCollapse);
        }
    }
#endif
    px.resize(bytes);
    return px;
}

Image Image::filled(uint32_t width, uint32_t height, const uint8_t (&rgba)[4]) {
    Image img{width, height, pixel_buffer(size_t(width) * height * 4)};
    for (size_t i = 0; i < img.px.size(); i += 4) std::memcpy(&img.px[i], rgba, 4);
    return img;
}

std::optional<Image> decode(std::span<const uint8_t> bytes, uint64_t max_pixels) {
    if (bytes.empty() || bytes.size() > 0x7fffffffu) return std::nullopt;
    max_pixels = std::min(max_pixels, kMaxPixels);
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0)
        return decode_png(bytes, max_pixels);
    if (bytes.size() >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8) return decode_jpeg(bytes, max_pixels);
    return std::nullopt;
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
    Image out{width, height, pixel_buffer(size_t(width) * height * 4)};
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
