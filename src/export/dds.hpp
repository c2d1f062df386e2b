#pragma once
// DDS texture files as the game reads them inside KN5 models: BC1 or BC3
// blocks with a full mip chain under the legacy header.
// Based on: the DirectDraw Surface file format (legacy DDS_HEADER, no DX10
// extension) and the stb_dxt block compressor.
#include "image_codec.hpp"
#include "result.hpp"

#include <cstdint>
#include <vector>

namespace export_::dds {

// Longest side a texture keeps; larger images are scaled down to it.
inline constexpr uint32_t kMaxSide = 2048;

// The bytes of a DDS file of `img`: scaled (triangle filter) so that its
// longer side is at most 2048, then BC1 ("DXT1", alpha dropped) or, with
// `keep_alpha`, BC3 ("DXT5"), every mip level down to a 1-pixel side, levels
// under 4 pixels padded to one block. Fails with "texture is {w}x{h}; both
// sides must be a multiple of 4" when a side (after scaling) is not a
// positive multiple of 4. Stateless; safe from any thread.
Result<std::vector<uint8_t>> encode(const codec::Image& img, bool keep_alpha);

}  // namespace export_::dds
