/*
 * Checks sculpt::value_noise at lattice points, between them, across its period and at extreme
 * coordinates. Expected lattice values come from a separate copy of the hash, while the repeat and
 * continuity tests compare the function with itself.
 */
#include "sculpt.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

float lattice(uint32_t a, uint32_t b) {
    // Unsigned products wrap, and the top 16 bits divided by 65535 give a value from 0 to 1.
    return float((((a * 0x165667B1u) ^ (b * 0x27D4EB2Fu)) * 0x4BF19F61u) >> 16) / 65535.0f;
}

TEST(ValueNoise, IntegerPointsAreLatticeValues) {
    EXPECT_EQ(sculpt::value_noise(0, 0, 0), 0.0f);
    EXPECT_EQ(sculpt::value_noise(0, 3, 5), lattice(3, 5));
    // A negative period does not wrap: column -2 is hashed as its unsigned 32-bit value.
    EXPECT_EQ(sculpt::value_noise(-4, -2, 7), lattice(uint32_t(-2), 7));
    // With a period the lattice wraps: column 9 is column 1.
    EXPECT_EQ(sculpt::value_noise(8, 9, 2), lattice(1, 2));
}

TEST(ValueNoise, RepeatsWithItsPeriod) {
    // These fractions are exact in binary, so shifting by 8 loses nothing and exact equality can
    // be asked for.
    for (float x : {0.25f, 1.5f, 6.75f, 7.875f})
        for (float z : {0.125f, 3.25f, 7.5f}) {
            SCOPED_TRACE(testing::Message() << x << ", " << z);
            EXPECT_EQ(sculpt::value_noise(8, x + 8, z), sculpt::value_noise(8, x, z));
            EXPECT_EQ(sculpt::value_noise(8, x, z - 8), sculpt::value_noise(8, x, z));
        }
    // x = -1 uses lattice column 7.
    EXPECT_EQ(sculpt::value_noise(8, -1, 0), sculpt::value_noise(8, 7, 0));
    EXPECT_EQ(sculpt::value_noise(8, -0.5f, 0.5f), sculpt::value_noise(8, 7.5f, 0.5f));
}

TEST(ValueNoise, ContinuousAcrossLatticeLinesAndSafeOnExtremes) {
    for (float z : {0.2f, 4.6f}) {
        EXPECT_NEAR(sculpt::value_noise(0, 2.0f - 1e-5f, z), sculpt::value_noise(0, 2.0f, z), 1e-3f);
        // Just below 32 the noise must already approach row 0, where the period starts again.
        EXPECT_NEAR(sculpt::value_noise(32, z, 32.0f - 1e-5f), sculpt::value_noise(32, z, 0.0f), 1e-3f);
    }
    // Far and non-finite inputs saturate instead of overflowing.
    for (float x : {3e9f, -3e9f}) {
        const float v = sculpt::value_noise(8, x, 1.5f);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    (void)sculpt::value_noise(0, NAN, 1.0f);
    (void)sculpt::value_noise(7, INFINITY, -INFINITY);
}

}  // namespace
