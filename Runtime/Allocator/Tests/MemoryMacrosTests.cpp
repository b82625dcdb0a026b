#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Utilities/Argv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <new>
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
