#include "Runtime/Allocator/BucketAllocator.h"

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"
#include "Runtime/Allocator/Tests/VirtualMemoryTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kLargeBlockSize = 64 * 1024;
constexpr int kMaxLargeBlocks = 2;
// Slots of one 16 KiB block for 16-byte elements: a 48-byte stride after the 16-byte block header.
constexpr size_t kSlotsPerBlockOf16 = (16 * 1024 - 16) / 48;

// The configuration the memory manager uses (granularity 16, 8 buckets), over small large
// blocks so that exhaustion is quick to reach.
class BucketAllocatorTest : public testing::Test
{
protected:
    BucketAllocatorTest() : m_Allocator("TEST_BUCKET", 16, 8, kLargeBlockSize, kMaxLargeBlocks, &m_Virtual) {}

    alloctest::TestVirtualAllocator m_Virtual;
    BucketAllocator m_Allocator;
};

struct WalkRecord
{
    std::vector<std::string> regions;
    std::vector<size_t> requestedSizes;
    std::vector<const void*> userPointers;
    std::vector<AllocationWalkData> data;
    int finishes = 0;
};
WalkRecord* gWalk = nullptr;

void Walk(BaseAllocator& allocator, WalkRecord& record)
{
    gWalk = &record;
    allocator.WalkAllocations(
        [](const void* userPtr, size_t requested, void* const*, size_t, const AllocationWalkData* data)
        {
            gWalk->requestedSizes.push_back(requested);
            gWalk->userPointers.push_back(userPtr);
            gWalk->data.push_back(*data);
        },
        [](const MemoryRegionData* region) { gWalk->regions.emplace_back(region->name); }, [] { ++gWalk->finishes; });
    gWalk = nullptr;
}
} // namespace

TEST_F(BucketAllocatorTest, SizesMapToBucketsByGranularity)
{
    const struct
    {
        size_t size;
        size_t bucketSize;
    } cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}, {100, 112}, {127, 128}, {128, 128}};
    for (const auto& c : cases)
    {
        void* p = m_Allocator.Allocate(c.size, 16);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_TRUE(m_Allocator.Contains(p));
        EXPECT_EQ(m_Allocator.GetPtrSize(p), c.bucketSize) << c.size;
        EXPECT_EQ(m_Allocator.GetRequestedPtrSize(p), c.size);
        m_Allocator.Deallocate(p);
    }
}

TEST_F(BucketAllocatorTest, RequestsOutsideTheBucketsAnswerNull)
{
    EXPECT_EQ(m_Allocator.Allocate(129, 16), nullptr);
    EXPECT_EQ(m_Allocator.Allocate(16, 32), nullptr);
    EXPECT_EQ(m_Allocator.Allocate(size_t(1) << 40, 16), nullptr);
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 0);
    EXPECT_FALSE(m_Allocator.CanAllocate(129, 16));
    EXPECT_TRUE(m_Allocator.CanAllocate(128, 16));
}

TEST_F(BucketAllocatorTest, AllocatedMemoryCountsWholeBucketSizes)
{
    const struct
    {
        size_t size;
        size_t counted;
    } cases[] = {{16, 16}, {17, 32}, {33, 48}, {49, 64}};
    for (const auto& c : cases)
    {
        void* p = m_Allocator.Allocate(c.size, 16);
        EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), c.counted) << c.size;
        EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 1);
        m_Allocator.Deallocate(p);
        EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), 0u);
        EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 0);
    }
    // The peak keeps the highest level reached.
    EXPECT_EQ(m_Allocator.GetPeakAllocatedMemorySize(), 16u + 32u + 48u + 64u);
    EXPECT_EQ(m_Allocator.GetReservedMemorySize(), static_cast<size_t>(kLargeBlockSize));
    EXPECT_EQ(m_Allocator.GetBookKeepingMemorySize(), 0u);
}

TEST_F(BucketAllocatorTest, EveryBlockHonoursItsAlignmentAndMarksItsOwnerSlot)
{
    for (int align : {1, 2, 4, 8, 16})
    {
        for (size_t size : {1u, 7u, 16u, 31u, 128u})
        {
            void* p = m_Allocator.Allocate(size, align);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(align), 0u);
            EXPECT_EQ(m_Allocator.GetOwnerSlot(p),
                      reinterpret_cast<AllocationRootWithSalt*>(static_cast<char*>(p) - 8));
            // Handed-out slots carry a non-zero owner word until the memory profiler writes one.
            uint64_t ownerWord;
            std::memcpy(&ownerWord, static_cast<char*>(p) - 8, sizeof(ownerWord));
            EXPECT_EQ(ownerWord, ~uint64_t(0));
            std::memset(p, 0xCD, size);
            m_Allocator.Deallocate(p);
        }
    }
}

TEST_F(BucketAllocatorTest, TryDeallocateFreesOnlyItsOwnBlocks)
{
    int outside = 0;
    EXPECT_FALSE(m_Allocator.TryDeallocate(&outside));
    EXPECT_FALSE(m_Allocator.TryDeallocate(nullptr));
    EXPECT_FALSE(m_Allocator.Contains(nullptr));
    EXPECT_EQ(m_Allocator.GetPtrSize(&outside), 0u);
    void* p = m_Allocator.Allocate(24, 16);
    EXPECT_TRUE(m_Allocator.TryDeallocate(p));
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 0);
}

TEST_F(BucketAllocatorTest, ForeignPointersAreLeftAlone)
{
    alignas(16) unsigned char outside[64];
    std::memset(outside, 0x5A, sizeof(outside));
    void* mine = m_Allocator.Allocate(24, 16);
    m_Allocator.Deallocate(outside + 16);
    EXPECT_EQ(m_Allocator.Reallocate(outside + 16, 40, 16), nullptr);
    for (unsigned char byte : outside)
        ASSERT_EQ(byte, 0x5A);
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 1);
    m_Allocator.Deallocate(mine);
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 0);
}

TEST_F(BucketAllocatorTest, ReallocateStaysInItsSlotWhileTheBucketHoldsTheSize)
{
    EXPECT_EQ(m_Allocator.Reallocate(nullptr, 20, 16) != nullptr, true);
    void* p = m_Allocator.Allocate(20, 16);
    std::memset(p, 0x42, 20);
    EXPECT_EQ(m_Allocator.Reallocate(p, 32, 16), p);
    EXPECT_EQ(m_Allocator.GetRequestedPtrSize(p), 32u);
    EXPECT_EQ(m_Allocator.Reallocate(p, 3, 16), p);
    EXPECT_EQ(m_Allocator.GetRequestedPtrSize(p), 3u);

    // Growing past the bucket moves the block and keeps its contents.
    void* moved = m_Allocator.Reallocate(p, 100, 16);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    EXPECT_EQ(m_Allocator.GetPtrSize(moved), 112u);
    EXPECT_EQ(static_cast<unsigned char*>(moved)[19], 0x42);

    // Too large for any bucket: null, and the block stays valid.
    EXPECT_EQ(m_Allocator.Reallocate(moved, 200, 16), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(moved)[0], 0x42);
    const int32_t live = m_Allocator.GetNumberOfAllocations();
    EXPECT_EQ(m_Allocator.Reallocate(moved, 0, 16), nullptr);
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), live - 1);
}

TEST_F(BucketAllocatorTest, FillingABucketUsesEveryLargeBlockThenAnswersNull)
{
    std::vector<void*> blocks;
    while (void* p = m_Allocator.Allocate(16, 16))
        blocks.push_back(p);
    const size_t blocksPerLargeBlock = kLargeBlockSize / (16 * 1024);
    EXPECT_EQ(blocks.size(), kMaxLargeBlocks * blocksPerLargeBlock * kSlotsPerBlockOf16);
    EXPECT_EQ(m_Allocator.GetLargeBlockCount(), kMaxLargeBlocks);
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), blocks.size());

    // Another bucket finds no room either; the full bucket still serves freed slots.
    EXPECT_EQ(m_Allocator.Allocate(64, 16), nullptr);
    m_Allocator.Deallocate(blocks.back());
    blocks.pop_back();
    void* again = m_Allocator.Allocate(16, 16);
    ASSERT_NE(again, nullptr);
    blocks.push_back(again);

    for (void* p : blocks)
        m_Allocator.Deallocate(p);
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 0);
    WalkRecord walk;
    Walk(m_Allocator, walk);
    EXPECT_TRUE(walk.requestedSizes.empty());
}

TEST_F(BucketAllocatorTest, WalkOfAnEmptyAllocatorReportsItsRegionsOnly)
{
    WalkRecord walk;
    Walk(m_Allocator, walk);
    const std::vector<std::string> expected = {"TEST_BUCKET: Virtual Memory Block", "BucketAllocator Large Block 0",
                                               "BucketAllocator Bucket Control Structure"};
    EXPECT_EQ(walk.regions, expected);
    EXPECT_TRUE(walk.requestedSizes.empty());
    EXPECT_EQ(walk.finishes, 3);
}

TEST_F(BucketAllocatorTest, WalkReportsEveryLiveBlock)
{
    void* a = m_Allocator.Allocate(10, 16);
    void* b = m_Allocator.Allocate(100, 16);
    void* c = m_Allocator.Allocate(50, 16);
    m_Allocator.Deallocate(c);
    WalkRecord walk;
    Walk(m_Allocator, walk);
    ASSERT_EQ(walk.requestedSizes.size(), 2u);
    std::vector<size_t> sizes = walk.requestedSizes;
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<size_t>{10, 100}));
    for (size_t i = 0; i < walk.data.size(); ++i)
    {
        const AllocationWalkData& data = walk.data[i];
        EXPECT_EQ(data.memorySize, m_Allocator.GetSlotStride(walk.requestedSizes[i] == 10 ? 0 : 6));
        EXPECT_EQ(data.paddingSize, 0);
        EXPECT_EQ(static_cast<size_t>(data.overheadSize), data.memorySize - walk.requestedSizes[i]);
        EXPECT_EQ(static_cast<const void*>(data.ownerSlot), static_cast<const char*>(walk.userPointers[i]) - 8);
        EXPECT_TRUE(walk.userPointers[i] == a || walk.userPointers[i] == b);
    }
}

TEST_F(BucketAllocatorTest, ConcurrentAllocationKeepsEverySlotDistinct)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    constexpr int kBatch = 64;
    std::atomic<int> corrupted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                std::vector<std::pair<unsigned char*, size_t>> live;
                for (int round = 0; round < kRounds; ++round)
                {
                    for (int i = 0; i < kBatch; ++i)
                    {
                        const size_t size = 1 + static_cast<size_t>((t * 31 + i * 7 + round) % 128);
                        auto* p = static_cast<unsigned char*>(m_Allocator.Allocate(size, 16));
                        if (p == nullptr)
                            continue;
                        std::memset(p, t + 1, size);
                        live.emplace_back(p, size);
                    }
                    for (auto& [p, size] : live)
                    {
                        for (size_t k = 0; k < size; ++k)
                            corrupted.fetch_add(p[k] != t + 1 ? 1 : 0, std::memory_order_relaxed);
                        m_Allocator.Deallocate(p);
                    }
                    live.clear();
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(corrupted.load(), 0);
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 0);
    EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), 0u);
}

TEST(BucketAllocator, SmallGranularityPadsTheHeaderForSixteenByteAlignment)
{
    alloctest::TestVirtualAllocator virtualMemory;
    BucketAllocator allocator("TEST_BUCKET_8", 8, 4, 64 * 1024, 1, &virtualMemory);
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i)
    {
        void* p = allocator.Allocate(8, 16);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        std::memset(p, 0x77, 8);
        blocks.push_back(p);
    }
    WalkRecord walk;
    Walk(allocator, walk);
    EXPECT_EQ(walk.requestedSizes.size(), blocks.size());
    for (void* p : blocks)
        allocator.Deallocate(p);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 0u);
    walk = WalkRecord();
    Walk(allocator, walk);
    EXPECT_TRUE(walk.requestedSizes.empty());
}

TEST(BucketAllocator, BadGranularityIsReportedAndMadeSafe)
{
    alloctest::TestVirtualAllocator virtualMemory;
    const struct
    {
        int granularity;
        const char* message;
    } cases[] = {
        {4, "Assertion failed on expression: 'm_BucketGranularity >= sizeof(atomic_word)'"},
        {24, "Assertion failed on expression: 'IsPowerOfTwo(m_BucketGranularity)'"},
    };
    for (const auto& c : cases)
    {
        alloctest::LogCapture log;
        BucketAllocator allocator("TEST_BUCKET_BAD", c.granularity, 4, 64 * 1024, 1, &virtualMemory);
        EXPECT_EQ(log.Count(c.message), 1) << c.granularity;
        // Every size the allocator accepts lands in one of its buckets.
        const size_t largest = static_cast<size_t>(allocator.GetLargestBucketSize());
        EXPECT_GE(largest, static_cast<size_t>(c.granularity) * 4);
        void* p = allocator.Allocate(largest, 16);
        ASSERT_NE(p, nullptr);
        EXPECT_GE(allocator.GetPtrSize(p), largest);
        allocator.Deallocate(p);
    }
}

TEST(BucketAllocator, WithoutMemoryForALargeBlockEveryRequestAnswersNull)
{
    alloctest::TestVirtualAllocator virtualMemory;
    // The bucket array is committed, the first large block is not.
    virtualMemory.SetCommitBudget(1);
    BucketAllocator allocator("TEST_BUCKET_EMPTY", 16, 8, 64 * 1024, 4, &virtualMemory);
    EXPECT_EQ(allocator.Allocate(16, 16), nullptr);
    EXPECT_EQ(allocator.Allocate(128, 16), nullptr);
    EXPECT_EQ(allocator.GetReservedMemorySize(), 0u);

    // No reservation at all: still safe, nothing is contained.
    virtualMemory.SetFailReserve(true);
    BucketAllocator unreserved("TEST_BUCKET_UNRESERVED", 16, 8, 64 * 1024, 4, &virtualMemory);
    EXPECT_EQ(unreserved.Allocate(16, 16), nullptr);
    int local = 0;
    EXPECT_FALSE(unreserved.Contains(&local));
    EXPECT_FALSE(unreserved.CanAllocate(16, 16));
}

TEST(BucketAllocator, DestructionGivesEveryPageBack)
{
    alloctest::TestVirtualAllocator virtualMemory;
    {
        BucketAllocator allocator("TEST_BUCKET_LIFE", 16, 8, 64 * 1024, 4, &virtualMemory);
        std::vector<void*> blocks;
        for (int i = 0; i < 5000; ++i)
            blocks.push_back(allocator.Allocate(16 + static_cast<size_t>(i % 8) * 16, 16));
        EXPECT_GT(allocator.GetLargeBlockCount(), 1);
        for (void* p : blocks)
            allocator.Deallocate(p);
    }
    EXPECT_EQ(virtualMemory.Committed(), 0);
    EXPECT_EQ(virtualMemory.Reservations(), 0);
}

// Slots a thread frees stay in its cache; they are still free as far as the allocator's
// statistics and walks tell, and the thread takes them back first.
TEST_F(BucketAllocatorTest, FreedSlotsAreReusedByTheirThreadAndCountedAsFree)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 100; ++i)
        blocks.push_back(m_Allocator.Allocate(40, 16));
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 100);
    EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), 100u * 48u);
    const std::set<void*> freed(blocks.begin(), blocks.end());
    for (void* p : blocks)
        m_Allocator.Deallocate(p);
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 0);
    EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), 0u);
    WalkRecord walk;
    Walk(m_Allocator, walk);
    EXPECT_TRUE(walk.requestedSizes.empty());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(freed.count(m_Allocator.Allocate(33, 16)), 1u) << i;
    // The peak is the highest level reached on one thread.
    EXPECT_EQ(m_Allocator.GetPeakAllocatedMemorySize(), 100u * 48u);
}

// Statistics read on any thread add up the counts of every thread, whichever thread frees a
// block and whether or not its thread still runs.
TEST_F(BucketAllocatorTest, StatisticsAddUpTheCountsOfEveryThread)
{
    constexpr int kThreads = 6;
    constexpr int kBlocks = 150; // beyond the publication threshold in both directions
    std::vector<std::vector<void*>> made(kThreads);
    std::atomic<int> allocated{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kBlocks; ++i)
                    made[static_cast<size_t>(t)].push_back(m_Allocator.Allocate(16 + static_cast<size_t>(t) * 16, 16));
                allocated.fetch_add(1);
                while (!release.load())
                    std::this_thread::yield();
                // Half of another thread's blocks.
                const std::vector<void*>& other = made[static_cast<size_t>((t + 1) % kThreads)];
                for (size_t i = 0; i < other.size() / 2; ++i)
                    m_Allocator.Deallocate(other[i]);
            });
    while (allocated.load() != kThreads)
        std::this_thread::yield();
    // Read while the threads still run and hold unpublished counts.
    size_t expectedBytes = 0;
    for (int t = 0; t < kThreads; ++t)
        expectedBytes += kBlocks * (16 + static_cast<size_t>(t) * 16);
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), kThreads * kBlocks);
    EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), expectedBytes);
    release = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), kThreads * kBlocks / 2);
    EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), expectedBytes / 2);
    for (const std::vector<void*>& blocks : made)
    {
        for (size_t i = blocks.size() / 2; i < blocks.size(); ++i)
            m_Allocator.Deallocate(blocks[i]);
    }
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 0);
    EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), 0u);
}

// A thread's cached slots go back to the shared stacks when the thread is cleaned up (and when
// it ends without that): another thread can then have every slot of the allocator.
TEST(BucketAllocator, CachedSlotsGoBackWhenTheirThreadIsCleanedUpOrEnds)
{
    alloctest::TestVirtualAllocator virtualMemory;
    BucketAllocator allocator("TEST_BUCKET_CACHE", 16, 8, 64 * 1024, 1, &virtualMemory);
    auto fill = [&]
    {
        std::vector<void*> blocks;
        while (void* p = allocator.Allocate(16, 16))
            blocks.push_back(p);
        return blocks;
    };
    std::vector<void*> all = fill();
    const size_t capacity = all.size();
    ASSERT_GT(capacity, 0u);
    for (bool cleanUp : {true, false})
    {
        std::thread(
            [&]
            {
                for (void* p : all)
                    allocator.Deallocate(p);
                if (cleanUp)
                    allocator.ThreadCleanup();
            })
            .join();
        EXPECT_EQ(allocator.GetNumberOfAllocations(), 0) << cleanUp;
        all = fill();
        EXPECT_EQ(all.size(), capacity) << cleanUp;
    }
    for (void* p : all)
        allocator.Deallocate(p);
}

// A thread that uses two bucket allocators in turn keeps a cache for each; switching must not
// lose the slots cached for the other one.
TEST(BucketAllocator, AThreadUsingTwoAllocatorsKeepsEverySlot)
{
    alloctest::TestVirtualAllocator virtualMemory;
    BucketAllocator first("TEST_BUCKET_FIRST", 16, 8, 64 * 1024, 1, &virtualMemory);
    BucketAllocator second("TEST_BUCKET_SECOND", 16, 8, 64 * 1024, 1, &virtualMemory);
    std::vector<void*> fromFirst;
    std::vector<void*> fromSecond;
    for (;;)
    {
        void* a = first.Allocate(16, 16);
        void* b = second.Allocate(16, 16);
        if (a != nullptr)
            fromFirst.push_back(a);
        if (b != nullptr)
            fromSecond.push_back(b);
        if (a == nullptr && b == nullptr)
            break;
    }
    // 64 KiB: four 16 KiB blocks of (16 KiB - 16) / 48 slots each.
    EXPECT_EQ(fromFirst.size(), 4 * kSlotsPerBlockOf16);
    EXPECT_EQ(fromSecond.size(), 4 * kSlotsPerBlockOf16);
    for (void* p : fromFirst)
        first.Deallocate(p);
    for (void* p : fromSecond)
        second.Deallocate(p);
}
