#pragma once
// Thumbnail images of the texture pickers and the billboard list: any RGBA
// image shrunk (or enlarged) to a small fixed size.
#include "image_codec.hpp"

#include <cstdint>

namespace app {

// Side of a texture-picker thumbnail, pixels.
inline constexpr uint32_t kThumbSide = 40;

// `src` resized to exactly w × h (aspect not kept). Each source pixel falls
// into one target pixel; a target pixel is the rounded average of the source
// pixels in it, or, when enlarging leaves it without any, the source pixel
// under its centre. An empty source (or one whose pixels do not fill its
// size) gives a transparent image; w or h 0 gives an empty image.
codec::Image thumb_resize(const codec::Image& src, uint32_t w, uint32_t h);

}  // namespace app
