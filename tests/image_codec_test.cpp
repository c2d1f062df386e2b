#include "image_codec.hpp"

#include <gtest/gtest.h>

namespace {

codec::Image gradient(uint32_t w, uint32_t h) {
    codec::Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = uint8_t(i * 7 % 251);
    return img;
}

TEST(Codec, PngRoundTripsAndJpegDecodesOpaque) {
    const codec::Image img = gradient(17, 9);
    EXPECT_EQ(codec::decode(codec::encode_png(img)), img);

    const auto jpg = codec::encode_jpeg(gradient(16, 16), 90);
    ASSERT_FALSE(jpg.empty());
    const auto back = codec::decode(jpg);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 16u);
    EXPECT_EQ(back->height, 16u);
    for (size_t i = 3; i < back->px.size(); i += 4) ASSERT_EQ(back->px[i], 255);
}

TEST(Codec, EveryTruncatedFileIsRejectedOrDecodesSafely) {
    for (const auto& bytes : {codec::encode_png(gradient(8, 8)), codec::encode_jpeg(gradient(8, 8), 80)}) {
        ASSERT_FALSE(bytes.empty());
        for (size_t n = 0; n < bytes.size(); ++n) {
            const auto img = codec::decode(std::span(bytes.data(), n));
            if (img) {
                ASSERT_EQ(img->px.size(), size_t(img->width) * img->height * 4);
            }
        }
    }
    EXPECT_FALSE(codec::decode({}));
}

TEST(Codec, EncodersRefuseMalformedImages) {
    EXPECT_TRUE(codec::encode_png({}).empty());
    EXPECT_TRUE(codec::encode_jpeg({4, 4, std::vector<uint8_t>(10)}, 90).empty());
}

TEST(Codec, ResizeKeepsFlatColours) {
    const codec::Image flat = codec::Image::filled(5, 3, {9, 99, 199, 255});
    EXPECT_EQ(codec::resize_linear(flat, 8, 4), codec::Image::filled(8, 4, {9, 99, 199, 255}));
    EXPECT_EQ(codec::resize_linear({}, 4, 4), codec::Image::filled(4, 4, {0, 0, 0, 0}));
}

}  // namespace
