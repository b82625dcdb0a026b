#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Runtime/Containers/GrowableBuffer.h"
#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

namespace
{
struct Record
{
    uint64_t words[7]; // 56 bytes, 8-byte aligned
};

struct BigRecord
{
    uint8_t bytes[4096];
};

TEST(GrowableBufferTests, ValuesLandAtTheirAlignment)
{
    GrowableBuffer buffer(kMemUtility, 256, 8192);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.GetBuffer()) % 64, 0u);
    buffer.WriteValueType<uint16_t>(1);
    buffer.WriteValueType<uint32_t>(2); // position 2 -> offset 4
    buffer.WriteValueType<uint16_t>(3); // position 8
    EXPECT_EQ(buffer.GetWritePosition(), 10u);
    buffer.WriteValueType<uint32_t>(0xABCD1234u); // position 10 -> 12, padding 10 and 11
    EXPECT_EQ(buffer.GetWritePosition(), 16u);
    buffer.WriteValueType<uint64_t>(0x1122334455667788ull);
    EXPECT_EQ(buffer.GetWritePosition(), 24u);

    size_t offset = 0;
    EXPECT_EQ(buffer.ReadValueType<uint16_t>(offset), 1u);
    EXPECT_EQ(buffer.ReadValueType<uint32_t>(offset), 2u);
    EXPECT_EQ(buffer.ReadValueType<uint16_t>(offset), 3u);
    EXPECT_EQ(buffer.ReadValueType<uint32_t>(offset), 0xABCD1234u);
    EXPECT_EQ(buffer.ReadValueType<uint64_t>(offset), 0x1122334455667788ull);
    EXPECT_EQ(offset, buffer.GetWritePosition());
}

TEST(GrowableBufferTests, PaddingIsSkippedNotWritten)
{
    GrowableBuffer buffer(kMemUtility, 64, 64);
    std::memset(buffer.GetBuffer(), 0xAB, buffer.GetCapacity());
    for (uint8_t i = 0; i < 6; ++i)
        buffer.WriteValueType<uint8_t>(i);
    ASSERT_EQ(buffer.GetWritePosition(), 6u);
    buffer.WriteValueType<uint32_t>(0x01020304u);
    EXPECT_EQ(buffer.GetWritePosition(), 12u);
    EXPECT_EQ(buffer.GetBuffer()[6], 0xAB);
    EXPECT_EQ(buffer.GetBuffer()[7], 0xAB);
    uint32_t stored = 0;
    std::memcpy(&stored, buffer.GetBuffer() + 8, sizeof(stored));
    EXPECT_EQ(stored, 0x01020304u);
}

// A zero initial size is reported; the buffer still works and grows on the first write.
TEST(GrowableBufferTests, ZeroInitialSizeIsReportedAndStillUsable)
{
    containertest::LoggedMessages log;
    GrowableBuffer buffer(kMemUtility, 0, 1024);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Entries()[0].message, "Assertion failed on expression: 'initialSize > 0'");
    EXPECT_EQ(log.Entries()[0].file, "Runtime/Containers/GrowableBuffer");
    EXPECT_EQ(buffer.GetCapacity(), 0u);
    buffer.WriteValueType<uint64_t>(42);
    EXPECT_EQ(buffer.GetCapacity(), 1024u);
    size_t offset = 0;
    EXPECT_EQ(buffer.ReadValueType<uint64_t>(offset), 42u);
}

TEST(GrowableBufferTests, GrowthFollowsTheIncrementAndMode)
{
    struct Case
    {
        size_t initial, increment;
        int32_t mode;
        size_t fillTo;    // bytes written as single bytes first
        size_t writeSize; // then one value of this size (aligned to 8 when 8 or more)
        size_t expected;  // capacity afterwards
    };
    const Case cases[] = {
        {256, 8192, GrowableBuffer::kGrowLinear, 256, 56, 8448},
        {256, 8192, GrowableBuffer::kGrowDouble, 256, 56, 16896},
        {1024, 8192, GrowableBuffer::kGrowDouble, 1024, 4, 18432},
        {256, 8192, GrowableBuffer::kGrowLinear, 200, 56, 256},      // ends exactly at the capacity
        {256, 8192, GrowableBuffer::kGrowLinear, 201, 56, 8448},     // one byte beyond (aligned to 208, ends 264)
        {4096, 1024, GrowableBuffer::kGrowLinear, 3996, 4096, 8192}, // the value's size beats the increment
    };
    for (const Case& c : cases)
    {
        GrowableBuffer buffer(kMemUtility, c.initial, c.increment, c.mode);
        for (size_t i = 0; i < c.fillTo; ++i)
            buffer.WriteValueType<uint8_t>(static_cast<uint8_t>(i));
        if (c.writeSize == 56)
            buffer.WriteValueType(Record{});
        else if (c.writeSize == 4)
            buffer.WriteValueType<uint32_t>(7);
        else
            buffer.WriteValueType(BigRecord{});
        EXPECT_EQ(buffer.GetCapacity(), c.expected) << c.initial << " " << c.fillTo << " " << c.writeSize;
        EXPECT_LE(buffer.GetWritePosition(), buffer.GetCapacity());
        for (size_t i = 0; i < c.fillTo; ++i)
            ASSERT_EQ(buffer.GetBuffer()[i], static_cast<uint8_t>(i)); // kept across growth
    }
}

// An alignment gap wider than both the free space and the growth increment: the plain rule
// (capacity + max(increment, size)) would end short of the value.
TEST(GrowableBufferTests, GrowthAlwaysCoversTheEndOfTheWrite)
{
    GrowableBuffer buffer(kMemUtility, 4, 1);
    buffer.WriteValueType<uint8_t>(0xEE);
    buffer.WriteValueType<uint64_t>(0x0102030405060708ull); // lands at 8, ends at 16
    EXPECT_GE(buffer.GetCapacity(), 16u);
    EXPECT_EQ(buffer.GetWritePosition(), 16u);
    size_t offset = 1;
    EXPECT_EQ(buffer.ReadValueType<uint64_t>(offset), 0x0102030405060708ull);

    GrowableBuffer direct(kMemUtility, 8, 2);
    direct.Grow(40, 48);
    EXPECT_GE(direct.GetCapacity(), 48u);
}

TEST(GrowableBufferTests, CopiesOwnTheirBlock)
{
    GrowableBuffer source(kMemUtility, 64, 64);
    for (uint32_t i = 0; i < 10; ++i)
        source.WriteValueType(i);
    GrowableBuffer copy(source);
    EXPECT_NE(copy.GetBuffer(), source.GetBuffer());
    EXPECT_EQ(copy.GetWritePosition(), source.GetWritePosition());
    EXPECT_EQ(copy.GetCapacity(), source.GetCapacity());
    EXPECT_EQ(std::memcmp(copy.GetBuffer(), source.GetBuffer(), source.GetWritePosition()), 0);

    for (uint32_t i = 0; i < 100; ++i)
        copy.WriteValueType(i);
    EXPECT_EQ(source.GetWritePosition(), 40u);
    EXPECT_EQ(source.GetCapacity(), 64u);
}

TEST(GrowableBufferTests, ResetKeepsTheMemory)
{
    GrowableBuffer buffer(kMemUtility, 64, 64);
    for (uint32_t i = 0; i < 100; ++i)
        buffer.WriteValueType(i);
    const uint8_t* block = buffer.GetBuffer();
    const size_t capacity = buffer.GetCapacity();
    buffer.Reset();
    EXPECT_EQ(buffer.GetWritePosition(), 0u);
    for (uint32_t i = 0; i < 100; ++i)
        buffer.WriteValueType(i);
    EXPECT_EQ(buffer.GetBuffer(), block);
    EXPECT_EQ(buffer.GetCapacity(), capacity);
}
} // namespace
