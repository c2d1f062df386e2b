#pragma once
// Thumbnail shrinking shared by the texture picker and the billboard list.
// note: stands in for the side panel's own resize; the two merge into one.
#include "image_codec.hpp"

#include <cstdint>

namespace app {

// `src` resized to exactly w × h (aspect not kept): each target pixel is the
// average of the source pixels that fall into it (the nearest one when none
// does). An empty source gives a transparent image.
codec::Image thumb_resize(const codec::Image& src, uint32_t w, uint32_t h);

}  // namespace app
