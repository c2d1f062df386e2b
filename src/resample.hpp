#pragma once
// Lanczos resampling of RGBA images (radius 3), the filter that shrinks
// large pictures before they are stored in a document.
// Based on: the windowed-sinc kernel sinc(x) · sinc(x / 3), |x| < 3, widened
// by the shrink factor when shrinking; separable, each axis on its own.
#include "image_codec.hpp"

#include <cstdint>
#include <vector>

namespace resample {

// The image resampled to width × height. Each output pixel weighs the source
// pixels whose centres fall within the kernel's support around its own
// centre, with weights normalised to sum 1; channels are filtered on their
// own (straight alpha), clamped to 0..255 and rounded half away from zero.
// The columns of one output row are filtered from a float row that the
// vertical pass made, so the result does not depend on how rows are shared
// among threads. Requires both new sides > 0; an empty or malformed source
// gives a transparent black image of the new size.
codec::Image lanczos3(const codec::Image& img, uint32_t width, uint32_t height);

// The filter taps of one axis: for each output index its first source index
// and its normalised weights, stored flat.
struct Taps {
    std::vector<uint32_t> first;   // per output index
    std::vector<uint32_t> count;   // per output index
    std::vector<uint32_t> offset;  // per output index, into `weight`
    std::vector<float> weight;
};

// `lanczos3` one output row at a time, for a caller that gets the source
// rows as they are decoded.
struct Plan {
    uint32_t in_w = 0, in_h = 0, out_w = 0, out_h = 0;
    Taps x, y;
};

// The plan from in_w × in_h to out_w × out_h. Requires all four sides > 0.
Plan plan(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h);

// How many source rows from the top output row `oy` reads (it reads rows
// p.y.first[oy] .. rows_needed(p, oy) - 1); never decreases as `oy` grows,
// and is at most in_h.
uint32_t rows_needed(const Plan& p, uint32_t oy);

// Writes output row `oy` (out_w RGBA pixels) to `out`, exactly as
// `lanczos3` makes it. `src_rows[k]` points at source row p.y.first[oy] + k
// (in_w RGBA pixels) for every k below p.y.count[oy]. `scratch` holds
// in_w × 4 floats, one set per thread.
void row(const Plan& p, const uint8_t* const* src_rows, uint32_t oy, uint8_t* out, float* scratch);

}  // namespace resample
