#pragma once
// Billboard images: pictures the user adds, packed into the document as
// base64 PNG or JPEG records with a content id, decoded back through a
// process-wide cache, and the material a billboard face shows them with.
#include "doc.hpp"
#include "material.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace images {

// Largest picture file that is read to be packed, as for glTF models.
inline constexpr uint64_t kMaxFileBytes = uint64_t(256) << 20;
// Longest side of a stored image, pixels.
inline constexpr uint32_t kMaxSide = 2048;
// Largest picture `pack` decodes: 64 Mpixels, as for glTF textures.
// note: a 2048-pixel billboard needs far less, and a crafted header of a
// hundred bytes may declare this many, which costs 256 MB to decode.
inline constexpr uint64_t kMaxPackPixels = uint64_t(1) << 26;
// Largest side `decoded` accepts from a record: twice what `pack` stores.
inline constexpr uint32_t kMaxRecordSide = 2 * kMaxSide;

// The record of a PNG or JPEG file's bytes named `name`: the picture as
// RGBA, shrunk with a Lanczos-3 filter so that its longer side is at most
// 2048, sides fitted to multiples of 4 (at least 4), stored as a JPEG at
// quality 90 when the source was a JPEG and as a PNG otherwise; the id is the
// FNV-1a-64 of the stored bytes in 16 hex digits, the data their base64.
// Fails with "not a PNG or JPEG image", "could not read {name}" (also for a
// picture of more than `kMaxPackPixels`) or the encoder's message.
Result<doc::PackedImage> pack(std::string_view name, std::span<const uint8_t> bytes);

// The sides `pack` shrinks a width × height picture to before fitting them
// to multiples of 4: scale s = min(1, 2048 / longer side) in 32-bit floats,
// sides max(4, round(side × s)), halves away from zero; unchanged when s = 1.
std::pair<uint32_t, uint32_t> stored_size(uint32_t width, uint32_t height);

// The stored bytes that `pack` makes of a plain PNG (see png_rows::Reader)
// that it shrinks to sides that are multiples of 4, made in one pass: rows
// are decoded, shrunk and encoded as they come, on several threads. None
// when the file is not plain, is not shrunk, has more than
// `kMaxPackPixels` or shrinks to other sides: `pack` then takes the general
// way, which gives these bytes too.
std::optional<std::vector<uint8_t>> shrink_plain_png(std::span<const uint8_t> bytes);

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64(std::span<const uint8_t> bytes);

// The bytes of base64 text, ASCII whitespace ignored, decoded four
// characters at a time (a block may end in one or two "=", giving two or one
// bytes); "damaged image data" for a length that is not a multiple of 4 or
// any other character.
Result<std::vector<uint8_t>> unbase64(std::string_view text);

// The standard 64-bit FNV-1a hash.
uint64_t fnv1a64(std::span<const uint8_t> bytes);

// The record's picture as RGBA with sides fitted to multiples of 4; 4 × 4
// opaque magenta when its data is damaged, does not decode or has a side
// over `kMaxRecordSide`. Cached for the life of the process under the
// record's id together with a hash of its data, so a record whose id
// disagrees with its data never shows another record's picture.
material::ImagePtr decoded(const doc::PackedImage& image);

// The material of a billboard face showing image `id` of `images` (the first
// record with that id): its decoded picture as a texture named "img_{id}"
// (not fixed, no normal map, no alpha test). A record whose id is not the
// hash of its own bytes gets "img_{id}_{data hash}" instead, so that texture
// names keep standing for one picture each. No id, or an id that no record
// has: the built-in "billboard_blank" material.
material::Mat face_mat(std::span<const doc::PackedImage> images, std::optional<std::string_view> id);

}  // namespace images
