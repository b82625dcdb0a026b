#include "Runtime/Allocator/DebugAllocator.h"

#include "PlatformDependent/System/MemoryMappingLimit.h"
#include "PlatformDependent/System/VirtualMemory.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Access of the page holding address as the system's map of the process shows it ("rw-p"),
// or "" when no mapping holds it.
std::string PageAccess(const void* address)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(address);
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return "?";
    char line[512];
    std::string access;
    while (std::fgets(line, sizeof(line), maps) != nullptr)
    {
        unsigned long long start = 0;
        unsigned long long end = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%llx-%llx %7s", &start, &end, perms) == 3 && value >= start && value < end)
        {
            access = perms;
            break;
        }
    }
    std::fclose(maps);
    return access;
}

size_t ProcessMappingCount()
{
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    size_t count = 0;
    for (int c; maps != nullptr && (c = std::fgetc(maps)) != EOF;)
        count += c == '\n' ? 1 : 0;
    if (maps != nullptr)
        std::fclose(maps);
    return count;
}

class DebugAllocatorTest : public testing::Test
{
protected:
    DebugAllocatorTest() : m_Allocator("ALLOC_DEBUG"), m_Page(m_Allocator.GetPageSize()) {}

    char* PageAfter(const void* p, size_t size)
    {
        const uintptr_t end = reinterpret_cast<uintptr_t>(p) + size;
        return reinterpret_cast<char*>((end + m_Page - 1) & ~(m_Page - 1));
    }

    alloctest::LogCapture m_Log;
    DebugAllocator m_Allocator;
    size_t m_Page;
};

TEST_F(DebugAllocatorTest, EachModePlacesTheBlockAgainstItsGuardPage)
{
    struct Case
    {
        int32_t mode;
        const char* guardAccess;
    };
    for (const Case& c : {Case{2, "---p"}, Case{1, "r--p"}, Case{0, "rw-p"}})
    {
        m_Allocator.SetMode(c.mode);
        char* p = static_cast<char*>(m_Allocator.Allocate(100, 16));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        char* guard = PageAfter(p, 100);
        EXPECT_LE(static_cast<size_t>(guard - (p + 100)), 15u) << "mode " << c.mode;
        std::memset(p, 0xCD, 100);
        EXPECT_EQ(PageAccess(p), "rw-p") << "mode " << c.mode;
        EXPECT_EQ(PageAccess(guard), c.guardAccess) << "mode " << c.mode;
        EXPECT_EQ(m_Allocator.GetPlacement(p), uint32_t(DebugAllocator::kPlacementArena));
        EXPECT_EQ(m_Allocator.GetPtrSize(p), 100u);
        EXPECT_EQ(m_Allocator.GetOwnerSlot(p), reinterpret_cast<AllocationRootWithSalt*>(p - 8));

        m_Allocator.Deallocate(p);
        // The block's pages are gone: any later access faults.
        EXPECT_EQ(PageAccess(p), "---p") << "mode " << c.mode;
    }
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 0);
    EXPECT_EQ(m_Allocator.GetReservedMemorySize(), 0u);
}

TEST_F(DebugAllocatorTest, WritingPastTheEndFaults)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    char* p = static_cast<char*>(m_Allocator.Allocate(4096 - 24, 16));
    ASSERT_NE(p, nullptr);
    EXPECT_DEATH({ p[PageAfter(p, 4096 - 24) - p] = 1; }, "");
    m_Allocator.Deallocate(p);
}

TEST_F(DebugAllocatorTest, StatisticsCountTheRequestAndTheRestOfTheReservation)
{
    void* p = m_Allocator.Allocate(1000, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    const size_t reservation = (1000 + 64 + 23 + 2 * m_Page) & ~(m_Page - 1);
    EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), 1000u);
    EXPECT_EQ(m_Allocator.GetBookKeepingMemorySize(), reservation - 1000);
    EXPECT_EQ(m_Allocator.GetReservedMemorySize(), reservation);

    void* moved = m_Allocator.Reallocate(p, 3000, 16);
    ASSERT_NE(moved, nullptr);
    EXPECT_FALSE(m_Allocator.Contains(p));
    EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), 3000u);
    m_Allocator.Deallocate(moved);
    EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(m_Allocator.GetPeakAllocatedMemorySize(), 4000u);
}

// Contains must answer without reading below a pointer that is not its own: the page below
// may not be readable.
TEST_F(DebugAllocatorTest, ContainsNeverReadsBelowAForeignPointer)
{
    char* base = static_cast<char*>(VirtualMemoryReserve(2 * m_Page));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(VirtualMemoryCommit(base + m_Page, m_Page));
    char* foreign = base + m_Page; // the page below it is inaccessible
    EXPECT_FALSE(m_Allocator.Contains(foreign));
    EXPECT_FALSE(m_Allocator.Contains(nullptr));

    // A foreign block that happens to carry the magic 12 bytes below is not ours either.
    const uint32_t magic = DebugAllocator::kMagic;
    std::memcpy(foreign + 64 - 12, &magic, sizeof(magic));
    EXPECT_FALSE(m_Allocator.Contains(foreign + 64));
    m_Allocator.Deallocate(foreign + 64);
    EXPECT_EQ(m_Log.Count("Invalid memory pointer was detected!"), 1);
    VirtualMemoryRelease(base);
}

TEST_F(DebugAllocatorTest, ForeignAndFreedPointersAreReportedAndLeaveTheStatisticsAlone)
{
    void* p = m_Allocator.Allocate(48, 16);
    void* q = m_Allocator.Allocate(48, 16);
    m_Allocator.Deallocate(q);
    const size_t allocated = m_Allocator.GetAllocatedMemorySize();
    m_Allocator.Deallocate(q);
    EXPECT_FALSE(m_Allocator.ValidatePointer(q));
    EXPECT_TRUE(m_Allocator.ValidatePointer(p));
    EXPECT_EQ(m_Log.Count("Invalid memory pointer was detected!"), 2);
    EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), allocated);
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 1);
    EXPECT_FALSE(m_Allocator.TryDeallocate(q));
    EXPECT_TRUE(m_Allocator.TryDeallocate(p));
}

// The header keeps the distance from the reservation start in 16 bits.
TEST_F(DebugAllocatorTest, AlignmentsTheHeaderCannotDescribeAreRefused)
{
    void* fits = m_Allocator.Allocate(10, 32768);
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fits) % 32768, 0u);
    EXPECT_EQ(m_Allocator.Allocate(10, 65536), nullptr);
    EXPECT_EQ(m_Log.Count("does not fit the block header"), 1);
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 1);
    m_Allocator.Deallocate(fits);
}

// With a small limit the share of guarded blocks is reached quickly: the rest come from the
// heap, and guard pages come back once guarded blocks are freed.
TEST_F(DebugAllocatorTest, PastItsShareOfMappingsTheAllocatorServesWithoutGuardPages)
{
    DebugAllocator limited("ALLOC_DEBUG_LIMITED", 1000);
    const size_t budget = limited.GetGuardedMappingBudget();
    ASSERT_EQ(budget, 500u);
    std::vector<char*> blocks;
    for (int i = 0; i < 600; ++i)
    {
        char* p = static_cast<char*>(limited.Allocate(200, 16));
        ASSERT_NE(p, nullptr);
        std::memset(p, i & 0xFF, 200);
        blocks.push_back(p);
    }
    EXPECT_EQ(limited.GetGuardedMappingCount(), budget);
    EXPECT_EQ(limited.GetPlacement(blocks[249]), uint32_t(DebugAllocator::kPlacementArena));
    EXPECT_EQ(limited.GetPlacement(blocks[250]), uint32_t(DebugAllocator::kPlacementHeap));
    EXPECT_TRUE(limited.Contains(blocks[599]));
    EXPECT_EQ(limited.GetPtrSize(blocks[599]), 200u);
    EXPECT_EQ(m_Log.Count("new blocks get no guard page until guarded blocks are freed"), 1);

    limited.Deallocate(blocks[0]);
    char* guarded = static_cast<char*>(limited.Allocate(200, 16));
    EXPECT_EQ(limited.GetPlacement(guarded), uint32_t(DebugAllocator::kPlacementArena));
    limited.Deallocate(guarded);
    for (size_t i = 1; i < blocks.size(); ++i)
    {
        ASSERT_EQ(static_cast<unsigned char>(blocks[i][199]), i & 0xFF);
        limited.Deallocate(blocks[i]);
    }
    EXPECT_EQ(limited.GetGuardedMappingCount(), 0u);
    EXPECT_EQ(limited.GetNumberOfAllocations(), 0);
    EXPECT_EQ(m_Log.Count("Invalid memory pointer"), 0);
}

// Past the point where one mapping pair per block would exhaust the system's limit (about
// 32,000 blocks with the default limit), allocation goes on and the process can still map.
TEST_F(DebugAllocatorTest, KeepsWorkingPastTheSystemsMappingLimit)
{
    const size_t limit = GetMemoryMappingLimit();
    if (limit > 200000)
        GTEST_SKIP() << "the system allows " << limit << " mappings; the test is sized for the default";
    const size_t blockCount = limit * 6 / 10;
    std::vector<void*> blocks;
    blocks.reserve(blockCount);
    size_t onHeap = 0;
    for (size_t i = 0; i < blockCount; ++i)
    {
        void* p = m_Allocator.Allocate(64, 16);
        ASSERT_NE(p, nullptr) << "block " << i;
        static_cast<char*>(p)[0] = 1;
        onHeap += m_Allocator.GetPlacement(p) == DebugAllocator::kPlacementHeap ? 1 : 0;
        blocks.push_back(p);
    }
    EXPECT_GT(onHeap, 0u);
    EXPECT_LE(m_Allocator.GetGuardedMappingCount(), m_Allocator.GetGuardedMappingBudget());
    EXPECT_LT(ProcessMappingCount(), limit);
    void* reservation = VirtualMemoryReserveAndCommit(16 * m_Page);
    EXPECT_NE(reservation, nullptr);
    VirtualMemoryRelease(reservation);
    std::thread([] {}).join();

    for (void* p : blocks)
        m_Allocator.Deallocate(p);
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 0);
    EXPECT_EQ(m_Allocator.GetGuardedMappingCount(), 0u);
}

TEST_F(DebugAllocatorTest, ThreadsAllocateAndFreeConcurrently)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [this, t]
            {
                std::vector<char*> live;
                for (int i = 0; i < 500; ++i)
                {
                    char* p = static_cast<char*>(m_Allocator.Allocate(16 + static_cast<size_t>(i), 16));
                    p[0] = static_cast<char>(t);
                    live.push_back(p);
                    if (i % 3 == 0)
                    {
                        m_Allocator.Deallocate(live.front());
                        live.erase(live.begin());
                    }
                }
                for (char* p : live)
                    m_Allocator.Deallocate(p);
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(m_Allocator.GetNumberOfAllocations(), 0);
    EXPECT_EQ(m_Log.Count("Invalid memory pointer"), 0);
}
} // namespace
