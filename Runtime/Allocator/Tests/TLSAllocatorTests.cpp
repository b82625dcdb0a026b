#include "Runtime/Allocator/TLSAllocator.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"
#include "Runtime/Allocator/Tests/VirtualMemoryTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace
{
// Every test uses the allocator on threads of its own: a thread has one temporary-stack slot,
// and the test program's main thread may have its stack from the memory manager's instance.
void RunOnThread(const std::function<void()>& body)
{
    std::thread thread(body);
    thread.join();
}

class TLSAllocatorTest : public testing::Test
{
protected:
    TLSAllocatorTest() : m_Allocator(&m_Virtual, "ALLOC_TEMP_THREAD") {}

    size_t Page() const { return m_Virtual.GetPageSize(); }

    alloctest::LogCapture m_Log; // a second instance is reported; the tests make one on purpose
    alloctest::TestVirtualAllocator m_Virtual;
    TLSAllocator m_Allocator;
};

TEST_F(TLSAllocatorTest, AThreadWithoutAStackIsNotServed)
{
    RunOnThread(
        [&]
        {
            EXPECT_FALSE(m_Allocator.ServesCurrentThread());
            EXPECT_EQ(m_Allocator.Allocate(16, 16), nullptr);
            EXPECT_EQ(m_Allocator.Reallocate(nullptr, 16, 16), nullptr);
            EXPECT_EQ(m_Allocator.GetThreadBlockSize(), 0u);
            EXPECT_EQ(m_Allocator.GetTempAllocatorSize(), 0u);
            // Nothing to act on: these leave the thread without a stack.
            m_Allocator.SetLeakWarningEnabled(true);
            m_Allocator.FrameMaintenance(false);
            m_Allocator.ThreadCleanup();
            EXPECT_FALSE(m_Allocator.ServesCurrentThread());
            int local = 0;
            EXPECT_FALSE(m_Allocator.TryDeallocate(&local));
            EXPECT_FALSE(m_Allocator.Contains(&local));
            m_Allocator.Deallocate(&local);
        });
    EXPECT_EQ(m_Log.Count("Calling Deallocate on pointer, that can not be deallocated by allocator ALLOC_TEMP_THREAD"),
              1);
}

TEST_F(TLSAllocatorTest, ThreadStackServesTheThreadAndCanBeResizedWhileEmpty)
{
    RunOnThread(
        [&]
        {
            m_Allocator.ThreadInitialize(Page());
            ASSERT_TRUE(m_Allocator.ServesCurrentThread());
            EXPECT_EQ(m_Allocator.GetThreadBlockSize(), Page());
            EXPECT_EQ(m_Allocator.GetTempAllocatorSize(), Page());
            EXPECT_EQ(m_Allocator.GetCurrentStack()->GetName(), std::string("ALLOC_TEMP_THREAD"));

            void* p = m_Allocator.Allocate(100, 16);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(m_Allocator.Contains(p));
            EXPECT_EQ(m_Allocator.GetPtrSize(p), 100u);
            EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), 100u);
            // The stack may grow to twice its block by committing more.
            void* q = m_Allocator.Allocate(Page(), 16);
            ASSERT_NE(q, nullptr);
            std::memset(q, 3, Page());
            EXPECT_EQ(m_Allocator.Allocate(2 * Page(), 16), nullptr);
            EXPECT_TRUE(m_Allocator.TryDeallocate(q));
            m_Allocator.Deallocate(p);

            m_Allocator.SetThreadBlockSize(2 * Page());
            EXPECT_EQ(m_Allocator.GetThreadBlockSize(), 2 * Page());
            EXPECT_EQ(m_Allocator.GetTempAllocatorSize(), 2 * Page());
            EXPECT_NE(m_Allocator.Allocate(3 * Page(), 16), nullptr);
            m_Allocator.GetCurrentStack()->ReleaseAll();
            m_Allocator.ThreadCleanup();
            EXPECT_FALSE(m_Allocator.ServesCurrentThread());
        });
}

TEST_F(TLSAllocatorTest, ResizeWithLiveAllocationsWaitsForAnEmptyFrame)
{
    RunOnThread(
        [&]
        {
            m_Allocator.ThreadInitialize(Page());
            void* p = m_Allocator.Allocate(64, 16);
            m_Allocator.SetThreadBlockSize(4 * Page());
            EXPECT_EQ(m_Allocator.GetThreadBlockSize(), Page());
            m_Allocator.SetLeakWarningEnabled(false);
            m_Allocator.FrameMaintenance(false);
            EXPECT_EQ(m_Allocator.GetThreadBlockSize(), Page());

            m_Allocator.Deallocate(p);
            m_Allocator.FrameMaintenance(false);
            EXPECT_EQ(m_Allocator.GetThreadBlockSize(), 4 * Page());
            m_Allocator.ThreadCleanup();
        });
}

TEST_F(TLSAllocatorTest, AFinishedThreadsRangeIsReusedByTheNextThreadOfTheSameSize)
{
    char* first = nullptr;
    char* second = nullptr;
    RunOnThread(
        [&]
        {
            m_Allocator.ThreadInitialize(8 * Page());
            first = m_Allocator.GetCurrentStack()->GetBlockStart();
            m_Allocator.ThreadCleanup();
        });
    RunOnThread(
        [&]
        {
            m_Allocator.ThreadInitialize(8 * Page());
            second = m_Allocator.GetCurrentStack()->GetBlockStart();
            m_Allocator.ThreadCleanup();
        });
    EXPECT_EQ(first, second);
    EXPECT_EQ(m_Allocator.GetReservedMemorySize(), 0u);
}

TEST_F(TLSAllocatorTest, StatisticsAndWalksCoverEveryThreadsStack)
{
    std::atomic<int> ready{0};
    std::atomic<bool> done{false};
    auto worker = [&](size_t size)
    {
        m_Allocator.ThreadInitialize(Page());
        void* p = m_Allocator.Allocate(size, 16);
        ready.fetch_add(1);
        while (!done.load())
            std::this_thread::yield();
        m_Allocator.Deallocate(p);
        m_Allocator.ThreadCleanup();
    };
    std::thread a(worker, 100);
    std::thread b(worker, 200);
    while (ready.load() != 2)
        std::this_thread::yield();

    EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), 300u);
    EXPECT_EQ(m_Allocator.GetBookKeepingMemorySize(), 32u);
    EXPECT_EQ(m_Allocator.GetReservedMemorySize(), 2 * Page());
    static int s_Allocations;
    s_Allocations = 0;
    m_Allocator.WalkAllocations([](const void*, size_t, void* const*, size_t, const AllocationWalkData*)
                                { ++s_Allocations; },
                                nullptr, nullptr);
    EXPECT_EQ(s_Allocations, 2);

    done.store(true);
    a.join();
    b.join();
    EXPECT_EQ(m_Allocator.GetAllocatedMemorySize(), 0u);
}

TEST_F(TLSAllocatorTest, FrameMaintenanceReportsUnfreedAllocationsWhenAsked)
{
    RunOnThread(
        [&]
        {
            m_Allocator.ThreadInitialize(Page());
            void* p = m_Allocator.Allocate(16, 16);
            m_Allocator.FrameMaintenance(false);
            EXPECT_EQ(m_Log.Count("unfreed allocations"), 0);

            m_Allocator.SetLeakWarningEnabled(true);
            m_Allocator.FrameMaintenance(false);
            EXPECT_EQ(m_Log.Count("TLS Allocator ALLOC_TEMP_THREAD, underlying allocator ALLOC_TEMP_THREAD has unfreed "
                                  "allocations, size 16"),
                      1);
            char expected[64];
            std::snprintf(expected, sizeof(expected), "Allocation of 16 bytes at %p", p);
            EXPECT_GE(m_Log.Count(expected), 1);
            m_Allocator.Deallocate(p);
            m_Allocator.ThreadCleanup();
        });
}

TEST_F(TLSAllocatorTest, ASecondInstanceIsReportedAndKeepsToItsOwnStacks)
{
    TLSAllocator other(&m_Virtual, "OTHER_TEMP");
    EXPECT_GE(m_Log.Count("Only one instance of the TLS allocator is allowed because of TLS implementation"), 1);
    RunOnThread(
        [&]
        {
            m_Allocator.ThreadInitialize(Page());
            EXPECT_TRUE(m_Allocator.ServesCurrentThread());
            EXPECT_FALSE(other.ServesCurrentThread());
            EXPECT_EQ(other.Allocate(16, 16), nullptr);
            m_Allocator.ThreadCleanup();
        });
}

TEST_F(TLSAllocatorTest, AThreadSetUpTwiceKeepsItsFirstStack)
{
    RunOnThread(
        [&]
        {
            m_Allocator.ThreadInitialize(Page());
            void* p = m_Allocator.Allocate(32, 16);
            m_Allocator.ThreadInitialize(4 * Page());
            EXPECT_EQ(m_Allocator.GetThreadBlockSize(), Page());
            EXPECT_TRUE(m_Allocator.Contains(p));
            m_Allocator.Deallocate(p);
            m_Allocator.ThreadCleanup();
        });
}
} // namespace
