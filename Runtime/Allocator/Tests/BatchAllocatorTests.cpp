#include "Runtime/Allocator/BatchAllocator.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
struct Element32
{
    uint64_t words[4];
};

struct Root
{
    Element32* items;
    uint64_t count;
};
static_assert(sizeof(Root) == 16);

TEST(BatchAllocatorTest, RootAndFieldShareOneBufferAndTheFieldIsFixedUp)
{
    BatchAllocator batch;
    Root* root = reinterpret_cast<Root*>(1);
    batch.AllocateRoot(root, 1, 8);
    EXPECT_EQ(root, nullptr);
    batch.AllocateField(root, &Root::items, 3, 8);
    EXPECT_EQ(batch.GetOffset(0), 0u);
    EXPECT_EQ(batch.GetOffset(1), 16u);
    EXPECT_EQ(batch.GetBufferSize(), 112u);

    void* buffer = batch.Commit(kMemTest);
    ASSERT_EQ(static_cast<void*>(root), buffer);
    EXPECT_EQ(reinterpret_cast<char*>(root->items), static_cast<char*>(buffer) + 16);
    std::memset(root->items, 0, 3 * sizeof(Element32));
    DeallocateWithLabel(root, kMemTest, __FILE__, __LINE__);
}

// The root described by element size and count, its pointer given by reference or by address.
TEST(BatchAllocatorTest, RootByElementSizeGivesTheSameLayout)
{
    for (bool byAddress : {false, true})
    {
        alloctest::LogCapture log;
        BatchAllocator batch;
        Root* root = reinterpret_cast<Root*>(1);
        if (byAddress)
            batch.AllocateRoot(static_cast<void*>(&root), sizeof(Root), 1, 8);
        else
            batch.AllocateRoot(root, sizeof(Root), 1, 8);
        EXPECT_EQ(root, nullptr);
        batch.AllocateField(reinterpret_cast<void*>(offsetof(Root, items)), 0, sizeof(Element32), 3, 8);
        EXPECT_EQ(batch.GetOffset(0), 0u);
        EXPECT_EQ(batch.GetOffset(1), 16u);
        EXPECT_EQ(batch.GetBufferSize(), 112u);
        EXPECT_EQ(batch.GetMaxAlignment(), 8u);

        void* buffer = batch.Commit(kMemTest);
        ASSERT_EQ(static_cast<void*>(root), buffer);
        EXPECT_EQ(reinterpret_cast<char*>(root->items), static_cast<char*>(buffer) + 16);
        std::memset(root->items, 0, 3 * sizeof(Element32));
        EXPECT_EQ(log.Messages().size(), 0u);

        // A second root is refused.
        Root* other = nullptr;
        batch.AllocateRoot(other, sizeof(Root), 1, 8);
        EXPECT_EQ(log.Count("Assertion failed on expression: 'm_AllocationCount == 0'"), 1);
        EXPECT_EQ(batch.GetAllocationCount(), 2u);
        DeallocateWithLabel(root, kMemTest, __FILE__, __LINE__);
    }
}

// Byte arrays take any alignment, also one that is not a power of two: the offset is the next
// multiple of it.
TEST(BatchAllocatorTest, ByteElementsTakeAlignmentsThatAreNotPowersOfTwo)
{
    struct Case
    {
        size_t alignment;
        size_t offset;
        size_t maxAlignment;
    };
    // The root is 16 bytes with alignment 8; the byte array follows it.
    for (const Case& c :
         {Case{1, 16, 8}, Case{2, 16, 8}, Case{3, 18, 8}, Case{5, 20, 8}, Case{12, 24, 16}, Case{32, 32, 32}})
    {
        alloctest::LogCapture log;
        BatchAllocator batch;
        Root* root;
        batch.AllocateRoot(root, 1, 8);
        unsigned char* bytes = nullptr;
        batch.AllocateField(&bytes, -1, 1, 7, c.alignment);
        EXPECT_EQ(log.Messages().size(), 0u) << c.alignment;
        EXPECT_EQ(batch.GetOffset(1), c.offset) << c.alignment;
        EXPECT_EQ(batch.GetBufferSize(), c.offset + 7) << c.alignment;
        EXPECT_EQ(batch.GetMaxAlignment(), c.maxAlignment) << c.alignment;
        batch.Commit(kMemTest);
        EXPECT_EQ(bytes, reinterpret_cast<unsigned char*>(root) + c.offset);
        std::memset(bytes, 1, 7);
        DeallocateWithLabel(root, kMemTest, __FILE__, __LINE__);
    }
}

TEST(BatchAllocatorTest, ByteElementsTakeAnyAlignmentAndCacheLinesStartFresh)
{
    struct Bytes
    {
        unsigned char* data;
        unsigned char* line;
    };
    alloctest::LogCapture log;
    BatchAllocator batch;
    Bytes* root;
    batch.AllocateRoot(root);
    batch.AllocateField(root, &Bytes::data, 5, 32);
    batch.AlignToCacheLine();
    batch.AllocateField(root, &Bytes::line, 1, 1);
    EXPECT_EQ(log.Messages().size(), 0u);
    EXPECT_EQ(batch.GetOffset(1), 32u);
    EXPECT_EQ(batch.GetOffset(2), 64u);
    EXPECT_EQ(batch.GetMaxAlignment(), 64u);

    batch.Commit(kMemTest);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(root) % 64, 0u);
    EXPECT_EQ(root->line, reinterpret_cast<unsigned char*>(root) + 64);
    DeallocateWithLabel(root, kMemTest, __FILE__, __LINE__);
}

TEST(BatchAllocatorTest, InitialDataCopiesOnlyTheSourceElements)
{
    const uint32_t source[2] = {0xAAAA0001u, 0xAAAA0002u};
    Root* root;
    const uint32_t* copy = source;
    BatchAllocator batch;
    batch.AllocateRoot(root);
    batch.AllocateFieldWithData(copy, 4, 2);
    batch.Commit(kMemTest);
    ASSERT_NE(copy, source);
    EXPECT_EQ(reinterpret_cast<const char*>(copy), reinterpret_cast<char*>(root) + 16);
    EXPECT_EQ(copy[0], 0xAAAA0001u);
    EXPECT_EQ(copy[1], 0xAAAA0002u);
    DeallocateWithLabel(root, kMemTest, __FILE__, __LINE__);
}

// The table holds 64 records; a 65th stored past it would overwrite the batch (and later be
// written through at commit).
TEST(BatchAllocatorTest, TheSixtyFifthRecordIsRefusedAndNotStored)
{
    struct Wide
    {
        uint32_t* fields[64];
    };
    alloctest::LogCapture log;
    BatchAllocator batch;
    Wide* root;
    uint32_t* outside = nullptr;
    batch.AllocateRoot(root);
    // Array members have no member pointer: their provisional addresses are given directly.
    auto slot = [](int i) { return reinterpret_cast<void*>(offsetof(Wide, fields) + sizeof(uint32_t*) * size_t(i)); };
    for (int i = 0; i < 63; ++i)
        batch.AllocateField(slot(i), 0, sizeof(uint32_t), 1, alignof(uint32_t));
    const size_t size = batch.GetBufferSize();
    EXPECT_EQ(batch.GetAllocationCount(), 64u);

    batch.AllocateField(slot(63), 0, sizeof(uint32_t), 1, alignof(uint32_t));
    batch.AllocateFieldWithData(outside, 4, 0);
    EXPECT_EQ(log.Count("kMaxAllocationCount exceeded. This will crash. Please increase kMaxAllocationCount."), 2);
    EXPECT_EQ(batch.GetAllocationCount(), 64u);
    EXPECT_EQ(batch.GetBufferSize(), size);

    batch.Commit(kMemTest);
    EXPECT_EQ(outside, nullptr);
    EXPECT_EQ(reinterpret_cast<char*>(root->fields[62]), reinterpret_cast<char*>(root) + batch.GetOffset(63));
    DeallocateWithLabel(root, kMemTest, __FILE__, __LINE__);
}

TEST(BatchAllocatorTest, DestinationsThatCommitWouldWriteOutsideTheirSlotAreRefused)
{
    alloctest::LogCapture log;
    BatchAllocator batch;
    Root* root;
    batch.AllocateRoot(root);
    // A slot past the root's 16 bytes, and a real pointer variable described as provisional.
    batch.AllocateField(reinterpret_cast<void*>(size_t(16)), 0, 4, 1, 4);
    batch.AllocateField(reinterpret_cast<void*>(size_t(8)), -1, 4, 1, 4);
    EXPECT_EQ(log.Count("Assertion failed on expression: 'reinterpret_cast<size_t>(dstPtr) < "
                        "m_Allocations[rootIndex].offset + m_Allocations[rootIndex].size'"),
              1);
    EXPECT_EQ(log.Count("Assertion failed on expression: 'reinterpret_cast<size_t>(dstPtr) >= m_BufferSize'"), 1);
    EXPECT_EQ(batch.GetAllocationCount(), 1u);
    batch.Commit(kMemTest);
    DeallocateWithLabel(root, kMemTest, __FILE__, __LINE__);
}
} // namespace
