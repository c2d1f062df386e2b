/*
 * Checks how floats and doubles become decimal text without an exponent. Tables fix the exact
 * output of plain and fixed, while shortest, which writes into the caller's buffer and returns the
 * length, is swept over many float bit patterns. In the sweep std::from_chars proves that the text
 * reads back and std::to_chars supplies the expected digits.
 */
#include "numtext.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

TEST(NumText, PlainTable) {
    struct Case {
        float v;
        const char* text;
    };
    // Only the digits needed to read the float back appear, and zeros fill the rest: the maximum
    // is 34028235 and then 31 zeros, not its exact binary value. Negative zero loses its sign
    // here, unlike in shortest.
    const Case kCases[] = {
        {20.0f, "20"},
        {0.45f, "0.45"},
        {1.0f / 3.0f, "0.33333334"},
        {2.0f / 3.0f, "0.6666667"},
        {-7.25f, "-7.25"},
        {0.0f, "0"},
        {-0.0f, "0"},
        {1600.0f, "1600"},
        {1.9f, "1.9"},
        {1e-7f, "0.0000001"},
        {1.5e10f, "15000000000"},
        {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
        {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"},
        {std::numeric_limits<float>::min(), "0.000000000000000000000000000000000000011754944"},
        {16.666668f, "16.666668"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numtext::plain(c.v), c.text);
    }
}

TEST(NumText, FixedTable) {
    struct Case {
        double v;
        int decimals;
        const char* text;
    };
    // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit. -0.0005
    // is no tie: its double lies slightly further from zero, so it becomes -0.001.
    const Case kCases[] = {
        {1234.5, 0, "1234"},  // halves to even
        {1235.5, 0, "1236"},         {12.5, 0, "12"},
        {0.125, 2, "0.12"},          {0.375, 2, "0.38"},
        {-0.0, 3, "0.000"},          {-1e-9, 3, "0.000"},  // rounds to zero: no minus sign
        {-0.0005, 3, "-0.001"},      {-1.0, 3, "-1.000"},
        {33.8688, 4, "33.8688"},     {151.2093, 4, "151.2093"},
        {double(0.45f), 3, "0.450"}, {1e20, 1, "100000000000000000000.0"},
        {std::nan(""), 3, "NaN"},    {-HUGE_VAL, 3, "-inf"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numtext::fixed(c.v, c.decimals), c.text);
    }
}

// The digits are those of std::to_chars's shortest form, laid out without an
// exponent; spread over the float range by bit patterns.
TEST(NumText, ShortestReadsBackAndMatchesToChars) {
    // The counter is 64 bits wide because a 32-bit one would wrap before reaching 2^32 and never
    // end. The step gives about 43,000 patterns.
    for (uint64_t u = 0; u < (uint64_t(1) << 32); u += 99991) {
        const uint32_t bits = uint32_t(u);
        float v;
        std::memcpy(&v, &bits, 4);
        if (!std::isfinite(v)) continue;
        char out[numtext::kMaxF32];
        const std::string text(out, numtext::shortest(v, out, numtext::Whole::PointZero));
        float back = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
        // Comparing bytes also catches a lost minus sign on zero, which == would accept.
        ASSERT_EQ(std::memcmp(&back, &v, 4), 0) << text;
        char sci[48];
        const auto s = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
        std::string digits;
        // Stopping at 'e' keeps exponent digits out: "1.5e+10" gives "15".
        for (const char* p = sci; p < s.ptr && *p != 'e'; ++p)
            if (*p >= '0' && *p <= '9') digits += *p;
        std::string ours;
        for (char c : text)
            if (c >= '0' && c <= '9') ours += c;
        const size_t first = ours.find_first_not_of('0');
        // Padding zeros are stripped from both ends before comparing: "15000000000.0" shrinks to
        // "15" and "0.0000001" to "1". Zero is all padding, so it is set to the single "0" that
        // to_chars gives.
        ours = first == std::string::npos ? "0" : ours.substr(first);
        while (ours.size() > digits.size() && ours.back() == '0') ours.pop_back();
        ASSERT_EQ(ours, digits) << text;
    }
}

TEST(NumText, WholeValuesAndDoubles) {
    char out[numtext::kMaxF64];
    EXPECT_EQ(std::string(out, numtext::shortest(20.0f, out, numtext::Whole::PointZero)), "20.0");
    EXPECT_EQ(std::string(out, numtext::shortest(-0.0f, out, numtext::Whole::PointZero)), "-0.0");
    EXPECT_EQ(std::string(out, numtext::shortest(-0.0f, out, numtext::Whole::Bare)), "-0");
    EXPECT_EQ(std::string(out, numtext::shortest(0.1, out, numtext::Whole::Bare)), "0.1");
    // The double nearest 1e23 is slightly below it, yet the single digit 1 reads back to it, so
    // zeros follow instead of a run of nines.
    EXPECT_EQ(std::string(out, numtext::shortest(1e23, out, numtext::Whole::PointZero)),
              "100000000000000000000000.0");
    const std::string tiny(out, numtext::shortest(5e-324, out, numtext::Whole::Bare));
    // "0." plus 324 decimals makes 326 characters, which the buffer must hold.
    EXPECT_EQ(tiny.size(), 326u);
    EXPECT_EQ(tiny.substr(tiny.size() - 2), "05");
    const std::string huge(out,
                           numtext::shortest(std::numeric_limits<double>::max(), out, numtext::Whole::Bare));
    EXPECT_EQ(huge.size(), 309u);
    EXPECT_EQ(huge.substr(0, 17), "17976931348623157");
}

}  // namespace
