#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using alloctest::ArenaAllocator;

TEST(BaseAllocator, RegistersWithTheAllocatorRegistry)
{
    ArenaAllocator a("TEST_A", 4096);
    ArenaAllocator b("TEST_B", 4096);
    EXPECT_NE(0, a.GetAllocatorIdentifier());
    EXPECT_NE(a.GetAllocatorIdentifier(), b.GetAllocatorIdentifier());
    MemoryManager::VirtualAllocator& registry = GetMemoryManager().GetVirtualAllocator();
    EXPECT_EQ(&a, registry.GetAllocatorFromIdentifier(a.GetAllocatorIdentifier()));
    EXPECT_STREQ("TEST_A", a.GetName());
    EXPECT_FALSE(a.GetLogAllocations());
    EXPECT_FALSE(a.IgnoresMemoryLock());
}

TEST(BaseAllocator, DestructionGivesTheIdentifierBack)
{
    uint16_t identifier;
    {
        ArenaAllocator a("TEST_A", 4096);
        identifier = a.GetAllocatorIdentifier();
    }
    EXPECT_EQ(nullptr, GetMemoryManager().GetVirtualAllocator().GetAllocatorFromIdentifier(identifier));
    ArenaAllocator again("TEST_AGAIN", 4096);
    EXPECT_EQ(identifier, again.GetAllocatorIdentifier());
}

TEST(BaseAllocator, StatisticsReturnToStartWhilePeakStays)
{
    ArenaAllocator a("TEST_STATS", 1 << 16);
    std::vector<void*> blocks;
    for (size_t size : {10u, 100u, 1000u})
        blocks.push_back(a.Allocate(size, 16));
    EXPECT_EQ(1110u, a.GetAllocatedMemorySize());
    EXPECT_EQ(3, a.GetNumberOfAllocations());
    EXPECT_EQ(3u * 16u, a.GetBookKeepingMemorySize());
    for (void* p : blocks)
        a.Deallocate(p);
    EXPECT_EQ(0u, a.GetAllocatedMemorySize());
    EXPECT_EQ(0, a.GetNumberOfAllocations());
    EXPECT_EQ(0u, a.GetBookKeepingMemorySize());
    EXPECT_EQ(1110u, a.GetPeakAllocatedMemorySize());
}

TEST(BaseAllocator, TryDeallocateFreesOnlyWhatItContains)
{
    ArenaAllocator a("TEST_TRY", 4096);
    int outside = 0;
    EXPECT_FALSE(a.TryDeallocate(&outside));
    EXPECT_FALSE(a.TryDeallocate(nullptr));
    EXPECT_EQ(0, a.Frees());
    void* p = a.Allocate(8, 16);
    EXPECT_TRUE(a.TryDeallocate(p));
    EXPECT_EQ(1, a.Frees());
}

TEST(BaseAllocator, ConcurrentStatisticsUpdatesAreNotLost)
{
    ArenaAllocator a("TEST_THREADS", 8 << 20);
    constexpr int kThreads = 4;
    constexpr int kBlocks = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&a]
            {
                std::vector<void*> blocks;
                for (int i = 0; i < kBlocks; ++i)
                    blocks.push_back(a.Allocate(8, 16));
                for (void* p : blocks)
                    a.Deallocate(p);
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0u, a.GetAllocatedMemorySize());
    EXPECT_EQ(0, a.GetNumberOfAllocations());
    EXPECT_EQ(0u, a.GetBookKeepingMemorySize());
}
