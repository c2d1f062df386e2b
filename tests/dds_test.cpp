/*
 * Checks the DDS encoder from three sides: the header fields and file length it writes, the sizes
 * it refuses, and the pixels another decoder gets back. The tests start from a synthetic gradient,
 * encode it with or without alpha, and look at the bytes or the error. The alpha flag picks the
 * format, DXT5 with it and DXT1 without, and so the block size that the length checks rely on. The
 * round trip runs Python with Pillow and is skipped where that is not installed.
 */
#include "export/dds.hpp"

#include "export/bytes.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using export_::bytes::read_u32;

// Red rises with x, green with y, and alpha falls from 255 at the left to 0 at the right. Blue
// wraps past 255 on larger images, but at 64 x 32 it peaks at (63 + 31) * 2 = 188, so the round
// trip sees a smooth picture.
codec::Image gradient(uint32_t w, uint32_t h, bool alpha) {
    codec::Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &img.px[(size_t(y) * w + x) * 4];
            // The max keeps a side of one pixel from dividing by zero.
            p[0] = uint8_t(x * 255 / std::max(w - 1, 1u));
            p[1] = uint8_t(y * 255 / std::max(h - 1, 1u));
            p[2] = uint8_t((x + y) * 2);
            p[3] = alpha ? uint8_t(255 - x * 255 / std::max(w - 1, 1u)) : 255;
        }
    return img;
}

// Both formats store blocks of 4 x 4 pixels, so a level smaller than that still takes a whole
// block. A 4 x 4 image with 3 levels (4, 2, 1) is three blocks, or 48 bytes at 16 bytes each.
size_t chain_bytes(uint32_t w, uint32_t h, uint32_t levels, size_t block) {
    size_t n = 0;
    for (uint32_t k = 0; k < levels; ++k)
        n += size_t((std::max(w >> k, 1u) + 3) / 4) * ((std::max(h >> k, 1u) + 3) / 4) * block;
    return n;
}

TEST(Dds, HeaderAndMipChainFollowTheLegacyLayout) {
    struct Case {
        uint32_t w, h;
        bool alpha;
        uint32_t out_w, out_h, levels;
    };
    // The level count runs down to 1 x 1 and follows the longer side: 1020 halves nine times,
    // which makes 10 levels. The last case is over 2048, so it is first halved to 2048 x 1500.
    const Case cases[] = {
        {1024, 1024, false, 1024, 1024, 11}, {4, 4, true, 4, 4, 3},
        {1020, 4, false, 1020, 4, 10},       {1024, 128, true, 1024, 128, 11},
        {4096, 3000, false, 2048, 1500, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto r = export_::dds::encode(gradient(c.w, c.h, c.alpha), c.alpha);
        ASSERT_TRUE(r) << r.error();
        const std::vector<uint8_t>& b = *r;
        const size_t block = c.alpha ? 16 : 8;
        ASSERT_EQ(b.size(), 128 + chain_bytes(c.out_w, c.out_h, c.levels, block));
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "DDS ");
        EXPECT_EQ(read_u32(b, 4), 124u);
        EXPECT_EQ(read_u32(b, 8), 0xA1007u);
        // Height comes before width in the header; the non-square cases would show a swap.
        EXPECT_EQ(read_u32(b, 12), c.out_h);
        EXPECT_EQ(read_u32(b, 16), c.out_w);
        // This is the size of the top level alone, not of the whole chain: 1024 x 1024 in DXT1
        // gives 256 * 256 * 8 = 524288.
        EXPECT_EQ(read_u32(b, 20), c.out_w / 4 * (c.out_h / 4) * block);
        EXPECT_EQ(read_u32(b, 24), 0u);
        EXPECT_EQ(read_u32(b, 28), c.levels);
        EXPECT_EQ(read_u32(b, 76), 32u);
        EXPECT_EQ(read_u32(b, 80), 4u);
        EXPECT_EQ(std::string(b.begin() + 84, b.begin() + 88), c.alpha ? "DXT5" : "DXT1");
        for (size_t at = 88; at < 108; at += 4) EXPECT_EQ(read_u32(b, at), 0u);
        EXPECT_EQ(read_u32(b, 108), 0x401008u);
        EXPECT_EQ(read_u32(b, 112), 0u);
    }
}

TEST(Dds, UnalignedSidesFailWithTheirSize) {
    struct Case {
        uint32_t w, h;
        const char* message;
    };
    // The check runs on the reduced size, and the message names that size. 4096 x 3004 has aligned
    // sides but becomes 2048 x 1502, and 1502 leaves 2 over. Zero divides by 4 and is still
    // refused.
    const Case cases[] = {
        {2050, 1026, "texture is 2048x1025; both sides must be a multiple of 4"},
        {4096, 3004, "texture is 2048x1502; both sides must be a multiple of 4"},
        {6, 6, "texture is 6x6; both sides must be a multiple of 4"},
        {0, 0, "texture is 0x0; both sides must be a multiple of 4"},
        // a side that would round to nothing keeps one pixel
        {65536, 4, "texture is 2048x1; both sides must be a multiple of 4"},
    };
    for (const Case& c : cases) {
        const auto r = export_::dds::encode(gradient(c.w, c.h, false), false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
    }
}

TEST(Dds, Bc1DropsAlphaAndEncodingIsReproducible) {
    codec::Image a = gradient(64, 32, true), b = a;
    // Changes the alpha bytes alone, so a and b must encode alike without alpha and differ with
    // it.
    for (size_t i = 3; i < b.px.size(); i += 4) b.px[i] = uint8_t(i * 13);
    const auto ea = export_::dds::encode(a, false), eb = export_::dds::encode(b, false);
    ASSERT_TRUE(ea && eb);
    EXPECT_EQ(*ea, *eb);
    EXPECT_EQ(*export_::dds::encode(a, true), *export_::dds::encode(a, true));
    EXPECT_NE(*export_::dds::encode(a, true), *export_::dds::encode(b, true));
}

// Decodes a DDS file with Pillow into raw RGBA; empty when that fails.
std::vector<uint8_t> pillow_decode(const std::vector<uint8_t>& dds, const std::filesystem::path& dir) {
    const auto in = dir / "t.dds", out = dir / "t.rgba";
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before Python opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(dds.data()), std::streamsize(dds.size()));
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" +
        in.string() + "' '" + out.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream f(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Dds, AnIndependentDecoderReadsItBackClosely) {
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "no Pillow";
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorbell-dds-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the real directory name only after this
    // call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path dir = tmpl;
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "DXT5" : "DXT1");
        const codec::Image img = gradient(64, 32, alpha);
        const auto dds = export_::dds::encode(img, alpha);
        ASSERT_TRUE(dds);
        const auto px = pillow_decode(*dds, dir);
        // A failed decode returns an empty vector and stops here, before the loop compares
        // anything.
        ASSERT_EQ(px.size(), img.px.size());
        double err = 0;
        int worst = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            const int expect = (!alpha && i % 4 == 3) ? 255 : img.px[i];
            const int d = std::abs(int(px[i]) - expect);
            err += d;
            worst = std::max(worst, d);
        }
        // The mean and the worst error are taken over single channel bytes, not pixels. Block
        // compression loses detail, so exact equality cannot be asked for.
        EXPECT_LT(err / double(px.size()), 3.0);
        EXPECT_LE(worst, 24);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
