#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"
#include "Runtime/Threads/CappedSemaphore.h"
#include "Runtime/Threads/Tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

namespace
{
void WaitUntilValue(const CappedSemaphore& semaphore, int32_t value)
{
    while (semaphore.GetValue() != value)
        std::this_thread::yield();
}

// Threads that each wait once on the semaphore and count themselves when they get through.
class Waiters
{
public:
    Waiters(CappedSemaphore& semaphore, int count)
    {
        for (int i = 0; i < count; ++i)
            m_Threads.emplace_back(
                [this, &semaphore]
                {
                    semaphore.WaitForSignal();
                    ++m_Woken;
                });
    }
    ~Waiters()
    {
        for (std::thread& thread : m_Threads)
            thread.join();
    }
    int Woken() const { return m_Woken.load(); }
    // Waits (up to a few seconds) until at least count threads got through, then gives any
    // further ones a moment to show up too; returns how many got through.
    int WokenOnceSettled(int count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Woken() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return Woken();
    }

private:
    std::atomic<int> m_Woken{0};
    std::vector<std::thread> m_Threads;
};
} // namespace

TEST(CappedSemaphore, ReleasesWithoutWaitersLeaveAtMostTheCap)
{
    CappedSemaphore semaphore(1);
    EXPECT_EQ(1, semaphore.Release(1));
    EXPECT_EQ(0, semaphore.Release(1));
    EXPECT_EQ(0, semaphore.Release(1));
    semaphore.WaitForSignal(); // returns at once
    EXPECT_EQ(0, semaphore.GetValue());

    Waiters waiter(semaphore, 1);
    WaitUntilValue(semaphore, -1);
    EXPECT_EQ(0, waiter.WokenOnceSettled(0));
    EXPECT_EQ(1, semaphore.Release(1));
    WaitUntilValue(semaphore, 0);

    CappedSemaphore four(4);
    EXPECT_EQ(4, four.Release(10));
    EXPECT_EQ(4, four.GetValue());
}

TEST(CappedSemaphore, ReleaseWakesOnlyTheCoveredWaiters)
{
    CappedSemaphore semaphore(1);
    {
        Waiters waiters(semaphore, 2);
        WaitUntilValue(semaphore, -2);
        EXPECT_EQ(1, semaphore.Release(1));
        EXPECT_EQ(-1, semaphore.GetValue());
        EXPECT_EQ(1, waiters.WokenOnceSettled(1));
        EXPECT_EQ(2, semaphore.Release(5));
    }
    EXPECT_EQ(1, semaphore.GetValue());
}

TEST(CappedSemaphore, CapZeroNeverHoldsASignal)
{
    CappedSemaphore semaphore(0);
    EXPECT_EQ(0, semaphore.Release(3));
    EXPECT_EQ(0, semaphore.GetValue());
    {
        Waiters waiter(semaphore, 1);
        WaitUntilValue(semaphore, -1);
        EXPECT_EQ(1, semaphore.Release(3));
    }
    EXPECT_EQ(0, semaphore.GetValue());
}

TEST(CappedSemaphore, ACapAtIntMaxIsReported)
{
    LogCapture log;
    CappedSemaphore semaphore(INT_MAX);
    EXPECT_TRUE(log.Contains("Assertion failed on expression: 'm_MaxValue < INT_MAX'"));
}

// A count of 0 adds nothing and is no fault; a negative count is reported after the counter
// was lowered, as the semaphore's own report.
TEST(CappedSemaphore, ANegativeCountIsReportedAndAZeroCountIsNot)
{
    containertest::LoggedMessages log;
    CappedSemaphore semaphore(1);
    EXPECT_EQ(0, semaphore.Release(0));
    EXPECT_EQ(0u, log.Count());
    EXPECT_EQ(-1, semaphore.Release(-1));
    ASSERT_EQ(1u, log.Count());
    EXPECT_EQ("Assertion failed on expression: 'newValue > oldValue'", log.Entries()[0].message);
    EXPECT_EQ("Runtime/Threads/CappedSemaphore", log.Entries()[0].file);
    EXPECT_EQ(-1, semaphore.GetValue());
    EXPECT_EQ(1, semaphore.Release(1));
    EXPECT_EQ(0, semaphore.GetValue());

    log.Clear();
    CappedSemaphore uncapped(INT_MAX);
    ASSERT_EQ(1u, log.Count());
    EXPECT_EQ("Runtime/Threads/CappedSemaphore", log.Entries()[0].file);
}

TEST(CappedSemaphore, ManyProducersAndConsumersLoseNoWakeUp)
{
    // Every wait is matched by one release; with the cap at 1 the releasers retry until their
    // signal was taken up, so all consumers get through.
    CappedSemaphore semaphore(1);
    constexpr int kRounds = 2000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < kRounds; ++i)
                {
                    semaphore.WaitForSignal();
                    ++taken;
                }
            });
    }
    std::atomic<int> given{0};
    for (int t = 0; t < 2; ++t)
    {
        threads.emplace_back(
            [&]
            {
                while (given.load() < 4 * kRounds)
                {
                    if (semaphore.Release(1) > 0)
                        ++given;
                    else
                        std::this_thread::yield();
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(4 * kRounds, taken.load());
}
