#pragma once
// RGBA images and the PNG/JPEG codecs and resampler behind them.
// Based on: libpng and libjpeg-turbo (TurboJPEG), which are built for
// untrusted bytes, for decoding; libpng with zlib for PNG encoding (larger
// pictures through png_rows, which gives libpng's bytes); the stb
// single-file libraries (stb_image_write, stb_image_resize) for JPEG
// encoding and resizing (the library compiles them here only).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace codec {

// Pixels row by row from the top, four bytes R, G, B, A, alpha not
// premultiplied; `px.size() == width * height * 4`.
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> px;
    bool operator==(const Image&) const = default;

    // A width × height image, every pixel `rgba`.
    static Image filled(uint32_t width, uint32_t height, const uint8_t (&rgba)[4]);
};

// `bytes` zero bytes for pixels. note: on Linux a large buffer is laid on
// huge pages where the system offers them, so that filling it takes a few
// page faults instead of one per 4 KiB; the container stays a plain vector.
std::vector<uint8_t> pixel_buffer(size_t bytes);

// Pixels row by row from the top, three bytes R, G, B: an opaque picture;
// `px.size() == width * height * 3`.
struct RgbImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> px;
    bool operator==(const RgbImage&) const = default;
};

// Most pixels any picture decodes to (2^28), whatever a caller allows.
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// Decodes PNG or JPEG bytes (the kind is recognised from the bytes) into RGBA;
// three-channel images become opaque, grey fills R, G and B, palettes and
// tRNS transparency are expanded, 16-bit samples keep their high byte, and
// no gamma is applied. None for anything that does not decode, including
// cut-short or damaged files (a bad PNG checksum, a JPEG warning) and images
// with a zero side, a side over 2^24 or more pixels than `max_pixels` (the
// caller's own limit) or kMaxPixels. The size is read from the header and
// refused before any pixel buffer is allocated.
std::optional<Image> decode(std::span<const uint8_t> bytes, uint64_t max_pixels);

// PNG bytes of an RGBA image (colour type RGBA, 8 bits per channel, no
// ancillary chunks; equal images give equal bytes); empty on failure or an
// empty or malformed image.
std::vector<uint8_t> encode_png(const Image& img);
// PNG bytes of an RGB image (colour type RGB, 8 bits per channel); empty as
// above.
std::vector<uint8_t> encode_png_rgb(const RgbImage& img);

// Baseline JPEG bytes of the colour channels (alpha dropped) at `quality`
// 1..100; empty on failure or an empty image.
std::vector<uint8_t> encode_jpeg(const Image& img, int quality);

// The image resampled to width × height with a separable triangle filter,
// each axis on its own. Requires both new sides > 0; an empty source gives a
// transparent black image of the new size.
Image resize_linear(const Image& img, uint32_t width, uint32_t height);

}  // namespace codec
