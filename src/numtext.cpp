// Number texts: Dragonbox digits laid out positionally, fixed decimals.
#include "numtext.hpp"

#include <fmt/format.h>

#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

namespace numtext {

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kPow10[20] = {1,
                                 10,
                                 100,
                                 1000,
                                 10000,
                                 100000,
                                 1000000,
                                 10000000,
                                 100000000,
                                 1000000000,
                                 10000000000,
                                 100000000000,
                                 1000000000000,
                                 10000000000000,
                                 100000000000000,
                                 1000000000000000,
                                 10000000000000000,
                                 100000000000000000,
                                 1000000000000000000,
                                 10000000000000000000u};

// Number of decimal digits of v (1 for 0).
template <class Uint>
int digit_count(Uint v) {
    const int bits = int(sizeof(Uint) * 8) - std::countl_zero(Uint(v | 1));
    const int t = (bits * 1233) >> 12;  // floor(log10(2^bits)), one too small at most
    return t + int(v >= kPow10[t]) + int(v == 0);
}

// The eight decimal digits of v < 10^8 as ASCII bytes in memory order (the
// first digit in the lowest byte), each step working on all lanes at once:
// abcdefgh -> abcd|efgh -> ab|cd|ef|gh -> a|b|c|...|h.
uint64_t eight_digits(uint32_t v) {
    const uint64_t x = uint64_t(v / 10000) | (uint64_t(v % 10000) << 32);
    const uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007f0000007fULL;  // n / 100 for n < 10^4
    const uint64_t pairs = hundreds | ((x - hundreds * 100) << 16);
    const uint64_t tens = ((pairs * 103) >> 10) & 0x000f000f000f000fULL;  // n / 10 for n < 100
    return (tens | ((pairs - tens * 10) << 8)) + 0x3030303030303030ULL;
}

// The digits of a float's significand (at most nine), held in one register
// and only ever stored, never read back: byte-sized stores read as a wider
// word would stall on store forwarding.
struct F32Digits {
    static constexpr size_t kMaxZeros = 48;  // runs of zeros: 44 after the point, 38 before it
    unsigned __int128 d;                     // digit i in byte i
    int n;

    explicit F32Digits(uint32_t v) : n(digit_count(v)) {
        assert(v < 1000000000u);
        const unsigned __int128 all =
            uint8_t('0' + v / 100000000u) | (unsigned __int128)eight_digits(v % 100000000u) << 8;
        d = all >> (8 * (9 - n));
    }
    // Writes the digits from the k-th on at `out`; spends 16 bytes there.
    void put(char* out, int k = 0) const {
        const unsigned __int128 t = d >> (8 * k);
        std::memcpy(out, &t, 16);
    }
};

// The digits of a double's significand, written once into a fixed field.
struct F64Digits {
    static constexpr size_t kMaxZeros = 0;  // variable: up to 323
    char field[20 + 32] = {};
    int n;

    explicit F64Digits(uint64_t v) : n(digit_count(v)) {
        for (int i = 18; i >= 0; i -= 2) {
            std::memcpy(field + i, kPairs + (v % 100) * 2, 2);
            v /= 100;
        }
    }
    // Writes the digits from the k-th on at `out`; spends 32 bytes there.
    void put(char* out, int k = 0) const { std::memcpy(out, field + 20 - n + k, 32); }
};

template <class Digits>
void put_zeros(char* out, size_t n) {
    if constexpr (Digits::kMaxZeros > 0) {
        assert(n <= Digits::kMaxZeros);
        std::memset(out, '0', Digits::kMaxZeros);  // a fixed size needs no call
    } else {
        std::memset(out, '0', n);
    }
}

// The digits times 10^exponent, positionally. note: the digits and runs of
// zeros are written in whole blocks and the text moves on by the lengths it
// needs, so no step branches on a count; a float never spends more than
// kMaxF32 bytes that way, a double more than kMaxF64.
template <class Digits>
size_t lay_out(bool negative, const Digits& digits, int exponent, char* out, Whole whole) {
    const int nd = digits.n;
    char* o = out;
    *o = '-';
    o += negative;
    const int k = nd + exponent;  // digits before the decimal point
    if (k <= 0) {
        o[0] = '0';
        o[1] = '.';
        o += 2;
        put_zeros<Digits>(o, size_t(-k));
        o += -k;
        digits.put(o);
        o += nd;
    } else if (k >= nd) {
        digits.put(o);
        o += nd;
        put_zeros<Digits>(o, size_t(k - nd));
        o += k - nd;
        if (whole == Whole::PointZero) {
            o[0] = '.';
            o[1] = '0';
            o += 2;
        }
    } else {
        digits.put(o);
        o[k] = '.';
        digits.put(o + k + 1, k);
        o += nd + 1;
    }
    return size_t(o - out);
}

// "NaN", "inf", "-inf" for the values without digits; 0 for a finite value.
size_t special(double v, char* out) {
    if (std::isnan(v)) {
        std::memcpy(out, "NaN", 3);
        return 3;
    }
    if (std::isinf(v)) {
        if (v < 0) {
            std::memcpy(out, "-inf", 4);
            return 4;
        }
        std::memcpy(out, "inf", 3);
        return 3;
    }
    return 0;
}

}  // namespace

size_t shortest(float v, char* out, Whole whole) {
    assert(std::isfinite(v));
    const auto d = fmt::detail::dragonbox::to_decimal(v);
    return lay_out(std::signbit(v), F32Digits(d.significand), d.exponent, out, whole);
}

size_t shortest(double v, char* out, Whole whole) {
    assert(std::isfinite(v));
    const auto d = fmt::detail::dragonbox::to_decimal(v);
    return lay_out(std::signbit(v), F64Digits(d.significand), d.exponent, out, whole);
}

void append_plain(std::string& out, float v) {
    char buf[kMaxF32];
    size_t n = special(v, buf);
    // note: + 0.0f turns negative zero into zero and leaves every other value alone.
    if (n == 0) n = shortest(v + 0.0f, buf, Whole::Bare);
    out.append(buf, n);
}

std::string plain(float v) {
    std::string s;
    append_plain(s, v);
    return s;
}

void append_fixed(std::string& out, double v, int decimals) {
    assert(decimals >= 0 && decimals <= 20);
    char buf[400];  // 309 digits of the largest double, the point and 20 decimals
    size_t n = special(v, buf);
    if (n == 0) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        assert(r.ec == std::errc());
        n = size_t(r.ptr - buf);
        if (buf[0] == '-') {
            bool zero = true;
            for (size_t i = 1; i < n && zero; ++i) zero = buf[i] == '0' || buf[i] == '.';
            if (zero) {
                std::memmove(buf, buf + 1, n - 1);
                --n;
            }
        }
    }
    out.append(buf, n);
}

std::string fixed(double v, int decimals) {
    std::string s;
    append_fixed(s, v, decimals);
    return s;
}

}  // namespace numtext
