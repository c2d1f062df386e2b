#pragma once
// What an image file's first bytes say before it is decoded: its kind, its
// size and its pixel layout. Decoders are only asked after these checks, so
// a crafted header never makes them allocate for a picture we would refuse.
#include <cstdint>
#include <optional>
#include <span>

namespace image_probe {

enum class Kind : uint8_t { png, jpeg };

struct Info {
    Kind kind = Kind::png;
    uint32_t width = 0, height = 0;
    // Channels and bits per channel the picture decodes to natively: 1 grey,
    // 2 grey with alpha, 3 RGB, 4 RGBA. A palette PNG counts as RGB, or RGBA
    // when it carries transparency (as does an RGB PNG with a tRNS chunk);
    // a CMYK JPEG as RGB.
    uint8_t channels = 0;
    uint8_t bits = 8;
    bool operator==(const Info&) const = default;
};

// The kind from the signature alone (PNG's eight bytes, JPEG's FF D8 FF);
// none for anything else.
std::optional<Kind> kind(std::span<const uint8_t> bytes);

// The header's facts, or none when the signature is not PNG or JPEG or the
// header is cut short or malformed (no IHDR first; no frame header before
// the end of the JPEG bytes).
std::optional<Info> probe(std::span<const uint8_t> bytes);

}  // namespace image_probe
