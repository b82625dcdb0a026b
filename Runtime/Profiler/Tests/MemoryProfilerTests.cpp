#include "Runtime/Profiler/MemoryProfiler.h"

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/BaseAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{
// Blocks of header plus 64 bytes from the process heap; enough of an allocator for roots.
class HeaderAllocator : public BaseAllocator
{
public:
    HeaderAllocator() : BaseAllocator("TEST_HEADERS", true) {}
    void* Allocate(size_t size, int) override
    {
        void* raw = std::aligned_alloc(16, 16 + ((size + 15) & ~size_t(15)));
        return AllocationHeader::Init(raw, size, 16)->GetUserPtr();
    }
    void* Reallocate(void*, size_t, int) override { return nullptr; }
    // Alignment 16 never pads, so the raw block starts at the header.
    void Deallocate(void* p) override { std::free(AllocationHeader::GetHeader(p)); }
    bool Contains(const void* p) const override { return p != nullptr; }
    size_t GetPtrSize(const void* p) const override { return AllocationHeader::GetHeader(p)->GetRequestedSize(); }
    AllocationRootWithSalt* GetOwnerSlot(const void* p) const override
    {
        return AllocationHeader::GetHeader(p)->GetOwnerSlot();
    }
    size_t GetRequestedPtrSize(const void* p) const override { return GetPtrSize(p); }
};

struct MemoryProfilerTest : ::testing::Test
{
    HeaderAllocator allocator;
    MemoryProfiler& profiler = MemoryProfiler::Get();
};
} // namespace

TEST_F(MemoryProfilerTest, RootRecordsAreRecycledWithANewSalt)
{
    void* block = allocator.Allocate(32, 16);
    const AllocationRootWithSalt root =
        profiler.RegisterRootAllocation(block, &allocator, 32, kMemTest, "Area", "Object");
    ASSERT_TRUE(root.IsValid());
    EXPECT_EQ(root, *allocator.GetOwnerSlot(block));
    MemoryProfiler::RootInfo info;
    ASSERT_TRUE(profiler.GetRootInfo(root, &info));
    EXPECT_EQ(1, info.referenceCount);
    EXPECT_EQ(kMemTestId, info.labelIdentifier);
    profiler.RetainRoot(root);
    profiler.ReleaseRoot(root);
    EXPECT_TRUE(profiler.GetRootInfo(root, nullptr));
    profiler.ReleaseRoot(root);
    EXPECT_FALSE(profiler.GetRootInfo(root, nullptr));

    void* again = allocator.Allocate(32, 16);
    const AllocationRootWithSalt reused =
        profiler.RegisterRootAllocation(again, &allocator, 32, kMemTest, "Area", "Again");
    EXPECT_EQ(root.m_RootReferenceIndex, reused.m_RootReferenceIndex);
    EXPECT_NE(root.m_Salt, reused.m_Salt);
    profiler.ReleaseRoot(reused);
    allocator.Deallocate(block);
    allocator.Deallocate(again);
}

TEST_F(MemoryProfilerTest, ReferencesThatNameNoRecordAreIgnored)
{
    const AllocationRootWithSalt garbage[] = {
        AllocationRootWithSalt::kNoRoot, {0, 0}, {12345, 7}, {1, 0x7FFFFFFF}, {1, 0xFFFFFFFE}};
    for (const AllocationRootWithSalt& root : garbage)
    {
        EXPECT_FALSE(profiler.GetRootInfo(root, nullptr));
        profiler.RetainRoot(root);
        profiler.ReleaseRoot(root);
    }
}

TEST_F(MemoryProfilerTest, RootsSpillIntoFurtherPages)
{
    std::vector<void*> blocks;
    std::vector<AllocationRootWithSalt> roots;
    for (uint32_t i = 0; i < MemoryProfiler::kRootsPerPage + 10; ++i)
    {
        blocks.push_back(allocator.Allocate(8, 16));
        roots.push_back(profiler.RegisterRootAllocation(blocks.back(), &allocator, 8, kMemTest, "Area", "Many"));
        ASSERT_TRUE(roots.back().IsValid());
    }
    for (size_t i = 0; i < roots.size(); ++i)
    {
        EXPECT_TRUE(profiler.GetRootInfo(roots[i], nullptr));
        profiler.ReleaseRoot(roots[i]);
        allocator.Deallocate(blocks[i]);
    }
}

TEST_F(MemoryProfilerTest, BlocksAreChargedToTheLabelRootOrTheCurrentOwner)
{
    void* rootBlock = allocator.Allocate(16, 16);
    const AllocationRootWithSalt root =
        profiler.RegisterRootAllocation(rootBlock, &allocator, 16, kMemTest, "Area", "Owner");
    void* a = allocator.Allocate(16, 16);
    void* b = allocator.Allocate(16, 16);
    profiler.RegisterAllocation(a, &allocator, MemLabelId(root, kMemTestId), __FILE__, __LINE__, 16);
    profiler.RegisterAllocation(b, &allocator, kMemTest, __FILE__, __LINE__, 16);
    EXPECT_EQ(root, *allocator.GetOwnerSlot(a));
    EXPECT_EQ(AllocationRootWithSalt::kNoRoot, *allocator.GetOwnerSlot(b));
    ASSERT_TRUE(MemoryProfiler::PushAllocationRoot(root, false));
    profiler.RegisterAllocation(b, &allocator, kMemTest, __FILE__, __LINE__, 16);
    MemoryProfiler::PopAllocationRoot();
    EXPECT_EQ(root, *allocator.GetOwnerSlot(b));
    // Freeing a block that is not the root's own leaves the root alone; freeing its own drops it.
    profiler.UnregisterAllocation(a, &allocator, 16, kMemTest);
    EXPECT_TRUE(profiler.GetRootInfo(root, nullptr));
    profiler.UnregisterAllocation(rootBlock, &allocator, 16, kMemTest);
    EXPECT_FALSE(profiler.GetRootInfo(root, nullptr));
    for (void* p : {rootBlock, a, b})
        allocator.Deallocate(p);
    MemoryProfiler::ThreadCleanup();
}
