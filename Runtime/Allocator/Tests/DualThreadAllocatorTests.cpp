#include "Runtime/Allocator/DualThreadAllocator.h"

#include "Runtime/Allocator/BucketAllocator.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"
#include "Runtime/Threads/CurrentThread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr size_t kMiB = 1024 * 1024;
using DualHeap = DualThreadAllocator<DynamicHeapAllocator>;

void RunOnWorker(const std::function<void()>& body)
{
    std::thread thread(body);
    thread.join();
}

// One pair as the memory manager builds it: the shared bucket allocator, an unlocked main heap
// and a locked heap for other threads. The test program's main thread is the main thread.
struct Pair
{
    explicit Pair(BucketAllocator* bucket, const char* name)
        : main(std::make_unique<DynamicHeapAllocator>(kMiB, false, nullptr, nullptr, "TEST_MAIN", false)),
          thread(std::make_unique<DynamicHeapAllocator>(kMiB, true, nullptr, nullptr, "TEST_THREAD", false)),
          dual(std::make_unique<DualHeap>(name, bucket, main.get(), thread.get(),
                                          &GetMemoryManager().GetVirtualAllocator()))
    {
    }
    ~Pair()
    {
        dual->ThreadCleanup();
        // The heaps release their memory through the pair's layer, so they go first.
        main.reset();
        thread.reset();
        dual.reset();
    }

    std::unique_ptr<DynamicHeapAllocator> main;
    std::unique_ptr<DynamicHeapAllocator> thread;
    std::unique_ptr<DualHeap> dual;
};

class DualThreadAllocatorTest : public testing::Test
{
protected:
    DualThreadAllocatorTest()
        : m_Bucket("TEST_BUCKET", 16, 8, 32 * int(kMiB), 1, &GetMemoryManager().GetVirtualAllocator()),
          m_Pair(&m_Bucket, "TEST_DUAL")
    {
    }

    DualHeap& Dual() { return *m_Pair.dual; }

    BucketAllocator m_Bucket;
    Pair m_Pair;
};

TEST_F(DualThreadAllocatorTest, TheTestRunsOnTheMainThread)
{
    ASSERT_TRUE(CurrentThreadIsMainThread());
}

TEST_F(DualThreadAllocatorTest, SmallBlocksGoToTheBucketsAndLargerOnesToTheCallersHeap)
{
    void* small = Dual().Allocate(64, 16);
    void* aligned = Dual().Allocate(64, 32);
    void* large = Dual().Allocate(4096, 16);
    void* fromWorker = nullptr;
    RunOnWorker([&] { fromWorker = Dual().Allocate(4096, 16); });

    EXPECT_TRUE(m_Bucket.Contains(small));
    EXPECT_TRUE(m_Pair.main->Contains(aligned));
    EXPECT_TRUE(m_Pair.main->Contains(large));
    EXPECT_TRUE(m_Pair.thread->Contains(fromWorker));
    EXPECT_FALSE(m_Pair.main->Contains(fromWorker));
    for (void* p : {small, aligned, large, fromWorker})
    {
        EXPECT_TRUE(Dual().Contains(p));
        EXPECT_TRUE(Dual().ValidatePointer(p));
    }
    EXPECT_EQ(Dual().GetPtrSize(large), m_Pair.main->GetPtrSize(large));
    // The size of an other-thread block is its own heap's, not 0.
    EXPECT_EQ(Dual().GetPtrSize(fromWorker), m_Pair.thread->GetPtrSize(fromWorker));
    EXPECT_GE(Dual().GetPtrSize(fromWorker), 4096u);
    EXPECT_EQ(Dual().GetRequestedPtrSize(fromWorker), 4096u);
    EXPECT_EQ(Dual().GetNumberOfAllocations(), 3);
    for (void* p : {small, aligned, large, fromWorker})
        Dual().Deallocate(p);
    EXPECT_EQ(Dual().GetNumberOfAllocations(), 0);
}

TEST_F(DualThreadAllocatorTest, AMainHeapBlockFreedOnAWorkerWaitsForTheMainThread)
{
    struct Trigger
    {
        const char* name;
        std::function<void(DualHeap&)> run;
    };
    const Trigger triggers[] = {
        {"next main-thread allocation", [](DualHeap& dual) { dual.Deallocate(dual.Allocate(4096, 16)); }},
        {"next frame", [](DualHeap& dual) { dual.FrameMaintenance(false); }},
        {"main-thread cleanup", [](DualHeap& dual) { dual.ThreadCleanup(); }},
    };
    for (const Trigger& trigger : triggers)
    {
        void* block = Dual().Allocate(2048, 16);
        const int32_t before = m_Pair.main->GetNumberOfAllocations();
        RunOnWorker([&] { EXPECT_TRUE(Dual().TryDeallocate(block)); });
        EXPECT_EQ(m_Pair.main->GetNumberOfAllocations(), before) << trigger.name;
        EXPECT_EQ(Dual().GetPendingDeleteCount(), 1u) << trigger.name;

        trigger.run(Dual());
        EXPECT_EQ(Dual().GetPendingDeleteCount(), 0u) << trigger.name;
        EXPECT_EQ(m_Pair.main->GetNumberOfAllocations(), before - 1) << trigger.name;
    }
}

TEST_F(DualThreadAllocatorTest, AWorkerBlockFreedOnTheMainThreadIsFreedAtOnce)
{
    void* block = nullptr;
    RunOnWorker([&] { block = Dual().Allocate(3000, 16); });
    EXPECT_EQ(m_Pair.thread->GetNumberOfAllocations(), 1);
    Dual().Deallocate(block);
    EXPECT_EQ(m_Pair.thread->GetNumberOfAllocations(), 0);
    EXPECT_EQ(Dual().GetPendingDeleteCount(), 0u);
}

TEST_F(DualThreadAllocatorTest, ReallocateOnAWorkerMovesAMainBlockToTheThreadHeap)
{
    char* block = static_cast<char*>(Dual().Allocate(1000, 16));
    for (int i = 0; i < 1000; ++i)
        block[i] = static_cast<char>(i);
    char* moved = nullptr;
    RunOnWorker([&] { moved = static_cast<char*>(Dual().Reallocate(block, 5000, 16)); });
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(m_Pair.thread->Contains(moved));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(moved[i], static_cast<char>(i));
    EXPECT_EQ(Dual().GetPendingDeleteCount(), 1u);
    Dual().Deallocate(moved);
    Dual().FrameMaintenance(false);
    EXPECT_EQ(Dual().GetNumberOfAllocations(), 0);
}

TEST_F(DualThreadAllocatorTest, BucketBlocksThatOutgrowTheBucketsMoveToTheHeap)
{
    char* small = static_cast<char*>(Dual().Allocate(100, 16));
    std::memset(small, 0x42, 100);
    char* grown = static_cast<char*>(Dual().Reallocate(small, 600, 16));
    ASSERT_NE(grown, nullptr);
    EXPECT_FALSE(m_Bucket.Contains(grown));
    EXPECT_EQ(grown[99], 0x42);
    Dual().Deallocate(grown);
}

TEST_F(DualThreadAllocatorTest, ContainsTellsPairsThatShareTheLowLevelAllocatorApart)
{
    Pair other(nullptr, "OTHER_DUAL");
    void* mine = Dual().Allocate(5000, 16);
    void* theirs = other.dual->Allocate(5000, 16);
    EXPECT_TRUE(Dual().Contains(mine));
    EXPECT_FALSE(Dual().Contains(theirs));
    EXPECT_FALSE(other.dual->Contains(mine));
    EXPECT_FALSE(Dual().TryDeallocate(theirs));
    EXPECT_FALSE(Dual().Contains(nullptr));
    other.dual->Deallocate(theirs);
    Dual().Deallocate(mine);
}

TEST_F(DualThreadAllocatorTest, CheckIntegrityReportsACorruptHeapOfThePair)
{
    EXPECT_TRUE(Dual().CheckIntegrity());
    auto* large = static_cast<char*>(Dual().Allocate(2 * kMiB, 16));
    ASSERT_TRUE(m_Pair.main->Contains(large));
    EXPECT_TRUE(Dual().CheckIntegrity());

    alloctest::LogCapture log;
    // Large blocks start 8 bytes off 16: their header follows a padding word.
    uint32_t* paddingWord = reinterpret_cast<uint32_t*>(large - 16 - 4);
    const uint32_t saved = *paddingWord;
    *paddingWord = 3;
    EXPECT_FALSE(Dual().CheckIntegrity());
    EXPECT_EQ(log.Count("Assertion failed on expression: 'valid'"), 1);
    // Other threads check only the other-thread heap.
    bool workerAnswer = false;
    RunOnWorker([&] { workerAnswer = Dual().CheckIntegrity(); });
    EXPECT_TRUE(workerAnswer);
    *paddingWord = saved;
    EXPECT_TRUE(Dual().CheckIntegrity());
    Dual().Deallocate(large);
}

TEST_F(DualThreadAllocatorTest, TheParkedArrayGrowsFrom128To256Entries)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 129; ++i)
        blocks.push_back(Dual().Allocate(1024, 16));
    RunOnWorker(
        [&]
        {
            for (void* p : blocks)
                Dual().Deallocate(p);
        });
    EXPECT_EQ(Dual().GetPendingDeleteCount(), 129u);

    static size_t s_BufferRegion;
    s_BufferRegion = 0;
    Dual().WalkAllocations(
        nullptr,
        [](const MemoryRegionData* region)
        {
            if (std::string(region->name) == "TEST_DUAL (Delayed deletion buffer)")
                s_BufferRegion = region->size;
        },
        [] {});
    EXPECT_EQ(s_BufferRegion, 256 * sizeof(void*));
    Dual().FrameMaintenance(true);
    EXPECT_EQ(Dual().GetNumberOfAllocations(), 0);
}
} // namespace
