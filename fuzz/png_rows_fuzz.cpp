// Untrusted PNG bytes through the strict row reader: whatever it takes, the
// full decoder takes too, with the same pixels. The chunks' checksums are
// made right first, so that the mutations reach the chunks' content.
#include "image_codec.hpp"
#include "png_rows.hpp"

#include <zlib.h>

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> png(data, data + size);
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t n =
            size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
        if (n > png.size() - at - 12) break;
        const uint32_t crc = uint32_t(crc32(0, &png[at + 4], uInt(n + 4)));
        for (int k = 0; k < 4; ++k) png[at + 8 + n + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
        at += 12 + n;
    }
    const auto plain = png_rows::read_plain(png);
    if (!plain) return 0;
    const auto full = codec::decode(png, codec::kMaxPixels);
    if (!full || *full != *plain) std::abort();
    return 0;
}
