/*
 * Checks the text notation in both directions: the Writer's exact output, and the Reader's
 * accepted forms, values and positioned error texts. The records in namespace nt have a put and a
 * get overload each; write_text and the reading callback find these by argument-dependent lookup,
 * and they call each other for nested values. Most reader tests go through read_rec, which parses
 * into a Rec and returns the error text or an empty string. The order of names, enumerators and
 * switch cases must agree between each struct, its put and its get.
 */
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
    // The other two fields count only when this is true. Writing drops them for Flat and reading
    // resets them, so a Flat value with leftover numbers would not survive a round trip as equal.
    bool real = false;
    LatLon center;
    float size_m = 0;
    bool operator==(const Src&) const = default;
};

// The numeric values index the name lists in put and get, so the order must be the same in all
// three. None is also the notation's word for an absent option, which forces a raw name when it is
// written.
enum class Edge { Wall, None, Tyres };

struct Inner {
    float per_ha = 0;
    uint32_t seed = 1;
    bool operator==(const Inner&) const = default;
};

// A new field needs a line in put, a name and a case in get at the same position, and its bit in
// the mask if it is required. The defaulted comparison treats 0.0 and -0.0 as equal and NaN as
// unequal to itself, so tests check signs and NaN apart.
struct Rec {
    std::string name;                     // required
    uint32_t pits = 8;                    // default 8
    float width = 0;                      // required
    std::optional<Inner> inner;           // absent
    Src src;                              // Flat
    // A fixed-size array is written in round brackets on one line, unlike the vectors below, which
    // use square brackets. Its length is part of the format: three or five entries are errors.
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

// The put and get overloads must stay in the namespace of their types, or the notation templates
// could not find them.
void put(notation::Writer& w, const LatLon& v) {
    w.begin_record();
    w.field("lat", v.lat);
    w.field("lon", v.lon);
    w.end_record();
}

void put(notation::Writer& w, const Src& v) {
    // A variant without fields is the bare name, with no brackets after it.
    if (!v.real) return w.name("Flat");
    w.name("Real");
    // Opening the record straight after the name is what joins the two into "Real(".
    w.begin_record();
    w.field("center", v.center);
    w.field("size_m", v.size_m);
    w.end_record();
}

void put(notation::Writer& w, Edge v) {
    // Indexed by the enumerator's value; a name out of place would write a different edge without
    // any error.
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
    // The calls fix the order of the fields in the text, which the byte-exact test below compares.
    // Defaults are written out too, as no field is left out for having its default value.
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


using notation::Reader;

void get(Reader& r, LatLon& v) {
    // Bit i of the mask marks name i as required, and the callback must read exactly the value
    // that belongs to index i. Both bits are set, so success means both numbers were overwritten,
    // and no reset is needed beforehand.
    r.record("LatLon", {"lat", "lon"}, 0b11, [&](size_t i) { get(r, i == 0 ? v.lat : v.lon); });
}

void get(Reader& r, Src& v) {
    // Flat carries no fields, so the reset is what clears an old center and size.
    v = Src{};
    if (r.variant("Src", {"Flat", "Real"}) == 0) return;
    v.real = true;
    // Must follow the variant call, which has only consumed the name; this reads the bracketed
    // fields after it. The name passed in is the one used in messages about missing fields.
    r.variant_fields("Real", {"center", "size_m"}, 0b11, [&](size_t i) {
        if (i == 0)
            get(r, v.center);
        else
            get(r, v.size_m);
    });
}

// The index returned is the place in this list, cast straight to the enumerator.
void get(Reader& r, Edge& v) { v = static_cast<Edge>(r.variant("Edge", {"Wall", "None", "Tyres"})); }

void get(Reader& r, Inner& v) {
    // No field of Inner is required, so those absent from the text keep the defaults set here:
    // "(seed: 5)" gives per_ha 0 and seed 5.
    v = Inner{};
    r.record("Inner", {"per_ha", "seed"}, 0, [&](size_t i) {
        if (i == 0)
            get(r, v.per_ha);
        else
            get(r, v.seed);
    });
}

void get(Reader& r, Rec& v) {
    // Only name and width are required, bits 0 and 2 of the mask 0b101. All the other fields rely
    // on this reset when the text leaves them out.
    v = Rec{};
    r.record("Rec",
             {"name", "pits", "width", "inner", "src", "ground", "values", "items", "edge", "flag", "byte", "big", "f",
              "pos", "rot"},
             0b101, [&](size_t i) {
                 // The case numbers are positions in the name list above. Inserting a name in the
                 // middle shifts all later cases, and the mask as well if it comes before a
                 // required field.
                 switch (i) {
                     case 0: return get(r, v.name);
                     case 1: return get(r, v.pits);
                     case 2: return get(r, v.width);
                     case 3: return get(r, v.inner);
                     case 4: return get(r, v.src);
                     case 5: return get(r, v.ground);
                     case 6: return get(r, v.values);
                     case 7: return get(r, v.items);
                     case 8: return get(r, v.edge);
                     case 9: return get(r, v.flag);
                     case 10: return get(r, v.byte);
                     case 11: return get(r, v.big);
                     case 12: return get(r, v.f);
                     case 13: return get(r, v.pos);
                     case 14: return get(r, v.rot);
                 }
             });
}

// A value nested `depth` lists deep, for the nesting budget.
struct Deep {
    // Counts the elements on the way down, not the lists: depth 2 writes [[[]]], three lists with
    // two element steps between them.
    int depth = 0;
};
void put(notation::Writer& w, const Deep& d) {
    w.begin_list(d.depth > 0 ? 1 : 0);
    // The recursion ends at depth 0, which writes an empty list.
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
    // The negative zero must keep its sign in the text.
    r.values = {0.35f, -0.0f};
    r.items = {nt::Inner{}};
    // None is chosen because it needs the raw prefix.
    r.edge = nt::Edge::None;
    auto text = notation::write_text(r);
    ASSERT_TRUE(text.ok());
    // The layout in full: four spaces per level, a comma after every field and list item including
    // the last, tuples on one line without a trailing comma, and no line feed after the closing
    // bracket. Fields not set above appear with their defaults.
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
    // The largest 32-bit value, which a signed conversion would turn into -1.
    r.inner = nt::Inner{2.5f, 4294967295u};
    r.src = {true, {46.5, 7.25}, 2000};
    r.big = UINT64_MAX;
    auto text = notation::write_text(r);
    ASSERT_TRUE(text.ok());
    // An option wraps its record in a second pair of brackets, hence "Some((" and ")),", but adds
    // no level of indentation. A variant's fields share its own single pair.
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
    // Empty lists stay on one line.
    EXPECT_NE(text->find("    values: [],\n    items: [],\n"), std::string::npos);
    // A 64-bit integer has to be printed as an integer; on the way through a double this value
    // would round up to 2^64.
    EXPECT_NE(text->find("    big: 18446744073709551615,\n"), std::string::npos);
}

TEST(NotationWriter, FloatsAreShortestPositional) {
    struct Case {
        float v;
        const char* text;
    };
    // The digits are the fewest that read back as the same float, without an exponent and with at
    // least one decimal. The float nearest to 1e20 is really 100000002004087734272, but the digit
    // 1 already identifies it and zeros fill the rest. NaN keeps its sign in the text.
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
    // The smallest float is about 1.4e-45, and the single digit 1 in the 45th decimal place is
    // enough to find it again.
    EXPECT_EQ(format_f32(std::numeric_limits<float>::denorm_min()), "0." + std::string(44, '0') + "1");

    struct Case64 {
        double v;
        const char* text;
    };
    // The digits are chosen for the precision of a double, so one third takes sixteen of them,
    // where a float would need fewer.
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
    // DBL_MAX has 309 digits before the point, and ".0" adds two.
    EXPECT_EQ(format_f64(DBL_MAX).size(), 309u + 2);
}

TEST(NotationWriter, TextEscapes) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Quotes, backslashes and control characters are escaped, and so are characters that cannot be
    // seen or that attach to their neighbour, such as U+00A0 and U+0301. Code points are written
    // in lower-case hex without padding. Other characters outside ASCII stay as they are. The
    // literal before "break" is split because a hex escape would otherwise swallow the b as
    // another digit.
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
        // Finishing uses the writer up, so each case takes a new one.
        notation::Writer w;
        w.text(c.in);
        EXPECT_EQ(*std::move(w).finish(), c.out);
    }
    // The length is given because a plain C string would end at the zero byte, which is also why
    // this case is not in the table.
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
    // A name gets the prefix if it is a reserved word, as None or NaNf64, or if it is no
    // identifier, as 1x or a.b. Only whole words are reserved, so Nonesuch stays bare, and letters
    // outside ASCII are allowed.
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
    // One element step more than the limit of 128. The failure surfaces in the result of
    // write_text, so the callers of put need no check of their own.
    auto deep = notation::write_text(nt::Deep{129});
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "Exceeded the nesting limit of the project notation");
}

}  // namespace

namespace {

// Reads `text` as a Rec; returns "" on success, else the error text.
std::string read_rec(std::string_view text, nt::Rec* out = nullptr) {
    nt::Rec r;
    // The callback form lets the reader handle what surrounds the value, such as attributes before
    // it and trailing text after it.
    auto st = notation::read_text(text, [&](notation::Reader& rd) { get(rd, r); });
    // Copied on failure as well, so after an error the caller sees whatever had been read by then.
    if (out) *out = r;
    // An empty string for success means that a failed comparison prints the parser's own message.
    return st.ok() ? "" : st.error();
}

TEST(NotationReader, RoundTripsWhatTheWriterWrites) {
    nt::Rec r;
    // Mixes characters that need different escapes. The zero byte is added as a separate string,
    // since inside the literal it would cut off the rest.
    r.name = "q\"\t\xC3\xBC\xC2\xA0\xCC\x81\xE2\x80\xA8\\'\n\r" + std::string(1, '\0') + "\x01";
    r.pits = 4294967295u;
    r.width = -0.0f;
    r.inner = nt::Inner{1e20f, 7};
    r.src = {true, {46.5, 7.25}, 2000};
    r.ground = {"a", "", "c", "d"};
    // Covers both ends of the float range and the infinities. NaN is left to the second half,
    // because it is not equal to itself and would fail the comparison of whole records.
    r.values = {0.35f, FLT_MAX, std::numeric_limits<float>::denorm_min(), 1.5e-7f,
                std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    r.items = {nt::Inner{}, nt::Inner{2, 3}};
    r.edge = nt::Edge::None;
    r.flag = true;
    r.byte = 255;
    r.big = UINT64_MAX;
    r.f = 0.1;
    r.pos = {1, -2, 3.5f};
    r.rot = {0.5f, 0.5f, -0.5f, 0.5f};
    auto text = notation::write_text(r);
    ASSERT_TRUE(text.ok());
    nt::Rec back;
    ASSERT_EQ(read_rec(*text, &back), "");
    EXPECT_EQ(back, r);
    // Equality alone would also accept +0.0.
    EXPECT_TRUE(std::signbit(back.width));

    // NaN keeps its sign through writing and reading.
    nt::Rec n;
    n.width = -std::numeric_limits<float>::quiet_NaN();
    n.f = std::numeric_limits<double>::quiet_NaN();
    text = notation::write_text(n);
    ASSERT_EQ(read_rec(*text, &back), "");
    // The sign bit is the only thing that tells -NaN from NaN, so it is checked next to isnan.
    EXPECT_TRUE(std::isnan(back.width) && std::signbit(back.width));
    EXPECT_TRUE(std::isnan(back.f) && !std::signbit(back.f));
}

TEST(NotationReader, RecordRules) {
    // One record serves all three texts. The get for Rec resets it at the start, so nothing
    // carries over from one reading to the next.
    nt::Rec r;
    // Any order, type names, comments, unknown fields of every form.
    ASSERT_EQ(read_rec("Rec ( // comment\n"
                       " width: 2, /* a /* nested */ block */ name: \"n\",\n"
                       " inner: Some(Inner (seed: 5)), notes: [1, 2, 3],\n"
                       " m: {\"a\": (1, 2), 3: Foo(x: 1.5e3, y: r#\"raw\"#)}, t: (), u: 'c', v: b'x',"
                       " w: b\"by\\xfftes\", x: 1..=5, y: -inf, z: Some(None), aa: Bar, ab: br#\"x\"#, ac: 0x1Fu8,"
                       " ad: Named(1, \"two\", [3]), ae: '\\u{1F600}', af: 1..2, ag: true, ah: NaNf32\n"
                       ") // last line without a line feed",
                       &r),
              "");
    EXPECT_EQ(r.name, "n");
    EXPECT_EQ(r.width, 2.f);
    // pits is absent from the text and keeps its default. The many unknown fields were parsed and
    // dropped without touching the known ones.
    EXPECT_EQ(r.pits, 8u);
    // Only seed was given, so per_ha stays 0.
    EXPECT_EQ(r.inner, (nt::Inner{0, 5}));
    // Missing comma after the last field, raw names.
    ASSERT_EQ(read_rec("(name: \"x\", width: 1.0, edge: r#None, src: r#Real(center: (lon: 2.0, lat: 1.0,), size_m: 3))", &r),
              "");
    EXPECT_EQ(r.edge, nt::Edge::None);
    // The text gives lon before lat, and the values still land by name.
    EXPECT_EQ(r.src, (nt::Src{true, {1, 2}, 3}));
    ASSERT_EQ(read_rec("(name: \"x\", width: 1.0, edge: None, ground: (\"a\", \"b\", \"c\", \"d\",),)", &r), "");
    // The plain word reads as the same enumerator as r#None, although the writer always adds the
    // prefix.
    EXPECT_EQ(r.edge, nt::Edge::None);
    // The tuple above ends in a comma, which is accepted and does not count as a fifth element.
    EXPECT_EQ(r.ground[3], "d");
}

TEST(NotationReader, ErrorsArePositioned) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Positions are line:column from 1, and a span excludes its end: "Hello" is 1:1-1:6. In
    // "(pits: 1, pits: 2)" the second name fills columns 11 to 14, giving 1:11-1:15. A missing
    // field is reported at the closing bracket, and the first one in list order is named, so "()"
    // complains about name and not width. Integers reject a fraction at the point itself, as the 8
    // has already been read: "pits: 8.0" expects a comma at column 29.
    const Case kCases[] = {
        {"", "1:1: Expected opening `(` for struct `Rec`"},
        {"{", "1:1: Expected opening `(` for struct `Rec`"},
        {"\xEF\xBB\xBF(name: \"\", width: 1)", "1:1: Expected opening `(` for struct `Rec`"},
        {"Hello", "1:1-1:6: Expected struct `Rec` but found `Hello`"},
        {"(", "1:2: Unexpected end of input"},
        {"(name: \"a\")", "1:11: Unexpected missing field named `width` in `Rec`"},
        {"()", "1:2: Unexpected missing field named `name` in `Rec`"},
        {"(\n    name: \"a\"\n    width: 1.0,\n)", "3:5: Expected comma"},
        {"(pits: 1, pits: 2)", "1:11-1:15: Unexpected duplicate field named `pits` in `Rec`"},
        {"(name: \"\", width: 1, src: Real(center: (), size_m: 1))",
         "1:41: Unexpected missing field named `lat` in `LatLon`"},
        {"(name: \"\", width: 1, src: Grass)",
         "1:27-1:32: Unexpected variant named `Grass` in enum `Src`, expected either `Flat` or `Real` instead"},
        {"(name: \"\", width: 1, edge: Grass)",
         "1:28-1:33: Unexpected variant named `Grass` in enum `Edge`, expected one of `Wall`, `None`, or `Tyres` instead"},
        {"(name: \"\", width: 1, src: Flat())", "1:31: Expected comma"},
        {"(name: \"\", width: 1, src: Real,)", "1:31: Expected opening `(`"},
        {"(name: \"\", width: 1, src: Real(center: (lat: 1.0, lon: 2.0)))",
         "1:60: Unexpected missing field named `size_m` in `Real`"},
        {"(name: \"\", width: 1, src: Real(center: (lat: 1.0), size_m: 1))",
         "1:49: Unexpected missing field named `lon` in `LatLon`"},
        {"(name: \"\", width: 1, pits: 8.0)", "1:29: Expected comma"},
        {"(name: \"\", width: 1, ground: (\"a\", \"b\", \"c\"))",
         "1:44: Expected an array of length 4 but found 3 elements instead"},
        {"(name: \"\", width: 1, ground: ())", "1:31: Expected an array of length 4 but found zero elements instead"},
        {"(name: \"\", width: 1, ground: (\"a\", \"b\", \"c\", \"d\", \"e\"))", "1:51: Expected closing `)`"},
        {"(name: \"\", width: 1, pos: (1, 2))", "1:32: Expected a sequence of 3 f32 values but found 2 elements instead"},
        {"(name: \"\", width: 1, pos: Vec3 (1, 2, 3))", "1:27-1:31: Expected opening `(`"},
        {"(name: \"\", width: 1, pos: Quat(1, 2, 3))", "1:27-1:31: Expected struct `Vec3` but found `Quat`"},
        {"(name: \"\", width: 1, inner: (seed: 1))", "1:28-1:29: Expected option"},
        {"(name: \"\", width: 1, inner: Some((seed: 1)",
         "1:43: Expected closing `)`"},
        {"(name: \"\", width: 1, flag: yes)", "1:27-1:28: Expected boolean"},
        {"(name: 5, width: 1)", "1:7-1:8: Expected string"},
        {"(name: \"abc, width: 1)", "1:8-1:23: Expected end of string"},
        {"(name \"\")", "1:6-1:7: Expected colon"},
        {"(5x: 1)", "1:2-1:4: Found invalid std identifier \"5x\", try the raw identifier `r#5x` instead"},
        {"(a.b: 1)", "1:2-1:5: Found invalid std identifier \"a.b\", try the raw identifier `r#a.b` instead"},
        {"(\"x\": 1)", "1:2: Expected identifier"},
        {"(r\"x\": 1)", "1:2: Expected identifier"},
        {"(name: \"\", width: 1) x", "1:21-1:22: Non-whitespace trailing characters"},
        {"(name: \"\", width: 1, values: 1)", "1:29-1:30: Expected opening `[`"},
        {"(name: \"\", width: 1, values: [1 2])", "1:33: Expected comma"},
        {"(name: \"\", width: 1, values: [1", "1:32: Expected closing `]`"},
        {"(name: \"\", width: 1, x: [1, ?])", "1:29: Unexpected char '?'"},
        {"(name: \"\", width: 1, x: {1: 2, 3 4})", "1:33-1:34: Expected colon"},
        {"(name: \"\", width: 1, x: {1: 2 3: 4})", "1:31: Expected comma"},
        {"(name: \"\", width: 1, x: {1: 2", "1:30: Expected closing `}`"},
        {"(/ name: \"\")", "1:3: Unexpected char ' '"},
        {"(/* open /* nested */", "1:2-1:22: Unclosed block comment"},
        {"(name: \"\", width: 1, big: 18446744073709551616)", "1:27-1:47: Integer is out of bounds"},
        {"(name: \"\", width: _1.0)", "1:19-1:23: Unexpected leading underscore in a number"},
        {"(name: \"\", width: 1._5)", "1:19-1:23: Unexpected underscore in float"},
        {"(name: \"\", width: 1.0f64)", "1:19-1:25: Expected a 32-bit floating point number but found 1.0f64 instead"},
        {"(name: \"\", width: 1, f: 1.0f32)", "1:25-1:31: Expected a 64-bit floating point number but found 1.0f32 instead"},
        {"(name: \"\", width: x)", "1:19: Expected float"},
        {"(name: \"\", width: 1e)", "1:19-1:21: Expected float"},
        {"(name: \"\", width: 1.2.3)", "1:19-1:24: Expected float"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // Compares the whole string, so a change of wording and a change of position both show up
        // here.
        EXPECT_EQ(read_rec(c.text), c.error);
    }
}

TEST(NotationReader, UnsignedIntegerForms) {
    struct Case {
        const char* lit;
        uint32_t v;
        const char* error;  // message after the position, or nullptr
    };
    // A type suffix must match the field exactly, so 8u64 fails although 8 would fit. The number
    // is first checked against its own suffix: 300u8 is out of bounds, not a wrong type. A minus
    // sign is allowed as long as the value fits, so -0 passes and -1 does not. A byte literal
    // counts as its code, b'A' as 65. Underscores may follow a digit, also doubled or at the end,
    // but may not come first.
    const Case kCases[] = {
        {"8", 8, nullptr},
        {"8u32", 8, nullptr},
        {"+8", 8, nullptr},
        {"-0", 0, nullptr},
        {"0x10", 16, nullptr},
        {"0xfF", 255, nullptr},
        {"0o17", 15, nullptr},
        {"0b101", 5, nullptr},
        {"1_000", 1000, nullptr},
        {"1__0_", 10, nullptr},
        {"4294967295", 4294967295u, nullptr},
        {"b'A'", 65, nullptr},
        {"b'\\n'", 10, nullptr},
        {"b'\\xff'", 255, nullptr},
        {"8u64", 0, "Expected an 32-bit unsigned integer but found 8u64 instead"},
        {"8i32", 0, "Expected an 32-bit unsigned integer but found 8i32 instead"},
        {"300u8", 0, "Integer is out of bounds"},
        {"-1i8", 0, "Expected an 32-bit unsigned integer but found -1i8 instead"},
        {"_1", 0, "Unexpected leading underscore in a number"},
        {"-1", 0, "Integer is out of bounds"},
        {"4294967296", 0, "Integer is out of bounds"},
        {"99999999999999999999999", 0, "Integer is out of bounds"},
        {"0b102", 0, "Invalid digit '2' for base 2 integers"},
        {"0o8", 0, "Invalid digit '8' for base 8 integers"},
        {"1a", 0, "Invalid digit 'a' for base 10 integers"},
        {"0x", 0, "Expected integer"},
        {"x", 0, "Expected integer"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.lit);
        nt::Rec r;
        // The literal goes into an otherwise complete record, so an error can only come from the
        // number.
        std::string err = read_rec(std::string("(name: \"\", width: 1, pits: ") + c.lit + ")", &r);
        if (!c.error) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(r.pits, c.v);
        } else {
            // A position has colons but no space after them, so the first ": " ends it.
            // "1:28-1:31: Integer is out of bounds" leaves only the message.
            auto colon = err.find(": ");
            EXPECT_EQ(colon == std::string::npos ? err : err.substr(colon + 2), c.error) << err;
        }
    }
    nt::Rec r;
    EXPECT_EQ(read_rec("(name: \"\", width: 1, byte: 255u8, big: 18446744073709551615)", &r), "");
    EXPECT_EQ(r.byte, 255);
    EXPECT_EQ(r.big, UINT64_MAX);
    // The same digits are fine for a 32-bit field; the limit comes from the type of the target.
    EXPECT_EQ(read_rec("(name: \"\", width: 1, byte: 256)"), "1:28-1:31: Integer is out of bounds");
    EXPECT_EQ(read_rec("(name: \"\", width: 1, byte: 1u32)"),
              "1:28-1:32: Expected an 8-bit unsigned integer but found 1u32 instead");
}

TEST(NotationReader, FloatForms) {
    struct Case {
        const char* lit;
        float v;
    };
    const float kInf = std::numeric_limits<float>::infinity();
    // Values too large become infinity and values too small become zero; neither is an error.
    // 16777217 lies midway between two floats and goes to the even one, 16777216. The two long
    // literals are half the smallest float and a trace more: the first rounds to 0, the second up
    // to that float. They differ only in the last digit, so no digit may be dropped.
    const Case kCases[] = {
        {"8", 8},          {"+8", 8},          {".5", 0.5f},      {"5.", 5},          {"1e3", 1000},
        {"1_000.5", 1000.5f}, {"1E-2", 0.01f}, {"-2.5e+1", -25},  {"0.35", 0.35f},    {"1.0f32", 1},
        {"inf", kInf},     {"+inf", kInf},     {"-inf", -kInf},   {"inff32", kInf},   {"1e39", kInf},
        {"-1e39", -kInf},  {"1e-50", 0},       {"3.4028235e38", FLT_MAX},
        {"1.40129846e-45", std::numeric_limits<float>::denorm_min()},
        // Exactly halfway between 1 and the next float: ties to even.
        {"1.000000059604644775390625", 1.0f},
        {"16777217", 16777216.f},
        {"0.000000000000000000000000000000000000000000000700649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625",
         0},
        {"0.000000000000000000000000000000000000000000000700649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015626",
         std::numeric_limits<float>::denorm_min()},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.lit);
        nt::Rec r;
        ASSERT_EQ(read_rec(std::string("(name: \"\", width: ") + c.lit + ")", &r), "");
        // An exact comparison on purpose, since a result one step off would mean wrong rounding.
        EXPECT_EQ(r.width, c.v);
    }
    nt::Rec r;
    // The suffixed form is read for the double field, and the sign in front of NaN is kept.
    ASSERT_EQ(read_rec("(name: \"\", width: NaN, f: -NaNf64)", &r), "");
    EXPECT_TRUE(std::isnan(r.width) && !std::signbit(r.width));
    EXPECT_TRUE(std::isnan(r.f) && std::signbit(r.f));
    ASSERT_EQ(read_rec("(name: \"\", width: -1e-50, f: 0.1)", &r), "");
    // The value is too small for a float and becomes zero, but a negative one.
    EXPECT_TRUE(r.width == 0 && std::signbit(r.width));
    EXPECT_EQ(r.f, 0.1);
    // Even a double cannot hold 1e400, so the wider field overflows to infinity in the same way.
    ASSERT_EQ(read_rec("(name: \"\", width: 1, f: 1e400)", &r), "");
    EXPECT_EQ(r.f, std::numeric_limits<double>::infinity());
}

TEST(NotationReader, TextForms) {
    struct Case {
        const char* lit;
        // A std::string and not a C string, because one of the expected values ends in a zero
        // byte.
        std::string v;
        const char* error;
    };
    // Byte escapes are gathered and must form valid UTF-8 together: \xc3\xbc is one letter, while
    // \xc3 alone or before \x41 is refused. Unicode escapes take one to six digits and reject
    // surrogates and anything above 10FFFF. A raw text ends only at a quote followed by as many
    // hashes as it began with, so r##"a "# b"## keeps its inner "#.
    const Case kCases[] = {
        {"\"plain\"", "plain", nullptr},
        {"\"\\\" \\' \\\\ \\n \\r \\t \\0\"", std::string("\" ' \\ \n \r \t \0", 13), nullptr},
        {"\"\\x41\\xc3\\xbc\"", "A\xC3\xBC", nullptr},
        {"\"\\xf0\\x9f\\x98\\x80\"", "\xF0\x9F\x98\x80", nullptr},
        {"\"\\u{a0}\\u{301}\\u{10FFFF}\"", "\xC2\xA0\xCC\x81\xF4\x8F\xBF\xBF", nullptr},
        {"\"two\nlines\"", "two\nlines", nullptr},
        {"r\"raw \\n\"", "raw \\n", nullptr},
        {"r#\"say \"hi\" now\"#", "say \"hi\" now", nullptr},
        {"r##\"a \"# b\"##", "a \"# b", nullptr},
        {"\"\\q\"", "", "Unknown escape character"},
        {"\"\\u00e9\"", "", "Missing { in Unicode escape"},
        {"\"\\u{}\"", "", "Expected 1-6 digits, got 0 digits in Unicode escape"},
        {"\"\\u{1234567}\"", "", "No } at the end of Unicode escape"},
        {"\"\\u{d800}\"", "", "Not a valid Unicode-escaped character"},
        {"\"\\u{110000}\"", "", "Not a valid Unicode-escaped character"},
        {"\"\\xg0\"", "", "Non-hex digit found"},
        {"\"\\xc3\"", "", "Not a valid byte-escaped Unicode character"},
        {"\"\\xff\"", "", "Not a valid byte-escaped Unicode character"},
        {"\"\\xc3\\x41\"", "", "Not a valid byte-escaped Unicode character"},
        {"r#\"open\"", "", "Expected end of string"},
        {"r#x", "", "Expected string"},
        {"name", "", "Expected string"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.lit);
        nt::Rec r;
        // The name comes last here, so an unclosed text runs to the end of the input and cannot
        // swallow another required field.
        std::string err = read_rec(std::string("(width: 1, name: ") + c.lit + ")", &r);
        if (!c.error) {
            EXPECT_EQ(err, "");
            // The comparison includes the length, which matters for the value with a zero byte.
            EXPECT_EQ(r.name, c.v);
        } else {
            auto colon = err.find(": ");
            EXPECT_EQ(colon == std::string::npos ? err : err.substr(colon + 2), c.error) << err;
        }
    }
}

TEST(NotationReader, NestingBudgetInSkippedValues) {
    // The field name is unknown to Rec, so the lists go through the skipping code and not through
    // a typed get.
    auto nested = [](int n) {
        return "(name: \"\", width: 1, deep: " + std::string(static_cast<size_t>(n), '[') +
               std::string(static_cast<size_t>(n), ']') + ")";
    };
    // For skipped lists the limit falls between 63 and 64 brackets.
    EXPECT_EQ(read_rec(nested(63)), "");
    std::string err = read_rec(nested(64));
    EXPECT_NE(err.find("Exceeded the nesting limit of the project notation"), std::string::npos) << err;
    // Deep nesting far beyond the budget fails cleanly, whatever the form.
    EXPECT_NE(read_rec("(x: " + std::string(100000, '(')).find("nesting limit"), std::string::npos);
    // The brackets are never closed, so the error must come from the depth and not from the
    // missing end. It also shows that the descent stops at the budget; a hundred thousand nested
    // calls could exhaust the stack.
    EXPECT_NE(read_rec("(x: " + std::string(100000, '{')).find("nesting limit"), std::string::npos);
    // Nested options must spend the budget as brackets do, or this chain would slip past it.
    std::string somes;
    for (int i = 0; i < 10000; ++i) somes += "Some(";
    EXPECT_NE(read_rec("(x: " + somes).find("nesting limit"), std::string::npos);
}

TEST(NotationReader, Attributes) {
    nt::Rec r;
    // The same text is read with and without the attribute, so the attribute alone explains the
    // difference.
    const char* kBare = "(name: \"\", width: 1, inner: (seed: 3))";
    EXPECT_EQ(read_rec(kBare), "1:28-1:29: Expected option");
    ASSERT_EQ(read_rec(std::string("#![enable(implicit_some)]\n") + kBare, &r), "");
    EXPECT_EQ(r.inner, (nt::Inner{0, 3}));
    // With this extension the brackets of Some also serve as those of the record inside it. The
    // next check reads the same text without it, where seed is taken for a struct name.
    ASSERT_EQ(read_rec("#![enable(unwrap_variant_newtypes)] (name: \"\", width: 1, inner: Some(seed: 4))", &r), "");
    EXPECT_EQ(r.inner, (nt::Inner{0, 4}));
    // Without the extension the record needs its own parentheses.
    EXPECT_EQ(read_rec("(name: \"\", width: 1, inner: Some(seed: 4))"),
              "1:34-1:38: Expected struct `Inner` but found `seed`");
    // Attributes may be repeated, spaced out and mixed with comments, and the list of extensions
    // may end in a comma. The type and schema attributes are accepted and do not affect the
    // values.
    ASSERT_EQ(read_rec("#![enable(implicit_some, unwrap_newtypes,)] /* c */ #![type = \"x\"]\n"
                       "# ! [ schema = r\"y\" ] (name: \"\", width: 1, inner: None)",
                       &r),
              "");
    // With implicit_some active, the word None must still mean absent and not the start of a
    // record.
    EXPECT_EQ(r.inner, std::nullopt);
    EXPECT_EQ(read_rec("#![enable(explicit_struct_names)] (name: \"\", width: 1)"),
              "1:34-1:35: Expected the explicit struct name `Rec`, but none was found");
    // The rule reaches nested values as well: the outer name is given, but the tuple for pos lacks
    // its Vec3.
    EXPECT_EQ(read_rec("#![enable(explicit_struct_names)] Rec(name: \"\", width: 1, pos: (1, 2, 3))"),
              "1:63-1:64: Expected the explicit struct name `Vec3`, but none was found");
    EXPECT_EQ(read_rec("#![enable(explicit_struct_names)] Rec(name: \"\", width: 1, pos: Vec3(1, 2, 3))"), "");
    // The span covers only the extension's name, not the whole attribute.
    EXPECT_EQ(read_rec("#![enable(foo)] ()"), "1:11-1:14: Unknown extension `foo`");
    EXPECT_EQ(read_rec("#![enable(implicit_some implicit_some)] ()"), "1:25: Expected comma");
    EXPECT_EQ(read_rec("#![enable(implicit_some] ()"), "1:24: Expected closing `)]` after the enable attribute");
    // The exclamation mark is required, and the position is the character found in its place.
    EXPECT_EQ(read_rec("#[enable(implicit_some)] ()"), "1:2: Expected an `#![enable(...)]` attribute");
    EXPECT_EQ(read_rec("#![other] ()"), "1:4-1:9: Expected an `#![enable(...)]` attribute");
}

TEST(NotationReader, AttributeWordsByteTextsAndSkippedTrailingCommas) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The last five texts stop after a trailing comma. The error column follows the white space
    // and comments behind that comma: "[1," ends at column 28, and with one space added the error
    // moves to 29.
    const Case kCases[] = {
        // The attribute word is one of three exact words, never a name.
        {"#![enable-x(implicit_some)] ()", "1:10: Expected an `#![enable(...)]` attribute"},
        {"#![type-1 = \"x\"] ()", "1:8: Expected an `#![enable(...)]` attribute"},
        {"#![schema.v = \"x\"] ()", "1:10: Expected an `#![enable(...)]` attribute"},
        {"#![r#enable(implicit_some)] ()", "1:4-1:5: Expected an `#![enable(...)]` attribute"},
        {"#![r#type = \"x\"] ()", "1:4-1:5: Expected an `#![enable(...)]` attribute"},
        {"#![5x] ()", "1:4-1:6: Expected an `#![enable(...)]` attribute"},
        // A skipped byte text is b"..."; "br" and a double quote is no name either.
        {"(name: \"\", width: 1, x: br\"q\")", "1:25: Expected identifier"},
        {"(name: \"\", width: 1, x: [br\"\"])", "1:26: Expected identifier"},
        // After a trailing comma a skipped sequence steps over the white
        // space, as the typed ones do: the span is the end itself.
        {"(name: \"\", width: 1, x: [1, ", "1:29: Expected closing `]`"},
        {"(name: \"\", width: 1, x: [1,  /* c */ ", "1:38: Expected closing `]`"},
        {"(name: \"\", width: 1, x: [1,", "1:28: Expected closing `]`"},
        {"(name: \"\", width: 1, x: (1, ", "1:29: Expected closing `)`"},
        {"(name: \"\", width: 1, x: {1: 2, ", "1:32: Expected closing `}`"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_rec(c.text), c.error);
    }
}

TEST(NotationReader, InvalidUtf8AndEveryPrefixFailCleanly) {
    // C3 starts a two-byte character but is followed by the quote. The position is that of the
    // first bad byte.
    EXPECT_EQ(read_rec("(name: \"\xC3\", width: 1)"), "1:9: Invalid UTF-8 in the text");
    // These three bytes would encode the surrogate U+D800, which UTF-8 forbids although the
    // pattern looks well formed.
    EXPECT_EQ(read_rec("(name: \"\xED\xA0\x80\", width: 1)"), "1:9: Invalid UTF-8 in the text");
    nt::Rec r;
    // The leading two-byte letter means that one of the cuts below falls in the middle of a
    // character.
    r.name = "\xC3\xBC x";
    r.inner = nt::Inner{};
    r.src.real = true;
    r.values = {1, 2};
    auto text = *notation::write_text(r);
    // The text ends in its closing bracket with no line feed after it, so every shorter piece is
    // incomplete and must give an error. The number of bytes kept is printed when one does not.
    for (size_t n = 0; n < text.size(); ++n) {
        std::string err = read_rec(text.substr(0, n));
        EXPECT_NE(err, "") << n;
    }
    // The uncut text must read, which shows that the errors above came from the cuts alone.
    EXPECT_EQ(read_rec(text), "");
}

}  // namespace
