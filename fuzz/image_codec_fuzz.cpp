// Untrusted image bytes: decoding never crashes and gives consistent sizes.
#include "image_codec.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto img = codec::decode({data, size}, codec::kMaxPixels);
    if (img && img->px.size() != size_t(img->width) * img->height * 4) std::abort();
    return 0;
}
