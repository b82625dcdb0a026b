#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Runtime/Threads/Tests/LogCapture.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/MemoryPool.h"

namespace
{
class MemoryPoolTest : public ::testing::Test
{
protected:
    MemoryPool m_Pool{kMemPoolAlloc, false, "Test", 64, 16384, 16};
};

TEST_F(MemoryPoolTest, BubblesHoldWholeBlocksAndAreKeptUntilDeleted)
{
    EXPECT_EQ(m_Pool.GetBlocksPerBubble(), 256);
    std::vector<void*> blocks;
    for (int i = 0; i < 256; ++i)
        blocks.push_back(m_Pool.Allocate());
    EXPECT_EQ(m_Pool.GetBubbleCount(), 1u);
    EXPECT_EQ(m_Pool.GetAllocatedObjectsCount(), 256);
    // The new bubble's blocks come from its start, back to back.
    for (int i = 1; i < 256; ++i)
        EXPECT_EQ(static_cast<char*>(blocks[i]) - static_cast<char*>(blocks[i - 1]), 64);
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), 256u);

    blocks.push_back(m_Pool.Allocate());
    EXPECT_EQ(m_Pool.GetBubbleCount(), 2u);

    for (void* block : blocks)
        m_Pool.Deallocate(block);
    EXPECT_EQ(m_Pool.GetAllocatedObjectsCount(), 0);
    EXPECT_EQ(m_Pool.GetPeakAllocatedObjectsCount(), 257);
    EXPECT_EQ(m_Pool.GetBubbleCount(), 2u);

    // Last released, first reused.
    EXPECT_EQ(m_Pool.Allocate(), blocks.back());

    m_Pool.DeleteBubbles();
    EXPECT_EQ(m_Pool.GetBubbleCount(), 0u);
    EXPECT_EQ(m_Pool.GetAllocatedObjectsCount(), 0);
}

TEST_F(MemoryPoolTest, PreAllocateAddsOneBubbleMoreThanTheCount)
{
    EXPECT_EQ(m_Pool.PreAllocateMemory(0x6000), 1);
    EXPECT_EQ(m_Pool.GetBubbleCount(), 2u);
}

TEST_F(MemoryPoolTest, OversizedRequestsAreRefusedWithBothNumbers)
{
    LogCapture log;
    EXPECT_EQ(m_Pool.Allocate(65), nullptr);
    EXPECT_TRUE(log.Contains("requested larger amount than block size! requested: 65, blocksize: 64"));
    void* block = m_Pool.Allocate(64);
    EXPECT_NE(block, nullptr);
    m_Pool.Deallocate(block);
}

TEST_F(MemoryPoolTest, WithoutAutomaticBubblesAnEmptyPoolGivesNull)
{
    m_Pool.SetAllocateMemoryAutomatically(false);
    EXPECT_EQ(m_Pool.Allocate(), nullptr);
    EXPECT_EQ(m_Pool.GetBubbleCount(), 0u);
    m_Pool.PreAllocateMemory(1);
    EXPECT_EQ(m_Pool.GetBubbleCount(), 1u);
    void* block = m_Pool.Allocate();
    EXPECT_NE(block, nullptr);
    m_Pool.Deallocate(block);
}

TEST(MemoryPoolSizeTests, SizesAreRoundedAndClamped)
{
    MemoryPool tiny(kMemPoolAlloc, false, "Tiny", 3, 1);
    EXPECT_EQ(tiny.GetBlockSize(), 8);
    EXPECT_EQ(tiny.GetBubbleSize(), 4096);
    EXPECT_EQ(tiny.GetBlocksPerBubble(), 512);
}

// A block larger than a bubble would make the bubble set-up write before the bubble.
TEST(MemoryPoolSizeTests, BlocksLargerThanABubbleAreRefused)
{
    MemoryPool pool(kMemPoolAlloc, false, "Huge", 5000, 4096);
    LogCapture log;
    EXPECT_EQ(pool.Allocate(), nullptr);
    EXPECT_EQ(pool.GetBubbleCount(), 0u);
    EXPECT_EQ(pool.GetAllocatedObjectsCount(), 0);
    EXPECT_TRUE(log.Contains("does not fit"));
}

// A bubble the system cannot give is refused without touching the free list.
TEST(MemoryPoolSizeTests, AFailedBubbleAllocationGivesNull)
{
    // The memory manager refuses alignments above 1 GiB; the pool asks to get null back.
    MemoryPool pool(kMemPoolAlloc, false, "Unservable", 64, 4096, 0x60000000);
    LogCapture log;
    void* block = pool.Allocate();
    if (block != nullptr)
    {
        // The allocator served the alignment after all: then the pool must work normally.
        pool.Deallocate(block);
        GTEST_SKIP() << "the allocator serves any alignment";
    }
    EXPECT_EQ(pool.GetBubbleCount(), 0u);
    EXPECT_TRUE(log.Contains("out of memory!"));
}

TEST(MemoryPoolThreadTests, MainThreadPoolsRefuseOtherThreads)
{
    MemoryPool pool(kMemPoolAlloc, true, "MainOnly", 32, 4096);
    void* block = pool.Allocate();
    ASSERT_NE(block, nullptr);
    struct Work
    {
        MemoryPool* pool;
        void* block;
        void* allocated;
    } work{&pool, block, reinterpret_cast<void*>(1)};
    LogCapture log;
    Thread thread;
    thread.Run(
        [](void* data) -> uint32_t
        {
            Work& w = *static_cast<Work*>(data);
            w.allocated = w.pool->Allocate();
            w.pool->Deallocate(w.block);
            return 0;
        },
        &work);
    thread.WaitForExit();
    EXPECT_EQ(work.allocated, nullptr);
    EXPECT_TRUE(log.Contains("MemoryPool::Allocate can only be called on the main thread."));
    EXPECT_TRUE(log.Contains("MemoryPool::Deallocate can only be called from the main thread."));
    EXPECT_EQ(pool.GetAllocatedObjectsCount(), 1);
    pool.Deallocate(block);
}

TEST(MemoryPoolStaticListTests, RegisteredPoolsAreListed)
{
    static MemoryPool s_Pool(kMemPoolAlloc, false, "Static", 16, 4096);
    MemoryPool::RegisterStaticMemoryPool(&s_Pool);
    const dynamic_array<MemoryPool*>* pools = MemoryPool::GetStaticMemoryPools();
    ASSERT_NE(pools, nullptr);
    EXPECT_EQ(pools->back(), &s_Pool);
}

#if MORVO_MEMORY_POOL_CHECKS
TEST_F(MemoryPoolTest, SanitizerBuildRefusesDoubleAndForeignFrees)
{
    void* block = m_Pool.Allocate();
    int foreign = 0;
    MemoryPool other(kMemPoolAlloc, false, "Other", 64, 4096);
    void* otherBlock = other.Allocate();
    m_Pool.Deallocate(block);
    LogCapture log;
    m_Pool.Deallocate(block);
    m_Pool.Deallocate(&foreign);
    m_Pool.Deallocate(otherBlock);
    EXPECT_EQ(log.Take().size(), 3u);
    EXPECT_EQ(m_Pool.GetAllocatedObjectsCount(), 0);
    // The free list was not corrupted: two allocations give two different blocks.
    void* a = m_Pool.Allocate();
    void* b = m_Pool.Allocate();
    EXPECT_NE(a, b);
    m_Pool.Deallocate(a);
    m_Pool.Deallocate(b);
    other.Deallocate(otherBlock);
}
#endif
} // namespace
