#pragma once
// zlib's inflate of a whole raw DEFLATE stream, for tests of streams we make.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

namespace testing_inflate {

// The contents of `stream` (at most `size` bytes are expected), which must
// be one whole stream that ends at its last byte.
inline std::vector<uint8_t> inflate_raw(std::span<const uint8_t> stream, size_t size) {
    std::vector<uint8_t> out(size + 1);
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << "one whole stream";
    EXPECT_EQ(z.avail_in, 0u) << "nothing after its end";
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

}  // namespace testing_inflate
