/*
 * Drives the codec through its encode, decode, resize and buffer calls and checks both what comes
 * back and what is refused. Sound input comes from `gradient` or from sample files loaded by
 * `read_file`; bad input is made by cutting such bytes short, by editing them with `flipped` and
 * `rechecked`, or by building a bare PNG with `png_header`. A refused decode shows as an empty
 * result and a refused encode as an empty vector. Tests that damage a sample file first decode it
 * whole, so that a later refusal can be put down to the damage.
 */
#include "image_codec.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::vector<uint8_t> read_file(const std::string& name) {
    // A file that cannot be opened gives an empty vector rather than an error, so callers assert
    // that the bytes decode before relying on them.
    std::ifstream in(std::string(VORBELL_TEST_DATA "/codec/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The offset of the first chunk of `type` in PNG bytes (its length field).
size_t png_chunk(const std::vector<uint8_t>& png, const char* type) {
    // Starts behind the 8-byte signature; the bound keeps a chunk's length and type readable. Each
    // step is the data length plus 12 for the length, type and checksum fields: an IHDR at 8 with
    // 13 data bytes leads to 33.
    for (size_t at = 8; at + 8 <= png.size();) {
        if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
        at +=
            12 + (size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3]);
    }
    // The failure is recorded but does not stop the caller, which goes on with offset 0.
    ADD_FAILURE() << "no " << type << " chunk";
    return 0;
}

// PNG bytes of an 8-bit RGBA image header of the given sides with a valid
// checksum, one empty IDAT and IEND: what a crafted size looks like.
std::vector<uint8_t> png_header(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char* type, std::vector<uint8_t> data) {
        // Taken before the type is put in front of the data: the length field counts the data
        // alone, while the checksum covers type and data.
        const uint32_t n = uint32_t(data.size());
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
        data.insert(data.begin(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        const uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
    };
    std::vector<uint8_t> ihdr;
    for (const uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
    // With the eight bytes of the two sides these make up the 13 that an IHDR holds.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return out;
}

std::vector<uint8_t> flipped(std::vector<uint8_t> bytes, size_t at) {
    // XOR with a nonzero value is sure to change the byte, and `at` throws on an offset outside
    // the file. The vector is a copy, so one source can serve several damaged variants.
    bytes.at(at) ^= 0x55;
    return bytes;
}

// The PNG with the checksum of the chunk at `at` made right again.
std::vector<uint8_t> rechecked(std::vector<uint8_t> png, size_t at) {
    const size_t n =
        size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
    // The checksum covers the 4 type bytes and the n data bytes, and is stored big-endian right
    // behind them. For an IHDR at 8 with n = 13 it is taken over bytes 12 to 28 and written to 29
    // to 32.
    const uint32_t crc = uint32_t(crc32(0, &png[at + 4], uInt(n + 4)));
    for (int k = 0; k < 4; ++k) png.at(at + 8 + n + size_t(k)) = uint8_t(crc >> (24 - 8 * k));
    return png;
}

codec::Image gradient(uint32_t w, uint32_t h) {
    codec::Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    // The pattern repeats every 251 bytes, which is no multiple of the 4-byte pixel, so swapped
    // channels or shifted rows do not go unnoticed. Alpha varies too (21 in the first pixel, 49 in
    // the second).
    for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = uint8_t(i * 7 % 251);
    return img;
}

TEST(Codec, PngRoundTripsAndJpegDecodesOpaque) {
    const codec::Image img = gradient(17, 9);
    EXPECT_EQ(codec::decode(codec::encode_png(img), codec::kMaxPixels), img);
    codec::RgbImage rgb{17, 9, std::vector<uint8_t>(17 * 9 * 3)};
    codec::Image opaque = img;
    // `i` steps through RGBA pixels and `j` through RGB ones. The encoder gets no alpha, so the
    // expected picture has 255 there.
    for (size_t i = 0, j = 0; i < img.px.size(); i += 4, j += 3) {
        std::memcpy(&rgb.px[j], &img.px[i], 3);
        opaque.px[i + 3] = 255;
    }
    EXPECT_EQ(codec::decode(codec::encode_png_rgb(rgb), codec::kMaxPixels), opaque);

    // JPEG is lossy, so only the sides and the opaque alpha are checked here; its colours are
    // compared in the next test.
    const auto jpg = codec::encode_jpeg(gradient(16, 16), 90);
    ASSERT_FALSE(jpg.empty());
    const auto back = codec::decode(jpg, codec::kMaxPixels);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 16u);
    EXPECT_EQ(back->height, 16u);
    for (size_t i = 3; i < back->px.size(); i += 4) ASSERT_EQ(back->px[i], 255);
}

// Every pixel layout a picture may come in decodes to what stb_image made of
// it (its RGBA output kept as "<name>.stb.png"): PNGs exactly, with no gamma
// applied and 16-bit samples cut to their high byte; JPEGs within the
// rounding of a different inverse DCT and colour conversion.
TEST(Codec, DecodesEveryLayoutAsStbImageDid) {
    struct Case {
        const char* file;
        // The largest difference allowed in any single byte of the decoded RGBA.
        int tolerance;
    };
    const Case cases[] = {
        {"grey1.png", 0},       {"grey2.png", 0},       {"grey4.png", 0},        {"grey8.png", 0},
        {"grey_alpha.png", 0},  {"grey16_trns.png", 0}, {"palette4.png", 0},     {"palette_trns.png", 0},
        {"rgb.png", 0},         {"rgb_trns.png", 0},    {"rgb16.png", 0},        {"rgba16.png", 0},
        {"cutout_rgba.png", 0}, {"interlaced.png", 0},  {"gamma_linear.png", 0}, {"colour_q85.jpg", 2},
        {"normal_q91.jpg", 2},  {"grey.jpg", 2},        {"progressive.jpg", 2},  {"cmyk.jpg", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto img = codec::decode(read_file(c.file), codec::kMaxPixels);
        std::string golden = c.file;
        // Swaps the extension: "colour_q85.jpg" is compared with "colour_q85.stb.png". The
        // expected picture goes through the same decoder, as a PNG.
        golden = golden.substr(0, golden.rfind('.')) + ".stb.png";
        const auto want = codec::decode(read_file(golden), codec::kMaxPixels);
        ASSERT_TRUE(img);
        ASSERT_TRUE(want);
        // The sides have to agree before the loop below, which indexes both buffers by the size of
        // the first.
        ASSERT_EQ(img->width, want->width);
        ASSERT_EQ(img->height, want->height);
        int worst = 0;
        for (size_t i = 0; i < img->px.size(); ++i)
            worst = std::max(worst, std::abs(img->px[i] - want->px[i]));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST(Codec, DamagedAndOversizedFilesDecodeToNone) {
    const auto png = read_file("grey8.png");
    const auto jpg = read_file("colour_q85.jpg");
    ASSERT_TRUE(codec::decode(png, codec::kMaxPixels));
    ASSERT_TRUE(codec::decode(jpg, codec::kMaxPixels));
    const size_t idat = png_chunk(png, "IDAT");
    const size_t iend = png_chunk(png, "IEND");
    size_t sof = 2;  // the frame header's length field
    // Steps from marker to marker; a segment's length counts its own two bytes but not the marker.
    // `sof` ends on the 0xff of the marker itself, so the length is at +2, the height at +5 and +6
    // and the width at +7 and +8.
    while (sof + 4 < jpg.size() && !(jpg[sof] == 0xff && jpg[sof + 1] == 0xc0))
        sof += 2 + (size_t(jpg[sof + 2]) << 8 | jpg[sof + 3]);
    // Stops here if no such frame header was found, and keeps the edits up to sof + 8 inside the
    // file.
    ASSERT_LT(sof + 9, jpg.size());
    std::vector<uint8_t> jpg_huge = jpg;
    for (const size_t at : {sof + 5, sof + 6, sof + 7, sof + 8}) jpg_huge[at] = 0xff;
    std::vector<uint8_t> jpg_zero = jpg;
    jpg_zero[sof + 7] = jpg_zero[sof + 8] = 0;
    std::vector<uint8_t> jpg_gap = jpg;
    // The two bytes stand where the next marker is due, pushing the frame header back.
    jpg_gap.insert(jpg_gap.begin() + long(sof), {0x00, 0x00});
    std::vector<uint8_t> jpg_marker = jpg;  // a restart marker where none is due
    jpg_marker.insert(jpg_marker.end() - 40, {0xff, 0xd0});

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // In the PNG entries, `iend - 1` is the last checksum byte of the chunk before IEND. `idat +
    // 10` lies behind 8 bytes of length and type and the 2-byte zlib header, so it hits the
    // deflate data; the checksum is then renewed so that it cannot be what gives the damage away.
    // 16385 x 16384 is 2^28 + 16384 pixels.
    const Case cases[] = {
        // A Huffman table whose counts add up past 256 entries.
        {"JPEG Huffman table overrun", {0xff, 0xd8, 0xff, 0xc4, 0xff, 0xff, 0x00, 0x08, 0xff}},
        {"JPEG 65535 x 65535", jpg_huge},
        {"JPEG of zero width", jpg_zero},
        {"JPEG bytes between segments", jpg_gap},
        {"JPEG scan broken by a marker", jpg_marker},
        {"JPEG without its end", {jpg.begin(), jpg.end() - 2}},
        {"PNG IDAT checksum", flipped(png, iend - 1)},
        {"PNG deflate data damaged", rechecked(flipped(png, idat + 10), idat)},
        {"PNG without IEND", {png.begin(), png.begin() + long(iend)}},
        {"PNG 16385 x 16384 pixels", png_header(16385, 16384)},
        {"PNG side over 2^24", png_header((1u << 24) + 1, 1)},
        {"PNG of zero height", png_header(4, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(codec::decode(c.bytes, codec::kMaxPixels));
    }
}

TEST(Codec, TheCallersLimitRefusesAHeaderBeforeAnyPixelIsDecoded) {
    // 85 bytes whose frame header declares 65394 × 2009 pixels (131 M): the
    // header alone is read, so this takes no time and no memory.
    std::ifstream crafted(VORBELL_TEST_DATA "/hostile/declares_131_mpixels.jpg", std::ios::binary);
    const std::vector<uint8_t> declares{std::istreambuf_iterator<char>(crafted), {}};
    // A missing or changed sample would be refused too, but for another reason, so its size is
    // pinned first.
    ASSERT_EQ(declares.size(), 85u);
    EXPECT_FALSE(codec::decode(declares, uint64_t(1) << 26));
    // One pixel less than the declared 131,376,546, so the limit is tested right at its edge.
    EXPECT_FALSE(codec::decode(declares, 65394ull * 2009 - 1));

    // A sound picture decodes up to its own size exactly.
    for (const char* file : {"grey8.png", "colour_q85.jpg"}) {
        SCOPED_TRACE(file);
        const auto bytes = read_file(file);
        const auto img = codec::decode(bytes, codec::kMaxPixels);
        ASSERT_TRUE(img);
        // Widened before multiplying, so the product cannot wrap at 32 bits.
        const uint64_t pixels = uint64_t(img->width) * img->height;
        EXPECT_EQ(codec::decode(bytes, pixels), img);
        EXPECT_FALSE(codec::decode(bytes, pixels - 1));
        EXPECT_FALSE(codec::decode(bytes, 0));
    }
}

TEST(Codec, EveryTruncatedFileIsRejected) {
    for (const char* file : {"cutout_rgba.png", "interlaced.png", "colour_q85.jpg", "progressive.jpg"}) {
        SCOPED_TRACE(file);
        const auto bytes = read_file(file);
        ASSERT_TRUE(codec::decode(bytes, codec::kMaxPixels));
        // Tries every length from nothing to one byte short of the whole, and prints the length
        // that wrongly decoded.
        for (size_t n = 0; n < bytes.size(); ++n)
            ASSERT_FALSE(codec::decode(std::span(bytes.data(), n), codec::kMaxPixels)) << n;
    }
}

TEST(Codec, EveryTruncatedFileIsRejectedOrDecodesSafely) {
    for (const auto& bytes : {codec::encode_png(gradient(8, 8)), codec::encode_jpeg(gradient(8, 8), 80)}) {
        // An encoder that failed would leave the loop below with nothing to try, and the test
        // would pass without checking anything.
        ASSERT_FALSE(bytes.empty());
        for (size_t n = 0; n < bytes.size(); ++n) {
            const auto img = codec::decode(std::span(bytes.data(), n), codec::kMaxPixels);
            if (img) {
                // A prefix may decode here, but then its buffer must hold exactly four bytes for
                // each pixel it claims.
                ASSERT_EQ(img->px.size(), size_t(img->width) * img->height * 4);
            }
        }
    }
    EXPECT_FALSE(codec::decode({}, codec::kMaxPixels));
}

TEST(Codec, EncodersRefuseMalformedImages) {
    EXPECT_TRUE(codec::encode_png({}).empty());
    // 4 x 4 pixels need 64 bytes and only 10 are given.
    EXPECT_TRUE(codec::encode_jpeg({4, 4, std::vector<uint8_t>(10)}, 90).empty());
}

TEST(Codec, ResizeKeepsFlatColours) {
    const codec::Image flat = codec::Image::filled(5, 3, {9, 99, 199, 255});
    EXPECT_EQ(codec::resize_linear(flat, 8, 4), codec::Image::filled(8, 4, {9, 99, 199, 255}));
    // A source without pixels still gives a picture of the requested size, transparent black.
    EXPECT_EQ(codec::resize_linear({}, 4, 4), codec::Image::filled(4, 4, {0, 0, 0, 0}));
}

TEST(Codec, PixelBuffersAreZeroedAndSized) {
    // Small and large, around the 2 MiB blocks that large buffers are laid
    // out by.
    for (const size_t n : {size_t(0), size_t(1), size_t(4096), size_t(2) << 20, (size_t(4) << 20) - 16,
                           size_t(4) << 20, (size_t(4) << 20) + 1, (size_t(6) << 20) - 33}) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> px = codec::pixel_buffer(n);
        ASSERT_EQ(px.size(), n);
        // Counting zeros over the whole length finds a stale byte at any place, including the ends
        // of a buffer.
        EXPECT_EQ(std::count(px.begin(), px.end(), uint8_t(0)), std::ptrdiff_t(n));
    }
}

}  // namespace
