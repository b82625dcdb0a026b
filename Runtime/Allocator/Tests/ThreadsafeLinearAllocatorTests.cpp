#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"

#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"
#include "Runtime/Allocator/Tests/VirtualMemoryTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int32_t kBlockSize = 64 * 1024;

class JobAllocatorTest : public testing::Test
{
protected:
    std::unique_ptr<ThreadsafeLinearAllocator> Make(int32_t maxBlocks, int32_t lifetime = 4, bool warn = true)
    {
        return std::make_unique<ThreadsafeLinearAllocator>("JOB_TEST", kBlockSize, maxBlocks, lifetime, warn,
                                                           &m_Virtual);
    }

    alloctest::LogCapture m_Log;
    alloctest::TestVirtualAllocator m_Virtual;
};

TEST_F(JobAllocatorTest, AFreshAllocatorOwnsOneBlockOfTheStandardSize)
{
    auto allocator = Make(4);
    EXPECT_EQ(allocator->GetBlockCount(), 1);
    EXPECT_EQ(allocator->GetCurrentBlockIndex(), 0);
    EXPECT_EQ(allocator->GetReservedMemorySize(), static_cast<size_t>(kBlockSize));
}

TEST_F(JobAllocatorTest, TheLargestRequestIsEightBlocks)
{
    auto allocator = Make(4);
    void* largest = allocator->Allocate(8 * kBlockSize - 16 - 15, 16);
    ASSERT_NE(largest, nullptr);
    std::memset(largest, 7, 8 * kBlockSize - 31);
    EXPECT_EQ(allocator->GetBlockCount(), 2);
    EXPECT_EQ(allocator->Allocate(8 * kBlockSize - 16 - 14, 16), nullptr);
    allocator->Deallocate(largest);
}

// A request takes size + alignment + 15 bytes of its block: the largest one fills a new block of
// eight standard blocks exactly, whatever the alignment.
TEST_F(JobAllocatorTest, TheLargestRequestFillsANewBlockOfEightWhateverTheAlignment)
{
    for (int alignment : {1, 4, 8, 16, 48, 64, 4096})
    {
        auto allocator = Make(4);
        const size_t largest = 8 * static_cast<size_t>(kBlockSize) - static_cast<size_t>(alignment) - 15;
        EXPECT_EQ(allocator->Allocate(largest + 1, alignment), nullptr) << alignment;
        void* p = allocator->Allocate(largest, alignment);
        ASSERT_NE(p, nullptr) << alignment;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(alignment), 0u) << alignment;
        std::memset(p, 3, largest);
        EXPECT_EQ(allocator->GetPtrSize(p), largest);
        EXPECT_EQ(allocator->GetAllocatedMemorySize(), 8 * static_cast<size_t>(kBlockSize)) << alignment;
        EXPECT_EQ(allocator->GetReservedMemorySize(), 9 * static_cast<size_t>(kBlockSize)) << alignment;
        allocator->Deallocate(p);
        EXPECT_EQ(allocator->GetAllocatedMemorySize(), 0u);
        EXPECT_EQ(m_Log.Messages().size(), 0u) << alignment;
    }
}

TEST_F(JobAllocatorTest, UsedBytesAreSizePlusAlignmentPlusFifteen)
{
    struct Case
    {
        size_t size;
        int alignment;
    };
    for (const Case& c : {Case{100, 16}, Case{100, 8}, Case{100, 4}, Case{1, 1}, Case{0, 16}, Case{500, 32}})
    {
        auto allocator = Make(2);
        void* p = allocator->Allocate(c.size, c.alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(c.alignment), 0u);
        EXPECT_EQ(allocator->GetAllocatedMemorySize(), c.size + static_cast<size_t>(c.alignment) + 15)
            << c.size << " " << c.alignment;
        void* q = allocator->Allocate(c.size, c.alignment);
        EXPECT_EQ(allocator->GetAllocatedMemorySize(), 2 * (c.size + static_cast<size_t>(c.alignment) + 15));
        EXPECT_EQ(allocator->Reallocate(p, c.size, c.alignment), p);
        allocator->Deallocate(p);
        allocator->Deallocate(q);
        EXPECT_EQ(allocator->GetAllocatedMemorySize(), 0u);
    }
}

// A lifetime the 4-bit header field cannot carry is reported at every allocation, and such
// allocations never count as too old.
TEST_F(JobAllocatorTest, ALifetimeOfSixteenFramesIsReportedAtEveryAllocation)
{
    auto allocator = Make(2, 16, true);
    EXPECT_EQ(m_Log.Messages().size(), 0u);
    void* p = allocator->Allocate(32, 16);
    void* q = allocator->Allocate(32, 16);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(m_Log.Count("Assertion failed on expression: 'frameLifetime < "
                          "ThreadsafeLinearAllocator::kMaxAllocationHistory'"),
              2);
    for (int frame = 0; frame < 40; ++frame)
        allocator->FrameMaintenance(false);
    allocator->Deallocate(p);
    EXPECT_EQ(m_Log.Count("more than 4 frames old"), 0);
    EXPECT_EQ(m_Log.Count("older than its permitted lifetime"), 0);
    allocator->Deallocate(q);
}

TEST_F(JobAllocatorTest, AnExhaustedAllocatorRevivesWhenABlockEmpties)
{
    auto allocator = Make(2);
    std::vector<void*> live;
    while (void* p = allocator->Allocate(1000, 16))
        live.push_back(p);
    EXPECT_EQ(allocator->GetCurrentBlockIndex(), -1);
    EXPECT_EQ(allocator->Allocate(16, 16), nullptr);

    // Free everything of the block the first allocation lives in.
    for (void* p : live)
    {
        if (static_cast<char*>(p) - static_cast<char*>(live[0]) < kBlockSize &&
            static_cast<char*>(p) >= static_cast<char*>(live[0]))
            allocator->Deallocate(p);
    }
    EXPECT_NE(allocator->GetCurrentBlockIndex(), -1);
    void* again = allocator->Allocate(1000, 16);
    EXPECT_NE(again, nullptr);
    allocator->Deallocate(again);
    for (void* p : live)
    {
        if (!(static_cast<char*>(p) - static_cast<char*>(live[0]) < kBlockSize &&
              static_cast<char*>(p) >= static_cast<char*>(live[0])))
            allocator->Deallocate(p);
    }
}

TEST_F(JobAllocatorTest, AFullTableReplacesItsSmallestEmptyBlockForALargeRequest)
{
    auto allocator = Make(2);
    void* first = allocator->Allocate(kBlockSize - 64, 16);  // fills block 0
    void* second = allocator->Allocate(kBlockSize - 64, 16); // block 1
    ASSERT_NE(second, nullptr);
    allocator->Deallocate(first);
    void* large = allocator->Allocate(3 * kBlockSize, 16);
    ASSERT_NE(large, nullptr);
    std::memset(large, 1, 3 * kBlockSize);
    EXPECT_EQ(allocator->GetBlockCount(), 2);
    EXPECT_EQ(allocator->GetReservedMemorySize(), static_cast<size_t>(5 * kBlockSize));
    allocator->Deallocate(large);
    allocator->Deallocate(second);
}

TEST_F(JobAllocatorTest, ReallocateToASmallerSizeKeepsThePointer)
{
    auto allocator = Make(2);
    void* p = allocator->Allocate(256, 16);
    std::memset(p, 9, 256);
    EXPECT_EQ(allocator->Reallocate(p, 100, 16), p);
    void* grown = allocator->Reallocate(p, 4096, 16);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(grown)[255], 9);
    EXPECT_EQ(allocator->GetPtrSize(grown), 4096u);
    allocator->Deallocate(grown);
}

TEST_F(JobAllocatorTest, ForeignAndFreedPointersAreReportedAndIgnored)
{
    auto allocator = Make(2);
    int local = 0;
    allocator->Deallocate(&local);
    void* p = allocator->Allocate(32, 16);
    allocator->Deallocate(p);
    allocator->Deallocate(p);
    EXPECT_EQ(m_Log.Count("Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!"), 2);
    EXPECT_EQ(allocator->GetAllocatedMemorySize(), 0u);
    EXPECT_FALSE(allocator->Contains(&local));
    EXPECT_FALSE(allocator->Contains(nullptr));
}

TEST_F(JobAllocatorTest, FreeingAnAllocationOlderThanItsLifetimeWarnsWhenAsked)
{
    struct Case
    {
        bool warn;
        int expected;
    };
    for (const Case& c : {Case{true, 1}, Case{false, 0}})
    {
        alloctest::LogCapture log;
        auto allocator = Make(2, 4, c.warn);
        void* p = allocator->Allocate(32, 16);
        for (int frame = 0; frame < 6; ++frame)
            allocator->FrameMaintenance(false);
        allocator->Deallocate(p);
        EXPECT_EQ(log.Count("Internal: deleting an allocation that is older than its permitted lifetime of 4 frames "
                            "(age = 6)"),
                  c.expected)
            << "warn " << c.warn;
    }
}

TEST_F(JobAllocatorTest, OldAllocationsAreReportedOncePerBlockAndLeaksAtCleanup)
{
    auto allocator = Make(2, 4, true);
    void* p = allocator->Allocate(32, 16);
    for (int frame = 0; frame < 8; ++frame)
        allocator->FrameMaintenance(false);
    EXPECT_EQ(m_Log.Count("Internal: JobTempAlloc has allocations that are more than 4 frames old - this is not "
                          "allowed and likely a leak"),
              1);
    allocator->FrameMaintenance(true);
    EXPECT_EQ(m_Log.Count("Internal: There are remaining Allocations on the JobTempAlloc. This is a leak, and will "
                          "impact performance"),
              1);
    allocator->Deallocate(p);
}

TEST_F(JobAllocatorTest, WalkReportsTheTableAndEveryBlock)
{
    auto allocator = Make(4);
    void* big = allocator->Allocate(2 * kBlockSize, 16);
    static std::vector<std::string> s_Regions;
    static int s_Finishes;
    s_Regions.clear();
    s_Finishes = 0;
    allocator->WalkAllocations(
        nullptr, [](const MemoryRegionData* region) { s_Regions.emplace_back(region->name); }, [] { ++s_Finishes; });
    EXPECT_EQ(s_Regions, (std::vector<std::string>{"JOB_TEST (block desc)", "JOB_TEST (block: 0) [normal]",
                                                   "JOB_TEST (block: 1) [large]"}));
    EXPECT_EQ(s_Finishes, 3);
    allocator->Deallocate(big);
}

// Threads race at the ends of the blocks of a small allocator that runs dry over and over: no
// allocation may overlap another, and no thread may use the "no block" index as a block.
TEST_F(JobAllocatorTest, RacingThreadsOnAnAllocatorThatRunsDryKeepTheirBlocksApart)
{
    auto allocator = Make(2, 15, false);
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000;
    std::atomic<int> failures{0};
    std::atomic<int> corrupt{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                std::mt19937 random(static_cast<unsigned>(t));
                std::vector<std::pair<unsigned char*, size_t>> live;
                for (int round = 0; round < kRounds; ++round)
                {
                    const size_t size = 16 + random() % 6000;
                    if (auto* p = static_cast<unsigned char*>(allocator->Allocate(size, 16)))
                    {
                        std::memset(p, t + 1, size);
                        live.emplace_back(p, size);
                    }
                    else
                        failures.fetch_add(1);
                    if (live.size() > 6 || (random() % 3 == 0 && !live.empty()))
                    {
                        const size_t index = random() % live.size();
                        auto [q, qsize] = live[index];
                        for (size_t i = 0; i < qsize; ++i)
                        {
                            if (q[i] != t + 1)
                            {
                                corrupt.fetch_add(1);
                                break;
                            }
                        }
                        allocator->Deallocate(q);
                        live.erase(live.begin() + static_cast<ptrdiff_t>(index));
                    }
                }
                for (auto [q, qsize] : live)
                    allocator->Deallocate(q);
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_GT(failures.load(), 0); // the allocator did run dry
    EXPECT_EQ(allocator->GetAllocatedMemorySize(), 0u);
    void* p = allocator->Allocate(64, 16);
    EXPECT_NE(p, nullptr);
    allocator->Deallocate(p);
}
} // namespace
