#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Runtime/Core/SpookyHash.h"

namespace
{
// The published reference test: the low 32 bits of the first half of Hash128 with both seeds
// 0, over the first length bytes of the buffer whose byte i is (i + 128) mod 256. Lengths below
// 192 take the short path, 192 and above the long path over 96-byte blocks.
TEST(SpookyHashTests, MatchesTheReferenceTestVectors)
{
    uint8_t buffer[512];
    for (int i = 0; i < 512; ++i)
        buffer[i] = static_cast<uint8_t>(i + 128);
    struct Case
    {
        size_t length;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0x6bf50919},   {1, 0x70de1d26},   {2, 0xa2b37298},   {3, 0x35bc5fbf},   {4, 0x8223b279},
        {5, 0x5bcb315e},   {6, 0x53fe88a1},   {7, 0xf9f1a233},   {8, 0xee193982},   {12, 0x5f23d1da},
        {15, 0x83ec01f9},  {16, 0xf274736c},  {31, 0x027bca7c},  {32, 0xe5cfc8b6},  {63, 0x09c1afb4},
        {64, 0x069c8bb7},  {100, 0xde4a961f}, {191, 0xe13d9e19}, {192, 0x77e012bd}, {193, 0x2d05114c},
        {287, 0xc22c642d}, {288, 0x47880140}, {383, 0x4827f45c}, {384, 0x44eb5634}, {510, 0x82046f8e},
        {511, 0xcc1c8250},
    };
    for (const Case& c : cases)
    {
        uint64_t h1 = 0;
        uint64_t h2 = 0;
        SpookyHash::Hash128(buffer, c.length, &h1, &h2);
        EXPECT_EQ(static_cast<uint32_t>(h1), c.expected) << "length " << c.length;
    }
}

TEST(SpookyHashTests, FullHashWithSeedsIsFixed)
{
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    struct Case
    {
        size_t length;
        uint64_t first;
        uint64_t second;
    };
    const Case cases[] = {
        {0, 0x9650bc819f542799ull, 0xf0d126948b81e07full},
        {191, 0x2b384eaed405d0ccull, 0x5448a02b3b5169ebull},
        {192, 0x1ab0f7a71b553f7dull, 0x7a88093acaba1f8eull},
        {1000, 0x068bfbf73929f31dull, 0xa62e6c179a74bc2cull},
    };
    for (const Case& c : cases)
    {
        uint64_t h1 = 0x0123456789abcdefull;
        uint64_t h2 = 0xfedcba9876543210ull;
        SpookyHash::Hash128(data.data(), c.length, h1, h2);
        EXPECT_EQ(h1, c.first) << "length " << c.length;
        EXPECT_EQ(h2, c.second) << "length " << c.length;
    }
}

TEST(SpookyHashTests, SameInputSameHashAndEachSeedMatters)
{
    const char text[] = "the same bytes hash the same";
    uint64_t a1 = 1, a2 = 2, b1 = 1, b2 = 2, c1 = 1, c2 = 3, d1 = 5, d2 = 2;
    SpookyHash::Hash128(text, sizeof(text), a1, a2);
    SpookyHash::Hash128(text, sizeof(text), b1, b2);
    SpookyHash::Hash128(text, sizeof(text), c1, c2);
    SpookyHash::Hash128(text, sizeof(text), d1, d2);
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
    EXPECT_TRUE(a1 != c1 || a2 != c2);
    EXPECT_TRUE(a1 != d1 || a2 != d2);
}

TEST(SpookyHashTests, UnalignedMessagesHashLikeAlignedOnes)
{
    alignas(8) uint8_t storage[400 + 8];
    for (size_t i = 0; i < sizeof(storage); ++i)
        storage[i] = static_cast<uint8_t>(i * 13);
    for (size_t length : {size_t(20), size_t(191), size_t(300)})
    {
        std::vector<uint8_t> copy(storage + 3, storage + 3 + length);
        uint64_t a1 = 7, a2 = 9, b1 = 7, b2 = 9;
        SpookyHash::Hash128(storage + 3, length, a1, a2);
        SpookyHash::Hash128(copy.data(), length, b1, b2);
        EXPECT_EQ(a1, b1);
        EXPECT_EQ(a2, b2);
    }
}
} // namespace
