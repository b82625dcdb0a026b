#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// A raw block starting at a chosen offset inside a 256-aligned buffer.
struct RawBlock
{
    alignas(256) unsigned char buffer[512];
    unsigned char* At(size_t offset) { return buffer + offset; }
};
} // namespace

TEST(AllocationHeader, PaddingAndLayoutByAlignmentAndStart)
{
    struct Case
    {
        size_t rawOffset;
        size_t alignment;
        size_t padding;
    };
    const Case cases[] = {
        {0, 16, 0},    // aligned start: header at the raw start
        {16, 32, 0},   // odd multiple of 16
        {0, 32, 16},   // multiple of 32: 12 fill bytes and the padding word
        {0, 64, 48},   //
        {32, 64, 16},  //
        {0, 128, 112}, //
    };
    for (const Case& c : cases)
    {
        RawBlock block;
        std::memset(block.buffer, 0, sizeof(block.buffer));
        unsigned char* raw = block.At(c.rawOffset);
        EXPECT_EQ(c.padding, AllocationHeader::CalculatePadding(raw, c.alignment)) << c.rawOffset << "/" << c.alignment;
        AllocationHeader* header = AllocationHeader::Init(raw, 100, c.alignment);
        ASSERT_EQ(raw + c.padding, reinterpret_cast<unsigned char*>(header));
        EXPECT_EQ(reinterpret_cast<unsigned char*>(header) + 16, header->GetUserPtr());
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(header->GetUserPtr()) % c.alignment);
        EXPECT_EQ(100u, header->GetRequestedSize());
        EXPECT_EQ(c.padding != 0, header->IsPadded());
        EXPECT_EQ(c.padding, header->GetPaddingCount());
        EXPECT_EQ(raw, header->GetRawPtr());
        EXPECT_EQ(header, AllocationHeader::GetAllocationHeaderFromRawPtr(raw));
        EXPECT_EQ(header, AllocationHeader::GetHeader(header->GetUserPtr()));
        EXPECT_TRUE(AllocationHeader::ValidateIntegrity(raw));
        EXPECT_TRUE(AllocationHeader::ValidateIntegrity(raw, 100));
        if (c.padding > 0)
        {
            uint32_t word;
            std::memcpy(&word, raw + c.padding - 4, 4);
            EXPECT_EQ(2 * c.padding + 1, word);
            for (size_t i = 0; i + 4 < c.padding; ++i)
                EXPECT_EQ(0xAB, raw[i]);
        }
    }
}

TEST(AllocationHeader, AlignmentsThatAreNotPowersOfTwo)
{
    RawBlock block;
    for (size_t offset : {0u, 16u, 32u, 48u, 64u})
    {
        AllocationHeader* header = AllocationHeader::Init(block.At(offset), 8, 48);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(header->GetUserPtr()) % 48) << offset;
        EXPECT_LT(header->GetPaddingCount(), 48u);
        EXPECT_EQ(block.At(offset), header->GetRawPtr());
        EXPECT_TRUE(AllocationHeader::ValidateIntegrity(block.At(offset)));
    }
}

TEST(AllocationHeader, OwnerSlotIsLeftAlone)
{
    RawBlock block;
    AllocationRootWithSalt* slot = reinterpret_cast<AllocationRootWithSalt*>(block.At(8));
    *slot = {7, 42};
    AllocationHeader* header = AllocationHeader::Init(block.At(0), 8, 16);
    EXPECT_EQ(slot, header->GetOwnerSlot());
    EXPECT_EQ(42u, header->GetOwnerSlot()->m_RootReferenceIndex);
    EXPECT_EQ(7u, header->GetOwnerSlot()->m_Salt);
}

TEST(AllocationHeader, ValidateIntegrityReportsCorruption)
{
    struct Case
    {
        size_t alignment;
        int corruptWord; // index of the 32-bit word changed, -1 for none
        uint32_t value;  // its new value
        size_t offset;   // added to the raw start passed in
        bool valid;
        const char* message;
        size_t rawOffset; // of the raw start in the 256-aligned buffer
    };
    const Case cases[] = {
        {16, -1, 0, 1, false, "Unaligned memory is passed to ValidateIntegrity!", 0},
        {64, 0, 3, 0, false, "Header have invalid padding count. Header is corrupted!", 0},
        {64, 0, 3, 0, false, "Header have invalid padding count. Header is corrupted!", 16}, // padding 32
        {64, 0, 2, 0, true, nullptr, 0},  // bit 0 clear: taken as an unpadded block
        {64, 0, 2, 0, true, nullptr, 16}, //
        {64, 11, 2 * 48 + 1, 0, false, "Padded allocation doesn't has a padding flag. Header is corrupted!", 0},
    };
    for (const Case& c : cases)
    {
        RawBlock block;
        unsigned char* raw = block.At(c.rawOffset);
        AllocationHeader* header = AllocationHeader::Init(raw, 10, c.alignment);
        if (c.corruptWord == 11)
            *reinterpret_cast<uint64_t*>(header) &= ~uint64_t(1); // clear the padded flag
        else if (c.corruptWord >= 0)
            std::memcpy(raw + 4 * c.corruptWord, &c.value, 4);
        alloctest::LogCapture log;
        EXPECT_EQ(c.valid, AllocationHeader::ValidateIntegrity(raw + c.offset)) << c.alignment << " " << c.corruptWord;
        if (c.message)
            EXPECT_EQ(1, log.Count(c.message));
        else
            EXPECT_TRUE(log.Messages().empty());
    }
}

TEST(AllocationHeader, ValidateIntegrityChecksAKnownSize)
{
    RawBlock block;
    AllocationHeader::Init(block.At(0), 24, 32);
    alloctest::LogCapture log;
    EXPECT_TRUE(AllocationHeader::ValidateIntegrity(block.At(0), 24));
    EXPECT_FALSE(AllocationHeader::ValidateIntegrity(block.At(0), 25));
    EXPECT_EQ(1, log.Count("Header has an unexpected size"));
}

TEST(AllocationHeader, WalkParsingReportsWrongPaddingCount)
{
    RawBlock block;
    unsigned char* raw = block.At(0);
    AllocationHeader* header = AllocationHeader::Init(raw, 10, 64); // padding 48
    {
        alloctest::LogCapture log;
        EXPECT_EQ(header, AllocationHeader::ParseHeaderInWalk(raw));
        EXPECT_TRUE(log.Messages().empty());
    }
    const uint32_t wrong = 2 * 32 + 1;
    std::memcpy(raw + 44, &wrong, 4);
    alloctest::LogCapture log;
    AllocationHeader::ParseHeaderInWalk(raw);
    EXPECT_EQ(1, log.Count("Padded allocation have wrong padding count"));
}
