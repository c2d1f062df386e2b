#pragma once
// Lanczos resampling of RGBA images (radius 3), the filter that shrinks
// large pictures before they are stored in a document.
// Based on: the windowed-sinc kernel sinc(x) · sinc(x / 3), |x| < 3, widened
// by the shrink factor when shrinking; separable, each axis on its own.
#include "image_codec.hpp"

namespace resample {

// The image resampled to width × height. Each output pixel weighs the source
// pixels whose centres fall within the kernel's support around its own
// centre, with weights normalised to sum 1; channels are filtered on their
// own (straight alpha), clamped to 0..255 and rounded half away from zero.
// Requires both new sides > 0; an empty or malformed source gives a
// transparent black image of the new size.
codec::Image lanczos3(const codec::Image& img, uint32_t width, uint32_t height);

}  // namespace resample
