#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Utilities/BitSetUtility.h"

namespace
{
std::vector<bool> ToBools(const uint32_t* bits, size_t count)
{
    std::vector<bool> result(count);
    for (size_t i = 0; i < count; ++i)
        result[i] = IsBitSet(bits, i);
    return result;
}

void FillPattern(uint32_t* bits, size_t count, uint32_t seed)
{
    for (size_t i = 0; i < count; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        SetBit(bits, i, (seed >> 28) & 1u);
    }
}

TEST(BitSetUtilityTests, WordCount)
{
    const size_t cases[][2] = {{0, 0}, {1, 1}, {32, 1}, {33, 2}, {1029, 33}};
    for (const auto& c : cases)
        EXPECT_EQ(GetBitSetWordCount(c[0]), c[1]) << c[0];
}

TEST(BitSetUtilityTests, AllocateClearsAndFreeNullsThePointer)
{
    uint32_t* bits = AllocateBitSet(100, kMemUtility);
    ASSERT_NE(bits, nullptr);
    for (size_t w = 0; w < GetBitSetWordCount(100); ++w)
        EXPECT_EQ(bits[w], 0u);
    FreeBitSet(&bits, kMemUtility);
    EXPECT_EQ(bits, nullptr);

    uint32_t* none = AllocateBitSet(0, kMemUtility);
    FreeBitSet(&none, kMemUtility);
    EXPECT_EQ(none, nullptr);
}

// Every copy must equal a bit-by-bit reference and leave all other destination bits as they were.
TEST(BitSetUtilityTests, CopyBitsMatchesTheBitByBitCopy)
{
    struct Case
    {
        size_t sourceBit, count, destinationBit;
    };
    const Case cases[] = {
        {53, 907, 117}, // same word position: 11 single bits, 28 words
        {0, 100, 32},   // both aligned: 3 words, 4 single bits
        {5, 63, 37},    // below 64 bits: all single
        {3, 200, 10},   // different word positions: all single
        {31, 64, 63},   {0, 0, 0},
    };
    const size_t kBits = 1029;
    for (const Case& c : cases)
    {
        std::vector<uint32_t> source(GetBitSetWordCount(kBits));
        std::vector<uint32_t> destination(GetBitSetWordCount(kBits));
        FillPattern(source.data(), kBits, 1);
        FillPattern(destination.data(), kBits, 2);
        std::vector<bool> expected = ToBools(destination.data(), kBits);
        const std::vector<bool> from = ToBools(source.data(), kBits);
        for (size_t k = 0; k < c.count; ++k)
            expected[c.destinationBit + k] = from[c.sourceBit + k];

        CopyBits(source.data(), c.sourceBit, c.count, destination.data(), c.destinationBit);
        EXPECT_EQ(ToBools(destination.data(), kBits), expected) << c.sourceBit << " " << c.count;
    }
}

TEST(BitSetUtilityTests, CopyRemoveAndClearWorkOnWholeWords)
{
    const size_t kBits = 1000; // several 16-word steps and a remainder
    std::vector<uint32_t> a(GetBitSetWordCount(kBits));
    std::vector<uint32_t> b(GetBitSetWordCount(kBits));
    FillPattern(a.data(), kBits, 3);
    FillPattern(b.data(), kBits, 4);
    std::vector<uint32_t> expected(b);
    for (size_t w = 0; w < expected.size(); ++w)
        expected[w] &= ~a[w];
    RemoveBitSet(a.data(), kBits, b.data());
    EXPECT_EQ(b, expected);

    RemoveBitSet(a.data(), kBits, a.data());
    EXPECT_EQ(a, std::vector<uint32_t>(a.size(), 0u));

    CopyBitSet(b.data(), kBits, a.data());
    EXPECT_EQ(a, b);
    ClearBitSet(a.data(), kBits);
    EXPECT_EQ(a, std::vector<uint32_t>(a.size(), 0u));
}
} // namespace
