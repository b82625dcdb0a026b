#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/PageAllocator.h"
#include "Runtime/Allocator/QueueAllocator.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

TEST(PageAllocator, FreeAllPagesWithoutPagesDoesNothing)
{
    auto allocator = std::make_unique<PageAllocator>();
    allocator->Initialize(kMemTest, "Test");
    allocator->FreeAllPages();
    EXPECT_EQ(0, allocator->GetPageCount());
}

TEST(PageAllocator, PagesAre64AlignedAndFreedTogether)
{
    auto allocator = std::make_unique<PageAllocator>();
    allocator->Initialize(kMemTest, "Test");
    const size_t before = GetMemoryManager().GetAllocatedMemory(kMemTest);
    PageAllocator::Cursor cursor;
    void* first = allocator->AllocatePage(cursor);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, cursor.page);
    EXPECT_EQ(PageAllocator::kDefaultPageSize, cursor.pageSize);
    EXPECT_EQ(0u, cursor.usedBytes);
    EXPECT_EQ(allocator.get(), cursor.allocator);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(first) % 64);
    cursor.usedBytes = 100;
    void* second = allocator->AllocatePage(cursor, 1000);
    EXPECT_EQ(0u, cursor.usedBytes);
    EXPECT_EQ(1000u, cursor.pageSize);
    EXPECT_NE(first, second);
    EXPECT_EQ(2, allocator->GetPageCount());
    EXPECT_GE(GetMemoryManager().GetAllocatedMemory(kMemTest), before + PageAllocator::kDefaultPageSize + 1000);
    allocator->FreeAllPages();
    EXPECT_EQ(0, allocator->GetPageCount());
    EXPECT_EQ(before, GetMemoryManager().GetAllocatedMemory(kMemTest));
}

TEST(PageAllocator, ThreadsTakeDistinctPages)
{
    auto allocator = std::make_unique<PageAllocator>();
    allocator->Initialize(kMemTest, "Test");
    constexpr int kThreads = 4;
    constexpr int kPages = 200;
    std::vector<std::vector<void*>> pages(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&allocator, &pages, t]
            {
                PageAllocator::Cursor cursor;
                for (int i = 0; i < kPages; ++i)
                    pages[t].push_back(allocator->AllocatePage(cursor, 256));
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<void*> distinct;
    for (const std::vector<void*>& list : pages)
        distinct.insert(list.begin(), list.end());
    EXPECT_EQ(size_t(kThreads * kPages), distinct.size());
    EXPECT_EQ(kThreads * kPages, allocator->GetPageCount());
    allocator->FreeAllPages();
}

// The page array holds 8192 pages: the next request is fatal, and neither the count nor the
// array grows past it.
TEST(PageAllocatorDeathTest, DoesNotGrowPastItsPageArray)
{
    auto allocator = std::make_unique<PageAllocator>();
    allocator->Initialize(kMemTest, "Scratch");
    PageAllocator::Cursor cursor;
    for (int i = 0; i < PageAllocator::kMaxPages; ++i)
        ASSERT_NE(nullptr, allocator->AllocatePage(cursor, 16));
    EXPECT_EQ(PageAllocator::kMaxPages, allocator->GetPageCount());
    EXPECT_DEATH_LOGGED(allocator->AllocatePage(cursor, 16),
                        "Scratch Page Allocator out of memory. Maximum allowed memory: 256.0 MB");
    EXPECT_EQ(PageAllocator::kMaxPages, allocator->GetPageCount());
    allocator->FreeAllPages();
    EXPECT_EQ(0, allocator->GetPageCount());
}

TEST(QueueAllocator, BufferSizeIsRoundedToFour)
{
    QueueAllocator queue(1001, kMemTest);
    EXPECT_EQ(1004, queue.GetBufferSize());
    EXPECT_TRUE(queue.ReleasePendingFreedBlocks());
}

TEST(QueueAllocator, FillsUpThenWrapsOnceTheOldestIsFreed)
{
    QueueAllocator queue(64, kMemTest);
    // Blocks of 16 user bytes take 24 bytes each: two fit, a third does not.
    void* a = queue.Alloc(16);
    void* b = queue.Alloc(16);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(static_cast<char*>(a) + 24, b);
    EXPECT_EQ(nullptr, queue.Alloc(16));
    // Freeing the newer block first reclaims nothing: the queue releases in order.
    queue.Free(b);
    EXPECT_EQ(nullptr, queue.Alloc(16));
    queue.Free(a);
    void* c = queue.Alloc(16);
    EXPECT_EQ(a, c); // both reclaimed, queue empty, starts over
    void* d = queue.Alloc(16);
    queue.Free(c);
    // 16 bytes left at the end are too few: the block goes to the start, where c was.
    void* e = queue.Alloc(16);
    EXPECT_EQ(c, e);
    // Wrapped: only the gap up to the oldest live block (d) is free, and it is empty.
    EXPECT_EQ(nullptr, queue.Alloc(4));
    queue.Free(d);
    void* g = queue.Alloc(8);
    EXPECT_EQ(static_cast<char*>(e) + 24, g);
    queue.Free(e);
    queue.Free(g);
    EXPECT_TRUE(queue.ReleasePendingFreedBlocks());
}

TEST(QueueAllocator, SizeLimits)
{
    QueueAllocator queue(64, kMemTest);
    EXPECT_EQ(nullptr, queue.Alloc(65));
    EXPECT_EQ(nullptr, queue.Alloc(SIZE_MAX));
    void* whole = queue.Alloc(64 - 8);
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ(nullptr, queue.Alloc(0));
    queue.Free(whole);
    EXPECT_TRUE(queue.ReleasePendingFreedBlocks());
}

TEST(QueueAllocator, DoubleFreeAndForeignPointersAreReported)
{
    QueueAllocator queue(64, kMemTest);
    void* a = queue.Alloc(8);
    void* b = queue.Alloc(8);
    alloctest::LogCapture log;
    queue.Free(a);
    queue.Free(a);
    EXPECT_EQ(1, log.Count("!info->hasFreed"));
    int elsewhere[4] = {};
    queue.Free(&elsewhere[2]);
    EXPECT_EQ(0, elsewhere[0] | elsewhere[1]);
    EXPECT_EQ(1, log.Count("outside the queue's buffer"));
    queue.Free(b);
    EXPECT_TRUE(queue.ReleasePendingFreedBlocks());
}
