/*
 * Exercises three free functions of the track export: deriving an ASCII id from a display name,
 * sampling roads into point lists, and encoding images as PNG. The id and failure tests walk
 * tables of cases, and SCOPED_TRACE puts the case name into any failure. The PNG tests check
 * header bytes first, then decode the result and compare pixels, so they also depend on
 * codec::decode being right.
 */
#include "export/track.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TrackId, LowerCaseLettersAndDigitsWithSingleUnderscores) {
    struct Case { const char* name; std::string in; std::string id; };
    // A hex escape takes in every hex digit after it, so literals such as "\xAA" "ART" are split;
    // joined, the A would become part of the escape.
    const Case kCases[] = {
        {"accented letters become separators", "Mon Circuit \xC3\x89t\xC3\xA9", "mon_circuit_t"},
        {"empty", "", "vorbell_track"},
        {"only punctuation", "!!!", "vorbell_track"},
        {"runs of blanks and punctuation", "GP -- Night", "gp_night"},
        {"digits and letters", "Track2024", "track2024"},
        {"separators at both ends", "  _Spa_  ", "spa"},
        // Full lower-casing: capital I with dot above becomes i and a
        // combining dot, which is not ASCII.
        {"U+0130", "\xC4\xB0stanbul", "i_stanbul"},
        {"U+212A Kelvin sign", "\xE2\x84\xAA" "ART", "kart"},
        {"capital I stays i whatever the locale", "IMOLA", "imola"},
        {"letters outside the BMP", "A\xF0\x9D\x90\x80" "B", "a_b"},
        {"invalid UTF-8", "a\xFF\xFE" "b", "a_b"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(export_::track::track_id(c.in), c.id);
    }
}

TEST(TrackId, SampleRoadsGivesOneListPerRoad) {
    doc::Road a, b, c;
    a.points = {{{0, 0, 0}, 10, 0, {}}, {{100, 0, 0}, 10, 0, {}}};
    b.points = {{{0, 0, 50}, 8, 0, {}}};
    c.kind = doc::RoadKind::Pit;
    c.points = {{{0, 0, 20}, 8, 0, {}}, {{30, 0, 20}, 8, 0, {}}};
    // The result is matched to the input by position: b has a single point and nothing to sample
    // along, yet keeps an empty list at index 1 so that c stays at index 2.
    const auto s = export_::track::sample_roads({a, b, c});
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], road::sample(a, 1.f));
    // A straight 100 long sampled at step 1 gives 101 points, because both ends are included.
    EXPECT_EQ(s[0].size(), 101u);
    EXPECT_TRUE(s[1].empty());
    EXPECT_EQ(s[2], road::sample(c, 1.f));
    EXPECT_FALSE(s[2].empty());
}

TEST(TrackPng, RoundTripsRgbaAndRgb) {
    codec::Image rgba{3, 2, {}};
    codec::RgbImage rgb{3, 2, {}};
    for (uint8_t i = 0; i < 6; ++i) {
        rgba.px.insert(rgba.px.end(), {uint8_t(i * 40), uint8_t(255 - i * 30), uint8_t(i * 7), uint8_t(100 + i)});
        rgb.px.insert(rgb.px.end(), {uint8_t(i * 40), uint8_t(255 - i * 30), uint8_t(i * 7)});
    }
    const auto a = export_::track::png(rgba);
    const auto b = export_::track::png(rgb);
    ASSERT_TRUE(a && b);
    // The signature, then the colour type in the header chunk: 6 RGBA, 2 RGB.
    const std::vector<uint8_t> sig = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Bytes 24 and 25 are read below. They follow the 8-byte signature, 4 of chunk length, 4 of
    // chunk type and 4 each of width and height: 8 + 4 + 4 + 4 + 4 = 24.
    ASSERT_GT(a->size(), 26u);
    ASSERT_GT(b->size(), 26u);
    EXPECT_TRUE(std::equal(sig.begin(), sig.end(), a->begin()));
    EXPECT_TRUE(std::equal(sig.begin(), sig.end(), b->begin()));
    EXPECT_EQ((*a)[24], 8);
    EXPECT_EQ((*a)[25], 6);
    EXPECT_EQ((*b)[24], 8);
    EXPECT_EQ((*b)[25], 2);

    EXPECT_EQ(codec::decode(*a, codec::kMaxPixels), rgba);
    const auto back = codec::decode(*b, codec::kMaxPixels);
    ASSERT_TRUE(back);
    codec::Image opaque{3, 2, {}};
    // Decoding yields four channels even for an RGB file, so the expected image is the RGB data
    // with alpha 255 added to each pixel.
    for (size_t i = 0; i < rgb.px.size(); i += 3) opaque.px.insert(opaque.px.end(), {rgb.px[i], rgb.px[i + 1], rgb.px[i + 2], 255});
    EXPECT_EQ(*back, opaque);
}

TEST(TrackPng, EncoderFailuresAreErrors) {
    struct Case { const char* name; codec::Image img; };
    const Case kCases[] = {
        {"empty", {}},
        {"pixels missing", {2, 2, std::vector<uint8_t>(12)}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto r = export_::track::png(c.img);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().empty());
    }
    // 2x2 RGB needs 2 * 2 * 3 = 12 bytes; 16 is too many, so a surplus is rejected just as a
    // shortage is.
    EXPECT_FALSE(export_::track::png(codec::RgbImage{2, 2, std::vector<uint8_t>(16)}));
}

}  // namespace
