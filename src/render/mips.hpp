#pragma once
// Mip chains of RGBA textures, built on the CPU with integer box filtering,
// and the placeholder that stands in for an image the GPU cannot take.
#include "image_codec.hpp"

#include <vector>

namespace render {

// Whether the image has both sides above 0 and exactly width * height * 4
// bytes of pixels.
bool well_formed(const codec::Image& img);

// 1 × 1 opaque magenta: what a malformed image is uploaded as.
codec::Image placeholder_image();

// The levels below `top`, each half the last (sides rounded down, at least
// 1) until 1 × 1: each pixel is the rounded-down mean (a + b + c + d + 2) / 4
// of its 2 × 2 block, edge pixels repeated where a side is odd or 1. With the
// top that makes floor(log2(max(w, h))) + 1 levels. A 1 × 1 or malformed top
// gives none.
std::vector<codec::Image> mip_chain(const codec::Image& top);

}  // namespace render
