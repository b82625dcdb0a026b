#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"

#include <gtest/gtest.h>

#include <climits>

// Expected sequences are worked independently from the seeding rule and the xorshift step.
TEST(Rand, SeedingRule)
{
    const Rand zero;
    EXPECT_EQ(zero.x, 0U);
    EXPECT_EQ(zero.y, 1U);
    EXPECT_EQ(zero.z, 0x6C078966U);
    EXPECT_EQ(zero.w, 0x714ACB3FU);

    const uint32_t s = 0xDEADBEEF;
    const Rand r(s);
    EXPECT_EQ(r.y, s * 1812433253U + 1U);
    EXPECT_EQ(r.z, s * 88293849U + 1812433254U);
    EXPECT_EQ(r.w, s * 1790253981U + 1900727103U);
}

TEST(Rand, SequenceAndState)
{
    Rand r(12345);
    const uint32_t expected[] = {0x294B1DEC, 0xDAF324CC, 0x2144297F, 0x52F52EA2, 0x2320FD6D};
    for (uint32_t e : expected)
        EXPECT_EQ(r.Get(), e);

    Rand a(99), b(99);
    uint32_t state[4];
    a.Get();
    b.Get();
    a.GetState(state);
    const uint32_t next = a.Get();
    EXPECT_EQ(b.Get(), next);
    a.SetState(state);
    EXPECT_EQ(a.Get(), next);

    // The script seed reads the x word: equal to the seed only until the first draw.
    Rand script(42);
    EXPECT_EQ(script.GetSeed(), 42U);
    script.GetFloat();
    EXPECT_NE(script.GetSeed(), 42U);
}

TEST(Rand, FloatMapping)
{
    EXPECT_EQ(Rand::GetFloatFromInt(0x7FFFFF), 1.0F);
    EXPECT_EQ(Rand::GetFloatFromInt(0), 0.0F);
    EXPECT_EQ(Rand::GetFloatFromInt(0xFF800000U), 0.0F);
    EXPECT_EQ(Rand::GetFloatFromInt(0xFFFFFFFFU), 1.0F);
    EXPECT_EQ(Rand::GetFloatFromInt(1), 0x1.000002p-23F);
}

TEST(Rand, FloatRange)
{
    Rand r(5);
    for (int i = 0; i < 100; ++i)
    {
        const float v = RangedRandom(r, 3.0F, -2.0F);
        EXPECT_GE(v, -2.0F);
        EXPECT_LE(v, 3.0F);
    }
    Rand a(8), b(8);
    EXPECT_NEAR(RangedRandom(a, 2.5F, 2.5F), 2.5F, 1e-6F);
    b.Get();
    EXPECT_EQ(a.Get(), b.Get()); // the equal-bounds draw still advanced
}

TEST(Rand, IntegerRange)
{
    struct Case
    {
        int32_t min, max;
        int32_t expected[3];
    };
    const Case cases[] = {
        {0, 10, {0, 0, 9}},
        {10, 0, {10, 10, 1}},
        {INT_MIN, INT_MAX, {-599867598, -1906937968, -329712399}},
    };
    for (const Case& c : cases)
    {
        Rand r(7);
        for (int32_t e : c.expected)
            EXPECT_EQ(RangedRandom(r, c.min, c.max), e) << c.min << " " << c.max;
    }

    Rand r(1), untouched(1);
    EXPECT_EQ(RangedRandom(r, 5, 5), 5);
    EXPECT_EQ(r.Get(), untouched.Get());

    Rand bounds(3);
    for (int i = 0; i < 1000; ++i)
    {
        const int32_t up = RangedRandom(bounds, 0, 10);
        const int32_t down = RangedRandom(bounds, 10, 0);
        ASSERT_TRUE(up >= 0 && up < 10);
        ASSERT_TRUE(down > 0 && down <= 10);
    }
}

TEST(Rand, FourLanesMatchSingleGenerators)
{
    RandN four(42);
    Rand lanes[4] = {Rand(42), Rand(42 + 367), Rand(42 + 734), Rand(42 + 1101)};
    const float lane2[] = {0x1.78e292p-1F, 0x1.887dd4p-1F, 0x1.eae1d8p-1F};
    for (int step = 0; step < 3; ++step)
    {
        const math::float4 f = four.GetFloat();
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(f[lane], lanes[lane].GetFloat()) << step << " " << lane;
        EXPECT_EQ(f[2], lane2[step]);
    }
    const math::float4 r = four.GetRange(math::float4(1.0F), math::float4(3.0F));
    for (int lane = 0; lane < 4; ++lane)
    {
        const float f = lanes[lane].GetFloat();
        EXPECT_EQ(r[lane], f * 1.0F + (1.0F - f) * 3.0F);
    }
}

TEST(Rand, UniqueGeneratorsDiffer)
{
    Rand a, b;
    Rand::GetUniqueGenerator(a);
    Rand::GetUniqueGenerator(b);
    uint32_t sa[4], sb[4];
    a.GetState(sa);
    b.GetState(sb);
    EXPECT_FALSE(sa[0] == sb[0] && sa[1] == sb[1] && sa[2] == sb[2] && sa[3] == sb[3]);

    InitializeGlobalRand();
    ASSERT_NE(GetGlobalRand(), nullptr);
    GetGlobalRand()->SetSeed(3);
    EXPECT_EQ(GetGlobalRand()->x, 3U);
    CleanupGlobalRand();
    EXPECT_EQ(GetGlobalRand(), nullptr);
    // Later tests expect the generator that start-up made.
    InitializeGlobalRand();
}

TEST(Rand, GlobalGeneratorIsCreatedByTheStartUpSteps)
{
    ASSERT_TRUE(RegisterRuntimeInitializeAndCleanup::IsInitialized());
    ASSERT_NE(GetGlobalRand(), nullptr);
    // A unique generator, not the seed-0 state it was created with.
    const Rand seedZero(0);
    const Rand& global = *GetGlobalRand();
    EXPECT_FALSE(global.x == seedZero.x && global.y == seedZero.y && global.z == seedZero.z && global.w == seedZero.w);
}
