#include "notation.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

// Small records standing in for the document's: every kind of value once.
namespace nt {

struct LatLon {
    double lat = 0, lon = 0;
    bool operator==(const LatLon&) const = default;
};

// Flat, or Real with fields.
struct Src {
    bool real = false;
    LatLon center;
    float size_m = 0;
    bool operator==(const Src&) const = default;
};

enum class Edge { Wall, None, Tyres };

struct Inner {
    float per_ha = 0;
    uint32_t seed = 1;
    bool operator==(const Inner&) const = default;
};

struct Rec {
    std::string name;                     // required
    uint32_t pits = 8;                    // default 8
    float width = 0;                      // required
    std::optional<Inner> inner;           // absent
    Src src;                              // Flat
    std::array<std::string, 4> ground{"grass", "gravel", "dirt", "rock"};
    std::vector<float> values;
    std::vector<Inner> items;
    Edge edge = Edge::Wall;
    bool flag = false;
    uint8_t byte = 0;
    uint64_t big = 0;
    double f = 0;
    Vec3 pos;
    Quat rot;
    bool operator==(const Rec&) const = default;
};

void put(notation::Writer& w, const LatLon& v) {
    w.begin_record();
    w.field("lat", v.lat);
    w.field("lon", v.lon);
    w.end_record();
}

void put(notation::Writer& w, const Src& v) {
    if (!v.real) return w.name("Flat");
    w.name("Real");
    w.begin_record();
    w.field("center", v.center);
    w.field("size_m", v.size_m);
    w.end_record();
}

void put(notation::Writer& w, Edge v) {
    constexpr std::string_view kNames[] = {"Wall", "None", "Tyres"};
    w.name(kNames[static_cast<int>(v)]);
}

void put(notation::Writer& w, const Inner& v) {
    w.begin_record();
    w.field("per_ha", v.per_ha);
    w.field("seed", v.seed);
    w.end_record();
}

void put(notation::Writer& w, const Rec& v) {
    w.begin_record();
    w.field("name", v.name);
    w.field("pits", v.pits);
    w.field("width", v.width);
    w.field("inner", v.inner);
    w.field("src", v.src);
    w.field("ground", v.ground);
    w.field("values", v.values);
    w.field("items", v.items);
    w.field("edge", v.edge);
    w.field("flag", v.flag);
    w.field("byte", v.byte);
    w.field("big", v.big);
    w.field("f", v.f);
    w.field("pos", v.pos);
    w.field("rot", v.rot);
    w.end_record();
}

// A value nested `depth` lists deep, for the nesting budget.
struct Deep {
    int depth = 0;
};
void put(notation::Writer& w, const Deep& d) {
    w.begin_list(d.depth > 0 ? 1 : 0);
    if (d.depth > 0) w.element(Deep{d.depth - 1});
    w.end_list();
}

}  // namespace nt

namespace {

using notation::format_f32;
using notation::format_f64;

TEST(NotationWriter, RecordFormIsByteExact) {
    nt::Rec r;
    r.name = "My Track";
    r.width = 8;
    r.values = {0.35f, -0.0f};
    r.items = {nt::Inner{}};
    r.edge = nt::Edge::None;
    auto text = notation::write_text(r);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "(\n"
              "    name: \"My Track\",\n"
              "    pits: 8,\n"
              "    width: 8.0,\n"
              "    inner: None,\n"
              "    src: Flat,\n"
              "    ground: (\"grass\", \"gravel\", \"dirt\", \"rock\"),\n"
              "    values: [\n"
              "        0.35,\n"
              "        -0.0,\n"
              "    ],\n"
              "    items: [\n"
              "        (\n"
              "            per_ha: 0.0,\n"
              "            seed: 1,\n"
              "        ),\n"
              "    ],\n"
              "    edge: r#None,\n"
              "    flag: false,\n"
              "    byte: 0,\n"
              "    big: 0,\n"
              "    f: 0.0,\n"
              "    pos: (0.0, 0.0, 0.0),\n"
              "    rot: (0.0, 0.0, 0.0, 1.0),\n"
              ")");
}

TEST(NotationWriter, PresentRecordAndVariantWithFields) {
    nt::Rec r;
    r.inner = nt::Inner{2.5f, 4294967295u};
    r.src = {true, {46.5, 7.25}, 2000};
    r.big = UINT64_MAX;
    auto text = notation::write_text(r);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("    inner: Some((\n"
                         "        per_ha: 2.5,\n"
                         "        seed: 4294967295,\n"
                         "    )),\n"
                         "    src: Real(\n"
                         "        center: (\n"
                         "            lat: 46.5,\n"
                         "            lon: 7.25,\n"
                         "        ),\n"
                         "        size_m: 2000.0,\n"
                         "    ),\n"),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find("    values: [],\n    items: [],\n"), std::string::npos);
    EXPECT_NE(text->find("    big: 18446744073709551615,\n"), std::string::npos);
}

TEST(NotationWriter, FloatsAreShortestPositional) {
    struct Case {
        float v;
        const char* text;
    };
    const Case kCases[] = {
        {1.f, "1.0"},
        {8.f, "8.0"},
        {0.f, "0.0"},
        {-0.f, "-0.0"},
        {0.35f, "0.35"},
        {0.1f, "0.1"},
        {2000.f, "2000.0"},
        {1.5e-7f, "0.00000015"},
        {-2.5f, "-2.5"},
        {123456.79f, "123456.79"},
        {16777216.f, "16777216.0"},
        {1e20f, "100000000000000000000.0"},
        {FLT_MAX, "340282350000000000000000000000000000000.0"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<float>::quiet_NaN(), "-NaN"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_f32(c.v), c.text);
    }
    EXPECT_EQ(format_f32(std::numeric_limits<float>::denorm_min()), "0." + std::string(44, '0') + "1");

    struct Case64 {
        double v;
        const char* text;
    };
    const Case64 kCases64[] = {
        {46.5, "46.5"},
        {7.25, "7.25"},
        {0.1, "0.1"},
        {0.35, "0.35"},
        {1e21, "1000000000000000000000.0"},
        {1.0 / 3, "0.3333333333333333"},
        {-1e-5, "-0.00001"},
    };
    for (const auto& c : kCases64) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_f64(c.v), c.text);
    }
    EXPECT_EQ(format_f64(5e-324), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(format_f64(DBL_MAX).size(), 309u + 2);
}

TEST(NotationWriter, TextEscapes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case kCases[] = {
        {"", "\"\""},
        {"a\"b\tc\xC3\xBC", "\"a\\\"b\\tc\xC3\xBC\""},
        {"\\ ' \n \r", "\"\\\\ \\' \\n \\r\""},
        {"\x01\x7F", "\"\\u{1}\\u{7f}\""},
        {"no\xC2\xA0" "break", "\"no\\u{a0}break\""},
        {"e\xCC\x81", "\"e\\u{301}\""},
        {"line\xE2\x80\xA8sep", "\"line\\u{2028}sep\""},
        {"\xE4\xB8\xAD \xC3\xA9", "\"\xE4\xB8\xAD \xC3\xA9\""},
        {"\xEF\xBE\x9E\xEF\xBE\x9F", "\"\xEF\xBE\x9E\xEF\xBE\x9F\""},  // half-width sound marks stay
        {"\xE2\x80\x8B", "\"\\u{200b}\""},                                // Cf
        {"\xEE\x80\x80", "\"\\u{e000}\""},                                // Co
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        notation::Writer w;
        w.text(c.in);
        EXPECT_EQ(*std::move(w).finish(), c.out);
    }
    std::string nul("a\0b", 3);
    notation::Writer w;
    w.text(nul);
    EXPECT_EQ(*std::move(w).finish(), "\"a\\0b\"");
}

TEST(NotationWriter, RawPrefixOnReservedAndNonIdentifierNames) {
    struct Case {
        const char* name;
        const char* out;
    };
    const Case kCases[] = {
        {"Flat", "Flat"},    {"None", "r#None"},     {"Some", "r#Some"},     {"true", "r#true"},
        {"inf", "r#inf"},    {"NaNf64", "r#NaNf64"}, {"_x1", "_x1"},         {"1x", "r#1x"},
        {"a.b", "r#a.b"},    {"Nonesuch", "Nonesuch"}, {"\xC3\xBC" "ber", "\xC3\xBC" "ber"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        notation::Writer w;
        w.name(c.name);
        EXPECT_EQ(*std::move(w).finish(), c.out);
    }
}

TEST(NotationWriter, NestingBudget) {
    // Each list element spends one level; the outermost list itself none.
    EXPECT_TRUE(notation::write_text(nt::Deep{128}).ok());
    auto deep = notation::write_text(nt::Deep{129});
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "Exceeded the nesting limit of the project notation");
}

}  // namespace
