#include "Runtime/Math/Half.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

float FromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}
} // namespace

TEST(Half, HalfToFloat)
{
    struct Case
    {
        uint16_t half;
        uint32_t floatBits;
    };
    const Case cases[] = {
        {0x3C00, 0x3F800000},                       // 1
        {0xC000, 0xC0000000},                       // -2
        {0x0001, 0x33800000},                       // 2^-24
        {0x03FF, 0x387FC000},                       // largest denormal
        {0x7C00, 0x7F800000},                       // +infinity
        {0xFC00, 0xFF800000},                       // -infinity
        {0x7E00, 0x7FC00000},                       // quiet not-a-number
        {0x0000, 0x00000000}, {0x8000, 0x80000000}, // -0
        {0x7BFF, 0x477FE000},                       // 65504
    };
    // Through the four-wide path (the cases padded to a multiple of four) and one by one.
    std::vector<uint16_t> halves;
    for (const Case& c : cases)
        halves.push_back(c.half);
    while (halves.size() % 4 != 0)
        halves.push_back(0);
    std::vector<float> floats(halves.size());
    HalfToFloatArray(halves.data(), floats.data(), halves.size());
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        EXPECT_EQ(Bits(floats[i]), cases[i].floatBits) << std::hex << cases[i].half;
        EXPECT_EQ(Bits(HalfToFloat(cases[i].half)), cases[i].floatBits) << std::hex << cases[i].half;
    }
}

TEST(Half, WideAndScalarPathsAgreeOnEveryHalf)
{
    std::vector<uint16_t> all(65536);
    for (uint32_t i = 0; i < 65536; ++i)
        all[i] = static_cast<uint16_t>(i);
    std::vector<float> wide(65536);
    HalfToFloatArray(all.data(), wide.data(), all.size());
    for (uint32_t i = 0; i < 65536; ++i)
        ASSERT_EQ(Bits(wide[i]), Bits(HalfToFloat(static_cast<uint16_t>(i)))) << i;
    // Every finite half goes back to itself.
    for (uint32_t i = 0; i < 65536; ++i)
    {
        if ((i & 0x7C00) != 0x7C00)
        {
            ASSERT_EQ(FloatToHalf(wide[i]), i) << i;
        }
    }
}

TEST(Half, FloatToHalfRounding)
{
    struct Case
    {
        uint32_t floatBits;
        uint16_t half;
    };
    const Case cases[] = {
        {Bits(65520.0F), 0x7C00},
        {Bits(65504.0F), 0x7BFF},
        {Bits(65519.0F), 0x7BFF},
        {Bits(std::ldexp(1.0F, -26)), 0x0000},
        {Bits(-0.0F), 0x8000},
        {Bits(std::ldexp(1.0F, -25)), 0x0001},
        {Bits(std::ldexp(1.5F, -24)), 0x0002},
        {Bits(1.0F + std::ldexp(1.0F, -11)), 0x3C01},
        {Bits(1e10F), 0x7C00},
        {Bits(-std::numeric_limits<float>::infinity()), 0xFC00},
        {0x7F800001, 0x7D00},
        {0x7F810000, 0x7D08},
        {0x7FC00001, 0x7F00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToHalf(FromBits(c.floatBits)), c.half) << std::hex << c.floatBits;
}
