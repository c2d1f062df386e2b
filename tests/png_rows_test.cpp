// PNG rows: the writer against libpng at the codec's settings, the strict
// reader against the full decoder, and the one-pass shrink of large plain
// PNGs against the general way of packing.
#include "png_rows.hpp"

#include "image_codec.hpp"
#include "images.hpp"
#include "resample.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

// Reads the file in binary mode, so that no byte is translated. A file that cannot be opened gives
// an empty vector rather than an error.
std::vector<uint8_t> read_file(const std::string& name) {
    std::ifstream in(std::string(VORBELL_TEST_DATA "/codec/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PNG stores its numbers with the highest byte first, whatever the order of the machine: the bytes
// 0, 0, 1, 2 give 258. The caller must have four bytes at `p`.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// One chunk without its length and checksum. `file_of` works both out again, so a test can change
// `type` or `data` and still get a well-formed chunk.
struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Splits a well-formed PNG into its chunks, in file order. The stored checksums are dropped
// unchecked, and the lengths are taken at their word, so this is for files the tests have made
// themselves.
std::vector<Chunk> chunks_of(const std::vector<uint8_t>& png) {
    std::vector<Chunk> out;
    // The walk starts behind the 8-byte signature. A chunk has 12 bytes besides its data (length,
    // type and checksum), so an IEND of exactly 12 bytes still counts.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t n = be32(&png[at]);
        out.push_back({std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                       {png.begin() + long(at) + 8, png.begin() + long(at) + 8 + n}});
        at += 12 + n;
    }
    return out;
}

// The inverse of `chunks_of`: signature, then each chunk with a fresh length and checksum.
std::vector<uint8_t> file_of(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const Chunk& c : chunks) {
        const uint32_t n = uint32_t(c.data.size());
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
        // The checksum covers the type and the data but not the length, so those two are joined
        // first and the length is written on its own.
        std::vector<uint8_t> body(c.type.begin(), c.type.end());
        body.insert(body.end(), c.data.begin(), c.data.end());
        out.insert(out.end(), body.begin(), body.end());
        const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
    }
    return out;
}

// The PNG with its IDAT data cut into chunks of `size` bytes.
std::vector<uint8_t> rechunked(const std::vector<uint8_t>& png, size_t size) {
    std::vector<Chunk> in = chunks_of(png), out;
    // The whole zlib stream, joined from the IDAT chunks. Their borders carry no meaning in PNG,
    // so it can be cut anywhere.
    std::vector<uint8_t> z;
    for (const Chunk& c : in)
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    for (const Chunk& c : in) {
        if (c.type != "IDAT") {
            out.push_back(c);
        } else if (!z.empty()) {
            // All new chunks go where the first old IDAT was. The last one may be shorter: 10
            // bytes at size 4 give 4, 4 and 2. A size above the stream's length gives a single
            // chunk.
            for (size_t at = 0; at < z.size(); at += size)
                out.push_back(
                    {"IDAT", {z.begin() + long(at), z.begin() + long(std::min(z.size(), at + size))}});
            // An empty stream marks it as written, so the later IDAT chunks of the input add
            // nothing.
            z.clear();
        }
    }
    return file_of(out);
}

// PNG bytes from libpng itself at the codec's settings: compression level 2,
// every row filter tried, nothing but the image's own chunks.
std::vector<uint8_t> libpng_bytes(uint32_t w, uint32_t h, int channels, const uint8_t* px) {
    // Frees libpng's structures in its destructor, so both the normal return and the error return
    // below release them.
    struct Writer {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        ~Writer() { png_destroy_write_struct(&png, &info); }
    } w_;
    std::vector<uint8_t> out;
    // libpng hands over its output piece by piece and the vector collects it. The flush callback
    // is empty but must be there: with a null one libpng would use its default, which treats the
    // output pointer as a FILE.
    png_set_write_fn(
        w_.png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        [](png_structp) {});
    // libpng reports an error by jumping back to here, and the result is then empty. Callers have
    // to tell that apart from a real file.
    if (setjmp(png_jmpbuf(w_.png))) return {};
    png_set_IHDR(w_.png, w_.info, w, h, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(w_.png, 2);
    png_set_filter(w_.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(w_.png, w_.info);
    // Rows are packed without padding, so row y starts at y * w * channels. The product is taken
    // in size_t.
    for (uint32_t y = 0; y < h; ++y) png_write_row(w_.png, px + size_t(y) * w * channels);
    png_write_end(w_.png, nullptr);
    return out;
}

// The filter type of every row of a PNG written with `channels` per pixel.
std::set<int> filters_of(const std::vector<uint8_t>& png, uint32_t w, uint32_t h, int channels) {
    std::vector<uint8_t> z;
    for (const Chunk& c : chunks_of(png))
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    // Each row of the inflated stream is one filter byte followed by w * channels bytes. For 64 x
    // 64 RGBA that is 64 rows of 257 bytes, 16448 in all, with the filter bytes at 0, 257, 514 and
    // so on.
    std::vector<uint8_t> raw(size_t(h) * (size_t(w) * channels + 1));
    uLongf n = uLongf(raw.size());
    // A stream that does not inflate, or does not fit the expected size, gives an empty set.
    if (uncompress(raw.data(), &n, z.data(), uLong(z.size())) != Z_OK) return {};
    std::set<int> seen;
    for (uint32_t y = 0; y < h; ++y) seen.insert(raw[size_t(y) * (size_t(w) * channels + 1)]);
    return seen;
}

// The content decides which row filter suits a row best, so the kinds differ in how neighbouring
// pixels relate.
enum class Kind { noise, ramp, flat, stripes, edges };

// Makes interleaved 8-bit pixels that depend on the arguments alone, so a failing case can be
// repeated exactly.
std::vector<uint8_t> pixels(uint32_t w, uint32_t h, int channels, Kind kind, uint32_t seed) {
    std::vector<uint8_t> px(size_t(w) * h * channels);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // Steps once per component, also for the kinds that ignore it. The unsigned
                // product wraps by definition, and only the top bits are used, as the low bits of
                // such a generator repeat quickly.
                seed = seed * 1664525u + 1013904223u;
                uint8_t v = 0;
                switch (kind) {
                    case Kind::noise:
                        v = uint8_t(seed >> 24);
                        break;
                    case Kind::ramp:
                        // A slope that differs per channel, plus 0 to 3 of noise from the top two
                        // bits. Channel 0 at x = 2, y = 1 gives 2 + 3 = 5 before the noise. Sums
                        // above 255 wrap, which puts jumps into the slope.
                        v = uint8_t(x * (c + 1) + y * (3 - c % 3) + (seed >> 30));
                        break;
                    case Kind::flat:
                        v = uint8_t(40 * c + 7);
                        break;
                    case Kind::stripes:
                        // Stripes three pixels wide, with neighbouring channels in opposite phase.
                        // The largest value is 200 + 6, so nothing wraps.
                        v = uint8_t(((x / 3 + c) % 2) * 200 + y % 7);
                        break;
                    case Kind::edges:
                        // A checkerboard of 5 x 4 pixel fields at 250 and 3. The colours get 0 to
                        // 4 on top, at most 254, while alpha stays at exactly 250 or 3.
                        v = uint8_t(((x / 5 + y / 4) % 2 ? 250 : 3) + (c == 3 ? 0 : (x * y) % 5));
                        break;
                }
                px[(size_t(y) * w + x) * channels + c] = v;
            }
    return px;
}

struct Picture {
    uint32_t w, h;
    int channels;
    Kind kind;
};
// Just above and below the size where libpng narrows its window, one- and
// two-pixel sides, and a picture large enough for several bands and threads;
// between them every row filter is chosen.
const Picture kPictures[] = {
    {64, 64, 4, Kind::noise},    {63, 64, 4, Kind::ramp},    {64, 64, 4, Kind::ramp},
    {73, 100, 3, Kind::ramp},    {73, 100, 3, Kind::edges},  {2, 3000, 3, Kind::stripes},
    {5000, 2, 4, Kind::ramp},    {1, 5000, 4, Kind::ramp},   {300, 90, 4, Kind::flat},
    {300, 90, 3, Kind::stripes}, {300, 2000, 4, Kind::ramp}, {257, 301, 4, Kind::edges},
};

// The seed comes from the sides, so the writer and reader tests see the same pixels for the same
// picture.
std::vector<uint8_t> pixels_of(const Picture& c) {
    return pixels(c.w, c.h, c.channels, c.kind, c.w + c.h);
}

// Three ways to the same bytes: libpng, the codec's encoder and, for sizes it accepts, the row
// writer fed directly.
TEST(PngWriter, GivesLibpngBytes) {
    std::set<int> filters;
    for (const Picture& c : kPictures) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels << " kind " << int(c.kind));
        const auto px = pixels_of(c);
        const auto want = libpng_bytes(c.w, c.h, c.channels, px.data());
        const auto got =
            c.channels == 4 ? codec::encode_png({c.w, c.h, px}) : codec::encode_png_rgb({c.w, c.h, px});
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(got, want);
        if (png_rows::writes(c.w, c.h, uint32_t(c.channels))) {
            // The last call gets what is left: 64 rows go in as nine times 7 and once 1.
            png_rows::Writer w(c.w, c.h, uint32_t(c.channels));
            // Rows added a few at a time, as the one-pass shrink adds them.
            for (uint32_t y = 0; y < c.h; y += 7)
                ASSERT_TRUE(w.add(&px[size_t(y) * c.w * c.channels], std::min(7u, c.h - y)));
            EXPECT_EQ(w.finish(), want);
            // Filters are gathered only from pictures the row writer has taken, so the check after
            // the loop shows that the writer itself has had to match all five types.
            const auto seen = filters_of(want, c.w, c.h, c.channels);
            filters.insert(seen.begin(), seen.end());
        }
    }
    EXPECT_EQ(filters, (std::set<int>{0, 1, 2, 3, 4})) << "every filter is chosen somewhere";
    // 64 rows of 63 * 4 + 1 bytes are 16192, and 64 rows of 64 * 4 + 1 are 16448. The limit of
    // 16384 lies between the two.
    EXPECT_FALSE(png_rows::writes(63, 64, 4));
    EXPECT_TRUE(png_rows::writes(64, 64, 4));
}

// Two more rows after 63 would make 65 of 64, so that call is refused. The second writer never
// sees a refused call, which shows that a missing row alone is enough to give an empty result.
TEST(PngWriter, MissingRowsGiveNoFile) {
    const auto px = pixels(64, 64, 4, Kind::ramp, 1);
    png_rows::Writer w(64, 64, 4);
    ASSERT_TRUE(w.add(px.data(), 63));
    EXPECT_FALSE(w.add(px.data(), 2));
    EXPECT_TRUE(w.finish().empty());
    png_rows::Writer short_of_one(64, 64, 4);
    ASSERT_TRUE(short_of_one.add(px.data(), 63));
    EXPECT_TRUE(short_of_one.finish().empty());
}

TEST(PngReader, ReadsPlainFilesAsTheDecoderDoes) {
    const auto rgba = codec::encode_png({300, 90, pixels(300, 90, 4, Kind::edges, 3)});
    const auto rgb = codec::encode_png_rgb({73, 100, pixels(73, 100, 3, Kind::ramp, 4)});
    std::vector<Chunk> with_text = chunks_of(rgba);
    // Index 1 is right behind IHDR, and the place before the last chunk is right before IEND. Both
    // types begin with a small letter, which marks a chunk that a reader may skip.
    with_text.insert(with_text.begin() + 1, {"tEXt", {'a', 0, 'b'}});
    with_text.insert(with_text.end() - 1, {"zzZz", {1, 2, 3}});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case kCases[] = {
        {"RGBA", rgba},
        {"RGB", rgb},
        {"RGBA in one-byte IDAT chunks", rechunked(rgba, 1)},
        {"RGB in one IDAT chunk", rechunked(rgb, 1 << 20)},
        {"ancillary chunks before and after the pixels", file_of(with_text)},
        {"cut-out", read_file("cutout_rgba.png")},
        {"RGB with gamma", read_file("gamma_linear.png")},
        {"RGB from another encoder", read_file("rgb.png")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto want = codec::decode(c.bytes, codec::kMaxPixels);
        ASSERT_TRUE(want);
        const auto got = png_rows::read_plain(c.bytes);
        // The reader has to accept the file. Leaving it to the decoder would be a failure here.
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, *want);
    }
    // Files with every row filter, from libpng. note: libpng gives the
    // smaller ones a narrow window, which the reader leaves to the decoder.
    for (const Picture& c : kPictures) {
        // The same 16384 as above, counting the filter byte of each row. Of the pictures only 63 x
        // 64 RGBA is skipped, with 16192 bytes.
        if (uint64_t(c.h) * (uint64_t(c.w) * c.channels + 1) <= 16384) continue;
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels << " kind " << int(c.kind));
        const auto px = pixels_of(c);
        const auto png = libpng_bytes(c.w, c.h, c.channels, px.data());
        const auto got = png_rows::read_plain(png);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, *codec::decode(png, codec::kMaxPixels));
    }
}

// Most of these are valid PNGs. Refusing means leaving a file to the full decoder, not calling it
// broken.
TEST(PngReader, RefusesWhatIsNotPlain) {
    // Noise hardly compresses, so the stream is well over 4096 bytes and the split below gives
    // more than one IDAT chunk.
    const auto rgba = codec::encode_png({64, 64, pixels(64, 64, 4, Kind::noise, 5)});
    // Adds one chunk with a correct checksum, so that its type or place is the only reason to
    // refuse the file. Position 1 is right behind IHDR.
    auto with = [&](size_t pos, Chunk c) {
        std::vector<Chunk> cs = chunks_of(rgba);
        cs.insert(cs.begin() + long(pos), std::move(c));
        return file_of(cs);
    };
    std::vector<Chunk> split = chunks_of(rechunked(rgba, 4096));
    split.insert(split.begin() + 2, {"tEXt", {'a', 0, 'b'}});  // between two IDAT chunks
    // With all data in one IDAT, chunk 1 holds the end of the zlib stream, and the added byte lies
    // directly behind it.
    std::vector<Chunk> extra = chunks_of(rechunked(rgba, 1 << 20));
    extra[1].data.push_back(0);  // a byte after the end of the zlib stream
    const std::vector<uint8_t> extra_data = file_of(extra);
    std::vector<uint8_t> bad_crc = rgba;
    // 8 bytes of signature, 4 of length, 4 of type and 13 of data come before it.
    bad_crc[8 + 4 + 4 + 13] ^= 1;  // the IHDR checksum
    std::vector<uint8_t> small_window = rgba;
    {
        std::vector<Chunk> cs = chunks_of(rgba);
        // The high half of 0x68 is 6, for a window of 2 to the power 6 + 8, or 16384 bytes. The
        // header stays valid because 0x6881 is 26753, which is 31 * 863, and zlib wants a multiple
        // of 31.
        cs[1].data[0] = 0x68, cs[1].data[1] = 0x81;  // a 16 KiB window, header still valid
        small_window = file_of(cs);
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // PLTE and ZZZZ begin with a capital, which marks a chunk as critical. Cutting 12 bytes
    // removes exactly IEND, as it has no data.
    const Case kCases[] = {
        {"palette", read_file("palette4.png")},
        {"grey", read_file("grey8.png")},
        {"grey with alpha", read_file("grey_alpha.png")},
        {"16 bits", read_file("rgba16.png")},
        {"interlaced", read_file("interlaced.png")},
        {"RGB with tRNS", read_file("rgb_trns.png")},
        {"a palette in an RGBA file", with(1, {"PLTE", {1, 2, 3}})},
        {"an unknown critical chunk", with(1, {"ZZZZ", {}})},
        {"a chunk between two IDAT chunks", file_of(split)},
        {"bytes after the zlib stream", extra_data},
        {"a bad checksum", bad_crc},
        {"a smaller deflate window", small_window},
        {"no IEND", {rgba.begin(), rgba.end() - 12}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(png_rows::read_plain(c.bytes));
    }
}

// The PNG with the byte at `at` changed and the checksum of its chunk made
// right again, so that the chunk's content is what is damaged.
std::vector<uint8_t> damaged(std::vector<uint8_t> png, size_t at, uint8_t mask) {
    png[at] ^= mask;
    for (size_t c = 8; c + 12 <= png.size();) {
        const size_t n = be32(&png[c]), end = c + 12 + n;
        // A damaged length can point past the end. The walk stops there and leaves the file as it
        // is.
        if (end > png.size()) break;
        // Only damage to the type or the data is covered up. A changed length or checksum stays
        // visible to the reader.
        if (at >= c + 4 && at < c + 8 + n) {
            const uint32_t crc = uint32_t(crc32(0, &png[c + 4], uInt(n + 4)));
            for (int k = 0; k < 4; ++k) png[c + 8 + n + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
        }
        c = end;
    }
    return png;
}

// Whatever the reader takes, the full decoder takes too, with the same
// pixels: checked for every cut and a spread of damaged bytes.
TEST(PngReader, TakesNothingTheDecoderRefuses) {
    for (const auto& png : {codec::encode_png({9, 7, pixels(9, 7, 4, Kind::ramp, 6)}),
                            codec::encode_png_rgb({65, 70, pixels(65, 70, 3, Kind::edges, 7)})}) {
        // Runs from the empty input up to the whole file.
        for (size_t n = 0; n <= png.size(); ++n) {
            const std::span<const uint8_t> cut(png.data(), n);
            // The check goes one way only: a refusal by the reader is no failure, whatever the
            // decoder would do.
            if (const auto got = png_rows::read_plain(cut)) {
                const auto want = codec::decode(cut, codec::kMaxPixels);
                ASSERT_TRUE(want) << "cut at " << n;
                ASSERT_EQ(*got, *want) << "cut at " << n;
            }
        }
        // Starts behind the signature. With steps of 3, every four-byte length, type and checksum
        // is hit at least once. The masks flip the lowest bit, the highest bit and the whole byte.
        for (size_t at = 8; at < png.size(); at += 3)
            for (const uint8_t mask : {0x01, 0x80, 0xff}) {
                const std::vector<uint8_t> bad = damaged(png, at, mask);
                if (const auto got = png_rows::read_plain(bad)) {
                    const auto want = codec::decode(bad, codec::kMaxPixels);
                    ASSERT_TRUE(want) << "byte " << at;
                    ASSERT_EQ(*got, *want) << "byte " << at;
                }
            }
    }
}

// The general way of packing a PNG: decode, shrink, encode.
std::vector<uint8_t> packed_the_general_way(const codec::Image& img) {
    // The reference for the one-pass shrink. It ends in `encode_png` for RGB sources as well, so
    // the one-pass result must match that form for three channels too.
    const auto [w, h] = images::stored_size(img.width, img.height);
    return codec::encode_png(resample::lanczos3(img, w, h));
}

TEST(ShrinkPlainPng, GivesTheBytesOfTheGeneralWay) {
    struct Case {
        uint32_t w, h;
        int channels;
    };
    // Slight and strong shrinks, a short side that grows to 4, and a tall
    // picture whose rows pass through the decoder's ring more than once.
    const Case kCases[] = {{2052, 8, 4}, {4100, 40, 4}, {20000, 12, 3}, {328, 4200, 4}, {2100, 82, 3}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels);
        const auto px = pixels(c.w, c.h, c.channels, Kind::ramp, c.w);
        const auto png =
            c.channels == 4 ? codec::encode_png({c.w, c.h, px}) : codec::encode_png_rgb({c.w, c.h, px});
        const auto got = images::shrink_plain_png(png);
        // An empty result would mean that the file was left to the general way, so it fails the
        // case.
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, packed_the_general_way(*codec::decode(png, codec::kMaxPixels)));
    }
}

TEST(ShrinkPlainPng, LeavesOtherFilesToTheGeneralWay) {
    const auto big = codec::encode_png({2100, 41, pixels(2100, 41, 4, Kind::ramp, 8)});
    std::vector<Chunk> late = chunks_of(rechunked(big, 8192));
    late.insert(late.end() - 1, {"tEXt", {'a', 0, 'b'}});
    std::vector<uint8_t> damaged_late = file_of(late);
    // IEND takes the last 12 bytes and the checksum of the tEXt the 4 before them.
    damaged_late[damaged_late.size() - 12 - 4] ^= 1;  // the late tEXt's checksum
    std::vector<uint8_t> damaged_pixels = rechunked(big, 8192);
    // Before IEND come the 4 checksum bytes of the last IDAT, so 20 back from there is the 16th
    // data byte from the end. That is ahead of the 4-byte check value that closes the zlib stream.
    damaged_pixels[damaged_pixels.size() - 12 - 20] ^= 0x40;  // in the last IDAT, checksum wrong
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool packs;  // whether `pack` still succeeds
    };
    // The unchanged picture does take the one-pass way, so the two damaged copies are refused
    // because of their damage.
    ASSERT_TRUE(images::shrink_plain_png(big));
    const Case kCases[] = {
        {"not shrunk", codec::encode_png({300, 90, pixels(300, 90, 4, Kind::ramp, 9)}), true},
        {"shrunk sides not multiples of 4", codec::encode_png({2100, 71, pixels(2100, 71, 4, Kind::ramp, 9)}),
         true},
        {"interlaced", read_file("interlaced.png"), true},
        {"a damaged ancillary chunk after the pixels", damaged_late, true},
        {"damaged pixel data", damaged_pixels, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(images::shrink_plain_png(c.bytes));
        const auto rec = images::pack("p.png", c.bytes);
        // A refusal by the shrink must not decide the outcome: `pack` still succeeds wherever the
        // general way can read the file.
        EXPECT_EQ(bool(rec), c.packs);
    }
    // The damaged ancillary chunk is skipped by the general way: same picture.
    EXPECT_EQ(images::pack("a.png", damaged_late)->id, images::pack("b.png", big)->id);
}

}  // namespace
