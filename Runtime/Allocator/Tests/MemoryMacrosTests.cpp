#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Utilities/Argv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

using alloctest::LogCapture;

namespace
{
size_t AllocatedUnder(const MemLabelId& label)
{
    return GetMemoryManager().GetAllocatedMemory(label);
}

// Owner roots live only while their block does; every test frees what it made.
struct RootBlock
{
    explicit RootBlock(const MemLabelId& label = kMemTest, size_t size = 64)
        : label(label), ptr(AllocateAsRoot(size, label, 16, "Tests", "RootBlock", __FILE__, __LINE__)),
          root(GetRootReference(ptr, label))
    {
        PopMemoryOwner();
    }
    ~RootBlock() { DeallocateAsRoot(ptr, label, 16, "Tests", "RootBlock", __FILE__, __LINE__); }
    RootBlock(const RootBlock&) = delete;
    RootBlock& operator=(const RootBlock&) = delete;

    MemLabelId label;
    void* ptr;
    AllocationRootWithSalt root;
};
} // namespace

TEST(MemoryEntryPoints, GlobalNewIsCountedUnderNewDelete)
{
    // Direct calls: a new-expression whose block is unused may be optimised away.
    const size_t before = AllocatedUnder(kMemNewDelete);
    void* values = ::operator new[](8000);
    const size_t during = AllocatedUnder(kMemNewDelete);
    ::operator delete[](values);
    const size_t after = AllocatedUnder(kMemNewDelete);
    EXPECT_GE(during, before + 8000);
    EXPECT_EQ(before, after);
}

TEST(MemoryEntryPoints, GlobalNewOfZeroBytesGivesDistinctBlocks)
{
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    void* c = ::operator new(0, std::nothrow);
    void* d = ::operator new[](0, std::nothrow);
    for (void* p : {a, b, c, d})
        ASSERT_NE(nullptr, p);
    EXPECT_NE(a, b);
    EXPECT_NE(c, d);
    EXPECT_GE(GetMemoryManager().GetRequestedPointerSize(a, kMemNewDelete), 4u);
    ::operator delete(a);
    ::operator delete(b);
    ::operator delete(c, std::nothrow);
    ::operator delete[](d, std::nothrow);
    ::operator delete(nullptr);
    DeallocateWithLabel(nullptr, kMemDefault, __FILE__, __LINE__);
}

TEST(MemoryEntryPoints, OverAlignedNewHonoursTheAlignment)
{
    struct alignas(256) Wide
    {
        char bytes[300];
    };
    std::unique_ptr<Wide> wide(new Wide());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(wide.get()) % 256);
    std::unique_ptr<Wide[]> many(new Wide[3]);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(many.get()) % 256);
}

TEST(MemoryEntryPoints, ZeroedAllocation)
{
    unsigned char* first = static_cast<unsigned char*>(MORVO_MALLOC(kMemTest, 256));
    std::memset(first, 0xFF, 256);
    MORVO_FREE(kMemTest, first);
    unsigned char* zeroed = static_cast<unsigned char*>(MORVO_CALLOC(kMemTest, 16, 16));
    ASSERT_NE(nullptr, zeroed);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(0, zeroed[i]) << i;
    MORVO_FREE(kMemTest, zeroed);
    void* none = MORVO_CALLOC(kMemTest, 0, 16);
    EXPECT_NE(nullptr, none);
    MORVO_FREE(kMemTest, none);
}

// count x size that wraps in 64 bits would give a small block for a huge array.
TEST(MemoryEntryPoints, ZeroedAllocationChecksTheProductForOverflow)
{
    LogCapture log;
    const size_t before = AllocatedUnder(kMemTest);
    EXPECT_EQ(nullptr, AllocateZeroedWithLabel(size_t(1) << 33, size_t(1) << 32, 16, kMemTest,
                                               kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__));
    EXPECT_EQ(1, log.Count("Overflow in memory allocator."));
    EXPECT_EQ(0, log.CountMode(kLogMessageFatal));
    EXPECT_EQ(before, AllocatedUnder(kMemTest));
}

TEST(MemoryEntryPointsDeathTest, ZeroedAllocationOverflowIsFatalWithoutNullOption)
{
    EXPECT_DEATH_LOGGED(MORVO_CALLOC(kMemTest, SIZE_MAX / 4, 8), "Overflow in memory allocator.");
}

TEST(MemoryEntryPoints, ReallocateAndAlignedEntryPoints)
{
    void* p = MORVO_REALLOC(kMemTest, nullptr, 10);
    ASSERT_NE(nullptr, p);
    std::memcpy(p, "abcdefghij", 10);
    p = MORVO_REALLOC_ALIGNED(kMemTest, p, 5000, 128);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 128);
    EXPECT_EQ(0, std::memcmp(p, "abcdefghij", 10));
    EXPECT_EQ(nullptr, MORVO_REALLOC(kMemTest, p, 0));
    void* aligned = AllocateAligned(100, kMemTest, 64, __FILE__, __LINE__);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(aligned) % 64);
    DeallocateAligned(aligned, kMemTest, 64, __FILE__, __LINE__);
}

TEST(MemoryEntryPoints, TemporaryLabelsAreServedAndNotCounted)
{
    void* p = MORVO_MALLOC(kMemTempAlloc, 1000);
    ASSERT_NE(nullptr, p);
    // With the debug allocator no thread has a temporary stack; the request falls back onto it.
    EXPECT_STREQ(HasARGV("debugallocator") ? "ALLOC_DEBUG" : "ALLOC_TEMP_THREAD",
                 GetMemoryManager().GetAllocatorContainingPtr(p)->GetName());
    EXPECT_EQ(GetRootReference(p, kMemTempAlloc), GetRootReference(p, kMemTempAlloc));
    MORVO_FREE(kMemTempAlloc, p);
}

TEST(MemoryOwners, PushAndPopOnAFreshThread)
{
    std::thread(
        []
        {
            EXPECT_EQ(AllocationRootWithSalt::kNoRoot, GetCurrentMemoryOwner());
            // Without a stack a root-less push is refused and makes no stack.
            EXPECT_FALSE(PushMemoryOwner(kMemDefault));
            EXPECT_FALSE(PushMemoryOwner(kMemDefault, true));
            RootBlock owner;
            ASSERT_TRUE(owner.root.IsValid());
            const MemLabelId owned(owner.root, kMemDefaultId);
            EXPECT_TRUE(PushMemoryOwner(owned));
            EXPECT_FALSE(PushMemoryOwner(owned)); // same root again, not forced
            EXPECT_TRUE(PushMemoryOwner(owned, true));
            EXPECT_EQ(owner.root, GetCurrentMemoryOwner());
            // With a stack, a root-less entry can shield the owner.
            EXPECT_TRUE(PushMemoryOwner(kMemDefault));
            EXPECT_EQ(AllocationRootWithSalt::kNoRoot, GetCurrentMemoryOwner());
            PopMemoryOwner();
            PopMemoryOwner();
            PopMemoryOwner();
            EXPECT_EQ(AllocationRootWithSalt::kNoRoot, GetCurrentMemoryOwner());
            // The stack grows past its first ten entries.
            for (int i = 0; i < 25; ++i)
                EXPECT_TRUE(PushMemoryOwner(owned, true));
            EXPECT_EQ(owner.root, GetCurrentMemoryOwner());
            for (int i = 0; i < 25; ++i)
                PopMemoryOwner();
            GetMemoryManager().ThreadCleanup();
        })
        .join();
}

TEST(MemoryOwners, ApplyCurrentMemoryOwner)
{
    RootBlock owner;
    RootBlock other;
    const MemLabelId withRoot(other.root, kMemStringId);
    ASSERT_TRUE(PushMemoryOwner(MemLabelId(owner.root, kMemDefaultId)));
    struct Case
    {
        MemLabelId label;
        AllocationRootWithSalt expected;
    };
    const Case cases[] = {
        {kMemDefault, owner.root},
        {kMemTempAlloc, AllocationRootWithSalt::kNoRoot},
        {kMemTempJobAsync, AllocationRootWithSalt::kNoRoot},
        {withRoot, other.root},
        {MemLabelId(200), owner.root},
    };
    for (const Case& c : cases)
    {
        const MemLabelId applied = ApplyCurrentMemoryOwner(c.label);
        EXPECT_EQ(c.expected, applied.root) << c.label.identifier;
        EXPECT_EQ(c.label.identifier, applied.identifier);
    }
    PopMemoryOwner();
    EXPECT_EQ(AllocationRootWithSalt::kNoRoot, ApplyCurrentMemoryOwner(kMemDefault).root);
}

TEST(MemoryOwners, AllocationsInsideARootAreChargedToIt)
{
    void* object = AllocateAsRoot(128, kMemTest, 16, "Managers", "Class Registration", __FILE__, __LINE__);
    const AllocationRootWithSalt root = GetRootReference(object, kMemTest);
    ASSERT_TRUE(root.IsValid());
    EXPECT_EQ(root, GetCurrentMemoryOwner());
    void* member = MORVO_MALLOC(kMemString, 40); // what a constructor would allocate
    void* temporary = MORVO_MALLOC(kMemTempAlloc, 40);
    PopMemoryOwner();
    void* outside = MORVO_MALLOC(kMemString, 40);
    EXPECT_EQ(root, GET_ROOT_REFERENCE(member, kMemString));
    EXPECT_EQ(AllocationRootWithSalt::kNoRoot, GET_ROOT_REFERENCE(outside, kMemString));
    MemoryProfiler::RootInfo info;
    ASSERT_TRUE(MemoryProfiler::Get().GetRootInfo(root, &info));
    EXPECT_STREQ("Managers", info.areaName);
    EXPECT_STREQ("Class Registration", info.objectName);
    EXPECT_EQ(object, info.block);
    EXPECT_EQ(1, info.referenceCount);
    // Attaching moves a block to another owner.
    AttachAllocationToOwner(outside, kMemString, root);
    EXPECT_EQ(root, GET_ROOT_REFERENCE(outside, kMemString));
    MORVO_FREE(kMemString, member);
    MORVO_FREE(kMemString, outside);
    MORVO_FREE(kMemTempAlloc, temporary);
    // Freeing the root block drops the root; the stale reference is detected by its salt.
    DeallocateAsRoot(object, kMemTest, 16, "Managers", "Class Registration", __FILE__, __LINE__);
    EXPECT_FALSE(MemoryProfiler::Get().GetRootInfo(root, nullptr));
    RetainMemoryOwner(root);  // ignored
    ReleaseMemoryOwner(root); // ignored
}

TEST(MemoryOwners, RetainKeepsARootAfterItsBlockIsFreed)
{
    void* object = AllocateAsRoot(64, kMemTest, 16, "Tests", "Retained", __FILE__, __LINE__);
    PopMemoryOwner();
    const AllocationRootWithSalt root = GetRootReference(object, kMemTest);
    RetainMemoryOwner(root);
    MORVO_FREE(kMemTest, object);
    MemoryProfiler::RootInfo info;
    ASSERT_TRUE(MemoryProfiler::Get().GetRootInfo(root, &info));
    EXPECT_EQ(nullptr, info.block);
    EXPECT_EQ(1, info.referenceCount);
    ReleaseMemoryOwner(root);
    EXPECT_FALSE(MemoryProfiler::Get().GetRootInfo(root, nullptr));
    // The record is reused with a new salt.
    RootBlock next;
    EXPECT_TRUE(next.root.IsValid());
    EXPECT_NE(root, next.root);
}

TEST(MemoryOwners, ReallocatingARootBlockKeepsItsRoot)
{
    void* object = AllocateAsRoot(64, kMemTest, 16, "Tests", "Growing", __FILE__, __LINE__);
    PopMemoryOwner();
    const AllocationRootWithSalt root = GetRootReference(object, kMemTest);
    void* grown = MORVO_REALLOC(kMemTest, object, 100000);
    EXPECT_EQ(root, GetRootReference(grown, kMemTest));
    MemoryProfiler::RootInfo info;
    ASSERT_TRUE(MemoryProfiler::Get().GetRootInfo(root, &info));
    EXPECT_EQ(grown, info.block);
    EXPECT_EQ(1, info.referenceCount);
    MORVO_FREE(kMemTest, grown);
    EXPECT_FALSE(MemoryProfiler::Get().GetRootInfo(root, nullptr));
}

// A root block under a temporary label gets no root; its push must still match the caller's
// pop, or the pop would remove another owner's entry.
TEST(MemoryOwners, AllocateAsRootAlwaysPushesWhatTheCallerPops)
{
    std::thread(
        []
        {
            LogCapture log;
            void* scratch = AllocateAsRoot(32, kMemTempAlloc, 16, "Tests", "Scratch", __FILE__, __LINE__);
            EXPECT_EQ(AllocationRootWithSalt::kNoRoot, GetCurrentMemoryOwner());
            PopMemoryOwner();
            EXPECT_TRUE(log.Messages().empty());
            DeallocateAsRoot(scratch, kMemTempAlloc, 16, "Tests", "Scratch", __FILE__, __LINE__);

            RootBlock outer;
            ASSERT_TRUE(PushMemoryOwner(MemLabelId(outer.root, kMemDefaultId)));
            void* inner = AllocateAsRoot(32, kMemTempAlloc, 16, "Tests", "Inner", __FILE__, __LINE__);
            PopMemoryOwner();
            EXPECT_EQ(outer.root, GetCurrentMemoryOwner());
            PopMemoryOwner();
            DeallocateAsRoot(inner, kMemTempAlloc, 16, "Tests", "Inner", __FILE__, __LINE__);
            GetMemoryManager().ThreadCleanup();
        })
        .join();
}

TEST(StlAllocator, ContainersAllocateUnderTheirLabelAndRoot)
{
    const size_t before = AllocatedUnder(kMemDefault);
    {
        std::vector<int, stl_allocator<int, kMemDefaultId>> values;
        values.resize(1000);
        EXPECT_GE(AllocatedUnder(kMemDefault), before + 4000);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(values.data()) % 16);
    }
    EXPECT_EQ(before, AllocatedUnder(kMemDefault));

    RootBlock owner;
    ASSERT_TRUE(PushMemoryOwner(MemLabelId(owner.root, kMemDefaultId)));
    std::vector<int, stl_allocator<int, kMemDefaultId>> owned; // made while the owner is current
    PopMemoryOwner();
    EXPECT_EQ(owner.root, owned.get_allocator().rootOwner);
    owned.push_back(7);
    EXPECT_EQ(owner.root, GET_ROOT_REFERENCE(owned.data(), kMemDefault));
    // Node containers rebind the adaptor; the copies charge the same root.
    std::list<int, stl_allocator<int, kMemDefaultId>> nodes(owned.get_allocator());
    nodes.push_back(1);
    stl_allocator<double, kMemDefaultId> rebound(nodes.get_allocator());
    EXPECT_TRUE(rebound == nodes.get_allocator());
    EXPECT_EQ(owner.root, rebound.rootOwner);
}

// ---------------------------------------------------------------------------------------------
// TempAlloc through the entry points: the calling thread's stack in place where it serves as the
// memory manager would, the manager's road everywhere else.

namespace
{
bool DebugAllocatorSet()
{
    return HasARGV("debugallocator");
}

std::string HeldBy(const void* p)
{
    BaseAllocator* allocator = GetMemoryManager().GetAllocatorContainingPtr(p);
    return allocator ? allocator->GetName() : "";
}

TLSAllocator* ManagersTemporaryAllocator()
{
    MemoryManager& manager = GetMemoryManager();
    for (int i = 0; i < manager.GetAllocatorCount(); ++i)
    {
        if (auto* temporary = dynamic_cast<TLSAllocator*>(manager.GetAllocatorAt(i)))
            return temporary;
    }
    return nullptr;
}

// End of the calling thread's topmost temporary block above its stack's start; 0 when empty.
size_t UsedTemporaryStack()
{
    TLSAllocator* temporary = ManagersTemporaryAllocator();
    StackAllocator* stack = temporary ? temporary->GetCurrentStack() : nullptr;
    return stack ? stack->GetUsedStackSize() : 0;
}

size_t AllocatedBy(const MemLabelId& label)
{
    return GetMemoryManager().GetAllocator(label)->GetAllocatedMemorySize();
}

// Runs body on a thread that the memory manager gives a temporary stack of size bytes (it may
// grow to twice that).
template<typename TBody>
void OnThreadWithTemporaryStack(size_t size, TBody body)
{
    std::thread(
        [&]
        {
            GetMemoryManager().ThreadInitialize(size);
            body();
            GetMemoryManager().ThreadCleanup();
        })
        .join();
}

constexpr size_t kSmallStack = 64 * 1024; // reaches at most 128 KiB
constexpr size_t kBeyondSmallStack = 300 * 1024;

void Fill(void* p, size_t size, unsigned char seed)
{
    for (size_t i = 0; i < size; ++i)
        static_cast<unsigned char*>(p)[i] = static_cast<unsigned char>(seed + i * 7);
}

bool Holds(const void* p, size_t size, unsigned char seed)
{
    for (size_t i = 0; i < size; ++i)
    {
        if (static_cast<const unsigned char*>(p)[i] != static_cast<unsigned char>(seed + i * 7))
            return false;
    }
    return true;
}

std::vector<std::string>* g_LoggedTemporary = nullptr;
void RecordTemporaryLog(const AllocationLogDetails& details)
{
    if (g_LoggedTemporary != nullptr && details.label.identifier == kMemTempAllocId)
        g_LoggedTemporary->push_back(std::string(details.operation) + " " + std::to_string(details.size));
}
} // namespace

TEST(TemporaryRoute, OpenOnlyWhereTheStackServesAsTheManagerWould)
{
    MemoryManager& manager = GetMemoryManager();
    TLSAllocator* temporary = ManagersTemporaryAllocator();
    ASSERT_NE(nullptr, temporary);
    // The debug allocator serves temporary requests itself; logged temporary allocations must
    // reach the log callbacks.
    TLSAllocator* const open = DebugAllocatorSet() ? nullptr : temporary;
    const auto route = [] { return memory_internal::g_TemporaryAllocatorRoute.load(); };
    EXPECT_EQ(open, route());
    const size_t kNothingIsLogged = SIZE_MAX;
    const struct
    {
        bool logTemporary;
        TLSAllocator* expected;
    } cases[] = {{false, open}, {true, nullptr}};
    for (const auto& c : cases)
    {
        manager.StartLoggingAllocations(kNothingIsLogged, c.logTemporary);
        EXPECT_EQ(c.expected, route()) << c.logTemporary;
        manager.StopLoggingAllocations();
        EXPECT_EQ(open, route()) << c.logTemporary;
    }
}

TEST(TemporaryRoute, RequestsAreNormalisedAsTheManagerDoes)
{
    if (DebugAllocatorSet())
        GTEST_SKIP() << "no thread has a temporary stack with -debugallocator";
    const struct
    {
        size_t size;
        size_t alignment;
        size_t expectedSize;
        size_t expectedAlignment;
    } cases[] = {{0, 16, 1, 16},    {1, 0, 1, 16},      {1, 1, 1, 16},
                 {100, 8, 100, 16}, {100, 64, 100, 64}, {200, 4096, 200, 4096}};
    const size_t usedBefore = UsedTemporaryStack();
    for (const auto& c : cases)
    {
        void* p = MORVO_MALLOC_ALIGNED(kMemTempAlloc, c.size, c.alignment);
        ASSERT_NE(nullptr, p) << c.size << " " << c.alignment;
        EXPECT_EQ("ALLOC_TEMP_THREAD", HeldBy(p)) << c.size << " " << c.alignment;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % c.expectedAlignment) << c.alignment;
        EXPECT_EQ(c.expectedSize, GetMemoryManager().GetRequestedPointerSize(p, kMemTempAlloc)) << c.size;
        MORVO_FREE(kMemTempAlloc, p);
        EXPECT_EQ(usedBefore, UsedTemporaryStack()) << c.size << " " << c.alignment;
    }
    // Zero bytes give distinct blocks, as from the manager.
    void* a = MORVO_MALLOC(kMemTempAlloc, 0);
    void* b = MORVO_MALLOC(kMemTempAlloc, 0);
    EXPECT_NE(a, b);
    MORVO_FREE(kMemTempAlloc, b);
    MORVO_FREE(kMemTempAlloc, a);
    EXPECT_EQ(usedBefore, UsedTemporaryStack());
}

TEST(TemporaryRoute, OverflowingSizesMeetTheManagersCheck)
{
    LogCapture log;
    for (size_t size : {SIZE_MAX, SIZE_MAX - 65536})
        EXPECT_EQ(nullptr, MORVO_MALLOC_NULL(kMemTempAlloc, size));
    EXPECT_EQ(2, log.Count("Overflow in memory allocator."));
    EXPECT_EQ(0, log.CountMode(kLogMessageFatal));
}

// A request the stack cannot hold takes the thread's fallback label; the block is freed under
// TempAlloc all the same.
TEST(TemporaryRoute, AFullStackFallsBackAndTheBlockIsFreedUnderTheTemporaryLabel)
{
    if (DebugAllocatorSet())
        GTEST_SKIP() << "no thread has a temporary stack with -debugallocator";
    // Main thread: 16 MiB, growing to 32; TempJob1Frame's blocks are 1 MiB, so TempOverflow.
    {
        void* small = MORVO_MALLOC(kMemTempAlloc, 64);
        void* large = MORVO_MALLOC(kMemTempAlloc, 40u << 20);
        ASSERT_NE(nullptr, large);
        EXPECT_EQ("ALLOC_TEMP_THREAD", HeldBy(small));
        EXPECT_EQ("ALLOC_DEFAULT", HeldBy(large));
        const size_t defaultBytes = AllocatedBy(kMemTempOverflow);
        MORVO_FREE(kMemTempAlloc, large);
        EXPECT_LE(AllocatedBy(kMemTempOverflow) + (40u << 20), defaultBytes);
        MORVO_FREE(kMemTempAlloc, small);
    }
    // Other threads fall back to TempJobAsync.
    OnThreadWithTemporaryStack(kSmallStack,
                               []
                               {
                                   const size_t asyncBefore = AllocatedBy(kMemTempJobAsync);
                                   void* small = MORVO_MALLOC(kMemTempAlloc, 1000);
                                   void* large = MORVO_MALLOC(kMemTempAlloc, kBeyondSmallStack);
                                   ASSERT_NE(nullptr, large);
                                   EXPECT_EQ("ALLOC_TEMP_THREAD", HeldBy(small));
                                   EXPECT_EQ("ALLOC_TEMP_JOB_ASYNC", HeldBy(large));
                                   // Out of stack order: the fallen-back block does not disturb the stack.
                                   MORVO_FREE(kMemTempAlloc, small);
                                   EXPECT_EQ(0u, UsedTemporaryStack());
                                   MORVO_FREE(kMemTempAlloc, large);
                                   EXPECT_EQ(asyncBefore, AllocatedBy(kMemTempJobAsync));
                               });
}

// A temporary-labelled free of a block the temporary allocator does not hold goes on along the
// fallback labels to the allocator that holds it.
TEST(TemporaryRoute, AMislabelledFreeReachesTheBlocksAllocator)
{
    const auto freeMislabelled = []
    {
        void* p = MORVO_MALLOC(kMemTexture, 4096);
        BaseAllocator* holder = GetMemoryManager().GetAllocatorContainingPtr(p);
        ASSERT_NE(nullptr, holder);
        const size_t before = holder->GetAllocatedMemorySize();
        MORVO_FREE(kMemTempAlloc, p);
        EXPECT_LE(holder->GetAllocatedMemorySize() + 4096, before) << holder->GetName();
    };
    freeMislabelled();
    if (DebugAllocatorSet())
        return;
    OnThreadWithTemporaryStack(kSmallStack, freeMislabelled);
    // And a block another thread's stack holds: the manager finds that thread's allocator,
    // which refuses it, and it stays where it is.
    void* elsewhere = nullptr;
    OnThreadWithTemporaryStack(kSmallStack,
                               [&]
                               {
                                   elsewhere = MORVO_MALLOC(kMemTempAlloc, 64);
                                   LogCapture log;
                                   std::thread([&] { MORVO_FREE(kMemTempAlloc, elsewhere); }).join();
                                   EXPECT_EQ(1, log.Count("Calling Deallocate on pointer, that can not be "
                                                          "deallocated by allocator ALLOC_TEMP_THREAD"));
                                   EXPECT_NE(0u, UsedTemporaryStack());
                                   MORVO_FREE(kMemTempAlloc, elsewhere);
                                   EXPECT_EQ(0u, UsedTemporaryStack());
                               });
}

TEST(TemporaryRoute, LoggedTemporaryAllocationsReachTheCallbacks)
{
    MemoryManager& manager = GetMemoryManager();
    std::vector<std::string> logged;
    g_LoggedTemporary = &logged;
    manager.GetAllocationLogCallbacks().Register(&RecordTemporaryLog);
    manager.StartLoggingAllocations(1000, true);
    void* small = MORVO_MALLOC(kMemTempAlloc, 10);
    void* large = MORVO_MALLOC(kMemTempAlloc, 2000);
    large = MORVO_REALLOC(kMemTempAlloc, large, 3000);
    MORVO_FREE(kMemTempAlloc, large);
    MORVO_FREE(kMemTempAlloc, small);
    manager.StopLoggingAllocations();
    void* quiet = MORVO_MALLOC(kMemTempAlloc, 2000);
    MORVO_FREE(kMemTempAlloc, quiet);
    manager.GetAllocationLogCallbacks().Unregister(&RecordTemporaryLog);
    g_LoggedTemporary = nullptr;
    // With the debug allocator no thread has a stack: allocations are logged under the label
    // that served them, and the stack refuses the reallocation, which the manager rolls back.
    const std::vector<std::string> expected =
        DebugAllocatorSet()
            ? std::vector<std::string>{"Reallocate (Dealloc) 2000", "Reallocate (Rollback Dealloc Registration) 3000"}
            : std::vector<std::string>{"Allocate 2000", "Reallocate (Dealloc) 2000", "Reallocate (Alloc) 3000"};
    EXPECT_EQ(expected, logged);
}

TEST(TemporaryRoute, ReallocateKeepsTheContentsOnEveryRoad)
{
    if (DebugAllocatorSet())
        GTEST_SKIP() << "no thread has a temporary stack with -debugallocator";
    OnThreadWithTemporaryStack(kSmallStack,
                               []
                               {
                                   const size_t asyncBefore = AllocatedBy(kMemTempJobAsync);
                                   void* p = MORVO_MALLOC(kMemTempAlloc, 1000);
                                   Fill(p, 1000, 3);
                                   const struct
                                   {
                                       size_t size;
                                       const char* holder;
                                   } steps[] = {{2000, "ALLOC_TEMP_THREAD"},
                                                {kBeyondSmallStack, "ALLOC_TEMP_JOB_ASYNC"},
                                                {500, "ALLOC_TEMP_THREAD"}};
                                   size_t kept = 1000;
                                   for (const auto& step : steps)
                                   {
                                       p = MORVO_REALLOC(kMemTempAlloc, p, step.size);
                                       ASSERT_NE(nullptr, p) << step.size;
                                       EXPECT_EQ(step.holder, HeldBy(p)) << step.size;
                                       kept = kept < step.size ? kept : step.size;
                                       EXPECT_TRUE(Holds(p, kept, 3)) << step.size;
                                   }
                                   EXPECT_EQ(asyncBefore, AllocatedBy(kMemTempJobAsync));
                                   MORVO_FREE(kMemTempAlloc, p);
                                   EXPECT_EQ(0u, UsedTemporaryStack());
                               });
}

// Blocks made on one road are freed on the other when the route opens or closes in between.
TEST(TemporaryRoute, BlocksCrossBetweenTheRouteAndTheManager)
{
    if (DebugAllocatorSet())
        GTEST_SKIP() << "no thread has a temporary stack with -debugallocator";
    MemoryManager& manager = GetMemoryManager();
    const auto closeRoute = [&] { manager.StartLoggingAllocations(SIZE_MAX, true); };
    const auto openRoute = [&] { manager.StopLoggingAllocations(); };
    const size_t usedBefore = UsedTemporaryStack();
    for (bool madeOpen : {true, false})
    {
        madeOpen ? openRoute() : closeRoute();
        void* outer = MORVO_MALLOC(kMemTempAlloc, 100);
        void* inner = MORVO_MALLOC(kMemTempAlloc, 200);
        Fill(outer, 100, 1);
        madeOpen ? closeRoute() : openRoute();
        EXPECT_EQ("ALLOC_TEMP_THREAD", HeldBy(inner)) << madeOpen;
        MORVO_FREE(kMemTempAlloc, inner);
        EXPECT_TRUE(Holds(outer, 100, 1)) << madeOpen;
        MORVO_FREE(kMemTempAlloc, outer);
        EXPECT_EQ(usedBefore, UsedTemporaryStack()) << madeOpen;
    }
    openRoute();

    // The same while other threads allocate: the route changes under their requests.
    constexpr int kThreads = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                manager.ThreadInitialize(kSmallStack);
                ++running;
                for (int round = 0; !stop.load() || round < 1000; ++round)
                {
                    void* blocks[4];
                    for (int d = 0; d < 4; ++d)
                    {
                        const size_t size = 16 + static_cast<size_t>((round + d * 5 + t) % 37) * 24;
                        blocks[d] = MORVO_MALLOC(kMemTempAlloc, size);
                        Fill(blocks[d], 16, static_cast<unsigned char>(d + t));
                    }
                    for (int d = 3; d >= 0; --d)
                    {
                        if (!Holds(blocks[d], 16, static_cast<unsigned char>(d + t)))
                            ++failures;
                        MORVO_FREE(kMemTempAlloc, blocks[d]);
                    }
                }
                if (UsedTemporaryStack() != 0)
                    ++failures;
                manager.ThreadCleanup();
            });
    while (running.load() < kThreads)
        std::this_thread::yield();
    for (int toggle = 0; toggle < 200; ++toggle)
    {
        closeRoute();
        std::this_thread::yield();
        openRoute();
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, failures.load());
}

// After the main thread's cleanup the manager is back in its boot state: TempAlloc goes to the
// fallback allocator like every label. Run in a child process, which the cleanup cannot harm.
TEST(TemporaryRouteDeathTest, AfterTheMainThreadsCleanupTemporaryRequestsGoToTheFallbackAllocator)
{
    EXPECT_EXIT(
        {
            MemoryManager& manager = GetMemoryManager();
            manager.ThreadCleanup();
            bool ok = !manager.IsInitialized() && memory_internal::g_TemporaryAllocatorRoute.load() == nullptr;
            BaseAllocator* fallback = manager.GetFallbackAllocator();
            const size_t before = fallback->GetAllocatedMemorySize();
            void* p = MORVO_MALLOC(kMemTempAlloc, 100);
            ok = ok && HeldBy(p) == "ALLOC_FALLBACK" && fallback->GetAllocatedMemorySize() >= before + 100;
            MORVO_FREE(kMemTempAlloc, p);
            ok = ok && fallback->GetAllocatedMemorySize() == before;
            std::fprintf(stderr, ok ? "served by the fallback allocator\n" : "not served as in the boot state\n");
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "served by the fallback allocator");
}

// The free entry points reach the calling thread's stack through the process-wide manager; a
// requested size never gives less than 16 MiB.
TEST(TemporaryStackSize, FreeEntryPointsSetAndReadTheCallingThreadsStack)
{
    const bool hasStacks = !HasARGV("debugallocator");
    OnThreadWithTemporaryStack(kSmallStack,
                               [hasStacks]
                               {
                                   EXPECT_EQ(hasStacks ? kSmallStack : 0u, GetTempAllocatorSize());
                                   SetTempAllocatorSize(2 * kSmallStack);
                                   EXPECT_EQ(hasStacks ? 2 * kSmallStack : 0u, GetTempAllocatorSize());
                                   EXPECT_TRUE(SetTempAllocatorRequestedSize(4096));
                                   EXPECT_EQ(hasStacks ? MemoryManager::kMainThreadTempAllocatorSize : 0u,
                                             GetTempAllocatorSize());
                                   EXPECT_EQ(GetMemoryManager().GetTempAllocatorSize(), GetTempAllocatorSize());
                               });
}
