#include "Runtime/Allocator/MorvoDefaultAllocator.h"

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
using ProcessHeapAllocator = MorvoDefaultAllocator<LowLevelAllocator>;
}

TEST(MorvoDefaultAllocator, BlocksHonourSizeAndAlignmentAndAreCounted)
{
    ProcessHeapAllocator allocator("TEST_SYSTEM");
    const struct
    {
        size_t size;
        int align;
    } cases[] = {{1, 16}, {24, 16}, {100, 32}, {4096, 64}, {100000, 4096}};
    std::vector<void*> blocks;
    size_t total = 0;
    for (const auto& c : cases)
    {
        void* p = allocator.Allocate(c.size, c.align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(c.align), 0u) << c.align;
        EXPECT_TRUE(allocator.Contains(p));
        EXPECT_EQ(allocator.GetPtrSize(p), c.size);
        EXPECT_EQ(allocator.GetRequestedPtrSize(p), c.size);
        EXPECT_EQ(allocator.GetOwnerSlot(p), AllocationHeader::GetHeader(p)->GetOwnerSlot());
        EXPECT_TRUE(allocator.ValidatePointer(p));
        std::memset(p, 0x5A, c.size);
        blocks.push_back(p);
        total += c.size;
    }
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), total);
    EXPECT_EQ(allocator.GetNumberOfAllocations(), static_cast<int32_t>(blocks.size()));
    for (void* p : blocks)
        allocator.Deallocate(p);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
    EXPECT_EQ(allocator.GetPeakAllocatedMemorySize(), total);
}

// Ownership comes from the allocator's record of its live blocks, not from reading memory in
// front of the pointer.
TEST(MorvoDefaultAllocator, ContainsOnlyItsLiveBlocks)
{
    ProcessHeapAllocator allocator("TEST_SYSTEM");
    ProcessHeapAllocator other("TEST_SYSTEM_OTHER");
    void* mine = allocator.Allocate(64, 16);
    void* theirs = other.Allocate(64, 16);
    void* heap = std::malloc(64);
    int onStack = 0;
    EXPECT_TRUE(allocator.Contains(mine));
    EXPECT_FALSE(allocator.Contains(theirs));
    EXPECT_FALSE(allocator.Contains(heap));
    EXPECT_FALSE(allocator.Contains(&onStack));
    EXPECT_FALSE(allocator.Contains(nullptr));
    EXPECT_FALSE(allocator.Contains(static_cast<char*>(mine) + 16));
    allocator.Deallocate(mine);
    EXPECT_FALSE(allocator.Contains(mine));
    {
        alloctest::LogCapture log;
        allocator.Deallocate(theirs);
        EXPECT_EQ(log.Count("Deallocate of a pointer it does not hold"), 1);
    }
    EXPECT_TRUE(other.Contains(theirs));
    other.Deallocate(theirs);
    std::free(heap);
}

TEST(MorvoDefaultAllocator, ReallocateKeepsTheContents)
{
    ProcessHeapAllocator allocator("TEST_SYSTEM");
    char* p = static_cast<char*>(allocator.Reallocate(nullptr, 10, 16));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "0123456789", 10);
    char* q = static_cast<char*>(allocator.Reallocate(p, 5000, 16));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
    if (p != q)
    {
        EXPECT_FALSE(allocator.Contains(p));
    }
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 5000u);
    EXPECT_EQ(allocator.Reallocate(q, 0, 16), nullptr);
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
}

TEST(MorvoDefaultAllocator, ThreadsAllocateAndFreeConcurrently)
{
    ProcessHeapAllocator allocator("TEST_SYSTEM");
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back(
            [&allocator, t]
            {
                std::vector<void*> blocks;
                for (int i = 0; i < 2000; ++i)
                {
                    void* p = allocator.Allocate(16 + static_cast<size_t>((i * 7 + t) % 200), 16);
                    ASSERT_TRUE(allocator.Contains(p));
                    blocks.push_back(p);
                }
                for (void* p : blocks)
                    allocator.Deallocate(p);
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 0u);
}
