#include "Runtime/Allocator/DynamicHeapAllocator.h"

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/BucketAllocator.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"
#include "Runtime/Allocator/Tests/VirtualMemoryTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kPoolSize = 1 * kMiB;

class DynamicHeapAllocatorTest : public testing::Test
{
protected:
    DynamicHeapAllocatorTest() : m_Heap(kPoolSize, true, nullptr, &m_Virtual, "TEST_HEAP", false) {}

    size_t PageSize() const { return m_Virtual.GetPageSize(); }

    alloctest::TestVirtualAllocator m_Virtual;
    DynamicHeapAllocator m_Heap;
};

struct HeapWalk
{
    std::vector<std::string> regions;
    std::vector<size_t> requestedSizes;
    std::vector<AllocationWalkData> data;
    int finishes = 0;
};
HeapWalk* gHeapWalk = nullptr;

HeapWalk WalkHeap(BaseAllocator& allocator)
{
    HeapWalk walk;
    gHeapWalk = &walk;
    allocator.WalkAllocations(
        [](const void*, size_t requested, void* const*, size_t, const AllocationWalkData* data)
        {
            gHeapWalk->requestedSizes.push_back(requested);
            gHeapWalk->data.push_back(*data);
        },
        [](const MemoryRegionData* region) { gHeapWalk->regions.emplace_back(region->name); },
        [] { ++gHeapWalk->finishes; });
    gHeapWalk = nullptr;
    return walk;
}

bool IsLargeAllocation(BaseAllocator& heap)
{
    const HeapWalk walk = WalkHeap(heap);
    return std::find(walk.regions.begin(), walk.regions.end(), "Single Large Allocation Memory Block") !=
           walk.regions.end();
}
} // namespace

TEST_F(DynamicHeapAllocatorTest, BlocksHonourAlignmentAndKeepTheirContents)
{
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    for (int align : {1, 16, 32, 64, 4096})
    {
        for (size_t size : {1u, 16u, 100u, 4000u, 100000u})
        {
            auto* p = static_cast<unsigned char*>(m_Heap.Allocate(size, align));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(std::max(align, 16)), 0u);
            EXPECT_TRUE(m_Heap.Contains(p));
            EXPECT_TRUE(m_Heap.ValidatePointer(p));
            EXPECT_GE(m_Heap.GetPtrSize(p), size);
            EXPECT_EQ(m_Heap.GetOwnerSlot(p), reinterpret_cast<AllocationRootWithSalt*>(p - 8));
            std::memset(p, static_cast<int>(blocks.size() + 1), size);
            blocks.emplace_back(p, size);
        }
    }
    EXPECT_TRUE(m_Heap.CheckIntegrity());
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        for (size_t k = 0; k < blocks[i].second; ++k)
            ASSERT_EQ(blocks[i].first[k], static_cast<unsigned char>(i + 1));
        m_Heap.Deallocate(blocks[i].first);
    }
    EXPECT_EQ(m_Heap.GetNumberOfAllocations(), 0);
    EXPECT_EQ(m_Heap.GetAllocatedMemorySize(), 0u);
}

TEST_F(DynamicHeapAllocatorTest, HalfAPoolIsTheLimitOfPoolAllocations)
{
    const struct
    {
        size_t size;
        bool large;
    } cases[] = {{kPoolSize / 2, true}, {kPoolSize / 2 - 1, false}, {kPoolSize, true}, {1000, false}};
    for (const auto& c : cases)
    {
        void* p = m_Heap.Allocate(c.size, 16);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(IsLargeAllocation(m_Heap), c.large) << c.size;
        EXPECT_EQ(m_Heap.GetRequestedPtrSize(p), c.large ? c.size : m_Heap.GetPtrSize(p));
        m_Heap.Deallocate(p);
    }
}

TEST_F(DynamicHeapAllocatorTest, AFullPoolMakesANewPoolForRequestsBelowHalfAPool)
{
    // After this block the first pool has no room for another of its size.
    void* first = m_Heap.Allocate(kPoolSize / 2 - 1, 16);
    EXPECT_EQ(m_Heap.GetReservedMemorySize(), kPoolSize);

    void* exactlyHalf = m_Heap.Allocate(kPoolSize / 2, 16);
    EXPECT_TRUE(IsLargeAllocation(m_Heap));
    const size_t reservedBefore = m_Heap.GetReservedMemorySize();
    const int reservationsBefore = m_Virtual.Reservations();

    void* justBelow = m_Heap.Allocate(kPoolSize / 2 - 1, 16);
    EXPECT_EQ(m_Heap.GetReservedMemorySize() - reservedBefore, kPoolSize);
    // The new pool is the next slot of the same memory block.
    EXPECT_EQ(m_Virtual.Reservations(), reservationsBefore);
    const HeapWalk walk = WalkHeap(m_Heap);
    EXPECT_EQ(std::count(walk.regions.begin(), walk.regions.end(), "TEST_HEAP: Memory Pool 1"), 1);
    m_Heap.Deallocate(exactlyHalf);
    m_Heap.Deallocate(justBelow);
    m_Heap.Deallocate(first);
}

TEST_F(DynamicHeapAllocatorTest, ALargeBlockFreedAndAllocatedAgainReturnsTheSameAddress)
{
    void* first = m_Heap.Allocate(4 * kMiB, 16);
    ASSERT_NE(first, nullptr);
    m_Heap.Deallocate(first);
    void* second = m_Heap.Allocate(4 * kMiB, 16);
    EXPECT_EQ(second, first);
    m_Heap.Deallocate(second);
    void* third = m_Heap.Allocate(4 * kMiB, 16);
    EXPECT_EQ(third, first);
    m_Heap.Deallocate(third);
}

TEST_F(DynamicHeapAllocatorTest, AnEmptyCachedLargeBlockGoesWhenANewOneReplacesIt)
{
    m_Heap.Deallocate(m_Heap.Allocate(4 * kMiB, 16));
    EXPECT_EQ(m_Virtual.Reservations(), 1);
    // Too large for the cached block: a new block is cached and the empty old one is released.
    void* huge = m_Heap.Allocate(300 * kMiB, 16);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(m_Virtual.Reservations(), 1);
    m_Heap.Deallocate(huge);
    EXPECT_EQ(m_Heap.GetLowLevelReservedMemory(), 2 * DynamicHeapAllocator::kMemoryBlockGranularity);
    EXPECT_EQ(m_Heap.GetReservedMemorySize(), PageSize());
}

TEST_F(DynamicHeapAllocatorTest, FreeingEverythingGivesAllButTheCachedLargeBlockBack)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 200; ++i)
        blocks.push_back(m_Heap.Allocate(static_cast<size_t>(1 + (i * 977) % 60000), 16));
    blocks.push_back(m_Heap.Allocate(3 * kMiB, 16));
    EXPECT_GT(m_Heap.GetReservedMemorySize(), kPoolSize);
    for (void* p : blocks)
        m_Heap.Deallocate(p);
    EXPECT_EQ(m_Heap.GetReservedMemorySize(), PageSize());
    EXPECT_EQ(m_Heap.GetLowLevelReservedMemory(), DynamicHeapAllocator::kMemoryBlockGranularity);
    EXPECT_EQ(m_Heap.GetNumberOfAllocations(), 0);
    EXPECT_EQ(m_Heap.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(m_Heap.GetBookKeepingMemorySize(), 0u);
    EXPECT_GT(m_Heap.GetPeakAllocatedMemorySize(), 3 * kMiB);
}

TEST_F(DynamicHeapAllocatorTest, PoolBlocksCountTheirUsableSize)
{
    void* p = m_Heap.Allocate(1024, 16);
    const size_t usable = m_Heap.GetPtrSize(p);
    EXPECT_GE(usable, 1024u);
    EXPECT_EQ(m_Heap.GetAllocatedMemorySize(), usable);
    EXPECT_EQ(m_Heap.GetBookKeepingMemorySize(), 31u);
    EXPECT_EQ(m_Heap.GetRequestedPtrSize(p), usable);
    m_Heap.Deallocate(p);
}

TEST(DynamicHeapAllocator, PoolBlocksAreSizedFromTheRequestPlusAlignmentAndHeader)
{
    // The pool is asked for S + A + 15 bytes, rounded up to a multiple of 2^floor(log2(D / 32))
    // above 32 bytes; a fresh pool cuts a block of exactly that size (rounded to 8), whose
    // usable size is the block less its 16-byte header.
    const struct
    {
        size_t size;
        size_t usable;
    } cases[] = {{1, 16}, {17, 32}, {100, 120}, {1024, 1040}, {5000, 5104}};
    for (const auto& c : cases)
    {
        alloctest::TestVirtualAllocator virtualMemory;
        DynamicHeapAllocator heap(kPoolSize, false, nullptr, &virtualMemory, "TEST_HEAP_SIZES", true);
        void* p = heap.Allocate(c.size, 16);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap.GetPtrSize(p), c.usable) << c.size;
        EXPECT_EQ(heap.GetAllocatedMemorySize(), c.usable) << c.size;
        heap.Deallocate(p);
    }
}

TEST(DynamicHeapAllocator, InPlaceReallocationAsksThePoolForSizePlusAlignmentAndHeader)
{
    alloctest::TestVirtualAllocator virtualMemory;
    DynamicHeapAllocator heap(kPoolSize, false, nullptr, &virtualMemory, "TEST_HEAP_RESIZE", true);
    void* p = heap.Allocate(100, 16);
    // 5000 + 16 + 15 rounded to 8: the block grows into its free neighbour to 5032 bytes.
    ASSERT_EQ(heap.Reallocate(p, 5000, 16), p);
    EXPECT_EQ(heap.GetPtrSize(p), 5016u);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), 5016u);
    heap.Deallocate(p);
}

TEST_F(DynamicHeapAllocatorTest, ReallocateEdgeCases)
{
    void* p = m_Heap.Reallocate(nullptr, 100, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(m_Heap.GetNumberOfAllocations(), 1);
    EXPECT_EQ(m_Heap.Reallocate(p, 0, 16), nullptr);
    EXPECT_EQ(m_Heap.GetNumberOfAllocations(), 0);
}

TEST_F(DynamicHeapAllocatorTest, ReallocateGrowsAndShrinksPoolBlocksInPlace)
{
    auto* p = static_cast<unsigned char*>(m_Heap.Allocate(100, 16));
    std::memset(p, 0x3C, 100);
    // The block is the last one of a fresh pool: its neighbour is the free rest of the pool.
    EXPECT_EQ(m_Heap.Reallocate(p, 5000, 16), p);
    EXPECT_GE(m_Heap.GetPtrSize(p), 5000u);
    EXPECT_EQ(m_Heap.GetAllocatedMemorySize(), m_Heap.GetPtrSize(p));
    EXPECT_EQ(p[99], 0x3C);
    EXPECT_EQ(m_Heap.Reallocate(p, 50, 16), p);
    EXPECT_LT(m_Heap.GetPtrSize(p), 5000u);
    EXPECT_EQ(m_Heap.GetNumberOfAllocations(), 1);
    EXPECT_TRUE(m_Heap.CheckIntegrity());

    // A used neighbour: the block moves, keeping its contents.
    void* neighbour = m_Heap.Allocate(100, 16);
    auto* moved = static_cast<unsigned char*>(m_Heap.Reallocate(p, 20000, 16));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved[49], 0x3C);
    // A stricter alignment the block does not have moves it too.
    auto* aligned = static_cast<unsigned char*>(m_Heap.Reallocate(moved, 20000, 4096));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 4096, 0u);
    EXPECT_EQ(aligned[49], 0x3C);
    EXPECT_EQ(m_Heap.GetNumberOfAllocations(), 2);
    m_Heap.Deallocate(aligned);
    m_Heap.Deallocate(neighbour);
    EXPECT_EQ(m_Heap.GetReservedMemorySize(), 0u);
}

TEST_F(DynamicHeapAllocatorTest, ReallocateMovesLargeBlocks)
{
    auto* p = static_cast<unsigned char*>(m_Heap.Allocate(2 * kMiB, 16));
    p[2 * kMiB - 1] = 0x5A;
    auto* grown = static_cast<unsigned char*>(m_Heap.Reallocate(p, 3 * kMiB, 16));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[2 * kMiB - 1], 0x5A);
    EXPECT_EQ(m_Heap.GetPtrSize(grown), 3 * kMiB);
    auto* shrunk = static_cast<unsigned char*>(m_Heap.Reallocate(grown, 1000, 16));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_FALSE(IsLargeAllocation(m_Heap));
    m_Heap.Deallocate(shrunk);
    EXPECT_EQ(m_Heap.GetNumberOfAllocations(), 0);
}

TEST_F(DynamicHeapAllocatorTest, ContainsOnlyItsOwnBlocks)
{
    DynamicHeapAllocator other(kPoolSize, true, nullptr, &m_Virtual, "TEST_HEAP_OTHER", false);
    void* mine = m_Heap.Allocate(64, 16);
    void* theirs = other.Allocate(64, 16);
    void* theirsLarge = other.Allocate(2 * kMiB, 16);
    EXPECT_TRUE(m_Heap.Contains(mine));
    EXPECT_FALSE(m_Heap.Contains(theirs));
    EXPECT_FALSE(m_Heap.Contains(theirsLarge));
    EXPECT_FALSE(m_Heap.Contains(nullptr));
    int local = 0;
    EXPECT_FALSE(m_Heap.Contains(&local));
    // A foreign block handed over by mistake is neither sized, validated nor freed.
    EXPECT_EQ(m_Heap.GetPtrSize(theirs), 0u);
    EXPECT_FALSE(m_Heap.ValidatePointer(theirs));
    EXPECT_FALSE(m_Heap.TryDeallocate(theirs));
    m_Heap.Deallocate(theirs);
    EXPECT_EQ(other.GetNumberOfAllocations(), 2);
    EXPECT_TRUE(other.CheckIntegrity());
    m_Heap.Deallocate(mine);
    other.Deallocate(theirs);
    other.Deallocate(theirsLarge);
}

TEST_F(DynamicHeapAllocatorTest, CheckIntegrityReportsCorruptHeadersAsFailure)
{
    alloctest::LogCapture log;
    // A raw block that is not already in place for 64-byte alignment gets padding.
    std::vector<void*> unpadded;
    char* padded = nullptr;
    while (padded == nullptr && unpadded.size() < 16)
    {
        auto* p = static_cast<char*>(m_Heap.Allocate(200, 64));
        if (AllocationHeader::GetHeader(p)->IsPadded())
            padded = p;
        else
            unpadded.push_back(p);
    }
    ASSERT_NE(padded, nullptr);
    void* plain = m_Heap.Allocate(200, 16);
    EXPECT_TRUE(m_Heap.CheckIntegrity());

    // The padding word in front of the header claims a different padding.
    uint32_t* paddingWord = reinterpret_cast<uint32_t*>(padded - 16 - 4);
    const uint32_t saved = *paddingWord;
    const size_t padding = saved >> 1;
    *paddingWord = static_cast<uint32_t>(2 * (padding + 16) + 1);
    EXPECT_FALSE(m_Heap.CheckIntegrity());
    EXPECT_EQ(log.Count("Assertion failed on expression: 'AllocationHeader::ValidateIntegrity(memptr, -1)'"), 1);
    EXPECT_FALSE(m_Heap.ValidatePointer(padded));
    *paddingWord = saved;
    EXPECT_TRUE(m_Heap.CheckIntegrity());
    EXPECT_TRUE(m_Heap.ValidatePointer(padded));
    m_Heap.Deallocate(padded);
    m_Heap.Deallocate(plain);
    for (void* p : unpadded)
        m_Heap.Deallocate(p);
}

TEST_F(DynamicHeapAllocatorTest, CheckIntegrityReportsCorruptLargeAllocationsAsFailure)
{
    alloctest::LogCapture log;
    auto* large = static_cast<char*>(m_Heap.Allocate(2 * kMiB, 16));
    ASSERT_TRUE(IsLargeAllocation(m_Heap));
    EXPECT_TRUE(m_Heap.CheckIntegrity());
    // Large allocations start 8 bytes off 16, so their header always follows a padding word.
    uint32_t* paddingWord = reinterpret_cast<uint32_t*>(large - 16 - 4);
    const uint32_t saved = *paddingWord;
    *paddingWord = 3;
    EXPECT_FALSE(m_Heap.CheckIntegrity());
    EXPECT_EQ(log.Count("Assertion failed on expression: "
                        "'AllocationHeaderWithSize::ValidateIntegrity((void*)((&(*i)) + 1), -1)'"),
              1);
    *paddingWord = saved;
    EXPECT_TRUE(m_Heap.CheckIntegrity());
    m_Heap.Deallocate(large);
}

TEST_F(DynamicHeapAllocatorTest, CheckIntegrityReportsABrokenBlockChainAsFailure)
{
    void* a = m_Heap.Allocate(64, 16);
    void* b = m_Heap.Allocate(64, 16);
    EXPECT_TRUE(m_Heap.CheckIntegrity());
    // b's TLSF size word: flip the bit that says whether the block before it is free.
    uint64_t* sizeWord = reinterpret_cast<uint64_t*>(static_cast<char*>(b) - 16) - 1;
    *sizeWord ^= 2;
    EXPECT_FALSE(m_Heap.CheckIntegrity());
    *sizeWord ^= 2;
    EXPECT_TRUE(m_Heap.CheckIntegrity());
    m_Heap.Deallocate(a);
    m_Heap.Deallocate(b);
}

TEST_F(DynamicHeapAllocatorTest, CheckIntegrityReportsAnOverwrittenSizeWordWithoutFollowingIt)
{
    void* a = m_Heap.Allocate(64, 16);
    void* b = m_Heap.Allocate(64, 16);
    // What an overrun of a would leave in b's TLSF size word.
    uint64_t* sizeWord = reinterpret_cast<uint64_t*>(static_cast<char*>(b) - 16) - 1;
    const uint64_t saved = *sizeWord;
    *sizeWord = 0x4141414141414141ull;
    EXPECT_FALSE(m_Heap.CheckIntegrity());
    *sizeWord = saved;
    EXPECT_TRUE(m_Heap.CheckIntegrity());
    m_Heap.Deallocate(a);
    m_Heap.Deallocate(b);
}

TEST_F(DynamicHeapAllocatorTest, WalkReportsRegionsAndBlocks)
{
    void* small = m_Heap.Allocate(100, 16);
    void* padded = m_Heap.Allocate(300, 64);
    void* large = m_Heap.Allocate(2 * kMiB, 16);
    const HeapWalk walk = WalkHeap(m_Heap);
    const std::vector<std::string> expected = {"TEST_HEAP: Virtual Memory Block 0", "TEST_HEAP: Memory Pool 0",
                                               "TEST_HEAP: Large Allocations Virtual Memory Block",
                                               "Single Large Allocation Memory Block"};
    EXPECT_EQ(walk.regions, expected);
    ASSERT_EQ(walk.requestedSizes, (std::vector<size_t>{100, 300, 2 * kMiB}));
    for (size_t i = 0; i < walk.data.size(); ++i)
    {
        const AllocationWalkData& d = walk.data[i];
        EXPECT_EQ(static_cast<size_t>(d.overheadSize),
                  d.memorySize - walk.requestedSizes[i] - static_cast<size_t>(d.paddingSize));
    }
    EXPECT_EQ(walk.data[0].paddingSize, 0);
    EXPECT_EQ(static_cast<size_t>(walk.data[1].paddingSize),
              AllocationHeader::CalculatePadding(walk.data[1].memoryPointer, 64));
    EXPECT_EQ(walk.data[2].paddingSize, 8);
    EXPECT_EQ(walk.finishes, 4);
    m_Heap.Deallocate(small);
    m_Heap.Deallocate(padded);
    m_Heap.Deallocate(large);
}

TEST(DynamicHeapAllocator, BlocksOfASecondMemoryBlockGoBackWhenItEmpties)
{
    // Four 64 MiB pools per 256 MiB block; two 30 MiB requests fill a pool.
    alloctest::TestVirtualAllocator virtualMemory;
    DynamicHeapAllocator heap(64 * kMiB, false, nullptr, &virtualMemory, "TEST_HEAP_BLOCKS", true);
    constexpr size_t kRequest = 30 * kMiB;
    std::vector<void*> first;
    for (int i = 0; i < 8; ++i)
        first.push_back(heap.Allocate(kRequest, 16));
    EXPECT_EQ(heap.GetLowLevelReservedMemory(), DynamicHeapAllocator::kMemoryBlockGranularity);
    std::vector<void*> second = {heap.Allocate(kRequest, 16), heap.Allocate(kRequest, 16)};
    EXPECT_EQ(heap.GetLowLevelReservedMemory(), 2 * DynamicHeapAllocator::kMemoryBlockGranularity);
    EXPECT_EQ(virtualMemory.Reservations(), 2);

    for (void* p : second)
        heap.Deallocate(p);
    EXPECT_EQ(heap.GetLowLevelReservedMemory(), DynamicHeapAllocator::kMemoryBlockGranularity);
    EXPECT_EQ(virtualMemory.Reservations(), 1);
    EXPECT_EQ(heap.GetReservedMemorySize(), 4 * 64 * kMiB);

    // The pools after the first go as they empty; the block goes with its first pool.
    for (size_t i = 2; i < first.size(); ++i)
        heap.Deallocate(first[i]);
    EXPECT_EQ(heap.GetReservedMemorySize(), 64 * kMiB);
    heap.Deallocate(first[1]);
    EXPECT_EQ(virtualMemory.Reservations(), 1);
    heap.Deallocate(first[0]);
    EXPECT_EQ(virtualMemory.Reservations(), 0);
    EXPECT_EQ(heap.GetReservedMemorySize(), 0u);
    EXPECT_EQ(virtualMemory.Committed(), 0);
}

TEST(DynamicHeapAllocator, SmallRequestsGoToTheBucketAllocatorFirst)
{
    alloctest::TestVirtualAllocator virtualMemory;
    BucketAllocator buckets("TEST_HEAP_BUCKETS", 16, 8, 1 * kMiB, 2, &virtualMemory);
    DynamicHeapAllocator heap(kPoolSize, true, &buckets, &virtualMemory, "TEST_HEAP_WITH_BUCKETS", false);

    void* small = heap.Allocate(100, 16);
    EXPECT_TRUE(buckets.Contains(small));
    EXPECT_TRUE(heap.Contains(small));
    EXPECT_TRUE(heap.ValidatePointer(small));
    EXPECT_EQ(heap.GetPtrSize(small), 112u);
    EXPECT_EQ(heap.GetRequestedPtrSize(small), 100u);
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0);
    // Too large or too strictly aligned for a bucket: the heap's own pools.
    void* aligned = heap.Allocate(100, 32);
    void* larger = heap.Allocate(129, 16);
    EXPECT_FALSE(buckets.Contains(aligned));
    EXPECT_FALSE(buckets.Contains(larger));
    EXPECT_EQ(heap.GetNumberOfAllocations(), 2);

    std::memset(small, 0x61, 100);
    // Within the bucket: stays; beyond it: moves into the heap with the contents.
    EXPECT_EQ(heap.Reallocate(small, 110, 16), small);
    auto* moved = static_cast<unsigned char*>(heap.Reallocate(small, 1000, 16));
    ASSERT_NE(moved, nullptr);
    EXPECT_FALSE(buckets.Contains(moved));
    EXPECT_EQ(moved[99], 0x61);
    EXPECT_EQ(buckets.GetNumberOfAllocations(), 0);

    heap.Deallocate(moved);
    heap.Deallocate(aligned);
    heap.Deallocate(larger);
    void* again = heap.Allocate(8, 16);
    EXPECT_EQ(buckets.GetNumberOfAllocations(), 1);
    heap.Deallocate(again);
    EXPECT_EQ(buckets.GetNumberOfAllocations(), 0);
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0);
}

TEST(DynamicHeapAllocator, PoolSizeThatIsNoPowerOfTwoIsReportedAndRaised)
{
    alloctest::LogCapture log;
    alloctest::TestVirtualAllocator virtualMemory;
    DynamicHeapAllocator heap(3 * kMiB, true, nullptr, &virtualMemory, "TEST_HEAP_ODD_POOL", true);
    EXPECT_EQ(log.Count("Pool size must be power of two"), 1);
    EXPECT_EQ(heap.GetPoolSize(), 4 * kMiB);
    std::vector<void*> blocks;
    for (int i = 0; i < 100; ++i)
        blocks.push_back(heap.Allocate(50000, 16));
    EXPECT_TRUE(heap.CheckIntegrity());
    for (void* p : blocks)
        heap.Deallocate(p);
    EXPECT_EQ(heap.GetReservedMemorySize(), 0u);
}

TEST(DynamicHeapAllocator, LowLevelAllocatorCanBeInstalledOnceLater)
{
    alloctest::LogCapture log;
    alloctest::TestVirtualAllocator virtualMemory;
    DynamicHeapAllocator heap(kPoolSize, true, nullptr, nullptr, "TEST_HEAP_LATE", true);
    EXPECT_EQ(heap.Allocate(100, 16), nullptr);
    heap.SetLowLevelAllocator(nullptr);
    EXPECT_EQ(log.Count("Assertion failed on expression: 'llAlloc && !m_LLAlloc'"), 1);
    heap.SetLowLevelAllocator(&virtualMemory);
    void* p = heap.Allocate(100, 16);
    ASSERT_NE(p, nullptr);
    heap.SetLowLevelAllocator(&virtualMemory);
    EXPECT_EQ(log.Count("Assertion failed on expression: 'llAlloc && !m_LLAlloc'"), 2);
    heap.Deallocate(p);
}

TEST(DynamicHeapAllocator, ExhaustedVirtualMemoryAnswersNull)
{
    alloctest::TestVirtualAllocator virtualMemory;
    DynamicHeapAllocator heap(kPoolSize, true, nullptr, &virtualMemory, "TEST_HEAP_EXHAUSTED", true);
    virtualMemory.SetFailReserve(true);
    EXPECT_EQ(heap.Allocate(100, 16), nullptr);
    EXPECT_EQ(heap.Allocate(4 * kMiB, 16), nullptr);
    virtualMemory.SetFailReserve(false);
    virtualMemory.SetCommitBudget(0);
    EXPECT_EQ(heap.Allocate(100, 16), nullptr);
    EXPECT_EQ(heap.Allocate(4 * kMiB, 16), nullptr);
    EXPECT_EQ(virtualMemory.Reservations(), 0);
    EXPECT_EQ(heap.GetReservedMemorySize(), 0u);
    EXPECT_EQ(heap.GetLowLevelReservedMemory(), 0u);
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0);
}

// A size whose pool request cannot be computed is a fatal error, before any memory is touched.
TEST(DynamicHeapAllocatorDeathTest, SizeOverflowIsAFatalError)
{
    alloctest::TestVirtualAllocator virtualMemory;
    DynamicHeapAllocator heap(kPoolSize, true, nullptr, &virtualMemory, "TEST_HEAP_OVERFLOW", false);
    for (size_t size : {SIZE_MAX, SIZE_MAX - 40})
        EXPECT_DEATH_LOGGED(heap.Allocate(size, 16), "Size overflow in allocator.");
    EXPECT_EQ(virtualMemory.Reservations(), 0);
}

TEST(DynamicHeapAllocator, DestructionReportsWhatIsStillHeld)
{
    alloctest::TestVirtualAllocator virtualMemory;
    {
        alloctest::LogCapture log;
        {
            DynamicHeapAllocator heap(kPoolSize, true, nullptr, &virtualMemory, "TEST_HEAP_LEAK", true);
            heap.Allocate(100, 16);
            heap.Allocate(2 * kMiB, 16);
        }
        EXPECT_EQ(log.Count("Assertion failed on expression: '(*iMB).m_LargeAllocs.empty()'"), 1);
        EXPECT_EQ(log.Count("Assertion failed on expression: 'm_TotalReservedBytes == 0'"), 1);
    }
    {
        alloctest::LogCapture log;
        {
            DynamicHeapAllocator heap(kPoolSize, true, nullptr, &virtualMemory, "TEST_HEAP_CLEAN", true);
            heap.Deallocate(heap.Allocate(100, 16));
            heap.Deallocate(heap.Allocate(2 * kMiB, 16));
        }
        EXPECT_TRUE(log.Messages().empty());
    }
}

TEST(DynamicHeapAllocator, SharedHeapStaysConsistentUnderConcurrentUse)
{
    alloctest::TestVirtualAllocator virtualMemory;
    DynamicHeapAllocator heap(kPoolSize, true, nullptr, &virtualMemory, "TEST_HEAP_SHARED", true);
    constexpr int kThreads = 8;
    std::atomic<int> corrupted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                std::mt19937 random(static_cast<unsigned>(t));
                std::vector<std::pair<unsigned char*, size_t>> live;
                for (int step = 0; step < 3000; ++step)
                {
                    if (!live.empty() && random() % 2 == 0)
                    {
                        const size_t i = random() % live.size();
                        auto [p, size] = live[i];
                        for (size_t k = 0; k < size; k += 61)
                            corrupted.fetch_add(p[k] != t + 1 ? 1 : 0, std::memory_order_relaxed);
                        heap.Deallocate(p);
                        live[i] = live.back();
                        live.pop_back();
                    }
                    else
                    {
                        const size_t size = 1 + random() % 20000;
                        auto* p = static_cast<unsigned char*>(heap.Allocate(size, 16));
                        if (p == nullptr)
                            continue;
                        std::memset(p, t + 1, size);
                        live.emplace_back(p, size);
                    }
                }
                for (auto& [p, size] : live)
                    heap.Deallocate(p);
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(corrupted.load(), 0);
    EXPECT_TRUE(heap.CheckIntegrity());
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), 0u);
}
