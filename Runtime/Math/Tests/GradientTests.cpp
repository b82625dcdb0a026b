#include "Runtime/Math/Gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Gradient, DefaultIsWhiteFromZeroToOne)
{
    const Gradient g;
    EXPECT_EQ(g.GetNumColorKeys(), 2);
    EXPECT_EQ(g.GetNumAlphaKeys(), 2);
    EXPECT_EQ(g.GetKey(0), ColorRGBAf(1, 1, 1, 1));
    EXPECT_EQ(g.GetKey(1), ColorRGBAf(1, 1, 1, 1));
    EXPECT_EQ(g.GetColorTime(1), 65535);
    EXPECT_EQ(g.GetAlphaTime(1), 65535);
    EXPECT_EQ(g.GetMode(), kGradientModeBlend);
}

TEST(Gradient, NormalizedToWord)
{
    struct Case
    {
        float t;
        uint16_t word;
    };
    const Case cases[] = {{-1.0F, 0}, {2.0F, 65535}, {0.5F, 32768},
                          {0.0F, 0},  {1.0F, 65535}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(NormalizedToWord(c.t), c.word) << c.t;
}

TEST(Gradient, ColorKeysAreSortedStablyAndAlphaIsUntouched)
{
    Gradient g;
    const GradientColorKey keys[] = {{ColorRGBAf(0.7F, 0, 0), 0.7F},
                                     {ColorRGBAf(0.2F, 0, 0), 0.2F},
                                     {ColorRGBAf(0.6F, 0, 0), 0.6F},
                                     {ColorRGBAf(0.5F, 0, 0), 0.5F},
                                     {ColorRGBAf(0.51F, 1, 0), 0.5F}};
    g.SetColorKeys(keys, 5);
    ASSERT_EQ(g.GetNumColorKeys(), 5);
    const float expectedRed[] = {0.2F, 0.5F, 0.51F, 0.6F, 0.7F};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(g.GetKey(i).r, expectedRed[i]) << i;
        EXPECT_EQ(g.GetColorTime(i), NormalizedToWord(expectedRed[i] == 0.51F ? 0.5F : expectedRed[i]));
    }
    EXPECT_EQ(g.GetNumAlphaKeys(), 2);
    EXPECT_EQ(g.GetKey(0).a, 1.0F);
    EXPECT_EQ(g.GetAlphaTime(1), 65535);
}

TEST(Gradient, KeyCountLimitsAndSingleKeys)
{
    Gradient g;
    GradientAlphaKey many[10];
    for (int i = 0; i < 10; ++i)
        many[i] = {static_cast<float>(i), 1.0F - i * 0.1F};
    g.SetAlphaKeys(many, 10);
    EXPECT_EQ(g.GetNumAlphaKeys(), 8);
    EXPECT_EQ(g.GetKey(0).a, 7.0F); // the first eight only, then sorted
    EXPECT_EQ(g.GetKey(7).a, 0.0F);

    const GradientColorKey one[] = {{ColorRGBAf(0.1F, 0.2F, 0.3F), 0.3F}};
    g.SetColorKeys(one, 1);
    EXPECT_EQ(g.GetNumColorKeys(), 2);
    EXPECT_EQ(g.GetColorTime(0), 0);
    EXPECT_EQ(g.GetColorTime(1), 65535);
    EXPECT_EQ(g.GetKey(1).g, 0.2F);

    g.SetConstantColor(ColorRGBAf(0.5F, 0.5F, 0.5F, 0.25F));
    EXPECT_EQ(g.GetNumColorKeys(), 1);
    EXPECT_EQ(g.GetNumAlphaKeys(), 1);
    g.ValidateAlphaKeys();
    EXPECT_EQ(g.GetNumAlphaKeys(), 2);
    EXPECT_EQ(g.GetKey(1).a, 0.25F);
}

TEST(Gradient, EqualityLooksOnlyAtKeysInUse)
{
    Gradient a, b;
    b.m_Keys[5] = ColorRGBAf(9, 9, 9, 9);
    b.m_ColorTimes[6] = 1234;
    EXPECT_TRUE(a == b);
    b.m_Keys[1].g = -0.0F;
    a.m_Keys[1].g = 0.0F;
    EXPECT_FALSE(a == b);
    Gradient c;
    c.SetMode(kGradientModeFixed);
    EXPECT_FALSE(a == c);
}

TEST(Gradient, BakeOfTheDefaultGradient)
{
    OptimizedGradient o;
    o.Bake(Gradient());
    EXPECT_EQ(o.count, 3);
    const float expectedTimes[] = {0.0F, 1.0F, 1.0F, 1.0F};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(o.times[i], expectedTimes[i]) << i;
        EXPECT_EQ(o.colors[i], 0xFFFFFFFFU) << i;
    }
    EXPECT_EQ(o.rcpSpans[0], 0.0F);
    EXPECT_NEAR(o.rcpSpans[1], 1.0F, 1e-6F);
    EXPECT_NEAR(o.rcpSpans[2], 1e6F, 1.0F);
}

TEST(Gradient, BakeBlendsAndHoldsKeys)
{
    Gradient g;
    const GradientColorKey colors[] = {{ColorRGBAf(1, 0, 0), 0.0F}, {ColorRGBAf(0, 0, 1), 0.5F}};
    const GradientAlphaKey alphas[] = {{1.0F, 0.0F}, {0.0F, 1.0F}};
    g.SetKeys(colors, 2, alphas, 2);

    OptimizedGradient blend;
    blend.Bake(g);
    EXPECT_EQ(blend.count, 4); // 0, 0.5 (colour), 1 (alpha), appended 1
    EXPECT_EQ(blend.times[1], 32768.0F * 1.5259022e-05F);
    EXPECT_EQ(ColorRGBA32(blend.colors[0]), ColorRGBA32(255, 0, 0, 255));
    // Alpha at 32768/65535 is 0.4999924, which packs to 127.
    EXPECT_EQ(ColorRGBA32(blend.colors[1]), ColorRGBA32(0, 0, 255, 127));
    EXPECT_NEAR(blend.rcpSpans[1], 1.0F / blend.times[1], 1e-4F);

    g.SetMode(kGradientModeFixed);
    OptimizedGradient fixed;
    fixed.Bake(g);
    // Every time moved one word earlier; just before 0.5 the key at 0.5 holds.
    EXPECT_EQ(fixed.times[1], 32768.0F * 1.5259022e-05F - 1.5259022e-05F);
    EXPECT_EQ(ColorRGBA32(fixed.colors[1]), ColorRGBA32(0, 0, 255, 0));
}

TEST(Color, CompareApproximately)
{
    const ColorRGBAf a(0.5F, 0.5F, 0.5F, 1.0F);
    EXPECT_TRUE(CompareApproximately(a, ColorRGBAf(0.5F, 0.50001F, 0.5F, 1.0F), 1e-4F));
    EXPECT_FALSE(CompareApproximately(a, ColorRGBAf(0.5F, 0.5F, 0.5F, 0.9F), 1e-4F));
    EXPECT_FALSE(CompareApproximately(a, ColorRGBAf(std::nanf(""), 0.5F, 0.5F, 1.0F), 1e30F));
}

TEST(Color, CorrelatedColorTemperature)
{
    const ColorRGBAf daylight = CorrelatedColorTemperatureToRGB(6500.0F);
    EXPECT_EQ(daylight.r, 1.0F);
    EXPECT_LT(daylight.b, 1.0F);
    EXPECT_GT(daylight.b, 0.9F);
    EXPECT_EQ(daylight.a, 1.0F);
    EXPECT_EQ(CorrelatedColorTemperatureToRGB(500.0F), CorrelatedColorTemperatureToRGB(1000.0F));
    EXPECT_EQ(CorrelatedColorTemperatureToRGB(100000.0F), CorrelatedColorTemperatureToRGB(40000.0F));

    // Worked from the formulas in single precision: at 2000 K, r = 1 and b is clamped to 0 or
    // small; at 10000 K, b = 1.
    const ColorRGBAf warm = CorrelatedColorTemperatureToRGB(2000.0F);
    EXPECT_EQ(warm.r, 1.0F);
    EXPECT_NEAR(warm.g, (414.271F * 2 - 399.809F + 111.543F * 4) / (164.143F * 2 + 2779.24F + 84.7356F * 4), 1e-6F);
    const ColorRGBAf cold = CorrelatedColorTemperatureToRGB(10000.0F);
    EXPECT_EQ(cold.b, 1.0F);
    EXPECT_LT(cold.r, 1.0F);
}
