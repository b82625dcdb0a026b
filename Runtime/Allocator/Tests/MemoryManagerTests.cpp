#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"
#include "Runtime/Profiler/MemoryProfiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using alloctest::ArenaAllocator;
using alloctest::LogCapture;

// Reaches the manager's set-up, which a program only runs through start-up.
struct MemoryManagerTestAccess
{
    static std::unique_ptr<MemoryManager> Create(BaseAllocator* fallback)
    {
        std::unique_ptr<MemoryManager> manager(new MemoryManager());
        manager->InstallFallbackAllocator(fallback);
        return manager;
    }
    static int AddAllocator(MemoryManager& m, BaseAllocator* a) { return m.AddAllocator(a); }
    static int AllocatorCount(MemoryManager& m) { return m.m_NumAllocators; }
    static void SetAllocatorForLabel(MemoryManager& m, int32_t id, BaseAllocator* a) { m.SetAllocatorForLabel(id, a); }
    static void SetFallbackLabels(MemoryManager& m, int32_t id, int32_t main, int32_t other)
    {
        m.SetFallbackLabels(id, main, other);
    }
    static void SetInitialized(MemoryManager& m)
    {
        m.m_StartUpDone = true;
        m.m_IsInitialized = true;
    }
};

namespace
{
using Access = MemoryManagerTestAccess;

// A manager of its own over arena allocators: regular labels on "default", kMemTest on
// "test", temporary labels on a small "temp" arena that falls back along
// TempAlloc -> TempJob1Frame -> TempOverflow, which is served by "overflow".
class MemoryManagerTest : public ::testing::Test
{
protected:
    MemoryManagerTest()
        : fallback("TEST_FALLBACK", 1 << 20), temp("TEST_TEMP", 4096), defaultHeap("TEST_DEFAULT", 1 << 20),
          testHeap("TEST_LABEL", 1 << 16), overflow("TEST_OVERFLOW", 1 << 20), manager(Access::Create(&fallback))
    {
    }

    void StartUp()
    {
        Access::AddAllocator(*manager, &temp);
        Access::AddAllocator(*manager, &defaultHeap);
        Access::AddAllocator(*manager, &testHeap);
        Access::AddAllocator(*manager, &overflow);
        for (int32_t id = 0; id < kMemLabelCount; ++id)
            Access::SetAllocatorForLabel(*manager, id, &defaultHeap);
        for (int32_t id = 1; id < kMemTempLabelCount; ++id)
        {
            Access::SetAllocatorForLabel(*manager, id, &temp);
            Access::SetFallbackLabels(*manager, id, kMemTempOverflowId, kMemTempOverflowId);
        }
        Access::SetFallbackLabels(*manager, kMemTempAllocId, kMemTempJob1FrameId, kMemTempJobAsyncId);
        Access::SetAllocatorForLabel(*manager, kMemTempOverflowId, &overflow);
        Access::SetAllocatorForLabel(*manager, kMemTestId, &testHeap);
        Access::SetInitialized(*manager);
    }

    ArenaAllocator fallback;
    ArenaAllocator temp;
    ArenaAllocator defaultHeap;
    ArenaAllocator testHeap;
    ArenaAllocator overflow;
    std::unique_ptr<MemoryManager> manager;
};

struct MemoryManagerStartedTest : MemoryManagerTest
{
    MemoryManagerStartedTest() { StartUp(); }
};

std::atomic<int> g_AllocationLogCount{0};
std::atomic<int> g_DeallocationLogCount{0};
void CountAllocationLog(const AllocationLogDetails&)
{
    ++g_AllocationLogCount;
}
void CountDeallocationLog(const AllocationLogDetails&)
{
    ++g_DeallocationLogCount;
}
} // namespace

TEST_F(MemoryManagerTest, BeforeStartUpEverythingGoesToTheFallbackAllocator)
{
    void* a = manager->Allocate(100, 16, kMemDefault);
    void* b = manager->Allocate(10, 16, kMemTempAlloc);
    EXPECT_TRUE(fallback.Contains(a));
    EXPECT_TRUE(fallback.Contains(b));
    EXPECT_EQ(100u, manager->GetAllocatedMemory(kMemDefault));
    StartUp();
    // Blocks made before start-up are freed under their label by the allocator holding them.
    manager->Deallocate(a, kMemDefault);
    manager->Deallocate(b, kMemTempAlloc);
    EXPECT_EQ(2, fallback.Frees());
    EXPECT_EQ(0u, fallback.Allocated());
}

TEST_F(MemoryManagerStartedTest, SizeAndAlignmentNormalisation)
{
    struct Case
    {
        size_t size;
        size_t alignment;
        size_t expectedAlignment;
    };
    const Case cases[] = {{0, 16, 16}, {1, 0, 16}, {1, 1, 16}, {8, 16, 16}, {8, 17, 32}, {8, 64, 64}, {8, 4096, 4096}};
    for (const Case& c : cases)
    {
        void* p = manager->Allocate(c.size, c.alignment, kMemDefault);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % c.expectedAlignment) << c.alignment;
        EXPECT_EQ(c.size == 0 ? 1u : c.size, defaultHeap.GetPtrSize(p));
        manager->Deallocate(p, kMemDefault);
    }
    EXPECT_EQ(0u, manager->GetAllocatedMemory(kMemDefault));
}

TEST_F(MemoryManagerStartedTest, OverflowingSizeIsAWarningWhenNullIsAllowed)
{
    LogCapture log;
    const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 65536, SIZE_MAX - 65536 - 16 + 1};
    for (size_t size : sizes)
    {
        EXPECT_EQ(nullptr, manager->Allocate(size, 16, kMemDefault, kAllocateOptionReturnNullIfOutOfMemory));
        EXPECT_EQ(nullptr, manager->Allocate(size, 16, kMemTempAlloc, kAllocateOptionReturnNullIfOutOfMemory));
    }
    EXPECT_EQ(6, log.Count("Overflow in memory allocator."));
    EXPECT_EQ(0, log.CountMode(kLogMessageFatal));
    // An alignment that cannot be represented is an overflow too, not a wrapped alignment.
    EXPECT_EQ(nullptr, manager->Allocate(8, SIZE_MAX, kMemDefault, kAllocateOptionReturnNullIfOutOfMemory));
    EXPECT_EQ(7, log.Count("Overflow in memory allocator."));
}

TEST_F(MemoryManagerStartedTest, OverflowingSizeIsFatalOtherwise)
{
    EXPECT_DEATH_LOGGED(manager->Allocate(SIZE_MAX - 100, 16, kMemDefault), "Overflow in memory allocator.");
}

TEST_F(MemoryManagerStartedTest, RegularLabelOutOfMemory)
{
    EXPECT_EQ(nullptr, manager->Allocate(2 << 20, 16, kMemDefault, kAllocateOptionReturnNullIfOutOfMemory));
    EXPECT_DEATH_LOGGED(manager->Allocate(2 << 20, 16, kMemDefault, 0, "Somewhere.cpp", 12),
                        "Could not allocate memory: System out of memory!.Trying to allocate: 2097152B with 16 "
                        "alignment. MemoryLabel: Default.Allocation happened at: Line:12 in Somewhere.cpp");
}

TEST_F(MemoryManagerStartedTest, TemporaryRequestTooLargeFollowsTheFallbackChain)
{
    void* small = manager->Allocate(64, 16, kMemTempAlloc);
    EXPECT_TRUE(temp.Contains(small));
    void* large = manager->Allocate(10000, 16, kMemTempAlloc);
    ASSERT_NE(nullptr, large);
    EXPECT_TRUE(overflow.Contains(large));
    // Temporary blocks are not counted; the fallback lands on a regular label, which is.
    EXPECT_EQ(0u, manager->GetAllocatedMemory(kMemTempAlloc));
    EXPECT_EQ(10000u, manager->GetAllocatedMemory(kMemTempOverflow));
    manager->Deallocate(large, kMemTempAlloc);
    manager->Deallocate(small, kMemTempAlloc);
    EXPECT_EQ(1, overflow.Frees());
    EXPECT_EQ(1, temp.Frees());
    EXPECT_EQ(0u, manager->GetAllocatedMemory(kMemTempOverflow));
}

TEST_F(MemoryManagerStartedTest, OtherThreadsUseTheirOwnFallbackColumn)
{
    EXPECT_EQ(kMemTempJob1FrameId, manager->GetFallbackLabel(kMemTempAlloc).identifier);
    int32_t otherThread = 0;
    std::thread([&] { otherThread = manager->GetFallbackLabel(kMemTempAlloc).identifier; }).join();
    EXPECT_EQ(kMemTempJobAsyncId, otherThread);
    EXPECT_EQ(MemoryManager::kNoLabel, manager->GetFallbackLabel(kMemDefault).identifier);
}

TEST_F(MemoryManagerStartedTest, ReallocatingAFallenBackTemporaryBlockMovesItThroughTheManager)
{
    void* large = manager->Allocate(10000, 16, kMemTempAlloc);
    ASSERT_TRUE(overflow.Contains(large));
    std::memset(large, 0x3C, 10000);
    // The temporary arena must not be asked to resize a block it does not hold (the arena
    // reports a foreign pointer as a test failure).
    void* moved = manager->Reallocate(large, 20000, 16, kMemTempAlloc);
    ASSERT_NE(nullptr, moved);
    EXPECT_TRUE(overflow.Contains(moved));
    EXPECT_EQ(0x3C, static_cast<unsigned char*>(moved)[9999]);
    manager->Deallocate(moved, kMemTempAlloc);
    EXPECT_EQ(0u, manager->GetAllocatedMemory(kMemTempOverflow));
}

TEST_F(MemoryManagerStartedTest, MislabelledFreeIsFoundByItsAllocatorWithoutTouchingStatistics)
{
    void* p = manager->Allocate(48, 16, kMemDefault);
    const size_t testBefore = manager->GetAllocatedMemory(kMemTest);
    manager->Deallocate(p, kMemTest);
    EXPECT_EQ(1, defaultHeap.Frees());
    EXPECT_EQ(0, testHeap.Frees());
    EXPECT_EQ(testBefore, manager->GetAllocatedMemory(kMemTest));
    EXPECT_EQ(48u, manager->GetAllocatedMemory(kMemDefault));
}

TEST_F(MemoryManagerStartedTest, LabelStatisticsFollowRequestedSizes)
{
    const size_t before = manager->GetAllocatedMemory(kMemTest);
    void* p = manager->Allocate(300, 16, kMemTest);
    EXPECT_EQ(before + 300, manager->GetAllocatedMemory(kMemTest));
    EXPECT_EQ(1u, manager->GetAllocationCount(kMemTest));
    EXPECT_EQ(300u, manager->GetRequestedPointerSize(p, kMemTest));
    manager->Deallocate(p, kMemTest);
    EXPECT_EQ(before, manager->GetAllocatedMemory(kMemTest));
    EXPECT_EQ(0u, manager->GetAllocationCount(kMemTest));
}

TEST_F(MemoryManagerStartedTest, ReallocateEdges)
{
    void* p = manager->Reallocate(nullptr, 32, 16, kMemDefault);
    ASSERT_TRUE(defaultHeap.Contains(p));
    std::memset(p, 0x11, 32);
    void* q = manager->Reallocate(p, 64, 16, kMemDefault);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(0x11, static_cast<unsigned char*>(q)[31]);
    EXPECT_EQ(64u, manager->GetAllocatedMemory(kMemDefault));
    // A failed reallocation with null allowed leaves the old block valid.
    EXPECT_EQ(nullptr, manager->Reallocate(q, 4 << 20, 16, kMemDefault, kAllocateOptionReturnNullIfOutOfMemory));
    EXPECT_EQ(0x11, static_cast<unsigned char*>(q)[0]);
    EXPECT_EQ(64u, manager->GetAllocatedMemory(kMemDefault));
    EXPECT_EQ(nullptr, manager->Reallocate(q, 0, 16, kMemDefault));
    EXPECT_EQ(0u, manager->GetAllocatedMemory(kMemDefault));
}

TEST_F(MemoryManagerStartedTest, ReallocateUnderAnotherLabelMovesTheBlock)
{
    void* p = manager->Allocate(40, 16, kMemDefault);
    std::memset(p, 0x77, 40);
    void* q = manager->Reallocate(p, 80, 16, kMemTest);
    ASSERT_TRUE(testHeap.Contains(q));
    EXPECT_EQ(0x77, static_cast<unsigned char*>(q)[39]);
    EXPECT_EQ(1, defaultHeap.Frees());
    manager->Deallocate(q, kMemTest);
}

TEST_F(MemoryManagerStartedTest, NullAndUnknownPointers)
{
    manager->Deallocate(nullptr, kMemDefault);
    manager->Deallocate(nullptr, kMemTempAlloc);
    EXPECT_EQ(nullptr, manager->GetAllocatorContainingPtr(nullptr));
    int onStack = 0;
    EXPECT_EQ(nullptr, manager->GetAllocatorContainingPtr(&onStack));
    EXPECT_EQ(0u, manager->GetRequestedPointerSize(&onStack, kMemDefault));
}

TEST_F(MemoryManagerStartedTest, LabelsBeyondTheCustomRangeReachNoAllocator)
{
    for (int32_t id : {672, 5000, INT32_MAX})
    {
        EXPECT_EQ(nullptr, manager->GetAllocator(MemLabelId(id)));
        EXPECT_EQ(nullptr, manager->Allocate(8, 16, MemLabelId(id), kAllocateOptionReturnNullIfOutOfMemory));
        EXPECT_EQ(MemoryManager::kNoLabel, manager->GetFallbackLabel(MemLabelId(id)).identifier);
    }
    // Negative identifiers count as temporary labels without an allocator: they fall back to
    // the "none" label's allocator, and are freed the same way.
    void* p = manager->Allocate(8, 16, MemLabelId(-3), kAllocateOptionReturnNullIfOutOfMemory);
    EXPECT_TRUE(defaultHeap.Contains(p));
    manager->Deallocate(p, MemLabelId(-3));
    EXPECT_EQ(1, defaultHeap.Frees());
}

TEST_F(MemoryManagerStartedTest, CorrespondingThreadLabel)
{
    EXPECT_EQ(kMemTest, manager->GetCorrespondingThreadLabel(kMemTest));
    EXPECT_EQ(MemLabelId(300), manager->GetCorrespondingThreadLabel(MemLabelId(300)));
}

TEST_F(MemoryManagerTest, AllocatorTableHoldsSixteenAndRefusesMore)
{
    std::vector<std::unique_ptr<ArenaAllocator>> extra;
    for (int i = 0; i < MemoryManager::kMaxAllocators; ++i)
    {
        extra.push_back(std::make_unique<ArenaAllocator>("TEST_EXTRA", 64));
        EXPECT_EQ(i, Access::AddAllocator(*manager, extra.back().get()));
    }
    ArenaAllocator seventeenth("TEST_SEVENTEENTH", 64);
    LogCapture log;
    EXPECT_EQ(-1, Access::AddAllocator(*manager, &seventeenth));
    EXPECT_EQ(MemoryManager::kMaxAllocators, Access::AllocatorCount(*manager));
    EXPECT_EQ(1, log.Count("TEST_SEVENTEENTH"));
    EXPECT_EQ(extra.back().get(), manager->GetAllocatorAt(MemoryManager::kMaxAllocators - 1));
}

TEST_F(MemoryManagerStartedTest, CustomAllocatorsGetLabelsFrom160)
{
    ArenaAllocator first("TEST_CUSTOM_A", 4096);
    ArenaAllocator second("TEST_CUSTOM_B", 4096);
    const MemLabelId a = manager->AddCustomAllocator(&first);
    const MemLabelId b = manager->AddCustomAllocator(&second);
    EXPECT_EQ(160, a.identifier);
    EXPECT_EQ(161, b.identifier);
    EXPECT_STREQ("Custom", MemoryManager::GetLabelName(a));
    EXPECT_EQ(&first, manager->GetAllocator(a));
    void* p = manager->Allocate(24, 16, b);
    EXPECT_TRUE(second.Contains(p));
    EXPECT_EQ(24u, manager->GetAllocatedMemory(b));
    EXPECT_EQ(&second, manager->GetAllocatorContainingPtr(p));
    manager->Deallocate(p, b);
    EXPECT_EQ(&first, manager->RemoveCustomAllocator(a));
    EXPECT_EQ(nullptr, manager->GetAllocator(a));
    EXPECT_EQ(nullptr, manager->RemoveCustomAllocator(a));
    EXPECT_EQ(160, manager->AddCustomAllocator(&first).identifier);
    manager->RemoveCustomAllocator(a);
    manager->RemoveCustomAllocator(b);
}

TEST_F(MemoryManagerStartedTest, CustomLabelsFallBackToOneLabel)
{
    ArenaAllocator tiny("TEST_TINY", 256);
    const MemLabelId label = manager->AddCustomAllocator(&tiny);
    {
        LogCapture log;
        manager->SetFallbackLabel(label, kMemTest, kMemDefault);
        EXPECT_EQ(1, log.Count("Custom allocators doesn't support thread specific fallback labels. Using toLabel"));
    }
    EXPECT_EQ(kMemTestId, manager->GetFallbackLabel(label).identifier);
    void* p = manager->Allocate(1000, 16, label);
    EXPECT_TRUE(testHeap.Contains(p));
    manager->Deallocate(p, label);
    EXPECT_EQ(1, testHeap.Frees());
    manager->RemoveCustomAllocator(label);
}

TEST_F(MemoryManagerStartedTest, CustomTableRefusesTheFiveHundredThirteenth)
{
    ArenaAllocator custom("TEST_MANY", 64);
    for (int i = 0; i < MemoryManager::kMaxCustomAllocators; ++i)
        ASSERT_EQ(kMemFirstCustomLabel + i, manager->AddCustomAllocator(&custom).identifier);
    LogCapture log;
    EXPECT_EQ(MemoryManager::kNoLabel, manager->AddCustomAllocator(&custom).identifier);
    EXPECT_EQ(1, log.Count("freeIndex != kMaxCustomAllocators"));
    EXPECT_EQ(4 + MemoryManager::kMaxCustomAllocators, manager->GetAllocatorCount());
    for (int i = 0; i < MemoryManager::kMaxCustomAllocators; ++i)
        manager->RemoveCustomAllocator(MemLabelId(kMemFirstCustomLabel + i));
}

TEST_F(MemoryManagerStartedTest, ThreadCleanupOnTheMainThreadReturnsToTheFallbackAllocator)
{
    void* before = manager->Allocate(16, 16, kMemDefault);
    manager->ThreadCleanup();
    EXPECT_FALSE(manager->IsInitialized());
    void* after = manager->Allocate(16, 16, kMemDefault);
    EXPECT_TRUE(fallback.Contains(after));
    manager->Deallocate(after, kMemDefault);
    EXPECT_EQ(1, fallback.Frees());
    // Allocators that left the table are found only through the ranges they reserved (the
    // heaps of the default set); a block of one that reserved none is left alone.
    manager->Deallocate(before, kMemDefault);
    EXPECT_EQ(0, defaultHeap.Frees());
}

TEST_F(MemoryManagerStartedTest, DisallowedAllocationIsReportedOnceAndServed)
{
    LogCapture log;
    MemoryManager::DisallowAllocationsOnThisThread();
    void* p = manager->Allocate(8, 16, kMemDefault);
    void* q = manager->Allocate(8, 16, kMemDefault);
    EXPECT_NE(nullptr, p);
    EXPECT_EQ(1, log.Count("CheckDisalowAllocation. Allocating memory when it is not allowed to allocate memory. "
                           "Label used for allocation: Default."));
    // Temporary labels are not checked.
    MemoryManager::DisallowAllocationsOnThisThread();
    void* t = manager->Allocate(8, 16, kMemTempAlloc);
    MemoryManager::AllowAllocationsOnThisThread();
    void* r = manager->Allocate(8, 16, kMemDefault);
    EXPECT_EQ(1, log.Count("CheckDisalowAllocation"));
    manager->Deallocate(p, kMemDefault);
    manager->Deallocate(q, kMemDefault);
    manager->Deallocate(r, kMemDefault);
    manager->Deallocate(t, kMemTempAlloc);
}

TEST_F(MemoryManagerStartedTest, LoggingHonoursTheThreshold)
{
    g_AllocationLogCount = 0;
    g_DeallocationLogCount = 0;
    AllocationLogCallbacks& allocations = manager->GetAllocationLogCallbacks();
    AllocationLogCallbacks& deallocations = manager->GetDeallocationLogCallbacks();
    // The console printers are registered at creation.
    EXPECT_EQ(1u, allocations.GetNumRegistered());
    EXPECT_EQ(1u, deallocations.GetNumRegistered());
    allocations.Register(&CountAllocationLog);
    deallocations.Register(&CountDeallocationLog);
    LogCapture log;
    manager->StartLoggingAllocations(1024, false);
    void* small = manager->Allocate(512, 16, kMemDefault);
    void* large = manager->Allocate(2048, 16, kMemDefault);
    void* temporary = manager->Allocate(2048, 16, kMemTempAlloc);
    EXPECT_EQ(1, g_AllocationLogCount.load());
    manager->Deallocate(small, kMemDefault);
    manager->Deallocate(large, kMemDefault);
    manager->Deallocate(temporary, kMemTempAlloc);
    EXPECT_EQ(1, g_DeallocationLogCount.load());
    manager->StartLoggingAllocations(1024, true);
    temporary = manager->Allocate(2048, 16, kMemTempAlloc);
    EXPECT_EQ(2, g_AllocationLogCount.load());
    manager->StopLoggingAllocations();
    manager->Deallocate(temporary, kMemTempAlloc);
    void* quiet = manager->Allocate(4096, 16, kMemDefault);
    manager->Deallocate(quiet, kMemDefault);
    EXPECT_EQ(2, g_AllocationLogCount.load());
    allocations.Unregister(&CountAllocationLog);
    deallocations.Unregister(&CountDeallocationLog);
    EXPECT_EQ(1u, allocations.GetNumRegistered());
}

namespace
{
// Keeps the console lines printed while alive (the logged-allocation printers write there).
class ConsoleCapture
{
public:
    ConsoleCapture() { SetLogEntryHandler(&Collect); }
    ~ConsoleCapture() { SetLogEntryHandler(nullptr); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    static int CountStartingWith(const char* prefix)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        int count = 0;
        for (const std::string& line : Lines())
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static bool Collect(LogType, const char* format, va_list args)
    {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, args);
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().emplace_back(text);
        return false;
    }

public:
    static void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().clear();
    }
};

// Fails every validation, as an allocator does on a corrupted header.
class RejectingArena : public ArenaAllocator
{
public:
    using ArenaAllocator::ArenaAllocator;
    bool ValidatePointer(const void*) override { return false; }
};
} // namespace

TEST_F(MemoryManagerStartedTest, LoggingPrintsOneConsoleLinePerAllocationAboveTheThreshold)
{
    ConsoleCapture::Clear();
    ConsoleCapture console;
    manager->StartLoggingAllocations(1024, false);
    void* small = manager->Allocate(512, 16, kMemDefault);
    EXPECT_EQ(0, ConsoleCapture::CountStartingWith("Allocate (0x"));
    void* large = manager->Allocate(2048, 16, kMemDefault);
    EXPECT_EQ(1, ConsoleCapture::CountStartingWith("Allocate (0x"));
    void* temporary = manager->Allocate(2048, 16, kMemTempAlloc);
    EXPECT_EQ(1, ConsoleCapture::CountStartingWith("Allocate (0x"));
    manager->Deallocate(temporary, kMemTempAlloc);
    manager->StartLoggingAllocations(1024, true);
    temporary = manager->Allocate(2048, 16, kMemTempAlloc);
    EXPECT_EQ(2, ConsoleCapture::CountStartingWith("Allocate (0x"));
    manager->Deallocate(temporary, kMemTempAlloc);
    manager->StopLoggingAllocations();
    manager->Deallocate(small, kMemDefault);
    manager->Deallocate(large, kMemDefault);
    EXPECT_EQ(2, ConsoleCapture::CountStartingWith("Allocate (0x"));
}

TEST_F(MemoryManagerStartedTest, AFailedValidationIsReportedAndTheBlockIsStillFreed)
{
    RejectingArena rejecting("TEST_REJECTING", 4096);
    const MemLabelId label = manager->AddCustomAllocator(&rejecting);
    void* p = manager->Allocate(40, 16, label);
    ASSERT_TRUE(rejecting.Contains(p));
    {
        LogCapture log;
        manager->Deallocate(p, label);
        EXPECT_EQ(1, log.Count("Invalid memory pointer was detected!"));
    }
    EXPECT_EQ(1, rejecting.Frees());
    EXPECT_EQ(0u, manager->GetAllocatedMemory(label));
    manager->RemoveCustomAllocator(label);
}

TEST_F(MemoryManagerStartedTest, MemoryOverview)
{
    char small[16];
    std::memset(small, 'x', sizeof(small));
    manager->WriteMemoryOverview(small, sizeof(small));
    EXPECT_EQ('x', small[0]);
    char text[1024];
    manager->WriteMemoryOverview(text, sizeof(text));
    EXPECT_EQ(0, std::strncmp(text, "Memory overview\n\n[ TEST_TEMP ] used: ", 37)) << text;
    EXPECT_NE(nullptr, std::strstr(text, "[ TEST_OVERFLOW ] used: 0B | peak: 0B | reserved: 0B \n"));
    // Lines that do not fit are left out whole.
    char tight[60];
    manager->WriteMemoryOverview(tight, sizeof(tight));
    EXPECT_STREQ("Memory overview\n\n", tight);
}

TEST(MemoryLock, IsLockedOnlyBetweenLockAndUnlock)
{
    EXPECT_FALSE(MemoryManager::MemoryLock::IsLock());
    MemoryManager::MemoryLock::LockAllocations(nullptr);
    EXPECT_TRUE(MemoryManager::MemoryLock::IsLock());
    // The locking thread itself still allocates.
    void* p = MORVO_MALLOC(kMemTest, 64);
    MORVO_FREE(kMemTest, p);
    MemoryManager::MemoryLock::UnlockAllocations();
    EXPECT_FALSE(MemoryManager::MemoryLock::IsLock());
}

TEST_F(MemoryManagerStartedTest, AllocationLockBlocksOtherThreadsUntilUnlock)
{
    std::atomic<int> stage{0};
    std::atomic<BaseAllocator*> told{nullptr};
    static std::atomic<BaseAllocator*>* s_Told;
    s_Told = &told;
    MemoryManager::MemoryLock::LockAllocations([](BaseAllocator* allocator) { s_Told->store(allocator); });
    std::thread worker(
        [&]
        {
            stage = 1;
            void* p = manager->Allocate(32, 16, kMemDefault);
            stage = 2;
            manager->Deallocate(p, kMemDefault);
        });
    while (stage.load() == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, stage.load());
    EXPECT_EQ(&defaultHeap, told.load());
    MemoryManager::MemoryLock::UnlockAllocations();
    worker.join();
    EXPECT_EQ(2, stage.load());
}

TEST_F(MemoryManagerStartedTest, AllocatorsThatIgnoreTheLockPassIt)
{
    defaultHeap.SetIgnoresMemoryLock(true);
    std::atomic<void*> p{nullptr};
    std::atomic<bool> locked{false};
    // Started before the lock: the thread's own bookkeeping allocates through the global
    // manager, which the lock stops as well.
    std::thread worker(
        [&]
        {
            while (!locked.load())
                std::this_thread::yield();
            p = manager->Allocate(32, 16, kMemDefault);
        });
    MemoryManager::MemoryLock::LockAllocations(nullptr);
    locked = true;
    while (p.load() == nullptr)
        std::this_thread::yield();
    MemoryManager::MemoryLock::UnlockAllocations();
    worker.join();
    EXPECT_NE(nullptr, p.load());
    manager->Deallocate(p, kMemDefault);
    defaultHeap.SetIgnoresMemoryLock(false);
}

namespace
{
// Inside its Allocate, waits for a request of another thread that the lock blocks.
class WaitingAllocator : public ArenaAllocator
{
public:
    WaitingAllocator() : ArenaAllocator("TEST_WAITING", 4096) {}
    void* Allocate(size_t size, int align) override
    {
        entered = true;
        while (!released.load())
            std::this_thread::yield();
        return ArenaAllocator::Allocate(size, align);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};
} // namespace

TEST_F(MemoryManagerStartedTest, LockWaitsForRequestsInFlightAndHandsOverToBlockedOnes)
{
    WaitingAllocator waiting;
    Access::SetAllocatorForLabel(*manager, kMemProfilerId, &waiting);
    std::thread inFlight(
        [&]
        {
            void* p = manager->Allocate(16, 16, kMemProfiler);
            manager->Deallocate(p, kMemProfiler);
        });
    while (!waiting.entered.load())
        std::this_thread::yield();
    // The request in flight finishes only once a request blocked at the gate has run.
    std::thread dependency(
        [&]
        {
            while (!MemoryManager::MemoryLock::IsLock())
                std::this_thread::yield();
            void* p = manager->Allocate(16, 16, kMemDefault);
            waiting.released = true;
            manager->Deallocate(p, kMemDefault);
        });
    MemoryManager::MemoryLock::LockAllocations(nullptr);
    EXPECT_TRUE(waiting.released.load());
    EXPECT_GT(MemoryManager::MemoryLock::LockRetryCount(), 0);
    MemoryManager::MemoryLock::UnlockAllocations();
    inFlight.join();
    dependency.join();
}

TEST_F(MemoryManagerStartedTest, TotalsAddUpEveryAllocator)
{
    void* a = manager->Allocate(100, 16, kMemDefault);
    void* b = manager->Allocate(200, 16, kMemTest);
    void* t = manager->Allocate(50, 16, kMemTempAlloc);
    // The arena allocators count requested sizes and reserve nothing.
    EXPECT_EQ(350u, manager->GetTotalAllocatedMemory());
    EXPECT_EQ(3u, manager->GetTotalNumberOfAllocations());
    EXPECT_EQ(0u, manager->GetTotalReservedMemory());
    // Reserved below allocated reads as nothing unused rather than a wrapped difference.
    EXPECT_EQ(0u, manager->GetTotalUnusedReservedMemory());
    // The profiler's bytes are those of the allocator of label Profiler, whatever else it holds.
    EXPECT_EQ(100u, manager->GetTotalProfilerMemory());
    Access::SetAllocatorForLabel(*manager, kMemProfilerId, &testHeap);
    EXPECT_EQ(200u, manager->GetTotalProfilerMemory());
    manager->Deallocate(a, kMemDefault);
    manager->Deallocate(b, kMemTest);
    manager->Deallocate(t, kMemTempAlloc);
    EXPECT_EQ(0u, manager->GetTotalAllocatedMemory());
    EXPECT_EQ(0u, manager->GetTotalNumberOfAllocations());
}

TEST_F(MemoryManagerStartedTest, LogCallbacksReceiveEveryLoggedRecord)
{
    static std::vector<std::string>* s_Operations;
    std::vector<std::string> operations;
    s_Operations = &operations;
    auto record = [](const AllocationLogDetails& details)
    {
        s_Operations->push_back(std::string(details.operation) + " " + std::to_string(details.size) + " " +
                                std::to_string(details.alignment));
    };
    manager->GetAllocationLogCallbacks().Register(record);
    manager->GetDeallocationLogCallbacks().Register(record);
    LogCapture log;
    manager->StartLoggingAllocations(0, false);
    void* p = manager->Allocate(40, 32, kMemTest);
    void* q = manager->Reallocate(p, 90, 16, kMemTest);
    manager->Deallocate(q, kMemTest);
    manager->StopLoggingAllocations();
    manager->GetAllocationLogCallbacks().Unregister(record);
    manager->GetDeallocationLogCallbacks().Unregister(record);
    const std::vector<std::string> expected = {"Allocate 40 32", "Reallocate (Dealloc) 40 -1",
                                               "Reallocate (Alloc) 90 16", "Deallocate 90 -1"};
    EXPECT_EQ(expected, operations);
}

TEST_F(MemoryManagerTest, TemporaryStackSizesNeedStartUp)
{
    LogCapture log;
    manager->SetTempAllocatorSize(1 << 20);
    EXPECT_EQ(0u, manager->GetTempAllocatorSize());
    EXPECT_FALSE(manager->SetTempAllocatorRequestedSize(1 << 20));
    EXPECT_EQ(1, log.Count("SetTempAllocatorSize(...) must be called after Memory Manager is initialized."));
    EXPECT_EQ(1, log.Count("GetTempAllocatorSize(...) must be called after Memory Manager is initialized."));
    EXPECT_EQ(1, log.Count("SetTempAllocatorRequestedSize(...) must be called after Memory Manager is initialized."));
}

namespace
{
// External registrations of the process-wide registry, cleaned up by each test.
struct ExternalAllocationTest : testing::Test
{
    MemoryManager& manager = GetMemoryManager();
    const size_t before = manager.GetAllocatedMemoryForGraphicsDriver();
    alignas(16) char driverMemory[4][16] = {};
};
} // namespace

TEST_F(ExternalAllocationTest, RegisteredBytesAreCountedUntilUnregistered)
{
    manager.RegisterExternalAllocation(driverMemory[0], 1000, nullptr, "Gfx.cpp", 10);
    manager.RegisterExternalAllocation(driverMemory[1], 24, driverMemory[0], "Gfx.cpp", 11);
    EXPECT_EQ(before + 1024, manager.GetAllocatedMemoryForGraphicsDriver());
    manager.SetExternalAllocationRelatedPointer(driverMemory[1], driverMemory[2]);
    EXPECT_EQ(before + 1024, manager.GetAllocatedMemoryForGraphicsDriver());
    manager.UnregisterExternalAllocation(driverMemory[0], "Gfx.cpp", 20);
    EXPECT_EQ(before + 24, manager.GetAllocatedMemoryForGraphicsDriver());
    // Unknown and null pointers are ignored.
    manager.UnregisterExternalAllocation(driverMemory[3], "Gfx.cpp", 21);
    manager.UnregisterExternalAllocation(nullptr, "Gfx.cpp", 22);
    manager.UnregisterExternalAllocation(driverMemory[1], "Gfx.cpp", 23);
    EXPECT_EQ(before, manager.GetAllocatedMemoryForGraphicsDriver());
}

// A second registration of a pointer is refused whole: counting its size again would leave
// bytes in the total that no unregistration takes back.
TEST_F(ExternalAllocationTest, ASecondRegistrationIsReportedAndIgnored)
{
    LogCapture log;
    manager.RegisterExternalAllocation(driverMemory[0], 64, nullptr, "First.cpp", 1);
    manager.RegisterExternalAllocation(driverMemory[0], 128, nullptr, "Second.cpp", 2);
    char expected[256];
    std::snprintf(expected, sizeof(expected),
                  "allocation 0x%p already registered @ First.cpp:l1 size 64; now calling from Second.cpp:l2 size 128?",
                  static_cast<void*>(driverMemory[0]));
    EXPECT_EQ(1, log.Count(expected));
    EXPECT_EQ(before + 64, manager.GetAllocatedMemoryForGraphicsDriver());
    manager.UnregisterExternalAllocation(driverMemory[0], "First.cpp", 3);
    EXPECT_EQ(before, manager.GetAllocatedMemoryForGraphicsDriver());
}

// The registry's map is made on demand and given back when empty; its memory is charged to
// its own owner root under the manager's label.
TEST_F(ExternalAllocationTest, TheRegistryComesAndGoesWithItsRecords)
{
    // Once first, so that the memory profiler's own tables (made with the first root) exist.
    manager.RegisterExternalAllocation(driverMemory[0], 8, nullptr, __FILE__, __LINE__);
    manager.UnregisterExternalAllocation(driverMemory[0], __FILE__, __LINE__);
    const size_t managerBytes = manager.GetAllocatedMemory(kMemManager);
    const size_t profilerBytes = manager.GetAllocatedMemory(kMemMemoryProfiler);
    for (int round = 0; round < 2; ++round)
    {
        manager.RegisterExternalAllocation(driverMemory[0], 8, nullptr, __FILE__, __LINE__);
        EXPECT_GT(manager.GetAllocatedMemory(kMemManager), managerBytes);
        EXPECT_GT(manager.GetAllocatedMemory(kMemMemoryProfiler), profilerBytes);
        manager.UnregisterExternalAllocation(driverMemory[0], __FILE__, __LINE__);
        EXPECT_EQ(managerBytes, manager.GetAllocatedMemory(kMemManager));
        EXPECT_EQ(profilerBytes, manager.GetAllocatedMemory(kMemMemoryProfiler));
    }
}

// Whichever allocator serves the block (bucket, heap, large block), the label counts the bytes asked for.
TEST(MemoryManagerServices, LabelStatisticsRiseByTheRequestedSizeAndReturn)
{
    MemoryManager& manager = GetMemoryManager();
    for (size_t size : {size_t(1), size_t(24), size_t(129), size_t(1000), size_t(100000), size_t(3) << 20})
    {
        const size_t before = manager.GetAllocatedMemory(kMemTest);
        const size_t countBefore = manager.GetAllocationCount(kMemTest);
        void* p = MORVO_MALLOC(kMemTest, size);
        EXPECT_EQ(before + size, manager.GetAllocatedMemory(kMemTest)) << size;
        EXPECT_EQ(countBefore + 1, manager.GetAllocationCount(kMemTest)) << size;
        MORVO_FREE(kMemTest, p);
        EXPECT_EQ(before, manager.GetAllocatedMemory(kMemTest)) << size;
        EXPECT_EQ(countBefore, manager.GetAllocationCount(kMemTest)) << size;
    }
}

// The program's own manager, whichever allocator set it started with.
TEST(MemoryManagerEdges, SizeZeroAndSmallAlignmentsGiveSixteenAlignedBlocks)
{
    MemoryManager& manager = GetMemoryManager();
    struct Case
    {
        size_t size;
        size_t alignment;
        size_t expected;
    };
    const Case cases[] = {{0, 1, 16}, {0, 16, 16}, {0, 64, 64}, {5, 1, 16}, {5, 16, 16}, {5, 64, 64}, {5000, 64, 64}};
    for (const MemLabelId& label : {kMemDefault, kMemTest, kMemTempAlloc})
    {
        for (const Case& c : cases)
        {
            void* a = manager.Allocate(c.size, c.alignment, label);
            void* b = manager.Allocate(c.size, c.alignment, label);
            ASSERT_NE(nullptr, a);
            ASSERT_NE(nullptr, b);
            EXPECT_NE(a, b);
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % c.expected) << c.size << "/" << c.alignment;
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % c.expected) << c.size << "/" << c.alignment;
            manager.Deallocate(b, label);
            manager.Deallocate(a, label);
        }
    }
}

TEST(MemoryManagerEdges, SizesNearTheTopOfTheAddressSpaceAreRefused)
{
    MemoryManager& manager = GetMemoryManager();
    LogCapture log;
    int refused = 0;
    for (size_t alignment : {size_t(16), size_t(64), size_t(4096)})
    {
        for (size_t size : {SIZE_MAX, SIZE_MAX - 65536 - alignment + 1})
        {
            for (const MemLabelId& label : {kMemDefault, kMemTempAlloc})
            {
                EXPECT_EQ(nullptr, manager.Allocate(size, alignment, label, kAllocateOptionReturnNullIfOutOfMemory));
                ++refused;
            }
        }
    }
    EXPECT_EQ(refused, log.Count("Overflow in memory allocator."));
    EXPECT_EQ(0, log.CountMode(kLogMessageFatal));
}

TEST(MemoryManagerEdges, ReallocateOfNullAllocatesSizeZeroFreesAndAFailureKeepsTheBlock)
{
    MemoryManager& manager = GetMemoryManager();
    for (const MemLabelId& label : {kMemTest, kMemTempAlloc})
    {
        const size_t before = manager.GetAllocatedMemory(kMemTest);
        unsigned char* p = static_cast<unsigned char*>(manager.Reallocate(nullptr, 48, 16, label));
        ASSERT_NE(nullptr, p);
        std::memset(p, 0x5A, 48);
        {
            LogCapture log;
            EXPECT_EQ(nullptr, manager.Reallocate(p, SIZE_MAX - 8, 16, label, kAllocateOptionReturnNullIfOutOfMemory));
            EXPECT_EQ(0, log.CountMode(kLogMessageFatal));
        }
        for (int i = 0; i < 48; ++i)
            ASSERT_EQ(0x5A, p[i]) << i;
        EXPECT_EQ(nullptr, manager.Reallocate(p, 0, 16, label));
        EXPECT_EQ(before, manager.GetAllocatedMemory(kMemTest));
    }
}

TEST(MemoryManagerServices, UsedHeapSizeIsTheTotalAllocated)
{
    MemoryManager& manager = GetMemoryManager();
    void* p = MORVO_MALLOC(kMemTest, 100000);
    const uint64_t used = GetUsedHeapSize();
    const size_t total = manager.GetTotalAllocatedMemory();
    // Other threads of the program may allocate in between; the two reads are close.
    EXPECT_GE(used, 100000u);
    EXPECT_LE(used > total ? used - total : total - used, size_t(1) << 20);
    MORVO_FREE(kMemTest, p);
}

// The process-wide manager counts each thread's share of a label in the thread's own record.
// A block may be freed on another thread than the one that made it, and records outlive their
// threads, so the sums stay exact.
TEST(MemoryManagerServices, PerThreadLabelStatisticsStayExact)
{
    MemoryManager& manager = GetMemoryManager();
    const size_t bytesBefore = manager.GetAllocatedMemory(kMemTest);
    const size_t countBefore = manager.GetAllocationCount(kMemTest);
    constexpr int kThreads = 8;
    constexpr int kBlocks = 200;
    std::vector<std::vector<void*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&made, t]
            {
                for (int i = 0; i < kBlocks; ++i)
                    made[static_cast<size_t>(t)].push_back(MORVO_MALLOC(kMemTest, 24 + static_cast<size_t>(i % 5) * 8));
            });
    for (std::thread& thread : threads)
        thread.join();
    size_t expectedBytes = 0;
    for (int i = 0; i < kBlocks; ++i)
        expectedBytes += 24 + static_cast<size_t>(i % 5) * 8;
    EXPECT_EQ(bytesBefore + kThreads * expectedBytes, manager.GetAllocatedMemory(kMemTest));
    EXPECT_EQ(countBefore + kThreads * kBlocks, manager.GetAllocationCount(kMemTest));

    // Freed by threads that did not make them, and by the main thread.
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&made, t]
            {
                for (void* p : made[static_cast<size_t>((t + 1) % kThreads)])
                    MORVO_FREE(kMemTest, p);
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(bytesBefore, manager.GetAllocatedMemory(kMemTest));
    EXPECT_EQ(countBefore, manager.GetAllocationCount(kMemTest));
}

// The lock holds back every thread while it is held, however many allocate, and each thread's
// request in flight finishes before LockAllocations returns.
TEST(MemoryManagerServices, AllocationLockStopsEveryAllocatingThread)
{
    constexpr int kThreads = 6;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> completed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    void* p = MORVO_MALLOC(kMemTest, 32);
                    completed.fetch_add(1);
                    MORVO_FREE(kMemTest, p);
                }
            });
    while (completed.load() < 1000)
        std::this_thread::yield();
    for (int round = 0; round < 3; ++round)
    {
        MemoryManager::MemoryLock::LockAllocations(nullptr);
        // A request that returned just before the lock may still be about to count itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t atLock = completed.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(atLock, completed.load()) << round;
        MemoryManager::MemoryLock::UnlockAllocations();
        const int64_t afterUnlock = completed.load();
        while (completed.load() < afterUnlock + 100)
            std::this_thread::yield();
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
}

namespace
{
// Allocates and frees in its destructor, which runs after the memory manager's own
// thread-local records of the thread were given back (it is made before the thread's first
// allocation, so it is destroyed after them).
struct AllocatesWhenDestroyed
{
    std::vector<void*>* kept = nullptr;
    ~AllocatesWhenDestroyed()
    {
        void* p = MORVO_MALLOC(kMemTest, 48);
        void* q = MORVO_MALLOC(kMemTest, 4000);
        MORVO_FREE(kMemTest, p);
        if (kept != nullptr)
            kept->push_back(q);
        else
            MORVO_FREE(kMemTest, q);
    }
};
thread_local AllocatesWhenDestroyed t_AllocatesWhenDestroyed;
} // namespace

TEST(MemoryManagerServices, RequestsOfAnEndingThreadAreStillCounted)
{
    MemoryManager& manager = GetMemoryManager();
    const size_t bytesBefore = manager.GetAllocatedMemory(kMemTest);
    const size_t countBefore = manager.GetAllocationCount(kMemTest);
    std::vector<void*> kept;
    std::thread(
        [&kept]
        {
            t_AllocatesWhenDestroyed.kept = &kept;
            void* p = MORVO_MALLOC(kMemTest, 16);
            MORVO_FREE(kMemTest, p);
        })
        .join();
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(bytesBefore + 4000, manager.GetAllocatedMemory(kMemTest));
    EXPECT_EQ(countBefore + 1, manager.GetAllocationCount(kMemTest));
    MORVO_FREE(kMemTest, kept[0]);
    EXPECT_EQ(bytesBefore, manager.GetAllocatedMemory(kMemTest));
    EXPECT_EQ(countBefore, manager.GetAllocationCount(kMemTest));
}
