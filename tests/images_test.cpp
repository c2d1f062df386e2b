// Billboard images: packing sizes and formats, base64, the decoded cache and
// the billboard face material; the Lanczos resampler behind them.
#include "images.hpp"

#include "image_probe.hpp"
#include "num.hpp"
#include "resample.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace {

// A picture with some structure: a diagonal ramp in red, alpha by column.
codec::Image picture(uint32_t w, uint32_t h) {
    codec::Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &img.px[(size_t(y) * w + x) * 4];
            // x + y is at most w + h - 2, so the ramp stays below 255: the last pixel of an 8 x 4
            // picture gets 10 * 255 / 12 = 212.
            p[0] = uint8_t((x + y) * 255 / (w + h));
            p[1] = uint8_t(y * 255 / h);
            p[2] = 90;
            // Alternating alpha makes a lost or flattened alpha channel visible in any picture at
            // least two pixels wide.
            p[3] = uint8_t(x % 2 ? 128 : 255);
        }
    return img;
}

std::vector<uint8_t> stored_bytes(const doc::PackedImage& rec) {
    // Only for records whose data is present and valid base64, such as those `pack` returns:
    // neither dereference is checked.
    return *images::unbase64(*rec.data);
}

TEST(PackImage, SizesAndFormats) {
    struct Case {
        const char* name;
        uint32_t w, h;
        bool jpeg;
        uint32_t out_w, out_h;
    };
    // The stored sides are multiples of four, from 4 up to 2048. 4096 x 1024 is halved to fit; 3
    // scaled by 2048 / 5000 is about 1.2 and is raised to 4; 10 goes down to 8, not up to 12.
    const Case cases[] = {
        {"4096 × 1024 PNG", 4096, 1024, false, 2048, 512},
        {"3000 × 2000 JPEG: 2048 × 1365, fitted", 3000, 2000, true, 2048, 1364},
        {"5000 × 3: the short side at least 4", 5000, 3, false, 2048, 4},
        {"10 × 10 PNG", 10, 10, false, 8, 8},
        {"2 × 2 PNG enlarged", 2, 2, false, 4, 4},
        {"2048 × 2048 is not resized", 2048, 2048, false, 2048, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const codec::Image src = picture(c.w, c.h);
        const auto bytes = c.jpeg ? codec::encode_jpeg(src, 95) : codec::encode_png(src);
        const auto rec = images::pack("pic", bytes);
        ASSERT_TRUE(rec.ok()) << rec.error();
        EXPECT_EQ(rec->name, "pic");
        const auto stored = stored_bytes(*rec);
        // The facts are read from the stored bytes themselves, so they show what was really
        // encoded and not what the record says about it.
        const auto info = image_probe::probe(stored);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->kind, c.jpeg ? image_probe::Kind::jpeg : image_probe::Kind::png);
        EXPECT_EQ(info->width, c.out_w);
        EXPECT_EQ(info->height, c.out_h);
        // PNGs keep their alpha; JPEGs have none.
        EXPECT_EQ(info->channels, c.jpeg ? 3 : 4);
        char id[17];
        // The id is the 64-bit FNV-1a hash of the stored bytes, not of the file passed in, as 16
        // hex digits padded with zeros; the 17th char holds the terminator.
        std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(images::fnv1a64(stored)));
        EXPECT_EQ(rec->id, id);
        // Only the last case has this width. PNG is lossless, so equal pixels show that no
        // resampling took place.
        if (c.w == 2048) {
            EXPECT_EQ(codec::decode(stored, codec::kMaxPixels), src);  // untouched
        }
    }
}

TEST(PackImage, SameFileSameIdAndFailures) {
    const auto png = codec::encode_png(picture(16, 8));
    // The name takes no part in the id: the same bytes under two names are one picture.
    EXPECT_EQ(images::pack("a", png)->id, images::pack("b", png)->id);

    // A PNG header that claims 60000 × 60000 pixels.
    std::vector<uint8_t> huge = png;
    // Width and height are big-endian at offsets 16 and 20, and 0x0000ea60 is 60000; k picks the
    // side.
    for (int k = 0; k < 2; ++k)
        huge[16 + 4 * k] = 0, huge[17 + 4 * k] = 0, huge[18 + 4 * k] = 0xea, huge[19 + 4 * k] = 0x60;
    // The signature and the IHDR chunk take 33 bytes, so the header is whole and the cut falls in
    // the first 7 bytes of the next chunk.
    std::vector<uint8_t> cut(png.begin(), png.begin() + 40);
    const std::string text = "just some words";
    // 85 bytes whose frame header declares 65394 × 2009 pixels.
    std::ifstream crafted(VORBELL_TEST_DATA "/hostile/declares_131_mpixels.jpg", std::ios::binary);
    const std::vector<uint8_t> declares{std::istreambuf_iterator<char>(crafted), {}};
    // Makes sure that the crafted sample was really loaded; an empty vector would be reported as
    // "not a PNG or JPEG image" instead.
    ASSERT_EQ(declares.size(), 85u);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Two kinds of failure are told apart. Bytes without a known signature get a general message;
    // bytes that begin as a PNG or JPEG but cannot be used get one with the name given to `pack`.
    const Case cases[] = {
        {"text", {text.begin(), text.end()}, "not a PNG or JPEG image"},
        {"nothing", {}, "not a PNG or JPEG image"},
        {"cut short", cut, "could not read cut.png"},
        {"oversized header", huge, "could not read cut.png"},
        {"JPEG signature only", {0xff, 0xd8, 0xff, 0xe0}, "could not read cut.png"},
        {"JPEG declaring 131 Mpixels", declares, "could not read cut.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = images::pack("cut.png", c.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
    }
}

TEST(Base64, EncodesAndDecodesTheStandardAlphabet) {
    // Lengths 0 to 6 cover each remainder modulo 3 twice or more, and with it no, one and two
    // padding characters. The last pair goes beyond ASCII and reaches '/' near the end of the
    // alphabet.
    const std::pair<const char*, const char*> kVectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe", "//4="},
    };
    for (const auto& [plain, coded] : kVectors) {
        const std::string p = plain;
        EXPECT_EQ(images::base64({reinterpret_cast<const uint8_t*>(p.data()), p.size()}), coded);
        const auto back = images::unbase64(coded);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(std::string(back->begin(), back->end()), p);
    }
    // Space, carriage return, line feed, tab and form feed are skipped wherever they stand, even
    // at the ends. The vertical tab is not among them and is refused below.
    const auto spaced = images::unbase64(" Zm9v\r\nYmFy\t\f");
    ASSERT_TRUE(spaced.ok());
    EXPECT_EQ(std::string(spaced->begin(), spaced->end()), "foobar");
    // In order: an incomplete group of four, a character outside the alphabet, a lone symbol whose
    // 6 bits make no byte, a symbol after padding, padding alone, and a vertical tab. All give the
    // same message.
    for (const char* bad : {"Zm9", "Zm9v!A==", "Z===", "Zm=v", "====", "Zm9v\vYmFy"}) {
        SCOPED_TRACE(bad);
        const auto r = images::unbase64(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "damaged image data");
    }
}

// The id is taken as given and not computed from the data, so tests can build records whose parts
// disagree.
doc::PackedImage record(std::string id, std::string data) {
    return {std::move(id), "r", std::make_shared<const std::string>(std::move(data))};
}

// The picture that `decoded` gives for a record it cannot use. The comparison includes the sides,
// and `img` must not be null.
bool magenta(const material::ImagePtr& img) {
    return *img == codec::Image::filled(4, 4, {255, 0, 255, 255});
}

TEST(DecodedImage, DamagedOrOversizedRecordsShowMagenta) {
    const auto good = *images::pack("g", codec::encode_png(picture(8, 4)));
    EXPECT_EQ(*images::decoded(good), *codec::decode(stored_bytes(good), codec::kMaxPixels));
    // Both pointers are alive while they are compared, so two separate decodes could not share an
    // address: equality means one shared picture.
    EXPECT_EQ(images::decoded(good).get(), images::decoded(good).get());  // cached

    // A well-formed PNG whose width alone is over the limit, so its size is the only thing to
    // object to.
    const auto big = codec::encode_png(codec::Image::filled(images::kMaxRecordSide + 4, 4, {1, 2, 3, 4}));
    // One record for each stage that can fail: the base64, the image format, the size limit, and
    // data that is absent altogether.
    const doc::PackedImage bad[] = {
        record("bad1", "Zm9v!"),
        record("bad2", "bm90IGFuIGltYWdl"),  // "not an image"
        record("bad3", images::base64(big)),
        {"bad4", "none", nullptr},
    };
    for (const auto& r : bad) {
        SCOPED_TRACE(r.id);
        EXPECT_TRUE(magenta(images::decoded(r)));
    }
    // A record with line breaks in its data decodes as without them.
    std::string broken = *good.data;
    // Offset 5 is inside a base64 group, so the decoder has to carry a partly read group across
    // the white space.
    broken.insert(5, "\n ");
    EXPECT_EQ(*images::decoded(record(good.id, broken)), *images::decoded(good));
}

// A picture of only its signature and header, cut before, inside and after
// the header's checksum: shown magenta from a record, refused by `pack`.
TEST(DecodedImage, HeaderOnlyPicturesShowMagenta) {
    const auto png = codec::encode_png(picture(8, 4));
    const auto jpeg = codec::encode_jpeg(picture(8, 4), 90);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    for (const uint8_t colour : {uint8_t(2), uint8_t(3)})
        for (size_t n = 29; n <= 33; ++n) {
            std::vector<uint8_t> b(png.begin(), png.begin() + long(n));
            // Offset 25 is the colour type: the depth byte before it follows the 8 bytes of width
            // and height that start at 16. Types 2 and 3 are RGB and palette.
            b[25] = colour;
            cases.push_back({"PNG", std::move(b)});
        }
    cases.push_back({"JPEG cut in its first segment", {jpeg.begin(), jpeg.begin() + 11}});
    cases.push_back({"JPEG cut in its pixels", {jpeg.begin(), jpeg.end() - 10}});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.bytes.size()) + " bytes, colour " +
                     std::to_string(c.bytes.size() > 25 ? c.bytes[25] : 0));
        // The id is the right one for these bytes, so the magenta below is owed to the picture and
        // not to a mismatched id.
        const auto id = images::fnv1a64(c.bytes);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
        EXPECT_TRUE(magenta(images::decoded(record(hex, images::base64(c.bytes)))));
        const auto packed = images::pack("cut", c.bytes);
        ASSERT_FALSE(packed.ok());
        EXPECT_EQ(packed.error(), "could not read cut");
    }
}

TEST(DecodedImage, AnIdThatDisagreesWithItsDataNeverShowsAnotherPicture) {
    const auto a = *images::pack("a", codec::encode_png(picture(8, 8)));
    const auto b = *images::pack("b", codec::encode_png(codec::Image::filled(8, 8, {0, 200, 0, 255})));
    // Carries the id of one picture and the data of another.
    const doc::PackedImage forged{a.id, "forged", b.data};
    // The order matters: with the honest record decoded first, a cache that looked at the id alone
    // would answer the next line with the wrong picture.
    EXPECT_EQ(*images::decoded(a), *codec::decode(stored_bytes(a), codec::kMaxPixels));
    EXPECT_EQ(*images::decoded(forged), *codec::decode(stored_bytes(b), codec::kMaxPixels));

    const std::vector<doc::PackedImage> docs[] = {{a}, {forged}};
    // Both lists are asked for the same id, so the two materials can differ only through the data
    // behind it.
    const auto ma = images::face_mat(docs[0], a.id), mf = images::face_mat(docs[1], a.id);
    const auto& sa = std::get<material::Mat::Simple>(ma.form);
    const auto& sf = std::get<material::Mat::Simple>(mf.form);
    EXPECT_EQ(sa.diffuse.name, "img_" + a.id);
    EXPECT_NE(sf.diffuse.name, sa.diffuse.name);  // texture names keep standing for one picture
    EXPECT_THAT(sf.diffuse.name, testing::StartsWith("img_" + a.id + "_"));
    EXPECT_EQ(*sf.diffuse.image, *codec::decode(stored_bytes(b), codec::kMaxPixels));
}

TEST(FaceMaterial, ImageOrBlank) {
    const auto a = *images::pack("a", codec::encode_png(picture(8, 8)));
    const auto b = *images::pack("b", codec::encode_png(picture(12, 8)));
    // The first record is listed twice, so the lookup has to cope with a repeated id; the one
    // asked for stands between the two.
    const std::vector<doc::PackedImage> list = {a, b, a};
    const auto m = images::face_mat(list, b.id);
    const auto& s = std::get<material::Mat::Simple>(m.form);
    EXPECT_EQ(s.diffuse.name, "img_" + b.id);
    EXPECT_FALSE(s.diffuse.fixed);
    EXPECT_FALSE(s.normal);
    EXPECT_FALSE(s.alpha_test);
    // Only the second picture is 12 wide, so this tells which record was used.
    EXPECT_EQ(s.diffuse.image->width, 12u);
    // No id, an id that is not in the list and an empty list all end at the same blank material.
    const auto blank = material::Mat::asset("billboard_blank");
    EXPECT_EQ(images::face_mat(list, std::nullopt), blank);
    EXPECT_EQ(images::face_mat(list, "0000000000000000"), blank);
    EXPECT_EQ(images::face_mat({}, a.id), blank);
}

TEST(Lanczos, KeepsFlatColoursAndSizes) {
    const codec::Image flat = codec::Image::filled(37, 11, {10, 200, 30, 128});
    // Shrinking both ways, no change, enlarging one side while shrinking the other, and a single
    // pixel. Weights that did not add up to one would shift the flat colour.
    for (const auto& [w, h] :
         {std::pair{8u, 4u}, std::pair{37u, 11u}, std::pair{90u, 3u}, std::pair{1u, 1u}}) {
        const codec::Image out = resample::lanczos3(flat, w, h);
        EXPECT_EQ(out, codec::Image::filled(w, h, {10, 200, 30, 128})) << w << "x" << h;
    }
    // A step edge rings a little but stays in range; its sides keep their values.
    codec::Image step = codec::Image::filled(64, 1, {0, 0, 0, 255});
    // Output pixel 16 covers source columns 32 and 33 and pixel 15 covers 30 and 31, so the edge
    // falls between them. At half size the filter reaches 6 source pixels, too few for pixels 0
    // and 31 to feel the edge.
    for (uint32_t x = 32; x < 64; ++x) step.px[x * 4] = 255;
    const codec::Image half = resample::lanczos3(step, 32, 1);
    EXPECT_EQ(half.px[0], 0);
    EXPECT_EQ(half.px[31 * 4], 255);
    EXPECT_GT(half.px[16 * 4], 200);
    EXPECT_LT(half.px[15 * 4], 55);
    EXPECT_EQ(resample::lanczos3({}, 4, 4), codec::Image::filled(4, 4, {0, 0, 0, 0}));
}

// The filter as written down: per output row a vertical pass into floats,
// then per pixel a horizontal pass, one channel at a time.
codec::Image lanczos_reference(const codec::Image& img, uint32_t w, uint32_t h) {
    // For each output position, lists the source positions it draws on with their weights.
    auto taps = [](uint32_t in, uint32_t out) {
        std::vector<std::vector<std::pair<uint32_t, float>>> t(out);
        // Shrinking widens the filter by the ratio: 64 to 32 gives scale 2 and support 6.
        // Enlarging keeps scale 1 and support 3.
        const float ratio = float(in) / float(out), scale = ratio > 1.0f ? ratio : 1.0f,
                    support = 3.0f * scale;
        // The quotient would be 0 / 0 at the centre, where the limit is 1.
        auto sinc = [](float x) { return x == 0.0f ? 1.0f : std::sin(x * num::kPi) / (x * num::kPi); };
        for (uint32_t o = 0; o < out; ++o) {
            // Pixel centres lie at half positions: for 64 to 32, output 0 has its centre at 0.5 *
            // 2 = 1, and its range of -5 to 7 is clamped to source pixels 0 to 6.
            const float c = (float(o) + 0.5f) * ratio;
            const int64_t lo = num::clamp<int64_t>(num::floor_to<int64_t>(c - support), 0, int64_t(in) - 1);
            // `hi` is exclusive and at least lo + 1, so each output has one tap or more.
            const int64_t hi = num::clamp<int64_t>(num::ceil_to<int64_t>(c + support), lo + 1, int64_t(in));
            float sum = 0;
            for (int64_t i = lo; i < hi; ++i) {
                const float x = (float(i) + 0.5f - c) / scale;
                const float wt = std::fabs(x) < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
                t[o].push_back({uint32_t(i), wt});
                sum += wt;
            }
            // Makes up for the taps cut off at the borders. Dividing by the sum could round
            // differently from multiplying by its reciprocal, and the results are compared
            // exactly.
            for (auto& [i, wt] : t[o]) wt *= 1.0f / sum;
        }
        return t;
    };
    const auto tx = taps(img.width, w), ty = taps(img.height, h);
    codec::Image out{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    std::vector<float> row(size_t(img.width) * 4);
    for (uint32_t oy = 0; oy < h; ++oy) {
        // The row gathers weighted sums, so it must start from zero for each output row.
        std::fill(row.begin(), row.end(), 0.0f);
        for (const auto& [sy, wt] : ty[oy])
            for (size_t i = 0; i < row.size(); ++i) row[i] += wt * float(img.px[size_t(sy) * row.size() + i]);
        for (uint32_t ox = 0; ox < w; ++ox)
            for (int c = 0; c < 4; ++c) {
                float v = 0;
                for (const auto& [sx, wt] : tx[ox]) v += wt * row[size_t(sx) * 4 + c];
                out.px[(size_t(oy) * w + ox) * 4 + c] = num::nint<uint8_t>(v);
            }
    }
    return out;
}

// Noise in every channel, so rounding and ringing reach every byte value.
codec::Image noise(uint32_t w, uint32_t h, uint32_t seed) {
    codec::Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint8_t& b : img.px) {
        // Unsigned arithmetic wraps at 32 bits, so a seed gives the same picture on each run. The
        // top byte is used because the low bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return img;
}

TEST(Lanczos, GivesTheBitsOfThePlainFilterAtEverySize) {
    struct Case {
        uint32_t w, h, ow, oh;
    };
    // Shrinks and enlargements, one-pixel sides, and sizes large enough to
    // be shared among threads.
    const Case kCases[] = {{1, 1, 4, 4},         {5, 3, 2, 1},         {17, 1, 4, 4},
                           {1, 17, 4, 9},        {100, 37, 33, 99},    {300, 200, 211, 141},
                           {640, 480, 320, 240}, {257, 1030, 128, 515}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.ow << "x" << c.oh);
        const codec::Image img = noise(c.w, c.h, c.w * 31 + c.h);
        // Exact equality, with no tolerance: a change in the order of float operations can be
        // enough to fail here.
        EXPECT_EQ(resample::lanczos3(img, c.ow, c.oh), lanczos_reference(img, c.ow, c.oh));
    }
}

TEST(Lanczos, RowsReadOnlyTheSourceRowsTheyNeed) {
    const codec::Image img = noise(90, 70, 5);
    const codec::Image whole = resample::lanczos3(img, 41, 23);
    const resample::Plan p = resample::plan(90, 70, 41, 23);
    std::vector<float> scratch(90 * 4);
    std::vector<uint8_t> out(41 * 4);
    uint32_t needed = 0;
    for (uint32_t oy = 0; oy < 23; ++oy) {
        // The number of source rows needed never falls from one output row to the next, so a
        // caller can read the source once from top to bottom.
        EXPECT_GE(resample::rows_needed(p, oy), needed);
        needed = resample::rows_needed(p, oy);
        // Each source row in a buffer of its own, so reading past a row is
        // a sanitizer error.
        std::vector<std::vector<uint8_t>> rows;
        std::vector<const uint8_t*> ptrs;
        // `rows_needed` is an exclusive end: output row `oy` draws on source rows from `first[oy]`
        // up to it. A source row is 90 * 4 = 360 bytes.
        for (uint32_t y = p.y.first[oy]; y < needed; ++y)
            rows.emplace_back(img.px.begin() + y * 360, img.px.begin() + (y + 1) * 360);
        for (const auto& r : rows) ptrs.push_back(r.data());
        ASSERT_EQ(ptrs.size(), p.y.count[oy]);
        // The first pointer stands for source row `first[oy]`, not row 0. `scratch` has room for
        // one source row of floats, four per pixel.
        resample::row(p, ptrs.data(), oy, out.data(), scratch.data());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.px.begin() + oy * 41 * 4)) << oy;
    }
}

}  // namespace
