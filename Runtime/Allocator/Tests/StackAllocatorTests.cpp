#include "Runtime/Allocator/StackAllocator.h"

#include "Runtime/Allocator/LowLevelDefaultAllocator.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"
#include "Runtime/Allocator/Tests/VirtualMemoryTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr size_t kBufferSize = 64 * 1024;

// A stack over a fixed, 16-aligned buffer.
class StackAllocatorTest : public testing::Test
{
protected:
    StackAllocatorTest() : m_Stack(m_Buffer, kBufferSize, "m_Allocator") {}
    ~StackAllocatorTest() override { m_Stack.ReleaseAll(); }

    size_t Used() const { return m_Stack.GetAllocatedMemorySize() + m_Stack.GetBookKeepingMemorySize(); }

    alignas(64) char m_Buffer[kBufferSize];
    StackAllocator m_Stack;
};

TEST_F(StackAllocatorTest, FreesBelowTheTopAreReclaimedWhenTheTopComesDown)
{
    void* p[4];
    for (void*& q : p)
        q = m_Stack.Allocate(16, 16);
    EXPECT_EQ(m_Stack.GetUsedStackSize(), 128u);
    EXPECT_EQ(Used(), 128u);

    struct Step
    {
        int index;
        size_t usedStack;
        size_t used;
    };
    const Step steps[] = {{1, 128, 96}, {2, 128, 64}, {3, 32, 32}, {0, 0, 0}};
    for (const Step& step : steps)
    {
        m_Stack.Deallocate(p[step.index]);
        EXPECT_EQ(m_Stack.GetUsedStackSize(), step.usedStack) << "after freeing " << step.index;
        EXPECT_EQ(Used(), step.used) << "after freeing " << step.index;
    }
    EXPECT_TRUE(m_Stack.IsEmpty());
    EXPECT_EQ(m_Stack.GetNumberOfAllocations(), 0);
    EXPECT_EQ(m_Stack.GetPeakAllocatedMemorySize(), 64u);
}

TEST_F(StackAllocatorTest, TryDeallocateAnswersForNullAndForeignPointers)
{
    alloctest::LogCapture log;
    EXPECT_TRUE(m_Stack.TryDeallocate(nullptr));
    void* pastEnd = m_Buffer + kBufferSize + 8;
    EXPECT_FALSE(m_Stack.TryDeallocate(pastEnd));
    m_Stack.Deallocate(pastEnd);
    EXPECT_EQ(log.Count("Calling Deallocate on pointer, that can not be deallocated by allocator m_Allocator"), 1);
}

// A second free, or a stale pointer above the top, would subtract its size again and mark
// memory of later allocations freed: both are reported and ignored.
TEST_F(StackAllocatorTest, SecondFreeAndPointerAboveTheTopAreReportedAndIgnored)
{
    alloctest::LogCapture log;
    void* a = m_Stack.Allocate(32, 16);
    void* b = m_Stack.Allocate(32, 16);
    void* c = m_Stack.Allocate(32, 16);
    m_Stack.Deallocate(b);
    const size_t used = Used();
    const int32_t count = m_Stack.GetNumberOfAllocations();

    EXPECT_TRUE(m_Stack.TryDeallocate(b));
    EXPECT_EQ(log.Count("already freed"), 1);
    EXPECT_EQ(Used(), used);
    EXPECT_EQ(m_Stack.GetNumberOfAllocations(), count);

    m_Stack.Deallocate(c); // pops c and b
    EXPECT_TRUE(m_Stack.TryDeallocate(c));
    EXPECT_TRUE(m_Stack.TryDeallocate(static_cast<char*>(a) + 4096));
    EXPECT_EQ(log.Count("above the top"), 2);
    EXPECT_EQ(m_Stack.GetNumberOfAllocations(), 1);
    EXPECT_EQ(m_Stack.GetAllocatedMemorySize(), 32u);
    EXPECT_EQ(m_Stack.Reallocate(c, 64, 16), nullptr);

    m_Stack.Deallocate(a);
    EXPECT_TRUE(m_Stack.IsEmpty());
    m_Stack.Deallocate(a);
    EXPECT_EQ(log.Count("above the top"), 4);
    EXPECT_EQ(m_Stack.GetNumberOfAllocations(), 0);
}

TEST_F(StackAllocatorTest, SecondFreeOfAPoppedTopIsSeenUnderALaterAllocationsPadding)
{
    alloctest::LogCapture log;
    void* base = m_Stack.Allocate(32, 16);
    // Find a spot where the next 16-aligned block does not start on a 256 boundary, so a
    // 256-aligned allocation after it leaves its header in the padding below the new top.
    void* a = m_Stack.Allocate(16, 16);
    m_Stack.Deallocate(a);
    void* b = m_Stack.Allocate(16, 256);
    ASSERT_GT(static_cast<char*>(b), static_cast<char*>(a));
    const size_t used = Used();
    const int32_t count = m_Stack.GetNumberOfAllocations();

    EXPECT_TRUE(m_Stack.TryDeallocate(a));
    EXPECT_EQ(log.Count("already freed"), 1);
    EXPECT_EQ(Used(), used);
    EXPECT_EQ(m_Stack.GetNumberOfAllocations(), count);

    m_Stack.Deallocate(b);
    m_Stack.Deallocate(base);
    EXPECT_TRUE(m_Stack.IsEmpty());
}

TEST_F(StackAllocatorTest, LargeAlignmentsAreHonoured)
{
    void* p = m_Stack.Allocate(40, 128);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);

    void* q = m_Stack.Allocate(24, 16);
    std::memset(q, 0x5A, 24);
    const bool q16Only = reinterpret_cast<uintptr_t>(q) % 128 != 0;
    void* moved = m_Stack.Reallocate(q, 24, 128);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(moved) % 128, 0u);
    if (q16Only)
    {
        EXPECT_NE(moved, q);
    }
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(static_cast<unsigned char*>(moved)[i], 0x5A);
}

TEST_F(StackAllocatorTest, ReallocateOfTheTopGrowsInPlaceUntilTheMaximum)
{
    void* p = m_Stack.Allocate(100, 16);
    std::memset(p, 0x11, 100);
    EXPECT_EQ(m_Stack.Reallocate(p, 1000, 16), p);
    EXPECT_EQ(m_Stack.GetPtrSize(p), 1000u);
    EXPECT_EQ(m_Stack.GetAllocatedMemorySize(), 1000u);
    EXPECT_EQ(m_Stack.Reallocate(p, 50, 16), p);

    EXPECT_EQ(m_Stack.Reallocate(p, kBufferSize, 16), nullptr);
    EXPECT_EQ(m_Stack.GetPtrSize(p), 50u);
    EXPECT_EQ(static_cast<unsigned char*>(p)[49], 0x11);
    m_Stack.Deallocate(p);
}

struct WalkRecord
{
    std::vector<std::string> regions;
    std::vector<size_t> sizes;
    std::vector<AllocationWalkData> data;
    int finishes = 0;
};
WalkRecord* gWalk = nullptr;

TEST_F(StackAllocatorTest, WalkReportsBothRegionsAndTheLiveAllocationsFromTheTop)
{
    void* a = m_Stack.Allocate(10, 16);
    void* b = m_Stack.Allocate(20, 16);
    void* c = m_Stack.Allocate(30, 16);
    m_Stack.Deallocate(b);

    WalkRecord walk;
    gWalk = &walk;
    m_Stack.WalkAllocations(
        [](const void*, size_t size, void* const*, size_t, const AllocationWalkData* data)
        {
            gWalk->sizes.push_back(size);
            gWalk->data.push_back(*data);
        },
        [](const MemoryRegionData* region) { gWalk->regions.emplace_back(region->name); }, [] { ++gWalk->finishes; });
    gWalk = nullptr;

    EXPECT_EQ(walk.regions, (std::vector<std::string>{"Stack Allocator: m_Allocator: Virtual Memory Block",
                                                      "Stack Allocator: m_Allocator: Memory Block"}));
    EXPECT_EQ(walk.sizes, (std::vector<size_t>{30, 10}));
    ASSERT_EQ(walk.data.size(), 2u);
    EXPECT_EQ(walk.data[0].memoryPointer, static_cast<char*>(c) - 16);
    EXPECT_EQ(walk.data[0].memorySize, 46u);
    EXPECT_EQ(walk.data[0].overheadSize, 16);
    EXPECT_EQ(walk.data[0].ownerSlot, nullptr);
    EXPECT_EQ(walk.finishes, 2);
    m_Stack.Deallocate(c);
    m_Stack.Deallocate(a);
}

TEST_F(StackAllocatorTest, FrameMaintenanceReportsUnfreedAllocations)
{
    alloctest::LogCapture log;
    void* p = m_Stack.Allocate(16, 16);
    m_Stack.FrameMaintenance(false);
    EXPECT_EQ(log.Count("Internal: Stack allocator m_Allocator has unfreed allocations, size 16"), 1);
    EXPECT_EQ(log.Count("DEBUG_STACK_LEAK"), 1);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "Allocation of 16 bytes at %p", p);
    EXPECT_EQ(log.Count(expected), 1);

    m_Stack.SetLeakWarningEnabled(false);
    m_Stack.FrameMaintenance(false);
    EXPECT_EQ(log.Count("unfreed allocations"), 1);
    m_Stack.Deallocate(p);
}

// The inline paths (used by the temporary allocator) and the general members keep the same
// statistics, though the inline ones leave the counter alone when the stack empties. A seeded
// run of allocations and frees, mostly of the top, some below it, some whole-stack releases,
// goes through both on two stacks; after every step both agree with a plain list of live blocks.
TEST(StackAllocatorStatistics, InlineAndGeneralPathsAgreeWithTheLiveBlocks)
{
    constexpr size_t kSize = 16 * 1024;
    alignas(128) static char s_Inline[kSize];
    alignas(128) static char s_General[kSize];
    StackAllocator inlined(s_Inline, kSize, "INLINE");
    StackAllocator general(s_General, kSize, "GENERAL");

    struct Live
    {
        char* inlined;
        char* general;
        size_t size;
    };
    std::vector<Live> live;
    size_t peak = 0;
    std::mt19937 random(7);
    const int alignments[] = {1, 8, 16, 16, 16, 32, 64};
    for (int step = 0; step < 4000; ++step)
    {
        const unsigned roll = random() % 100;
        if (roll < 55)
        {
            const size_t size = random() % 400;
            const int align = alignments[random() % std::size(alignments)];
            char* a = static_cast<char*>(inlined.AllocateInline(size, align));
            char* b = static_cast<char*>(general.Allocate(size, align));
            ASSERT_EQ(a == nullptr, b == nullptr) << "step " << step;
            if (a == nullptr)
                continue;
            ASSERT_EQ(a - s_Inline, b - s_General) << "step " << step;
            live.push_back({a, b, size});
        }
        else if (roll < 98 && !live.empty())
        {
            // The top three times in four, otherwise any live block.
            const size_t index = random() % 4 != 0 ? live.size() - 1 : random() % live.size();
            ASSERT_TRUE(inlined.TryDeallocateInline(live[index].inlined)) << "step " << step;
            general.Deallocate(live[index].general);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
        }
        else if (roll >= 98)
        {
            inlined.ReleaseAll();
            general.ReleaseAll();
            live.clear();
        }

        size_t allocated = 0;
        for (const Live& block : live)
            allocated += block.size;
        peak = std::max(peak, allocated);
        for (const StackAllocator* stack : {&inlined, &general})
        {
            ASSERT_EQ(stack->GetAllocatedMemorySize(), allocated) << stack->GetName() << " step " << step;
            ASSERT_EQ(stack->GetNumberOfAllocations(), static_cast<int32_t>(live.size())) << stack->GetName();
            ASSERT_EQ(stack->GetPeakAllocatedMemorySize(), peak) << stack->GetName() << " step " << step;
            ASSERT_EQ(stack->IsEmpty(), live.empty()) << stack->GetName();
        }
        ASSERT_EQ(inlined.GetUsedStackSize(), general.GetUsedStackSize()) << "step " << step;
        ASSERT_EQ(inlined.GetBookKeepingMemorySize(), general.GetBookKeepingMemorySize()) << "step " << step;
    }
    inlined.ReleaseAll();
    general.ReleaseAll();
}

TEST_F(StackAllocatorTest, ReleaseAllForgetsEveryLiveAllocation)
{
    void* a = m_Stack.Allocate(40, 16);
    void* b = m_Stack.Allocate(24, 64);
    m_Stack.Allocate(8, 16);
    m_Stack.Deallocate(b);
    ASSERT_NE(a, nullptr);
    m_Stack.ReleaseAll();
    EXPECT_TRUE(m_Stack.IsEmpty());
    EXPECT_EQ(m_Stack.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(m_Stack.GetBookKeepingMemorySize(), 0u);
    EXPECT_EQ(m_Stack.GetNumberOfAllocations(), 0);
    EXPECT_EQ(m_Stack.GetUsedStackSize(), 0u);
    EXPECT_EQ(m_Stack.GetPeakAllocatedMemorySize(), 72u);
}

// Reallocate takes null as an allocation with the rounded alignment and refuses pointers
// outside the committed block.
TEST_F(StackAllocatorTest, ReallocateOfNullAllocatesAndOfAForeignPointerFails)
{
    void* p = m_Stack.Reallocate(nullptr, 24, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(m_Stack.GetPtrSize(p), 24u);
    EXPECT_EQ(m_Stack.GetRequestedPtrSize(p), 24u);
    EXPECT_EQ(m_Stack.GetOwnerSlot(p), nullptr);
    int local = 0;
    EXPECT_EQ(m_Stack.Reallocate(&local, 24, 16), nullptr);
    EXPECT_EQ(m_Stack.GetNumberOfAllocations(), 1);
    m_Stack.Deallocate(p);
}

// Shrinking an allocation in place changes only its size in the statistics: the gap above it
// that the shrink opens is not counted as bookkeeping of the allocation above, whose overhead
// stays what it was when it was made.
TEST_F(StackAllocatorTest, ShrinkingBelowTheTopKeepsTheOverheadOfTheAllocationAbove)
{
    char* a = static_cast<char*>(m_Stack.Allocate(100, 16));
    char* b = static_cast<char*>(m_Stack.Allocate(16, 16));
    const size_t overheadOfB = static_cast<size_t>(b - (a + 100));
    EXPECT_EQ(m_Stack.GetBookKeepingMemorySize(), 16 + overheadOfB);

    EXPECT_EQ(m_Stack.Reallocate(a, 40, 16), a);
    EXPECT_EQ(m_Stack.GetAllocatedMemorySize(), 56u);
    EXPECT_EQ(m_Stack.GetBookKeepingMemorySize(), 16 + overheadOfB);

    m_Stack.Deallocate(b);
    EXPECT_EQ(m_Stack.GetAllocatedMemorySize(), 40u);
    EXPECT_EQ(m_Stack.GetBookKeepingMemorySize(), 16u);
    m_Stack.Deallocate(a);
    EXPECT_EQ(m_Stack.GetBookKeepingMemorySize(), 0u);
}

TEST(StackAllocatorChecks, ReplacingABlockUnderLiveAllocationsAndDestroyingAFullStackAreReported)
{
    alignas(16) static char s_First[1024];
    alignas(16) static char s_Second[2048];
    alloctest::LogCapture log;
    {
        StackAllocator stack(s_First, sizeof(s_First), "CHECKED");
        EXPECT_NE(stack.Allocate(16, 16), nullptr);
        stack.ReplaceBlock(s_Second, sizeof(s_Second), sizeof(s_Second));
        EXPECT_EQ(log.Count("Assertion failed on expression: 'GetAllocatedMemorySize() == 0'"), 1);
        EXPECT_EQ(log.Count("m_LastAlloc == NULL"), 0);
    }
    EXPECT_EQ(log.Count("Assertion failed on expression: 'm_LastAlloc == NULL'"), 1);

    StackAllocator stack(s_First, sizeof(s_First), "CHECKED");
    stack.ReplaceBlock(s_Second, 1024, sizeof(s_Second));
    EXPECT_EQ(stack.GetBlockStart(), s_Second);
    EXPECT_EQ(stack.GetSize(), 1024u);
    EXPECT_EQ(stack.GetMaxSize(), sizeof(s_Second));
    EXPECT_EQ(stack.GetBlockSize(), 1024u);
    EXPECT_EQ(stack.GetRequestedBlockSize(), 1024u);
    EXPECT_EQ(stack.GetReservedMemorySize(), 1024u);
    EXPECT_EQ(log.Count("GetAllocatedMemorySize() == 0"), 1);
}

// A stack over a reserved range commits pages as allocations need them.
class ReservedStackTest : public testing::Test
{
protected:
    ReservedStackTest()
        : m_Owner("STACK_RANGE_OWNER", 64), m_Source(&m_Virtual, m_Owner.GetAllocatorIdentifier()),
          m_Page(m_Virtual.GetPageSize()), m_Range(static_cast<char*>(m_Source.ReserveMemoryBlock(4 * m_Page)))
    {
        m_Source.CommitMemory(m_Range, m_Page);
    }
    ~ReservedStackTest() override { m_Source.DecommitMemory(m_Range, 4 * m_Page); }

    alloctest::TestVirtualAllocator m_Virtual;
    alloctest::ArenaAllocator m_Owner;
    LowLevelDefaultAllocator m_Source;
    size_t m_Page;
    char* m_Range;
};

TEST_F(ReservedStackTest, CommitsOnDemandUpToTheMaximum)
{
    StackAllocator stack(m_Range, m_Page, 4 * m_Page, "RESERVED", &m_Virtual);
    EXPECT_EQ(stack.GetSize(), m_Page);
    EXPECT_EQ(stack.GetReservedMemorySize(), m_Page);

    void* a = stack.Allocate(m_Page, 16);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(stack.GetSize(), 2 * m_Page);
    std::memset(a, 1, m_Page);

    EXPECT_EQ(stack.Allocate(4 * m_Page, 16), nullptr);
    EXPECT_EQ(stack.GetSize(), 2 * m_Page);

    m_Virtual.SetCommitBudget(0);
    EXPECT_EQ(stack.Allocate(m_Page, 16), nullptr);
    EXPECT_EQ(stack.GetSize(), 2 * m_Page);
    m_Virtual.SetCommitBudget(100);

    void* b = stack.Allocate(3 * m_Page - 64, 16);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(stack.GetSize(), 4 * m_Page);
    std::memset(b, 2, 3 * m_Page - 64);
    EXPECT_LE(stack.GetSize(), stack.GetMaxSize());
    stack.Deallocate(b);
    stack.Deallocate(a);
}

TEST_F(ReservedStackTest, ReallocateOfTheTopCommitsWhatItGrowsInto)
{
    StackAllocator stack(m_Range, m_Page, 4 * m_Page, "RESERVED", &m_Virtual);
    EXPECT_FALSE(stack.GetLeakWarningEnabled());
    void* p = stack.Allocate(64, 16);
    std::memset(p, 7, 64);
    EXPECT_EQ(stack.Reallocate(p, 2 * m_Page, 16), p);
    EXPECT_GE(stack.GetSize(), 2 * m_Page + 16);
    EXPECT_LE(stack.GetSize(), stack.GetMaxSize());
    std::memset(p, 8, 2 * m_Page);
    EXPECT_EQ(stack.Reallocate(p, 4 * m_Page, 16), nullptr);
    EXPECT_EQ(stack.GetPtrSize(p), 2 * m_Page);
    stack.Deallocate(p);
}

TEST_F(ReservedStackTest, ReportsAMaximumThatIsNotWholePages)
{
    alloctest::LogCapture log;
    StackAllocator stack(m_Range, m_Page, 4 * m_Page - 16, "RESERVED", &m_Virtual);
    EXPECT_EQ(log.Count("CommitableBlockSize passed to StackAllocator constructor must be multiple of pagesizes"), 1);
}
} // namespace
