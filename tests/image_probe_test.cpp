// Image headers: what a PNG's or JPEG's first bytes say, and that bytes cut
// short anywhere are never read past their end.
#include "image_probe.hpp"

#include "image_codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// The signature and the IHDR chunk of a `w` × `h` 8-bit PNG of `colour`
// type: 33 bytes with the chunk's (unchecked) CRC.
std::vector<uint8_t> png_header(uint32_t w, uint32_t h, uint8_t colour) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const uint32_t v : {w, h})
        for (int k = 3; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
    for (const uint8_t v : {uint8_t(8), colour, uint8_t(0), uint8_t(0), uint8_t(0)}) b.push_back(v);
    for (int k = 0; k < 4; ++k) b.push_back(0xcc);
    return b;
}

// The first `n` bytes in a buffer of exactly that size, so that a read past
// them is a read past the allocation.
std::optional<image_probe::Info> probe_prefix(const std::vector<uint8_t>& b, size_t n) {
    const std::vector<uint8_t> cut(b.begin(), b.begin() + long(n));
    return image_probe::probe(cut);
}

TEST(ImageProbe, HeaderOnlyPngsAreReadWithinTheirBytes) {
    struct Case {
        const char* name;
        uint8_t colour;
        uint8_t channels;
    };
    const Case cases[] = {
        {"RGB", 2, 3},
        {"palette", 3, 3},
        {"RGBA", 6, 4},
    };
    for (const auto& c : cases) {
        const auto header = png_header(640, 480, c.colour);
        for (size_t n = 29; n <= 33; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " bytes");
            const auto info = probe_prefix(header, n);
            ASSERT_TRUE(info);
            EXPECT_EQ(*info, (image_probe::Info{image_probe::Kind::png, 640, 480, c.channels, 8}));
        }
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(probe_prefix(header, 28));  // the colour type is cut off
    }
}

// Every prefix of a real file: none until the header is whole, then the
// file's own facts (a tRNS chunk counts once its type is there).
TEST(ImageProbe, EveryPrefixOfAFileIsReadWithinItsBytes) {
    codec::Image img = codec::Image::filled(8, 4, {10, 20, 30, 255});
    const auto jpeg = codec::encode_jpeg(img, 90);
    const auto full_jpeg = image_probe::probe(jpeg);
    ASSERT_TRUE(full_jpeg);
    EXPECT_EQ(*full_jpeg, (image_probe::Info{image_probe::Kind::jpeg, 8, 4, 3, 8}));
    size_t whole = 0;  // the shortest prefix that gives the facts
    for (size_t n = 0; n <= jpeg.size(); ++n) {
        SCOPED_TRACE("JPEG of " + std::to_string(n) + " bytes");
        const auto info = probe_prefix(jpeg, n);
        if (info) {
            EXPECT_EQ(*info, *full_jpeg);
            if (whole == 0) whole = n;
        } else {
            EXPECT_EQ(whole, 0u);  // once known, longer prefixes know it too
        }
    }
    EXPECT_GT(whole, 4u);

    // An RGB PNG with a tRNS chunk right after its header.
    auto png = png_header(2, 2, 2);
    const uint8_t trns[] = {0, 0, 0, 6, 't', 'R', 'N', 'S', 0, 1, 0, 2, 0, 3, 0xcc, 0xcc, 0xcc, 0xcc};
    png.insert(png.end(), std::begin(trns), std::end(trns));
    for (size_t n = 0; n <= png.size(); ++n) {
        SCOPED_TRACE("PNG of " + std::to_string(n) + " bytes");
        const auto info = probe_prefix(png, n);
        ASSERT_EQ(bool(info), n >= 29);
        if (info) {
            EXPECT_EQ(info->channels, n >= 33 + 8 ? 4 : 3);
        }
    }
}

TEST(ImageProbe, ChunkLengthsPastTheEndStopTheWalk) {
    // A chunk that claims more bytes than follow, then one that claims
    // nearly 4 GiB: the walk ends without a tRNS.
    for (const uint32_t len : {uint32_t(100), uint32_t(0xfffffff0u)}) {
        SCOPED_TRACE(len);
        auto png = png_header(2, 2, 3);
        for (int k = 3; k >= 0; --k) png.push_back(uint8_t(len >> (8 * k)));
        for (const char ch : std::string("PLTE\1\2\3")) png.push_back(uint8_t(ch));
        const auto info = image_probe::probe(png);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->channels, 3);
    }
}

}  // namespace
