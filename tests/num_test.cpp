/*
 * Pins down edge behaviour of the num helpers: conversions that saturate, floors and remainders, a
 * total order over floats, and rotations as quaternions and matrices. Most tests run a table or a
 * list of inputs through one loop, with SCOPED_TRACE naming the input that failed. The floor test
 * takes num::sat over std::floor as its reference, so when the saturation test fails too, start
 * there. The rotation test applies its results with a rotate written here rather than num::rotate,
 * though both it and that helper still lean on num::cross.
 */
#include "num.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Num, SaturatingConversionTruncatesAndSaturates) {
    struct Case { float v; int32_t i32; uint32_t u32; uint8_t u8; };
    // Fractions drop toward zero, NaN gives 0 and values out of range stop at the nearest limit.
    // 3e9f separates the types: it is past INT32_MAX but fits uint32_t, and a float holds it
    // exactly, so the full 3000000000 must come back.
    const Case kCases[] = {
        {0.f, 0, 0, 0},          {2.9f, 2, 2, 2},        {-2.9f, -2, 0, 0},
        {kNaN, 0, 0, 0},         {kInf, INT32_MAX, UINT32_MAX, 255},
        {-kInf, INT32_MIN, 0, 0}, {3e9f, INT32_MAX, 3000000000u, 255},
        {-3e9f, INT32_MIN, 0, 0}, {255.5f, 255, 255, 255}, {256.f, 256, 256, 255},
        {-0.5f, 0, 0, 0},        {FLT_MAX, INT32_MAX, UINT32_MAX, 255},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(num::sat<int32_t>(c.v), c.i32);
        EXPECT_EQ(num::sat<uint32_t>(c.v), c.u32);
        EXPECT_EQ(num::sat<uint8_t>(c.v), c.u8);
    }
    // The uint64_t input is exactly 2^64, one past the maximum, where a plain cast would be
    // undefined. The last input is exactly -2^63, which still fits.
    EXPECT_EQ(num::sat<int64_t>(1e30), INT64_MAX);
    EXPECT_EQ(num::sat<uint64_t>(1.8446744073709552e19), UINT64_MAX);
    EXPECT_EQ(num::sat<int64_t>(-9.2233720368547758e18), INT64_MIN);
}

TEST(Num, RoundsHalvesAwayFromZero) {
    struct Case { float v; int32_t n; };
    // 2.5f tells this rule from halves to even, which would give 2. 2.4999998f is the float just
    // below 2.5 and must not be pulled up to 3.
    const Case kCases[] = {{0.5f, 1}, {-0.5f, -1}, {1.5f, 2}, {2.5f, 3}, {-2.5f, -3},
                           {2.4999998f, 2}, {kNaN, 0}, {1e20f, INT32_MAX}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(num::nint<int32_t>(c.v), c.n);
    }
    // Truncation alone would turn both of these into 0, so each needs its step of one away from
    // it.
    EXPECT_EQ(num::floor_to<int32_t>(-0.1f), -1);
    EXPECT_EQ(num::ceil_to<uint32_t>(0.1f), 1u);
}

// The floor by truncation gives what the library floor gives, at the ends of
// every integer type's range and between.
TEST(Num, FloorToIsTheLibraryFloorSaturated) {
    // The large values sit on edges: 8388607.5f is the largest float with a fraction, 2147483520.f
    // the last float below 2^31, and -2147483904.f the first below -2^31.
    std::vector<float> fs = {0.f,   -0.f,   0.5f,        -0.5f,       1.f,          -1.f,       -1.5f,
                             2.9f,  -2.9f,  kNaN,        kInf,        -kInf,        FLT_MAX,    -FLT_MAX,
                             1e-45f, -1e-45f, 8388607.5f, -8388607.5f, 16777217.f,  2147483520.f,
                             -2147483648.f, 2147483648.f, -2147483904.f, 9.2233715e18f, -9.2233720e18f,
                             -9.2233732e18f};
    // -2147483647.5 floors to INT32_MIN and just fits, while -2147483648.5 floors one lower and
    // must saturate.
    std::vector<double> ds = {-2147483647.5, -2147483648.5, 2147483647.5, -9.2233720368547758e18,
                              -4503599627370495.5, 1e300, -1e300, std::nan("")};
    // note: a fixed walk through every exponent and sign.
    uint32_t bits = 12345;
    for (int k = 0; k < 20000; ++k) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so each run visits the same bit
        // patterns. Some of them are NaNs, infinities or subnormals, which the comparisons below
        // must survive.
        bits = bits * 1664525u + 1013904223u;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        fs.push_back(f);
        ds.push_back(double(f) * 1.5);
    }
    for (float f : fs) {
        SCOPED_TRACE(f);
        EXPECT_EQ(num::floor_to<int32_t>(f), num::sat<int32_t>(std::floor(f)));
        EXPECT_EQ(num::floor_to<int64_t>(f), num::sat<int64_t>(std::floor(f)));
        EXPECT_EQ(num::floor_to<int8_t>(f), num::sat<int8_t>(std::floor(f)));
        EXPECT_EQ(num::floor_to<uint32_t>(f), num::sat<uint32_t>(std::floor(f)));
    }
    for (double d : ds) {
        SCOPED_TRACE(d);
        EXPECT_EQ(num::floor_to<int32_t>(d), num::sat<int32_t>(std::floor(d)));
        EXPECT_EQ(num::floor_to<int64_t>(d), num::sat<int64_t>(std::floor(d)));
    }
}

TEST(Num, RemainderIsNeverNegative) {
    EXPECT_EQ(num::rem_euclid(-1, 5), 4);
    EXPECT_EQ(num::rem_euclid(-5, 5), 0);
    EXPECT_EQ(num::rem_euclid(7, 5), 2);
    // Just past either end, far past, and at the ends of the type.
    auto check = [](int64_t a, int64_t n) {
        SCOPED_TRACE(testing::Message() << a << " mod " << n);
        // The % operator truncates toward zero, so r takes the sign of a and one added n lifts it
        // into range: -1 % 5 is -1, giving 4, while -5 % 5 is 0 and stays. Since n is positive
        // here, neither the division nor r + n can overflow.
        const int64_t r = a % n;
        EXPECT_EQ(num::rem_euclid(a, n), r < 0 ? r + n : r);
        // A negative a would wrap to a huge unsigned value with a different remainder, so the
        // unsigned form is compared for the others alone.
        if (a >= 0) {
            EXPECT_EQ(num::rem_euclid(uint64_t(a), uint64_t(n)), uint64_t(a) % uint64_t(n));
        }
    };
    for (int64_t n : {int64_t(1), int64_t(2), int64_t(7), int64_t(24084), int64_t(1) << 40})
        for (int64_t a : {int64_t(0), int64_t(-1), int64_t(3), -n, -n - 1, n - 1, n, n + 1, 2 * n - 1, 2 * n,
                          5 * n + 3, -2 * n, -5 * n - 3, INT64_MIN, INT64_MAX, INT64_MIN + 1})
            check(a, n);
    // INT64_MAX has its own loop because 2 * n and 5 * n + 3 above would overflow with it.
    // INT64_MIN leaves -1 here, so the result is INT64_MAX - 1.
    for (int64_t a : {int64_t(0), int64_t(-1), INT64_MAX, INT64_MIN, INT64_MIN + 1, INT64_MAX - 1})
        check(a, INT64_MAX);
    EXPECT_EQ(num::rem_euclid(-100.f, 1000.f), 900.f);
    EXPECT_EQ(num::rem_euclid(2500.f, 1000.f), 500.f);
    // a tiny negative remainder rounds up to the divisor itself
    EXPECT_EQ(num::rem_euclid(-1e-10f, 1000.f), 1000.f);
}

TEST(Num, PolynomialArcCosineStaysCloseAndHandlesEnds) {
    // A step of 0.125 is exact in binary, so x lands on 0 and 1 without drift and the closing end
    // is tested. A step such as 0.1 could miss it.
    for (float x = -1.f; x <= 1.f; x += 0.125f) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(num::acos_as(x), std::acos(x), 3e-7f * 8);
    }
    EXPECT_FLOAT_EQ(num::acos_as(1.f), 0.f);
    EXPECT_NEAR(num::acos_as(-1.f), num::kPi, 1e-6f);
    EXPECT_EQ(num::acos_as(1.5f), 0.f);  // out of range acts as the end
}

TEST(Num, TotalOrderAndFirstOfEqualsWins) {
    // Plain < calls the two zeros equal and cannot order NaN, which breaks sorting. Here the order
    // runs -NaN, -inf, negatives, -0, +0, positives, +inf, NaN.
    EXPECT_TRUE(num::total_less(-0.f, 0.f));
    EXPECT_FALSE(num::total_less(0.f, -0.f));
    EXPECT_TRUE(num::total_less(kInf, kNaN));
    EXPECT_TRUE(num::total_less(-kNaN, -kInf));
    EXPECT_TRUE(num::total_less(1.f, 2.f));
    EXPECT_TRUE(num::total_less(-2.f, -1.f));
    EXPECT_FALSE(num::nearer(3.f, 3.f));  // an equal candidate never replaces the first
}

TEST(Num, SmoothstepClampAndSame) {
    EXPECT_EQ(num::ss(0.f), 0.f);
    EXPECT_EQ(num::ss(1.f), 1.f);
    EXPECT_EQ(num::ss(0.5f), 0.5f);
    EXPECT_EQ(num::clamp(5.f, 10.f, 2.f), 2.f);  // crossed bounds: the upper wins, no UB
    EXPECT_TRUE(std::isnan(num::clamp(kNaN, 0.f, 1.f)));  // NaN passes through, as with std::clamp
    // This equality differs from == in matching NaN with NaN, and from total_less in not telling
    // the zeros apart.
    EXPECT_TRUE(num::same(kNaN, kNaN));
    EXPECT_TRUE(num::same(0.f, -0.f));
    EXPECT_FALSE(num::same(kNaN, 1.f));
    // A zero vector has no direction, and dividing by its length would give NaN. The next vector
    // has length 5, hence 3/5 and 4/5.
    EXPECT_EQ(num::normalize_or_zero(Vec3{}), Vec3{});
    EXPECT_EQ(num::normalize_or_zero(Vec3{0, 3, 4}), (Vec3{0, 0.6f, 0.8f}));
}

// v rotated by the unit quaternion q.
Vec3 rotate(Quat q, Vec3 v) {
    // Expands q v q* into two cross products, which holds only for unit q. For q = (0, 1, 0, 0)
    // and v = +z, t is (2, 0, 0) and cross(u, t) is (0, 0, -2), so the result is -z.
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 t = num::cross(u, v) * 2.0f;
    return v + t * q.w + num::cross(u, t);
}

TEST(Num, RotationFromZTakesPlusZToTheDirection) {
    struct Case { const char* name; Vec3 dir; };
    // The cases crowd around -z because the axis between +z and the direction vanishes there, and
    // a plain shortest-arc formula ends up dividing by almost nothing.
    const Case kCases[] = {
        {"+z", {0, 0, 1}},   {"+x", {1, 0, 0}},  {"-x (a road running west)", {-1, 0, 0}},
        {"-z", {0, 0, -1}},  {"almost -z", {1e-20f, 0, -1}}, {"just off -z", {0.01f, 0, -0.99995f}},
        {"up", {0, 1, 0}},   {"diagonal", {0.6f, 0, -0.8f}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Quat q = num::rotation_from_z(c.dir);
        // ASSERT leaves the test at once, since the checks below mean nothing on NaN. Unit length
        // comes next because rotate relies on it.
        ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
        const Vec3 r = rotate(q, {0, 0, 1});
        EXPECT_NEAR(r.x, c.dir.x, 1e-3f);
        EXPECT_NEAR(r.y, c.dir.y, 1e-3f);
        EXPECT_NEAR(r.z, c.dir.z, 1e-3f);
    }
    // Opposite directions turn half way about y, keeping models upright.
    EXPECT_EQ(num::rotation_from_z({0, 0, -1}), (Quat{0, 1, 0, 0}));
    EXPECT_EQ(num::rotation_from_z({0, 0, 1}), Quat{});
    // A NaN or zero direction falls back to the same quaternion that +z itself gets, so no NaN
    // reaches the caller.
    EXPECT_EQ(num::rotation_from_z({kNaN, 0, 1}), Quat{});
    EXPECT_EQ(num::rotation_from_z({}), Quat{});
}

TEST(Num, QuaternionsAndMatricesAgree) {
    const Quat yaw = num::about_axis({0, 1, 0}, 0.7f);
    const Quat pitch = num::about_axis({1, 0, 0}, -0.3f);
    const Quat q = num::mul(yaw, pitch);  // pitch first, then yaw
    const Vec3 v{0.3f, -1.2f, 2.5f};
    // The same turn is computed four ways, so a swapped operand order or a flipped sign in one of
    // them shows up as a distance.
    const Vec3 by_q = num::rotate(q, v);
    const Vec3 by_parts = num::rotate(yaw, num::rotate(pitch, v));
    const Vec3 by_m = num::mul(num::mat3(q), v);
    const Vec3 by_axis = num::rotate(num::rotate(v, {1, 0, 0}, -0.3f), {0, 1, 0}, 0.7f);
    for (const Vec3& w : {by_parts, by_m, by_axis}) EXPECT_LT(num::distance(by_q, w), 1e-5f);
    // +z turned left about y by 90° points along +x.
    const Vec3 x = num::rotate(num::about_axis({0, 1, 0}, num::kPi / 2), {0, 0, 1});
    EXPECT_NEAR(x.x, 1, 1e-6f);
    EXPECT_NEAR(x.z, 0, 1e-6f);

    const Mat3 r = num::mat3(q);
    // A rotation's transpose is its inverse, so the product must be the identity.
    const Mat3 rrt = num::mul(r, num::transpose(r));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(rrt.m[i][j], i == j ? 1 : 0, 1e-6f);
    const Mat3 d = num::diagonal({2, 3, 4});
    EXPECT_EQ(num::mul(d, Vec3{1, 1, 1}), (Vec3{2, 3, 4}));
    // A default Mat3 must act as the identity, not as zeros.
    EXPECT_EQ(num::mul(Mat3{}, d), d);

    EXPECT_EQ(num::normalize(Quat{0, 0, 0, 0}), Quat{});
    EXPECT_EQ(num::normalize(Quat{0, 0, 0, kNaN}), Quat{});
    // The length is sqrt(8), and 2 / sqrt(8) equals sqrt(0.5).
    const Quat n = num::normalize(Quat{0, 2, 0, 2});
    EXPECT_FLOAT_EQ(n.y, std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(n.w, std::sqrt(0.5f));
}

}  // namespace
