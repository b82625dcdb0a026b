#include "Runtime/Math/PerlinNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(PerlinNoise, ValuesAreExact)
{
    // Expected values computed from the written algorithm in single precision by a separate script.
    struct Case
    {
        float x, y, expected;
    };
    const Case cases[] = {
        {0.5F, 0.5F, -0.25F},          {1.25F, 3.75F, -0x1.abf2p-3F},
        {-7.3F, 2.1F, 0x1.ff0f98p-4F}, {100.9F, 0.01F, 0x1.9f19b2p-4F},
        {255.5F, 17.25F, 0x1.8d4p-2F}, {0.1F, 0.0F, 0x1.7689cap-4F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PerlinNoise2D(c.x, c.y), c.expected) << c.x << " " << c.y;
    EXPECT_EQ(Mathf_CUSTOM_PerlinNoise(1.25F, 3.75F), 0x1.4c27eep-2F);
}

TEST(PerlinNoise, IntegerCoordinatesGiveZero)
{
    for (float x : {0.0F, 1.0F, 17.0F, 255.0F, 256.0F, 1000.0F})
        for (float y : {0.0F, 3.0F, 128.0F})
            EXPECT_EQ(PerlinNoise2D(x, y), 0.0F) << x << " " << y;
}

TEST(PerlinNoise, MirroredAndPeriodic)
{
    // Dyadic steps, so that adding 256 leaves the fractions exact.
    for (float x = 0.0625F; x < 12.0F; x += 0.75F)
    {
        for (float y = 0.125F; y < 5.0F; y += 0.625F)
        {
            EXPECT_EQ(PerlinNoise2D(-x, y), PerlinNoise2D(x, y));
            EXPECT_EQ(PerlinNoise2D(x, -y), PerlinNoise2D(x, y));
            EXPECT_EQ(PerlinNoise2D(x + 256.0F, y), PerlinNoise2D(x, y)) << x;
            EXPECT_EQ(PerlinNoise2D(x, y + 512.0F), PerlinNoise2D(x, y)) << y;
        }
    }
}

TEST(PerlinNoise, HugeCoordinatesDoNotOverflowTheLattice)
{
    // From 2^31 on every float is a multiple of 256 and lies on a lattice point of cell 0.
    for (float y : {0.25F, 0.5F, 3.7F})
    {
        EXPECT_EQ(PerlinNoise2D(4294967296.0F, y), PerlinNoise2D(0.0F, y)) << y;
        EXPECT_EQ(PerlinNoise2D(3e9F, y), PerlinNoise2D(0.0F, y)) << y;
        EXPECT_EQ(PerlinNoise2D(-1e30F, y), PerlinNoise2D(0.0F, y)) << y;
        EXPECT_EQ(PerlinNoise2D(y, std::numeric_limits<float>::infinity()), PerlinNoise2D(y, 0.0F)) << y;
    }
    // Just below 2^31 the integer conversion is exact.
    EXPECT_EQ(PerlinNoise2D(2147483520.0F, 0.5F), PerlinNoise2D(128.0F, 0.5F));
    EXPECT_TRUE(std::isnan(PerlinNoise2D(std::numeric_limits<float>::quiet_NaN(), 1.5F)));
}
